// Every read the deciding code makes of the disk, the clock and the context's
// lists is recorded, and each change it could see makes the record stand no
// more.
#include "understand/reads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "search/zone_scope.h"
#include "support/temp_home.h"
#include "understand/dev_stacks.h"
#include "understand/ssh_key_use.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A context that knows the home folder alone.
PassContext home_context(const fs::path& home) {
    PassContext context;
    // The "~" in the SSH configuration and in the shell history has to lead into this test's
    // folder, not into the real home.
    context.home = home;
    return context;
}

// One reader of the deciding code, what it answers before and after a change
// it can see, and the change.
struct Reader {
    const char* what;
    std::function<void(const fs::path& home)> before;  // the home as the decision finds it
    // The answer is turned into text, so that truth values, names and sizes can be compared in one
    // way.
    std::function<std::string(const fs::path& home, Reads& reads)> decide;
    std::function<void(const fs::path& home)> change;
};

// Built once and returned by reference, so both loops over the table see the same readers under
// the same indices. The functions capture nothing and work only on the home they are given.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> all{
        {"the SSH config names the key", [](const fs::path&) {},
         [](const fs::path& home, Reads& reads) {
             // There is no config file at first, so the record has to remember that a file was
             // absent, not only what was read.
             return std::to_string(ssh_config_points_into(home / "Downloads/k1", home_context(home), reads));
         },
         [](const fs::path& home) { write_file(home / ".ssh/config", "IdentityFile ~/Downloads/k1\n"); }},
        {"a file the config includes by pattern appears",
         [](const fs::path& home) { write_file(home / ".ssh/config", "Include ~/.ssh/parts/*.conf\n"); },
         [](const fs::path& home, Reads& reads) {
             // The folder "parts" does not exist when the pattern is first followed. A record of
             // the files actually read would miss "b.conf" appearing, so the place where the
             // pattern looks has to be covered too.
             return std::to_string(ssh_config_points_into(home / "Downloads/k2", home_context(home), reads));
         },
         [](const fs::path& home) { write_file(home / ".ssh/parts/b.conf", "IdentityFile ~/Downloads/k2\n"); }},
        {"a file of config.d changes", [](const fs::path& home) { write_file(home / ".ssh/config.d/a", "Host x\n"); },
         [](const fs::path& home, Reads& reads) {
             return std::to_string(ssh_config_points_into(home / "Downloads/k3", home_context(home), reads));
         },
         [](const fs::path& home) { write_file(home / ".ssh/config.d/a", "Host x\nIdentityFile ~/Downloads/k3\n"); }},
        {"a shell history grows", [](const fs::path& home) { write_file(home / ".zsh_history", ": 1:0;ls\n"); },
         [](const fs::path& home, Reads& reads) {
             // The question is about the folder, while the history line added later names a key
             // inside it.
             return std::to_string(used_in_shell_history(home / "Downloads/keys", home_context(home), reads));
         },
         [](const fs::path& home) {
             write_file(home / ".zsh_history", ": 1:0;ls\n: 2:0;ssh -i ~/Downloads/keys/k x\n");
         }},
        {"a project's marker appears one level down",
         [](const fs::path& home) { fs::create_directories(home / "Downloads/site-main/backend"); },
         [](const fs::path& home, Reads& reads) {
             // The marker lands in "backend", which leaves the times of "site-main" itself
             // unchanged. The record must therefore cover the subfolders that were searched.
             const auto stack = detect_stack(home / "Downloads/site-main", reads);
             return stack ? std::string(stack->name) : std::string("none");
         },
         [](const fs::path& home) { write_file(home / "Downloads/site-main/backend/go.mod", "module x\n"); }},
        {"a listed file grows", [](const fs::path& home) { write_file(home / "Downloads/unzipped/a.txt", "12345"); },
         [](const fs::path& home, Reads& reads) {
             // Rewriting a file does not alter its folder's own times, so asking for sizes has to
             // put the files themselves in the record. The answer goes from "a.txt=5;" to
             // "a.txt=9;".
             std::string sizes;
             for (const ListedEntry& entry : reads.list(home / "Downloads/unzipped", Reads::Sizes::Yes))
                 sizes += entry.name + "=" + std::to_string(entry.size) + ";";
             return sizes;
         },
         [](const fs::path& home) { write_file(home / "Downloads/unzipped/a.txt", "123456789"); }},
        {"a folder looked for is made", [](const fs::path&) {},
         [](const fs::path& home, Reads& reads) { return std::to_string(reads.is_folder(home / "Documents/Taxes")); },
         [](const fs::path& home) { fs::create_directories(home / "Documents/Taxes"); }},
        {"a folder's sub-folders change",
         [](const fs::path& home) { fs::create_directories(home / "Downloads/photos"); },
         [](const fs::path& home, Reads& reads) {
             // The count goes from 1 to 2.
             return std::to_string(reads.subfolder_names(home / "Downloads")->size());
         },
         [](const fs::path& home) { fs::create_directories(home / "Downloads/photos 2"); }},
    };
    return all;
}

TEST(Reads, EachChangeAReaderCanSeeMakesItsRecordStandNoMore) {
    TempDir dir;
    PassContext context;
    std::vector<fs::path> homes;
    // All homes are prepared before the moment is taken, so one wait for the disk to settle serves
    // every reader.
    for (size_t i = 0; i < readers().size(); ++i) {
        homes.push_back(dir.path() / std::to_string(i));
        fs::create_directories(homes.back() / "Downloads");
        readers()[i].before(homes.back());
    }
    // Decided once what was just written has settled: a change in the same
    // clock tick as a look is not trusted to be seen.
    const int64_t now = testing::settled_moment(dir.path() / "status clock");

    for (size_t i = 0; i < readers().size(); ++i) {
        const Reader& reader = readers()[i];
        SCOPED_TRACE(reader.what);
        Reads reads(now);
        const std::string answer = reader.decide(homes[i], reads);
        const ReadRecord record = reads.take_record();
        // A record that is not repeatable could fail the check after the change for that reason
        // alone and prove nothing.
        ASSERT_TRUE(record.repeatable);
        EXPECT_TRUE(still_holds(record, context, now));

        reader.change(homes[i]);
        EXPECT_FALSE(still_holds(record, context, now));
        // Deciding afresh shows that the change really alters the answer, so the record did not
        // fall over something the reader never looks at.
        Reads again(now);
        EXPECT_NE(reader.decide(homes[i], again), answer) << "the change was not one the reader sees";
    }
}

// A change made to a folder, and whether a decision that read the folder
// stands after it.
struct FolderChange {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    // The expected answer after the change.
    bool stands;
};

// A decision that asked which folders lie in a folder (an archive looking for
// where it was extracted) stands while files come and go beside them, and
// falls with any change to the folders themselves: for a kept plan, for a
// pass that answers at once, and through a pass's own look.
TEST(Reads, SubfoldersAskedForStandWhileOnlyFilesChangeBesideThem) {
    // The subfolders' names and types matter, not their number: a rename leaves two folders, and a
    // file called "photos" keeps the name, yet both must end the record. A folder made inside
    // "photos" changes the times of "photos" but not the list of names, so the record stands.
    const std::vector<FolderChange> changes{
        {"a file added", [](const fs::path& f) { write_file(f / "new.pdf", "x"); }, true},
        {"a file removed", [](const fs::path& f) { fs::remove(f / "notes.txt"); }, true},
        {"a file renamed", [](const fs::path& f) { fs::rename(f / "notes.txt", f / "notes 2.txt"); }, true},
        {"a file rewritten", [](const fs::path& f) { write_file(f / "notes.txt", "longer text"); }, true},
        {"a folder inside a subfolder", [](const fs::path& f) { fs::create_directories(f / "photos/2024"); }, true},
        {"a subfolder added", [](const fs::path& f) { fs::create_directories(f / "site-main 2"); }, false},
        {"a subfolder removed", [](const fs::path& f) { fs::remove(f / "photos"); }, false},
        {"a subfolder renamed", [](const fs::path& f) { fs::rename(f / "photos", f / "pictures"); }, false},
        {"a file put where a subfolder was",
         [](const fs::path& f) {
             // The folder is still empty here, so a plain remove is enough to free its name for
             // the file.
             fs::remove(f / "photos");
             write_file(f / "photos", "x");
         },
         false},
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, false},
    };
    TempDir dir;
    PassContext context;
    for (size_t i = 0; i < changes.size(); ++i) {
        const FolderChange& change = changes[i];
        SCOPED_TRACE(change.what);
        const fs::path folder = dir.path() / std::to_string(i) / "Downloads";
        fs::create_directories(folder / "photos");
        fs::create_directories(folder / "site-main");
        // The archive and the notes are the files beside the two subfolders, and must not be
        // counted among them.
        write_file(folder / "site-main.zip", "PK");
        write_file(folder / "notes.txt", "n");

        // This moment lies long before the folder was written, so its times cannot count as
        // settled. The record is expected to be repeatable all the same, because it rests on the
        // names found.
        Reads reads(1'000);
        ASSERT_EQ(reads.subfolder_names(folder)->size(), 2u);
        const ReadRecord record = reads.take_record();
        ASSERT_TRUE(record.repeatable);
        ASSERT_TRUE(still_holds(record, context, 1'000));

        change.make(folder);
        EXPECT_EQ(still_holds(record, context, 1'000), change.stands);
        // The same verdict is needed without a context.
        EXPECT_EQ(stamps_still_hold(record, 1'000), change.stands);
        PassStamps next_pass;
        // The pass object is handed in while still empty; the record is added to it only after
        // this check.
        EXPECT_EQ(still_holds(record, context, 1'000, &next_pass), change.stands);
        // A pass that keeps the decision's record answers the same.
        next_pass.note(record);
        EXPECT_EQ(stamps_still_hold(next_pass.record(), 1'000, &next_pass), change.stands);
    }
}

// A decision that asked whether a folder is there (one it plans toward)
// stands while the folder is there as a folder, whatever comes and goes in
// it; one that also listed the folder falls with its contents, whichever ask
// came first and however a pass brought the two together.
TEST(Reads, AFolderAskedForStandsWhileItIsThereWhateverIsPutInIt) {
    const std::vector<FolderChange> changes{
        {"a file moved in", [](const fs::path& f) { write_file(f / "Invoice 12.pdf", "x"); }, true},
        {"a file taken out", [](const fs::path& f) { fs::remove(f / "old.pdf"); }, true},
        {"a subfolder made", [](const fs::path& f) { fs::create_directories(f / "2024"); }, true},
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, false},
        {"a file put where the folder was",
         [](const fs::path& f) {
             fs::remove_all(f);
             write_file(f, "x");
         },
         false},
    };
    TempDir dir;
    PassContext context;
    // One folder per change, with the path worked out from the index, so the files can be written
    // in a first loop and the records taken in a second, once the disk has settled.
    const auto folder_of = [&](size_t i) { return dir.path() / std::to_string(i) / "Invoices"; };
    for (size_t i = 0; i < changes.size(); ++i) write_file(folder_of(i) / "old.pdf", "o");
    const int64_t now = testing::settled_moment(dir.path() / "status clock");

    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].what);
        const fs::path folder = folder_of(i);
        // Asks for the type alone, the weakest demand on the folder.
        Reads asked(now);
        ASSERT_TRUE(asked.is_folder(folder));
        const ReadRecord type_only = asked.take_record();
        // This reader and the next ask for the folder's type and for its contents in opposite
        // orders. The demand on the contents must survive in both, whether it comes second or
        // first.
        Reads listed_after(now);
        ASSERT_TRUE(listed_after.exists(folder));
        ASSERT_EQ(listed_after.list(folder).size(), 1u);
        const ReadRecord listed_after_record = listed_after.take_record();
        Reads listed_first(now);
        ASSERT_EQ(listed_first.list(folder).size(), 1u);
        ASSERT_TRUE(listed_first.is_folder(folder));
        const ReadRecord listed_first_record = listed_first.take_record();
        // All three records have to stand before the change, or their falling afterwards would
        // mean nothing.
        for (const ReadRecord* record : {&type_only, &listed_after_record, &listed_first_record})
            ASSERT_TRUE(record->repeatable && still_holds(*record, context, now));

        changes[i].make(folder);
        EXPECT_EQ(still_holds(type_only, context, now), changes[i].stands);
        // Every row alters the contents, so a record that includes a listing falls even where the
        // type alone still stands.
        EXPECT_FALSE(still_holds(listed_after_record, context, now));
        EXPECT_FALSE(still_holds(listed_first_record, context, now));
        // Joins the two records in both orders: the weaker one must not replace the stronger when
        // noted last, nor hide it when noted first.
        for (const bool type_noted_first : {true, false}) {
            PassStamps next_pass;
            // Checking first makes the pass look at the folder for its type alone. The listing's
            // demand noted afterwards must still be judged in full.
            EXPECT_EQ(still_holds(type_only, context, now, &next_pass), changes[i].stands);
            next_pass.note(type_noted_first ? type_only : listed_after_record);
            next_pass.note(type_noted_first ? listed_after_record : type_only);
            EXPECT_FALSE(stamps_still_hold(next_pass.record(), now, &next_pass)) << type_noted_first;
        }
    }
}

TEST(Reads, WhatStampsCannotFollowIsNeverKept) {
    TempDir dir;
    // A ".git" folder holding nothing but HEAD is enough for the reader to treat this as a
    // repository.
    write_file(dir.path() / "repo/.git/HEAD", "ref: refs/heads/main\n");
    write_file(dir.path() / "a/x.txt", "x");
    write_file(dir.path() / "b/x.txt", "x");
    const int64_t later = testing::settled_moment(dir.path() / "status clock");
    {
        Reads reads(later);
        (void)reads.repository_changed(dir.path() / "repo");
        // The answer is discarded; what counts is that asking marks the record as not repeatable.
        EXPECT_FALSE(reads.record().repeatable);
    }
    {
        Reads reads(later);
        (void)reads.same_folder_contents(dir.path() / "a", dir.path() / "b");
        // Comparing two folders' contents marks the record in the same way, although the files
        // have settled.
        EXPECT_FALSE(reads.record().repeatable);
    }
    {
        // Not a repository: nothing beyond a stamp was read.
        Reads reads(later);
        EXPECT_FALSE(reads.repository_changed(dir.path() / "a"));
        EXPECT_TRUE(reads.record().repeatable);
    }
    // A stamp is judged at the decision's moment: a file changed then could
    // change again in the same clock tick, and is trusted only seconds after.
    write_file(dir.path() / "fresh.txt", "new");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "fresh.txt").c_str(), &info), 0);
    // The later of the content change and the status change, in whole seconds, is where the
    // waiting time starts.
    const int64_t changed = std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
    // The clock is moved by hand instead of sleeping. It starts a second before the change and
    // passes the limit by two; exactly STAMP_SETTLE_SECONDS after the change is still too early,
    // and one second more is enough.
    for (int64_t after = -1; after <= STAMP_SETTLE_SECONDS + 2; ++after) {
        Reads reads(changed + after);
        (void)reads.text_head(dir.path() / "fresh.txt");
        EXPECT_EQ(reads.record().repeatable, after > STAMP_SETTLE_SECONDS) << after << " s after the change";
    }
}

TEST(Reads, ClockAnswersStandUntilTheyWouldFlip) {
    // The month's answer depends on the local zone, so the zone is fixed before any question is
    // asked.
    const testing::ZoneScope zone("Europe/Berlin");
    const int64_t now = 1'718'013'600;  // 2024-06-10 12:00 in Berlin
    PassContext context;

    Reads reads(now);
    EXPECT_TRUE(reads.reached(now - 10));
    // A moment already passed stays passed, so the answer sets no limit.
    EXPECT_EQ(reads.record().stands_until, INT64_MAX);
    EXPECT_FALSE(reads.reached(now + 3'600));
    EXPECT_FALSE(reads.reached(now + 600));
    // The nearer of the two future moments is kept, although the farther one was asked first.
    EXPECT_EQ(reads.record().stands_until, now + 600);
    EXPECT_TRUE(still_holds(reads.record(), context, now + 599));
    // The limit is exclusive: the record stands through the second before it and falls on the
    // limit itself.
    EXPECT_FALSE(still_holds(reads.record(), context, now + 600));

    Reads month(now);
    // June in Berlin ends at 22:00 UTC on 30 June, two hours before the month turns in UTC, and
    // the limit follows the local turn.
    EXPECT_EQ(month.local_month(), std::chrono::year{2024} / std::chrono::June);
    EXPECT_EQ(month.record().stands_until, 1'719'784'800);  // 2024-07-01 00:00 in Berlin

    Reads exact(now);
    EXPECT_EQ(exact.exact_now(), now);
    // An answer that uses the exact second does not last into the next one.
    EXPECT_FALSE(still_holds(exact.record(), context, now + 1));
}

// The year is the local one, and its answer stands until the next local
// year begins, wherever the zone puts that turn.
TEST(Reads, TheYearStandsUntilTheLocalYearTurns) {
    // These zones start the year at different instants: Auckland half a day before UTC, Los
    // Angeles eight hours after it, and Kolkata at an offset that is no whole hour.
    for (const char* zone : {"UTC", "Europe/Berlin", "Pacific/Auckland", "America/Los_Angeles", "Asia/Kolkata"}) {
        const testing::ZoneScope scope(zone);
        for (const int year : {2019, 2024, 2031}) {
            SCOPED_TRACE(::testing::Message() << zone << " " << year);
            // Read under the zone set above, so this is local midnight and not midnight in UTC.
            const int64_t first = *parse_local_day(std::to_string(year) + "-01-01");
            const int64_t next = *parse_local_day(std::to_string(year + 1) + "-01-01");
            // The first second of the year, a moment about half way through it and its last
            // second. All three must give the same year and the same limit.
            for (const int64_t now : {first, first + 86'400 * 180 + 3'333, next - 1}) {
                Reads reads(now);
                EXPECT_EQ(reads.local_year(), std::chrono::year{year}) << now;
                EXPECT_EQ(reads.record().stands_until, next) << now;
                EXPECT_TRUE(still_holds(reads.record(), PassContext{}, next - 1));
                EXPECT_FALSE(still_holds(reads.record(), PassContext{}, next));
            }
        }
    }
}

// A decision that builds on an answer kept from an earlier one stands on
// all that answer read, as it would had it read it itself.
TEST(Reads, ADecisionStandsOnWhatAKeptAnswerItTookRead) {
    TempDir dir;
    const PassContext context = home_context(dir.path());
    const int64_t now = 1'718'013'600;
    // Gathers reads of three sorts: the clock, the disk and the environment.
    Reads earlier(now);
    (void)earlier.local_year();
    (void)earlier.is_folder(dir.path() / "Documents");
    (void)earlier.environment(context, "VANTOLI_KEPT_ANSWER");

    Reads later(now);
    // A limit of its own, nearer than the end of the year that the earlier record brings, so the
    // merge has to keep the smaller one.
    EXPECT_FALSE(later.reached(now + 60));
    later.stand_on(earlier.record());
    // Taken a second time to show that nothing is added twice: the stamps and lists below must
    // equal those of the earlier record.
    later.stand_on(earlier.record());
    const ReadRecord& record = later.record();
    EXPECT_EQ(record.stands_until, now + 60);
    EXPECT_EQ(record.stamps, earlier.record().stamps);
    EXPECT_EQ(record.lists, earlier.record().lists);
    EXPECT_TRUE(record.repeatable);

    Reads unrepeatable(now);
    unrepeatable.unrepeatable();
    later.stand_on(unrepeatable.record());
    // One answer that cannot be repeated is enough to spoil the whole record, whatever else it
    // rests on.
    EXPECT_FALSE(later.record().repeatable);
}

TEST(Reads, AListOfStoredFilesCountsOnlyThroughTheAnswersADecisionGotFromIt) {
    PassContext context;
    // The lists hold what stored_paths.add returns rather than the path text, so a path has to be
    // added there first.
    context.files_by_category["invoice"] = {context.stored_paths.add("/h/Documents/Invoices/a.pdf")};
    context.files_by_category["receipt"] = {context.stored_paths.add("/h/Documents/Receipts/r.pdf")};
    // The flag in the middle gives the direction: false is used for invoices from the business to
    // the party, true for those from the party to the business. The two directions are separate
    // keys.
    const CounterpartyKey sales_to_zen{"acme", false, "zen"};
    OwnBusinesses own{{"acme"}};
    own.counterparties[sales_to_zen].add("/h/Work/Acme/s1.pdf");
    context.own_businesses = std::make_shared<const OwnBusinesses>(std::move(own));

    Reads reads(0);
    EXPECT_EQ(reads.stored_inside(context, "invoice", "/h/Documents/Invoices"), 1u);
    // The same question again must not add an entry: the four questions leave three lists in the
    // record.
    EXPECT_EQ(reads.stored_inside(context, "invoice", "/h/Documents/Invoices"), 1u);
    // The path given is set aside. No invoice of this vendor is stored yet, so the answer is no.
    EXPECT_FALSE(reads.stored_elsewhere(context, {"invoice", "acme"}, "/h/Downloads/x.pdf"));
    // "s1.pdf" is the one invoice exchanged; the path set aside is not among the stored ones.
    EXPECT_EQ(reads.exchanged_elsewhere(context, sales_to_zen, "/h/Downloads/s2.pdf"), 1u);
    const ReadRecord record = reads.take_record();
    ASSERT_EQ(record.lists.size(), 3u);

    using Change = std::function<void(PassContext&)>;
    const auto add = [](const char* key, const char* path) {
        // Copies the two pointers into the returned function. They point to string literals, so
        // they outlive this call.
        return [=](PassContext& c) { c.files_by_category[key].push_back(c.stored_paths.add(path)); };
    };
    const auto add_acme = [](const char* path) {
        return [=](PassContext& c) {
            c.files_by_category_vendor[{"invoice", "acme"}].push_back(c.stored_paths.add(path));
        };
    };
    const auto exchange = [](CounterpartyKey key, const char* path) {
        return [=](PassContext& c) {
            // The businesses are shared between the copies of a context and are constant, so a
            // copy is altered and put in their place. The original context stays as it was for the
            // next row.
            OwnBusinesses own = *c.own_businesses;
            own.counterparties[key].add(path);
            c.own_businesses = std::make_shared<const OwnBusinesses>(std::move(own));
        };
    };
    // A row holds when none of the three recorded answers changes. A receipt stored among the
    // invoices has another category, "Invoices 2" only starts with the same letters, and a path
    // set aside is not counted. An invoice in "Invoices/2024" does lie inside the folder and
    // raises its count from 1 to 2.
    const struct {
        const char* change;
        Change apply;
        bool holds;
    } cases[] = {
        {"an invoice of the business to another party", exchange({"acme", false, "bolt"}, "/h/Work/Acme/s3.pdf"), true},
        {"an invoice from the party to the business", exchange({"acme", true, "zen"}, "/h/Work/Acme/p1.pdf"), true},
        {"an invoice to the party recorded at the path set aside", exchange(sales_to_zen, "/h/Downloads/s2.pdf"), true},
        {"another invoice to the party recorded", exchange(sales_to_zen, "/h/Work/Acme/Zen/s4.pdf"), false},
        {"the business's invoices forgotten",
         [](PassContext& c) { c.own_businesses = std::make_shared<const OwnBusinesses>(); }, false},
        {"a receipt recorded", add("receipt", "/h/Documents/Invoices/r2.pdf"), true},
        {"an invoice recorded beside the folder asked about", add("invoice", "/h/Desktop/b.pdf"), true},
        {"an invoice recorded in a folder named like it", add("invoice", "/h/Documents/Invoices 2/b.pdf"), true},
        {"the vendor's invoice recorded at the path set aside", add_acme("/h/Downloads/x.pdf"), true},
        {"an invoice recorded inside the folder", add("invoice", "/h/Documents/Invoices/2024/b.pdf"), false},
        {"the vendor's invoice recorded elsewhere", add_acme("/h/Documents/Acme/c.pdf"), false},
        {"the folder's invoice forgotten", [](PassContext& c) { c.files_by_category["invoice"].clear(); }, false},
    };
    for (const auto& row : cases) {
        for (const bool counted : {false, true}) {
            // Every run starts from the unchanged context, so the rows do not add up.
            PassContext changed = context;
            row.apply(changed);
            // Counts per folder are built after the change, from the altered lists. The check must
            // reach the same verdict whether these counts are present or the lists have to be
            // searched.
            if (counted)
                for (const auto& [key, list] : changed.files_by_category)
                    changed.folder_counts_by_category.try_emplace(
                        key, std::make_shared<const FolderCounts>(changed.stored_paths, list));
            EXPECT_EQ(still_holds(record, changed, 0), row.holds) << row.change << (counted ? ", counted" : "");
        }
    }
}

TEST(Reads, AListingShowsEntriesInListingOrderAsTheyAre) {
    TempDir dir;
    const fs::path root = dir.path() / "project";
    write_file(root / "a.txt", "a");
    fs::create_directories(root / "src");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
    fs::create_directory_symlink(dir.path() / "gone", root / "dangling");

    std::vector<std::string> listed;
    // The order the system itself gives is the yardstick. It follows no sorting, so it is read
    // here rather than written down.
    for (const auto& entry : fs::directory_iterator(root)) listed.push_back(entry.path().filename().native());
    Reads reads(0);
    std::vector<std::string> names;
    for (const ListedEntry& entry : reads.list(root, Reads::Sizes::Yes)) {
        names.push_back(entry.name);
        // Links are reported as links, whether or not their target exists, and are not followed to
        // find a type.
        const fs::file_type expected = entry.name == "a.txt" ? fs::file_type::regular
                                       : entry.name == "src" ? fs::file_type::directory
                                                             : fs::file_type::symlink;
        EXPECT_EQ(entry.type, expected) << entry.name;
        // Only the regular file carries a size; the folder and both links report 0.
        EXPECT_EQ(entry.size, entry.name == "a.txt" ? 1u : 0u) << entry.name;
    }
    EXPECT_EQ(names, listed);
    // The folder, each link's target and each sized file are in the record.
    std::vector<std::string> stamped;
    for (const DiskStamp& stamp : reads.record().stamps) stamped.push_back(fs::path(stamp.path).filename().native());
    std::ranges::sort(stamped);
    // "src" is absent because its type was learnt from the listing and no size was needed. The
    // names were sorted first, so the order of the stamps is left open.
    EXPECT_EQ(stamped, (std::vector<std::string>{"a.txt", "dangling", "linked", "project"}));

    Reads nothing(0);
    write_file(dir.path() / "plain.txt", "x");
    EXPECT_TRUE(nothing.list(dir.path() / "missing").empty());
    // A file is not an error here either: it lists as an empty folder would.
    EXPECT_TRUE(nothing.list(dir.path() / "plain.txt").empty());
}

// Where a group of paths leads is followed again when anything on their way
// changed (a link made, moved or removed, a name that comes or goes, a file
// put where a folder was), and then answers as a follow from scratch would;
// changes off their way, or to what a file holds, leave the last answer.
TEST(Reads, WhereAGroupOfPathsLeadsIsFollowedAgainWhenSomethingOnItsWayChanges) {
    struct Change {
        const char* what;
        std::function<void(const fs::path& root)> make;
        // Also says whether the printed result differs, since in these rows the two go together.
        bool followed_again;
    };
    // The old link has to go first, because creating a link over an existing name fails.
    const auto relink = [](const fs::path& link, const fs::path& target) {
        fs::remove(link);
        fs::create_directory_symlink(target, link);
    };
    const std::vector<Change> changes{
        {"nothing", [](const fs::path&) {}, false},
        {"a file it reaches written again", [](const fs::path& r) { write_file(r / "real/a/b/key", "longer key"); },
         false},
        {"a file put beside its way", [](const fs::path& r) { write_file(r / "real/a/notes.txt", "n"); }, false},
        {"a folder off its way", [](const fs::path& r) { fs::create_directories(r / "elsewhere/deep"); }, false},
        {"the first link leads elsewhere", [&](const fs::path& r) { relink(r / "via", r / "other"); }, true},
        {"a link further on leads elsewhere", [&](const fs::path& r) { relink(r / "real/a/c", r / "other/c"); }, true},
        {"a link on the way goes", [](const fs::path& r) { fs::remove(r / "real/a/c"); }, true},
        {"a missing folder comes with the file", [](const fs::path& r) { write_file(r / "real/a/missing/x", "x"); },
         true},
        {"a missing name comes as a link",
         [](const fs::path& r) { fs::create_directory_symlink(r / "other/c", r / "gone"); }, true},
        {"a folder on the way becomes a link to where it went",
         [](const fs::path& r) {
             // The same file is still reached in the end, but by way of one more link, so the
             // earlier answer no longer describes the route.
             fs::rename(r / "real/a/b", r / "real/b moved");
             fs::create_directory_symlink(r / "real/b moved", r / "real/a/b");
         },
         true},
        {"a file on the way becomes a folder",
         [](const fs::path& r) {
             // While "file.txt" is a file, nothing can exist below it; as a folder it can hold the
             // "z" that the group asks for.
             fs::remove(r / "file.txt");
             write_file(r / "file.txt/z", "z");
         },
         true},
        {"the other half comes", [](const fs::path& r) { write_file(r / "real/a/b/key.pub", "ssh-ed25519"); }, true},
    };
    // Names the companion looked for beside a path, so "key" brings in "key.pub". It captures
    // nothing, which lets the plus sign below turn it into a plain function pointer.
    const auto halves = [](const std::string& path) { return std::vector<std::string>{path + ".pub"}; };
    TempDir dir;
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        SCOPED_TRACE(change.what);
        const fs::path root = dir.path() / std::to_string(i);
        write_file(root / "real/a/b/key", "key");
        write_file(root / "other/c/key", "another key");
        write_file(root / "file.txt", "t");
        // With the next link this gives a route of two links: "via/c/key" goes to "real/a/c/key"
        // and from there to "real/a/b/key".
        fs::create_directory_symlink(root / "real/a", root / "via");
        // A relative target, resolved from the folder the link lies in, so "b" means "real/a/b".
        fs::create_directory_symlink("b", root / "real/a/c");
        // One path passes through two links to a file, one ends at a missing folder behind a link,
        // one is missing from its first name on, and one tries to go through a file.
        const auto group = PathGroup::make({(root / "via/c/key").native(), (root / "via/missing/x").native(),
                                            (root / "gone/key").native(), (root / "file.txt/z").native()},
                                           +halves);
        const auto before = PathLeads::current(*group);
        // PathLeads::of follows the paths from scratch and so serves as the yardstick for the
        // answer that may be a kept one.
        EXPECT_EQ(before->print(), PathLeads::of(*group).print());

        change.make(root);
        const auto after = PathLeads::current(*group);
        EXPECT_EQ(after->print(), PathLeads::of(*group).print());
        // Compares the returned pointers, not the text: when nothing on the way changed, the very
        // same answer must be handed out again.
        EXPECT_EQ(after != before, change.followed_again);
        EXPECT_EQ(after->print() != before->print(), change.followed_again);
        // And once followed again, it stands on what it found.
        EXPECT_EQ(PathLeads::current(*group), after);
    }
}

}  // namespace
}  // namespace vantoli
