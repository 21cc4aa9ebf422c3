/*
 * Checks an organizing pass from its parts up to the whole: the walk that turns roots into
 * candidates, the stages that change what was decided for each file, the recording that stores and
 * moves, and complete passes, some met by a quit. The stage tests build a list of analysed files
 * by hand, let one stage rewrite it in place and read the outcomes back. The recording tests hand
 * such lists over and then look at the store, the returned counts and the disk. The tests of whole
 * passes start from files alone. Within a test the order of passes counts, because a later one
 * meets what an earlier one stored.
 */
#include "engine/organize_pass.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "core/settings_rows.h"
#include "engine/duplicates.h"
#include "engine/handover.h"
#include "engine/home_paths.h"
#include "engine/pass_fixture.h"
#include "engine/recording.h"
#include "engine/sessions.h"
#include "extract/extract_fixtures.h"
#include "fsops/safe_file_ops.h"
#include "support/app_state_home.h"
#include "support/scratch_mount.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::DAY_SECONDS;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PassTest;
using testing::read_file;
using testing::ScratchMount;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
using testing::write_file;
using testing::write_settled_file;

// Keeps the order of the paths, so a caller can check the order itself. Tests that do not care
// about it go through candidate_set instead.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.native());
    return out;
}

// --- the walk ---------------------------------------------------------------

TEST(GenericFolderName, MatchesTheNamesOfLeftoverFolders) {
    struct Case {
        const char* name;
        bool generic;
    };
    // The whole name has to fit, apart from case, outer blanks and a trailing counter or date.
    // "photos from 2019" fits while "Photos 2019-2020" does not, and a word before the generic one
    // ("my images") or other words after it ("Docs for Acme") make the name a chosen one.
    const Case cases[] = {
        {"New folder", true},
        {"New folder (2)", true},
        {"  Downloads 2019 ", true},
        {"IMAGES", true},
        {"Screenshots", true},
        {"whatsapp media", true},
        {"WhatsApp Images", true},
        {"Documents_3", true},
        {"photos from 2019", true},
        {"Camera Roll", true},
        {"scans-12", true},
        {"drive-download-20240101T1200Z", true},
        {"Takeout-2", true},
        {"OneDrive_1_2024", true},
        {"Invoices", false},
        {"Photos 2019-2020", false},
        {"my images", false},
        {"New folder (a)", false},
        {"", false},
        {"Docs for Acme", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_generic_folder_name(c.name), c.generic);
    }
}

// Gives each test a temporary folder that plays the home folder. The walk is told of it
// explicitly, so the rules about the home folder and its standard folders apply to the temporary
// tree and not to the real home of whoever runs the tests.
class Walk : public ::testing::Test {
protected:
    fs::path home() const { return m_dir.path(); }
    fs::path downloads() const { return m_dir.path() / "Downloads"; }

    // By default there are no folder choices, messy folders are sorted inside, and the skip rules
    // are those of the default settings, so a test names only what it changes.
    WalkResult walk(const std::vector<fs::path>& roots, const FolderChoices& choices = {}, bool sort_messy = true,
                    const SkipRules& rules = SkipRules::from(default_settings())) {
        return walk_roots(roots, rules, choices, sort_messy, home());
    }

    std::set<std::string> candidate_set(const WalkResult& result) {
        const auto all = texts(result.candidates);
        return {all.begin(), all.end()};
    }

    TempDir m_dir;
};

TEST_F(Walk, SortsInsideMessyFoldersAndOffersEveryOtherFolderWhole) {
    // Of the folders below only this one meets all conditions for being sorted inside. The next
    // has no sub-folder, "Images" and "Stuff" hold the files that mark a website and a project,
    // "Invoices" is a name someone chose, and ".misc" is hidden.
    const fs::path messy = downloads() / "New folder (2)";
    write_file(messy / "Sub" / "deep.txt", "d");
    write_file(messy / "a.txt", "a");
    const fs::path loose = downloads() / "New folder";  // only files: handled whole
    write_file(loose / "b.txt", "b");
    const fs::path website = downloads() / "Images";
    write_file(website / "index.html", "<html>");
    write_file(website / "css" / "site.css", "x");
    const fs::path project = downloads() / "Stuff";
    write_file(project / "package.json", "{}");
    write_file(project / "src" / "main.js", "x");
    const fs::path named = downloads() / "Invoices";
    write_file(named / "2024" / "x.pdf", "x");
    const fs::path hidden = downloads() / ".misc";
    write_file(hidden / "sub" / "y.txt", "y");
    write_file(downloads() / "plain.pdf", "p");

    const auto roots = folder_entries(downloads());
    const WalkResult result = walk(roots);
    // "Sub" is a candidate as a whole: its own name is not generic, so deep.txt inside it is not
    // offered by itself.
    EXPECT_EQ(candidate_set(result),
              (std::set<std::string>{(messy / "Sub").native(), (messy / "a.txt").native(), loose.native(),
                                     website.native(), project.native(), named.native(), hidden.native(),
                                     (downloads() / "plain.pdf").native()}));
    EXPECT_EQ(texts(result.expanded), std::vector<std::string>{messy.native()});
    // Maps a candidate to the plain name of the folder it was taken out of, not to that folder's
    // path. Recording turns this name into the reason "Sorted out of the “…” folder". Candidates
    // that were roots themselves have no entry.
    EXPECT_EQ(result.sorted_from,
              (std::unordered_map<std::string, std::string>{{(messy / "Sub").native(), "New folder (2)"},
                                                            {(messy / "a.txt").native(), "New folder (2)"}}));
}

TEST_F(Walk, TheUsersFolderChoicesComeBeforeTheRules) {
    const fs::path messy = downloads() / "New folder (2)";
    write_file(messy / "Sub" / "deep.txt", "d");
    const fs::path named = downloads() / "Invoices";
    write_file(named / "2024" / "x.pdf", "x");
    write_file(named / "y.pdf", "y");
    // Both choices go against what the rules would say: the generic folder with a sub-folder is
    // kept whole, and the one with a chosen name is sorted inside. "2024" below it has no choice
    // of its own and falls back to the rules, so it is offered whole.
    const FolderChoices choices{{messy.native(), "keep"}, {named.native(), "sort"}};

    const WalkResult result = walk({messy, named}, choices);
    EXPECT_EQ(candidate_set(result),
              (std::set<std::string>{messy.native(), (named / "2024").native(), (named / "y.pdf").native()}));
    EXPECT_EQ(texts(result.expanded), std::vector<std::string>{named.native()});

    // An unknown choice falls through to the rules; with sorting of messy
    // folders off only a "sort" choice expands.
    const WalkResult other = walk({messy, named}, {{messy.native(), "later"}}, /*sort_messy=*/false);
    EXPECT_EQ(candidate_set(other), (std::set<std::string>{messy.native(), named.native()}));
    // The same unknown choice with sorting of messy folders on: the rules decide and expand the
    // folder, which shows that it was the switch, and not the word "later", that kept it whole
    // above.
    const WalkResult sorted = walk({messy}, {{messy.native(), "later"}});
    EXPECT_EQ(texts(sorted.expanded), std::vector<std::string>{messy.native()});
}

TEST_F(Walk, NeverSortsInsideTheHomeFolderOrItsStandardFolders) {
    write_file(downloads() / "Sub" / "a.txt", "a");
    // This tree and the next are alike except for the parent. Directly under Documents the folder
    // is offered whole, under Projects, which is no standard folder, it is sorted inside.
    write_file(home() / "Documents" / "Scans" / "Sub" / "a.txt", "a");
    write_file(home() / "Projects" / "Scans" / "Sub" / "a.txt", "a");
    // Downloads itself is generic and holds a sub-folder, but its parent is home.
    const WalkResult result = walk({downloads(), home() / "Documents" / "Scans", home() / "Projects" / "Scans"});
    EXPECT_EQ(texts(result.expanded), std::vector<std::string>{(home() / "Projects" / "Scans").native()});
    EXPECT_EQ(candidate_set(result),
              (std::set<std::string>{downloads().native(), (home() / "Documents" / "Scans").native(),
                                     (home() / "Projects" / "Scans" / "Sub").native()}));
}

TEST_F(Walk, SortsAtMostThreeLevelsBelowARootAndTakesTheLastRootFirst) {
    // Counting from the root at depth 0, the folders called misc lie at depths 0 to 4. Those at 0,
    // 1 and 2 are sorted inside and the one at 3 is offered whole, so neither side.txt in it nor
    // deep.txt below it turns up as a candidate.
    const fs::path top = downloads() / "misc";
    write_file(top / "misc" / "misc" / "misc" / "misc" / "deep.txt", "d");
    write_file(top / "misc" / "misc" / "misc" / "side.txt", "s");
    write_file(top / "misc" / "misc" / "other.txt", "o");
    write_file(top / "misc" / "sub2" / "x.txt", "x");
    write_file(top / "one.txt", "1");

    const WalkResult result = walk({top});
    // A vector and not a set, because the order counts here: an outer folder comes before the
    // folders found inside it.
    EXPECT_EQ(texts(result.expanded),
              (std::vector<std::string>{top.native(), (top / "misc").native(), (top / "misc" / "misc").native()}));
    // The folder at depth 3 is a candidate, generic name or not.
    EXPECT_EQ(candidate_set(result),
              (std::set<std::string>{(top / "one.txt").native(), (top / "misc" / "sub2").native(),
                                     (top / "misc" / "misc" / "other.txt").native(),
                                     (top / "misc" / "misc" / "misc").native()}));

    const fs::path a = downloads() / "a.txt";
    const fs::path b = downloads() / "b.txt";
    write_file(a, "a");
    write_file(b, "b");
    // The roots are worked off from the back, so {a, b} yields b and then a. Code that depends on
    // the order of candidates has to expect this.
    EXPECT_EQ(texts(walk({a, b}).candidates), (std::vector<std::string>{b.native(), a.native()}));
}

TEST_F(Walk, LinksAndFoldersThatMustNotMoveAreOfferedWhole) {
    const fs::path target = home() / "Elsewhere" / "New folder";
    write_file(target / "Sub" / "a.txt", "a");
    fs::create_directories(downloads());
    // The link has a generic name and its target holds a sub-folder, so only its being a link
    // keeps the walk out. Following it would offer files that lie outside the folder being walked.
    const fs::path link = downloads() / "New folder";
    fs::create_directory_symlink(target, link);
    const fs::path protected_folder = downloads() / "Temp";
    write_file(protected_folder / "Sub" / "a.txt", "a");
    // Never created. The walk still passes it on as a candidate, and a whole pass then counts it
    // as scanned without listing it.
    const fs::path missing = downloads() / "gone";

    Settings settings = default_settings();
    settings.protected_paths = {protected_folder};
    // The protected path reaches the walk only through the skip rules made from these settings, so
    // the default rules of the helper have to be replaced here.
    const WalkResult result = walk({link, protected_folder, missing}, {}, true, SkipRules::from(settings));
    EXPECT_THAT(result.expanded, IsEmpty());
    EXPECT_EQ(candidate_set(result),
              (std::set<std::string>{link.native(), protected_folder.native(), missing.native()}));
}

// --- duplicates, versions and returned files -------------------------------

class Stages : public PassTest {};

TEST_F(Stages, ACopyBesideItsOriginalIsSetAsideWhateverTheTimes) {
    // The plain name is written an hour ago and the marked one five hours ago, so going by age
    // alone would keep the wrong file. The "(1)" in the name outweighs the times.
    const fs::path original = write_settled_file(downloads() / "Report.pdf", "same bytes", std::chrono::hours(1));
    const fs::path copy = write_settled_file(downloads() / "Report (1).pdf", "same bytes", std::chrono::hours(5));
    // Ten bytes long, like "same bytes". The size therefore does not rule this file out, and only
    // its contents show that it is no copy.
    const fs::path other = write_settled_file(downloads() / "Other.pdf", "different!");
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    std::vector<Analysed> list{analysed(copy, keep), analysed(original, keep), analysed(other, keep)};
    // The stage rewrites the outcomes in place and keeps the order of the list, so the indexes
    // below still refer to copy, original and other.
    mark_duplicates(db(), list, context(), engine().verified_copies);

    EXPECT_EQ(list[1].outcome, PlanOutcome(keep));
    EXPECT_EQ(list[2].outcome, PlanOutcome(keep));
    const Plan* plan = plan_of(list[0].outcome);
    ASSERT_NE(plan, nullptr);
    // The plan into Reports is replaced as a whole: kind, destination, category and preference key
    // are now those of a duplicate, and the archive folder depends on the month that the context
    // gives.
    EXPECT_EQ(plan->kind, ProposalKind::Duplicate);
    EXPECT_EQ(plan->dest, archive_month_folder(context()));
    EXPECT_EQ(plan->category, "Duplicate");
    EXPECT_EQ(plan->preference_key, "duplicate|");
    EXPECT_EQ(plan->confidence, 97);
    EXPECT_EQ(plan->duplicate_of, original.native());
    EXPECT_THAT(plan->reasons, ElementsAre("Exact copy of “Report.pdf” — every byte verified identical",
                                           "Archived, not deleted — restorable from History"));
    // The digests read for the comparison are kept for the files row.
    EXPECT_EQ(list[0].hash, hash_file(copy).value());
    // The original gets its digest too, although its own plan stays as it was.
    EXPECT_EQ(list[1].hash, hash_file(original).value());
}

// The search's last round runs while the store is held and reads no file:
// only pairs already compared are called copies.
TEST_F(Stages, ARoundThatMayNotReadFilesCallsOnlyComparedPairsCopies) {
    const fs::path original = write_settled_file(downloads() / "Report.pdf", "same bytes", std::chrono::hours(1));
    const fs::path copy = write_settled_file(downloads() / "Report (1).pdf", "same bytes", std::chrono::hours(5));
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    std::vector<Analysed> list{analysed(copy, keep), analysed(original, keep)};
    // Kept outside the round so that both rounds and the search between them share one set of
    // digests, as the verified pairs are shared through the engine.
    DigestCache digests;
    const PassContext pass = context();  // the search keeps a reference to it
    const auto last_round = [&] {
        DuplicateSearch search(db(), list, pass, digests);
        // Told not to read, the comparison can only look up what is already known. Nothing changes
        // in the list until apply is called, so both calls are needed for a copy to be set aside.
        search.compare(engine().verified_copies, FileReads::None);
        search.apply(list);
    };
    // Nothing has been compared yet, so two files with equal bytes keep their plans. An unproven
    // pair is treated as no pair.
    last_round();
    EXPECT_EQ(list[0].outcome, PlanOutcome(keep));
    EXPECT_EQ(list[1].outcome, PlanOutcome(keep));

    // An earlier round, cut short by a write, compared them.
    DuplicateSearch(db(), list, pass, digests).compare(engine().verified_copies);
    // The search in between is gone and never applied its result. What this round finds is what
    // that search left in the verified pairs and the digest cache.
    last_round();
    const Plan* plan = plan_of(list[0].outcome);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->duplicate_of, original.native());
    EXPECT_EQ(list[1].outcome, PlanOutcome(keep));
}

// The digests read ahead on several threads are those the search would
// read one by one: every regular file's, none for what cannot be compared,
// and a digest already kept is not read again.
TEST_F(Stages, DigestsReadAheadAreTheOnesTheSearchWouldRead) {
    // The number modulo 7 gives only seven different contents, all eight bytes long, so files 0, 7
    // and 14 share a digest. Reading ahead must still file a digest under each path.
    std::vector<fs::path> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(
            write_settled_file(downloads() / fmt::format("file {}.txt", i), fmt::format("bytes {:02}", i % 7)));
    const fs::path kept = paths.front();
    const fs::path folder = downloads() / "folder";
    fs::create_directories(folder);
    const fs::path missing = downloads() / "missing.txt";
    const fs::path link_to_folder = downloads() / "link";
    fs::create_directory_symlink(folder, link_to_folder);

    DigestCache digests;
    // The digest kept for a path, without reading the file.
    const auto kept_for = [&](const fs::path& path) -> std::optional<std::string> {
        // With reading ruled out, an empty result means that no digest was kept for this path, and
        // asking does not add one. That lets the checks below look without changing what they look
        // at.
        const auto id = digests.cached_digest(path, std::optional<DigestCache::Id>(), FileReads::None);
        if (!id) return std::nullopt;
        return std::string(digests.text(*id));
    };
    // Puts the digest of the first file into the cache before the file is rewritten, so the cache
    // then holds a value that a fresh read would not give.
    ASSERT_TRUE(digests.cached_digest(kept, std::optional<DigestCache::Id>()));
    const std::optional<std::string> kept_digest = kept_for(kept);
    testing::write_file(kept, "rewritten since");
    std::vector<fs::path> asked = paths;
    // Adds three paths that have no digest to offer and one file that is already in the list, so
    // the reading ahead also meets a path that is asked for twice.
    asked.insert(asked.end(), {folder, missing, link_to_folder, paths[3]});
    digests.read_ahead(asked, 4);

    // The file now says "rewritten since". An unchanged digest therefore proves that it was not
    // read a second time.
    EXPECT_EQ(kept_for(kept), kept_digest);
    // Starts at 1 because the first file's kept digest belongs to its former bytes and would not
    // match a hash taken now.
    for (size_t i = 1; i < paths.size(); ++i) EXPECT_EQ(kept_for(paths[i]), hash_file(paths[i]).value()) << i;
    // No entry at all is expected for a folder, a missing file and a link to a folder, not even an
    // empty digest that could make two of them look alike.
    for (const fs::path& path : {folder, missing, link_to_folder}) EXPECT_EQ(kept_for(path), std::nullopt) << path;
}

TEST_F(Stages, TheOlderOfTwoCopiesStaysAndFullTiesLeaveBothAlone) {
    // Neither name carries a copy marker, so the write times decide: nine hours against eight, and
    // the file in Downloads stays although the other already lies in Documents.
    const fs::path older = write_settled_file(downloads() / "b.pdf", "same", std::chrono::hours(9));
    const fs::path newer = write_settled_file(documents() / "a.pdf", "same", std::chrono::hours(8));
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    std::vector<Analysed> list{analysed(older, keep), analysed(newer, keep)};
    // Two days since its arrival puts the later file past the day that a fresh copy in another
    // folder may have to wait, so its plan is made at once.
    list[1].facts.arrived = now() - 2 * DAY_SECONDS;
    mark_duplicates(db(), list, context(), engine().verified_copies);
    EXPECT_EQ(list[0].outcome, PlanOutcome(keep));
    const Plan* plan = plan_of(list[1].outcome);
    ASSERT_NE(plan, nullptr);
    // The middle reason appears because the two files lie in different folders. For a copy beside
    // its original, as in the first test of this group, it is left out.
    EXPECT_THAT(plan->reasons, ElementsAre("Exact copy of “b.pdf” — every byte verified identical",
                                           "Original lives in " + downloads().native(),
                                           "Archived, not deleted — restorable from History"));

    // Same time to the nanosecond and names of equal length: neither is the copy.
    const fs::path a = write_settled_file(downloads() / "x.pdf", "twin");
    const fs::path b = write_settled_file(downloads() / "y.pdf", "twin");
    // Copies the time from the other file instead of setting the same age twice, since two calls
    // could differ by a fraction of a second and one file would then be the older.
    fs::last_write_time(b, fs::last_write_time(a));
    std::vector<Analysed> twins{analysed(a, keep), analysed(b, keep)};
    mark_duplicates(db(), twins, context(), engine().verified_copies);
    // With no marker, equal times and names of equal length there is nothing to choose by. Both
    // plans stay, because archiving either one would be arbitrary.
    EXPECT_EQ(twins[0].outcome, PlanOutcome(keep));
    EXPECT_EQ(twins[1].outcome, PlanOutcome(keep));
}

TEST_F(Stages, OfManyCopiesEveryOtherOnePointsToTheOneThatStays) {
    // A name without a copy marker stays before an older one with a marker,
    // and the earlier of two plain names before the later.
    const Plan keep = plan_into(documents() / "Memos", 80);
    // The number is the file's age in hours. "memo (1).pdf" is the oldest at 12 but carries a
    // marker, and of the two plain names "memo.pdf" at 8 is older than "note.pdf" at 2, so
    // "memo.pdf" stays.
    const std::vector<std::pair<std::string, int>> names{
        {"memo (1).pdf", 12}, {"note.pdf", 2}, {"memo.pdf", 8}, {"memo (2).pdf", 10}, {"memo copy.pdf", 1}};
    std::vector<Analysed> list;
    for (const auto& [name, hours] : names)
        list.push_back(analysed(write_settled_file(downloads() / name, "same memo", std::chrono::hours(hours)), keep));
    for (Analysed& a : list) a.facts.arrived = now() - 3 * DAY_SECONDS;
    mark_duplicates(db(), list, context(), engine().verified_copies);
    for (const Analysed& a : list) {
        SCOPED_TRACE(a.facts.name);
        if (a.facts.name == "memo.pdf") {
            EXPECT_EQ(a.outcome, PlanOutcome(keep));
            continue;
        }
        const Plan* plan = plan_of(a.outcome);
        ASSERT_NE(plan, nullptr);
        // The others name the file that stays and not one another. Otherwise a copy could point to
        // an original that the same pass archives.
        EXPECT_EQ(plan->duplicate_of, (downloads() / "memo.pdf").native());
    }
}

TEST_F(Stages, ACopyOfAStoredFileWaitsADayInAnotherFolder) {
    const fs::path stored = write_settled_file(documents() / "Invoices" / "acme.pdf", "invoice bytes");
    // The row has no digest, so the match has to start from the size, 13 bytes for "invoice
    // bytes", and then from the files themselves.
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES ('" +
         stored.native() + "', 'acme.pdf', 'pdf', 'pdf', 'Invoice', 13, 0, NULL, 0)");
    const fs::path fresh = write_settled_file(downloads() / "acme (2).pdf", "invoice bytes");
    const Plan keep = plan_into(documents() / "Invoices", 80);

    std::vector<Analysed> list{analysed(fresh, keep)};
    list[0].facts.arrived = now() - 2 * 3600;
    mark_duplicates(db(), list, context(), engine().verified_copies);
    // The copy is left where it is with a reason instead of a plan, and the reason's code, not its
    // wording, later selects the kind of waiting item.
    EXPECT_EQ(list[0].outcome, PlanOutcome(LeaveReason{"Same as the copy in Documents › Invoices — left here for now "
                                                       "since it just arrived; set aside after a day",
                                                       LeaveCode::Duplicate}));
    // The path of the stored file travels beside the reason, so that recording can offer the copy
    // to the user while it waits.
    EXPECT_EQ(list[0].copy_of, stored);

    std::vector<Analysed> later{analysed(fresh, keep)};
    // Exactly a day ago is the boundary and already counts as over: the difference equals
    // DAY_SECONDS and the copy is planned for the archive.
    later[0].facts.arrived = now() - DAY_SECONDS;
    mark_duplicates(db(), later, context(), engine().verified_copies);
    const Plan* plan = plan_of(later[0].outcome);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->kind, ProposalKind::Duplicate);
    EXPECT_EQ(plan->duplicate_of, stored.native());
    EXPECT_EQ(plan->reasons.at(1), "Original lives in " + (documents() / "Invoices").native());
}

// The day's wait is for copies the pass would archive by itself; otherwise
// the copy waits for the user in Cleanup from the first pass on.
TEST_F(Stages, AFreshCopyInAnotherFolderWaitsADayOnlyWhenItWouldBeArchivedAlone) {
    const fs::path stored = write_settled_file(documents() / "Invoices" / "acme.pdf", "invoice bytes");
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES ('" +
         stored.native() + "', 'acme.pdf', 'pdf', 'pdf', 'Invoice', 13, 0, NULL, 0)");
    const fs::path fresh = write_settled_file(downloads() / "acme (2).pdf", "invoice bytes");
    const Plan keep = plan_into(documents() / "Invoices", 80);
    // Each case sets the two settings that decide whether copies are archived without asking, and
    // how long ago the file arrived. The last field says whether the outcome is a wait, which
    // means no plan at all.
    struct Case {
        const char* name;
        bool auto_cleanup;
        uint8_t auto_threshold;
        int64_t arrived_ago;
        bool waits;
    };
    // A duplicate plan has a confidence of 97. Thresholds of 75 and 60 let it through, while 101
    // cannot be reached, so in that mode the copy is proposed at once just as with the cleanup
    // switched off.
    const Case cases[] = {
        {"balanced, set aside by themselves", true, 75, 2 * 3600, true},
        {"automatic, set aside by themselves", true, 60, 2 * 3600, true},
        {"balanced, switched off", false, 75, 2 * 3600, false},
        {"review everything", true, 101, 2 * 3600, false},
        {"first seen days ago, set aside by themselves", true, 75, 3 * DAY_SECONDS, false},
        {"first seen days ago, switched off", false, 75, 3 * DAY_SECONDS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().auto_cleanup = c.auto_cleanup;
        settings().auto_threshold = c.auto_threshold;
        // Built anew for each case, because the stage overwrites the outcome and the next case
        // needs the original plan again.
        std::vector<Analysed> list{analysed(fresh, keep)};
        list[0].facts.arrived = now() - c.arrived_ago;
        mark_duplicates(db(), list, context(), engine().verified_copies);
        const Plan* plan = plan_of(list[0].outcome);
        EXPECT_EQ(plan == nullptr, c.waits);
        if (!c.waits) {
            ASSERT_NE(plan, nullptr);
            EXPECT_EQ(plan->kind, ProposalKind::Duplicate);
            EXPECT_EQ(plan->duplicate_of, stored.native());
        }
    }
}

// The copy already stored stays, unless it arrived together with this one and
// only its name carries a copy marker: then the plain name is the original.
TEST_F(Stages, AStoredCopyArrivingTogetherGivesWayToThePlainName) {
    // The two times are offsets from the same moment, so their difference is what counts. The last
    // field tells whether the arriving file is archived or keeps its own plan.
    struct Case {
        const char* stored_name;
        const char* name;
        int64_t stored_first_seen;  // seconds after the fixture's now
        int64_t arrived;
        bool archived;
    };
    // Arrivals 15 seconds apart (60 and 75) still count as together and the plain name keeps its
    // plan. At 60 seconds apart (60 and 120) the stored file was there first and stays, marker or
    // not.
    const Case cases[] = {
        {"fake-memo (1).pdf", "fake-memo.pdf", 60, 60, false},
        {"simple copy.odt", "simple.odt", 60, 60, false},
        {"Copy of notes.txt", "notes.txt", 60, 60, false},
        {"scan-1.pdf", "scan.pdf", 60, 60, false},
        // The marked copy came a second after the plain one, or was first
        // seen moments before it in the same pass.
        {"fake-memo (1).pdf", "fake-memo.pdf", 61, 60, false},
        {"fake-memo (1).pdf", "fake-memo.pdf", 60, 75, false},
        // The stored copy was there first: it stays, marker or not.
        {"fake-memo (1).pdf", "fake-memo.pdf", 60, 120, true},
        // Arrived together, but this name is no plainer.
        {"memo.pdf", "memo (1).pdf", 60, 60, true},
        {"a.pdf", "b.pdf", 60, 60, true},
    };
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} stored, {} arriving {} s after it", c.stored_name, c.name,
                                 c.arrived - c.stored_first_seen));
        // Each case has its own bytes and its own folder, so the files and rows that earlier cases
        // leave behind are never copies of the present pair. The first case writes "same bytes 0"
        // in "case1", as the number rises between the two lines.
        const std::string bytes = fmt::format("same bytes {}", serial++);
        const fs::path folder = downloads() / fmt::format("case{}", serial);
        // Both files get the same age of thirty hours, which leaves the arrival times and the
        // names to decide.
        const fs::path stored = write_settled_file(folder / c.stored_name, bytes, std::chrono::hours(30));
        exec(
            fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES "
                        "('{}', '{}', 'pdf', 'pdf', 'Report', {}, 0, NULL, 0)",
                        stored.native(), c.stored_name, bytes.size()));
        // The stored file's arrival is read from this table, while that of the arriving file is
        // set on the list entry. The two have to be on the same clock to be compared.
        exec(fmt::format("INSERT INTO arrivals (path, size, first_seen) VALUES ('{}', {}, {})", stored.native(),
                         bytes.size(), now() + c.stored_first_seen));
        const fs::path arriving = write_settled_file(folder / c.name, bytes, std::chrono::hours(30));
        std::vector<Analysed> list{analysed(arriving, keep)};
        list[0].facts.arrived = now() + c.arrived;
        mark_duplicates(db(), list, context(), engine().verified_copies);
        const Plan* plan = plan_of(list[0].outcome);
        ASSERT_NE(plan, nullptr);
        // A file that is not archived keeps its own plan, so there is a plan in either case and
        // only its kind differs.
        EXPECT_EQ(plan->kind == ProposalKind::Duplicate, c.archived);
        if (c.archived) {
            EXPECT_EQ(plan->duplicate_of, stored.native());
        }
    }
}

TEST_F(Stages, AManySizedPassFindsStoredCopiesAsAFewSizedOneDoes) {
    // Enough distinct sizes that the stored rows are read in one go.
    const fs::path stored = write_settled_file(documents() / "Invoices" / "acme.pdf", "invoice bytes");
    const fs::path archived = write_settled_file(home() / "Documents/Vantoli Archive/acme.pdf", "invoice bytes");
    // The archived file goes in first, so the first stored row of this size is one that may not
    // serve as an original. The search has to pass over it and go on to the next.
    for (const fs::path& path : {archived, stored})
        exec("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES ('" +
             path.native() + "', 'acme.pdf', 'pdf', 'pdf', 'Invoice', 13, 0, NULL, 0)");
    const fs::path fresh = write_settled_file(downloads() / "acme (2).pdf", "invoice bytes");
    const Plan keep = plan_into(documents() / "Invoices", 80);

    // With no fillers the pass has a single size to look up. With 300 it has 301, which takes the
    // other way of reading the stored rows, and both must give the same answer.
    for (const size_t fillers : {size_t{0}, size_t{300}}) {
        SCOPED_TRACE(fillers);
        std::vector<Analysed> list{analysed(fresh, keep)};
        list[0].facts.arrived = now() - 2 * 3600;
        // The fillers are 20 to 319 bytes long. No two share a size and none has the 13 bytes of
        // the invoice, so they match nothing and must keep their plans.
        for (size_t i = 0; i < fillers; ++i)
            list.push_back(analysed(
                write_settled_file(downloads() / fmt::format("filler-{}.txt", i), std::string(20 + i, 'f')), keep));
        mark_duplicates(db(), list, context(), engine().verified_copies);
        EXPECT_EQ(list[0].copy_of, stored);
        EXPECT_EQ(list[0].outcome, PlanOutcome(LeaveReason{"Same as the copy in Documents › Invoices — left here for "
                                                           "now since it just arrived; set aside after a day",
                                                           LeaveCode::Duplicate}));
        for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].outcome, PlanOutcome(keep));
    }
}

// A pair found identical is not read again while neither file changes; a
// copy rewritten since (its size and write time put back, its digest stale)
// is compared again and is no copy.
TEST_F(Stages, ACopyRewrittenSinceItWasComparedIsComparedAgain) {
    const fs::path original = write_settled_file(downloads() / "Report.pdf", "same bytes", std::chrono::hours(9));
    const fs::path copy = write_settled_file(downloads() / "Report (1).pdf", "same bytes", std::chrono::hours(5));
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    const auto run = [&] {
        std::vector<Analysed> list{analysed(copy, keep), analysed(original, keep)};
        // Both entries claim the original's digest, whatever the copy holds now. After the rewrite
        // below the digests still agree, so agreement alone must not make the file a copy.
        for (Analysed& a : list) a.hash = hash_file(original).value();
        mark_duplicates(db(), list, context(), engine().verified_copies);
        const Plan* plan = plan_of(list[0].outcome);
        return plan && plan->kind == ProposalKind::Duplicate;
    };
    EXPECT_TRUE(run());
    // The second run finds the pair among the engine's verified copies and must come to the same
    // answer as the one that compared the bytes.
    EXPECT_TRUE(run());

    // "diff bytes" is as long as "same bytes" and the write time is put back, so neither size nor
    // write time shows the change. The remembered comparison has to be dropped on other grounds,
    // or different contents would be archived as a copy.
    const auto written = fs::last_write_time(copy);
    write_file(copy, "diff bytes");
    fs::last_write_time(copy, written);
    EXPECT_FALSE(run());
}

TEST_F(Stages, OnlyFilesWithTheSameBytesNowAreCopies) {
    const Plan keep = plan_into(documents() / "Invoices", 80);
    // Fifteen bytes, as are "other contents!" and "third contents!". The files therefore pass the
    // check by size, and each has to be turned down for its own reason.
    const std::string bytes = "unique contents";
    const fs::path fresh = write_settled_file(downloads() / "unique.pdf", bytes);
    const std::string digest = hash_file(fresh).value();

    // Stored rows of the same size: one whose stored digest is stale (the
    // file changed since, keeping its size), one in the archive, one gone.
    const fs::path changed = write_settled_file(documents() / "changed.pdf", "other contents!");
    const fs::path archived = write_settled_file(documents() / "Vantoli Archive" / "2024-01" / "unique.pdf", bytes);
    const fs::path gone = documents() / "gone.pdf";
    // The three rows carry the digest of the fresh file, so going by the store alone each would
    // look like an original. The first has other bytes by now, the second lies in the archive and
    // the third does not exist.
    for (const fs::path& path : {changed, archived, gone})
        exec("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES ('" +
             path.native() + "', 'x.pdf', 'pdf', 'pdf', 'Invoice', 15, 0, '" + digest + "', 0)");
    // A peer of the pass whose known digest is just as stale, and a second
    // name of the same file.
    const fs::path peer = write_settled_file(downloads() / "peer.pdf", "third contents!", std::chrono::hours(500));
    // A second name of the same file has equal bytes by nature but is no copy: archiving it would
    // free no room, and there is only one file to keep.
    const fs::path linked = downloads() / "linked.pdf";
    fs::create_hard_link(fresh, linked);

    std::vector<Analysed> list{analysed(fresh, keep), analysed(peer, keep), analysed(linked, keep)};
    list[1].hash = digest;
    // Three days since their arrival, so a copy among them would be planned for the archive at
    // once and could not be mistaken for one that merely waits.
    for (Analysed& a : list) a.facts.arrived = now() - 3 * DAY_SECONDS;
    mark_duplicates(db(), list, context(), engine().verified_copies);
    for (const Analysed& a : list) {
        SCOPED_TRACE(a.facts.name);
        EXPECT_EQ(a.outcome, PlanOutcome(keep));
        // Checked beside the outcome, since a plan that stays the same does not show by itself
        // that no original was noted.
        EXPECT_EQ(a.copy_of, std::nullopt);
    }
}

TEST_F(Stages, OlderVersionsNameTheNewestOne) {
    const Plan keep = plan_into(documents() / "Sheets", 80, "Spreadsheet");
    const fs::path v2 = write_settled_file(downloads() / "Budget v2.xlsx", "two", std::chrono::hours(30));
    const fs::path final_one = write_settled_file(downloads() / "Budget final.xlsx", "final", std::chrono::hours(20));
    const fs::path plain = write_settled_file(downloads() / "Plan.xlsx", "plain", std::chrono::hours(40));
    // A bare number is not taken as a version: "Plan.xlsx" and "Plan 2.xlsx" may be two different
    // plans, so the older one gets no remark.
    const fs::path numbered = write_settled_file(downloads() / "Plan 2.xlsx", "numbered", std::chrono::hours(10));
    // The same stem and a lower version, but a picture and not a spreadsheet, so it belongs to no
    // family with the other two Budget files.
    const fs::path photo = write_settled_file(downloads() / "Budget v1.jpg", "photo", std::chrono::hours(50));
    std::vector<Analysed> list{analysed(v2, keep, FileKind::Spreadsheet),
                               analysed(final_one, keep, FileKind::Spreadsheet),
                               analysed(plain, keep, FileKind::Spreadsheet),
                               analysed(numbered, keep, FileKind::Spreadsheet), analysed(photo, keep, FileKind::Image)};
    mark_versions(list);
    // The remark is added after the plan's own reason, and the destination does not change. An
    // older version is still filed, and the user only learns that a newer one is there.
    EXPECT_THAT(plan_of(list[0].outcome)->reasons,
                ElementsAre("Looks like a Spreadsheet", "A newer version, “Budget final.xlsx”, is also here"));
    for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].outcome, PlanOutcome(keep)) << list[i].facts.name;
}

TEST_F(Stages, AFileThatCameBackSoonAfterAMoveStays) {
    const Plan keep = plan_into(documents() / "Software", 90, "Installer");
    const fs::path back = write_settled_file(downloads() / "setup.deb", "installer");
    const fs::path late = write_settled_file(downloads() / "other.deb", "installer");
    std::vector<Analysed> list{analysed(back, keep), analysed(late, keep)};
    const int64_t arrived = now();
    list[0].facts.arrived = arrived;
    list[1].facts.arrived = arrived;
    // The actions below need a session to belong to. They stand for moves that an earlier pass
    // made from these same paths.
    const auto session = create_session(db(), "auto", "Organized automatically").value();
    // Three hours between the move and the new arrival still count as coming back, four do not.
    // The first file stays with its reason and the second keeps its plan.
    for (const auto& [path, ago] : {std::pair{back, 3 * 3600}, std::pair{late, 4 * 3600}})
        exec("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES ('" + session +
             "', 'move', '" + path.native() + "', '/x', 'Installer', 9, '[]', " + std::to_string(arrived - ago) + ")");
    mark_returned_files(db(), list);
    EXPECT_EQ(list[0].outcome, PlanOutcome(LeaveReason{std::string(REASON_CAME_BACK), LeaveCode::CameBack}));
    EXPECT_EQ(list[1].outcome, PlanOutcome(keep));
}

// --- recording and the automatic decision ----------------------------------

TEST(WaitingKindForLeave, FollowsTheCodeOfTheReason) {
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::Duplicate), WaitingKind::Duplicate);
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::Installer), WaitingKind::Installer);
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::CameBack), WaitingKind::CameBack);
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::Unsure), WaitingKind::Unsure);
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::Never), WaitingKind::Never);
    // This code has no kind, and recording takes that as a file that needs nothing from the user,
    // so no waiting item is stored for it.
    EXPECT_EQ(waiting_kind_for_leave(LeaveCode::Other), std::nullopt);
}

class Recording : public PassTest {};

TEST_F(Recording, SureProposalsGoInOneSessionAndTheRestWait) {
    // One proposal and whether it should be carried out without asking. The name also serves as
    // the content of the file, which keeps the files of a scenario from being copies of one
    // another.
    struct Row {
        const char* name;
        ProposalKind kind;
        uint8_t confidence;
        bool sensitive = false;
        bool always = false;
        bool applied = false;
    };
    struct Scenario {
        const char* name;
        uint8_t threshold;
        bool auto_cleanup;
        std::vector<Row> rows;
    };
    // The rows sit on both sides of each limit. Sensitive files need 95 whatever the threshold,
    // cleanups 93 and duplicates 97, and both need the cleanup setting. A habit goes ahead at any
    // confidence. At a threshold of 101 the habit is the one row that is still applied.
    const Scenario scenarios[] = {
        {"balanced",
         75,
         true,
         {{"sensitive at 94", ProposalKind::Organize, 94, true, false, false},
          {"sensitive at 95", ProposalKind::Organize, 95, true, false, true},
          {"plain at 75", ProposalKind::Organize, 75, false, false, true},
          {"plain at 74", ProposalKind::Organize, 74, false, false, false},
          {"habit at 10", ProposalKind::Organize, 10, false, true, true},
          {"cleanup at 93", ProposalKind::Cleanup, 93, false, false, true},
          {"cleanup at 92", ProposalKind::Cleanup, 92, false, false, false},
          {"duplicate at 97", ProposalKind::Duplicate, 97, false, false, true},
          {"duplicate at 96", ProposalKind::Duplicate, 96, false, false, false}}},
        {"review mode",
         101,
         true,
         {{"plain at 99", ProposalKind::Organize, 99, false, false, false},
          {"habit", ProposalKind::Organize, 30, false, true, true},
          {"duplicate at 97", ProposalKind::Duplicate, 97, false, false, false}}},
        {"no cleanup",
         60,
         false,
         {{"cleanup at 99", ProposalKind::Cleanup, 99, false, false, false},
          {"duplicate at 97", ProposalKind::Duplicate, 97, false, false, false},
          {"plain at 60", ProposalKind::Organize, 60, false, false, true}}},
    };
    // Counts on through the scenarios, so no file name comes twice and nothing an earlier scenario
    // moved or stored touches a later one.
    int next = 0;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        settings().auto_threshold = scenario.threshold;
        settings().auto_cleanup = scenario.auto_cleanup;
        std::vector<Analysed> list;
        uint64_t expected_done = 0, organize = 0, organize_applied = 0;
        for (const Row& row : scenario.rows) {
            const fs::path file =
                write_settled_file(downloads() / ("file" + std::to_string(++next) + ".pdf"), row.name);
            Plan plan = plan_into(documents() / "Filed", row.confidence, "Invoice", row.kind);
            plan.sensitive = row.sensitive;
            plan.always = row.always;
            // A copy is only set aside beside the original it names.
            if (row.kind == ProposalKind::Duplicate)
                plan.duplicate_of = write_settled_file(documents() / "Kept" / file.filename(), row.name).native();
            // The list keeps the order of the rows, which the last loop relies on when it looks up
            // the expected result by index.
            list.push_back(analysed(file, plan));
            expected_done += row.applied;
            if (row.kind == ProposalKind::Organize) {
                ++organize;
                organize_applied += row.applied;
            }
        }
        const auto stats = record(list, AutoApply::Allowed);
        ASSERT_TRUE(stats) << stats.error().full();
        EXPECT_EQ(stats->auto_applied, expected_done);
        // Only organize proposals count as waiting for review. In the balanced scenario there are
        // five, of which three are applied, so two remain. The cleanup and the duplicate that were
        // not applied are left out.
        EXPECT_EQ(stats->review, organize - organize_applied);
        EXPECT_EQ(stats->proposals, scenario.rows.size());
        ASSERT_TRUE(stats->session_id);
        // One session holds the moves of a pass, of whatever kind, so that they can be shown and
        // undone together.
        EXPECT_EQ(load_session_actions(db(), *stats->session_id)->size(), expected_done);
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(scenario.rows[i].name);
            const auto proposal = proposal_for(list[i].facts.path);
            ASSERT_TRUE(proposal);
            EXPECT_EQ(proposal->status, scenario.rows[i].applied ? "done" : "pending");
            // An applied proposal leaves nothing at the old path, and one that waits has not
            // touched the file.
            EXPECT_EQ(fs::exists(list[i].facts.path), !scenario.rows[i].applied);
        }
    }
}

TEST_F(Recording, NothingIsAppliedWhenPausedOrNotAllowed) {
    // Both rounds use plans that would otherwise be sure enough. In the first the setting stops
    // them though applying is allowed, in the second the caller forbids it though nothing is
    // paused.
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "not allowed");
        settings().paused = paused;
        const fs::path file = write_settled_file(downloads() / (paused ? "a.pdf" : "b.pdf"), "x");
        const fs::path copy = write_settled_file(downloads() / (paused ? "c.pdf" : "d.pdf"), "y");
        const auto stats =
            record({analysed(file, plan_into(documents() / "Filed", 99)),
                    analysed(copy, plan_into(documents() / "Archive", 97, "Duplicate", ProposalKind::Duplicate))},
                   paused ? AutoApply::Allowed : AutoApply::Never);
        ASSERT_TRUE(stats) << stats.error().full();
        EXPECT_EQ(stats->auto_applied, 0u);
        EXPECT_EQ(stats->session_id, std::nullopt);
        // The two proposals are counted apart: the organize plan under review and the copy under
        // duplicates.
        EXPECT_EQ(stats->review, 1u);
        EXPECT_EQ(stats->duplicates, 1u);
        // The copy holds the single byte "y". The size counts as reclaimable as soon as the copy
        // is proposed, without its having been archived.
        EXPECT_EQ(stats->reclaimable_bytes, 1u);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(copy));
    }
    // A session is made only when something is moved, so the history shows no empty entries for
    // passes that just proposed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(Recording, FilesLeftInPlaceWaitWithTheKindTheirReasonGives) {
    // A reason with its code, the kind of waiting item it should lead to, and for how long.
    // Without a kind no item is expected, and without a wait the item has no end.
    struct Row {
        const char* reason;
        LeaveCode code;
        std::optional<WaitingKind> kind;
        std::optional<int64_t> wait;
    };
    const Row rows[] = {
        {"Same as the copy in Documents — left here for now since it just arrived; set aside after a day",
         LeaveCode::Duplicate, WaitingKind::Duplicate, DAY_SECONDS},
        {"Just downloaded — an installer is left an hour in case it is still needed", LeaveCode::Installer,
         WaitingKind::Installer, 3600},
        {REASON_CAME_BACK.data(), LeaveCode::CameBack, WaitingKind::CameBack, std::nullopt},
        {"Not enough signals to choose a folder", LeaveCode::Unsure, WaitingKind::Unsure, std::nullopt},
        {"Low confidence (40%) — Looks like a receipt", LeaveCode::Unsure, WaitingKind::Unsure, std::nullopt},
        {"You asked Vantoli never to move receipts", LeaveCode::Never, WaitingKind::Never, std::nullopt},
        {"Already in the right place", LeaveCode::Other, std::nullopt, std::nullopt},
    };
    std::vector<Analysed> list;
    int next = 0;
    for (const Row& row : rows) {
        const fs::path file = write_settled_file(downloads() / ("left" + std::to_string(++next) + ".pdf"), "x");
        list.push_back(analysed(file, LeaveReason{row.reason, row.code}));
    }
    // This file is never created. Offering the copy needs only the path of its original.
    const fs::path copy_of = documents() / "original.pdf";
    // As the duplicates' stage hands over a copy it let wait.
    list[0].copy_of = copy_of;
    // The wait ends a day after the arrival and not a day after this pass, so passes in between do
    // not push the end back.
    list[0].copy_until = list[0].facts.arrived + DAY_SECONDS;
    // A file that is now simply left loses even a failed item.
    ASSERT_TRUE(upsert_waiting(db(), {.path = list.back().facts.path,
                                      .name = "left7.pdf",
                                      .kind = WaitingKind::Failed,
                                      .reason = "Could not move",
                                      .since = 1}));

    const auto stats = record(list, AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->untouched, std::size(rows));
    // Only the copy that waits is offered meanwhile, to be set aside by the
    // user; no pass applies it before its day is over.
    EXPECT_EQ(stats->proposals, 1u);
    EXPECT_EQ(stats->auto_applied, 0u);
    const auto offered = proposal_for(list[0].facts.path);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->kind, ProposalKind::Duplicate);
    EXPECT_EQ(offered->status, "pending");
    EXPECT_EQ(offered->duplicate_of, copy_of.native());
    // The sentence about the wait comes second, after the reason that belongs to the duplicate
    // itself.
    EXPECT_EQ(offered->reasons.at(1), rows[0].reason);
    EXPECT_TRUE(fs::exists(list[0].facts.path));
    ASSERT_EQ(stats->skipped.size(), std::size(rows));
    // Names the copy, where it lies and where its original is. Files left for other reasons do not
    // appear here.
    EXPECT_THAT(stats->already_have, ElementsAre(KnownCopy{"left1.pdf", list[0].facts.path, copy_of.native()}));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].reason);
        EXPECT_EQ(stats->skipped[i], (NamedReason{list[i].facts.name, rows[i].reason}));
        const auto item = waiting_item(list[i].facts.path);
        // The last row has no kind, so its item has to be absent, which also proves that the
        // failed one stored above was removed.
        ASSERT_EQ(item.has_value(), rows[i].kind.has_value());
        if (!item) continue;
        EXPECT_EQ(item->kind, *rows[i].kind);
        EXPECT_EQ(item->reason, rows[i].reason);
        EXPECT_EQ(item->since, list[i].facts.arrived);
        // Worked out from the arrival: an installer that arrived at time t waits until t + 3600
        // and a copy until t + DAY_SECONDS. The other kinds wait until the user decides.
        EXPECT_EQ(item->until, rows[i].wait ? std::optional(list[i].facts.arrived + *rows[i].wait) : std::nullopt);
        EXPECT_EQ(item->other, i == 0 ? std::optional(copy_of.native()) : std::nullopt);
    }

    // Left again for the same reason since the same arrival: nothing new to tell.
    const auto again = record({list[0]}, AutoApply::Allowed);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_THAT(again->already_have, IsEmpty());
}

TEST_F(Recording, RowsProposalsAndReasonsOfOneFile) {
    const fs::path file = write_settled_file(downloads() / "Scans" / "acme.pdf", "x");
    Analysed a = analysed(file, plan_into(documents() / "Invoices", 80));
    a.classification.category = Category::Invoice;
    a.classification.vendor = "Acme";
    a.text = "Invoice from Acme";
    // Recording stores the digest it is handed and does not work it out, as the column check below
    // shows with this same value.
    a.hash = "abc";
    // Another document mentions the file where it is: a review hold.
    const fs::path notes = write_settled_file(home() / "notes.txt", "see " + file.native());
    // The stored text holds the full path of the file. That is enough for a hold: the file named
    // does not have to be open or linked in any other way.
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES ('" +
         notes.native() + "', 'notes.txt', 'txt', 'document', 'Document', 1, 0, 'see " + file.native() + "', 0)");
    // A stale pending proposal and a failed one for the same source go; a
    // failed waiting item stays, any other goes.
    const auto stale = stored_proposal(file, documents() / "Old");
    const auto failed = stored_proposal(file, documents() / "Old", [](Proposal& p) { p.status = "failed"; });
    // Kept on purpose while the other two go. An ignored proposal is the user's answer, and losing
    // it would have the file proposed again.
    const auto ignored = stored_proposal(file, documents() / "Old", [](Proposal& p) { p.status = "ignored"; });
    ASSERT_TRUE(upsert_waiting(db(), {.path = file.native(),
                                      .name = "acme.pdf",
                                      .kind = WaitingKind::Failed,
                                      .reason = "Could not move",
                                      .since = 5}));

    PassLookups lookups;
    // Undone a moment ago, so the file may not be moved again without asking. This and the mention
    // in the notes are two separate holds on the same proposal.
    lookups.recently_undone_sources.insert(file.native());
    // The last argument maps the file to the folder it was sorted out of, in the form in which the
    // walk returns it.
    const auto stats = record({a}, AutoApply::Allowed, lookups, {{file.native(), "Scans"}});
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->proposals, 1u);
    EXPECT_EQ(stats->auto_applied, 0u);
    EXPECT_EQ(stats->review, 1u);

    EXPECT_FALSE(load_proposal(db(), stale.id).value());
    EXPECT_FALSE(load_proposal(db(), failed.id).value());
    EXPECT_TRUE(load_proposal(db(), ignored.id).value());
    const auto proposal = proposal_for(file);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->status, "pending");
    EXPECT_EQ(proposal->kind, ProposalKind::Organize);
    EXPECT_EQ(proposal->dest_dir, (documents() / "Invoices").native());
    EXPECT_EQ(proposal->category, "Invoice");
    EXPECT_EQ(proposal->file_kind, FileKind::Pdf);
    EXPECT_EQ(proposal->pref_key, "invoice|");
    // The order is fixed: the undone move first, then the plan's own reason, then the mention in
    // another document, and the folder it came from last.
    EXPECT_THAT(proposal->reasons,
                ElementsAre(std::string(REASON_JUST_UNDONE), "Looks like a Invoice",
                            "An indexed document references this file's current path. Moving it may break that "
                            "reference; review required.",
                            "Sorted out of the “Scans” folder"));
    EXPECT_EQ(waiting_item(file)->kind, WaitingKind::Failed);

    EXPECT_EQ(column("SELECT name || '|' || ext || '|' || kind || '|' || category || '|' || vendor || '|' || hash || "
                     "'|' || text FROM files WHERE path = ?1",
                     file.native()),
              std::vector<std::string>{"acme.pdf|pdf|pdf|Invoice|Acme|abc|Invoice from Acme"});
    // The search index is written together with the files row. A text that went only into the row
    // would not be found by a search.
    EXPECT_EQ(column("SELECT text FROM files_fts WHERE path = ?1", file.native()),
              std::vector<std::string>{"Invoice from Acme"});

    // A later pass that did not read the file keeps its digest and text; a
    // file left in place is stored under its own category, not the plan's.
    Analysed left = analysed(file, LeaveReason{"Already in the right place"});
    // Now there is no plan to take a category from, so the one found by the classification has to
    // reach the row.
    left.classification.category = Category::Receipt;
    const auto later = record({left}, AutoApply::Allowed);
    ASSERT_TRUE(later) << later.error().full();
    EXPECT_EQ(column("SELECT category || '|' || hash || '|' || text FROM files WHERE path = ?1", file.native()),
              std::vector<std::string>{"Receipt|abc|Invoice from Acme"});
    // The index entry was replaced and not added to. A second entry for the same path would show
    // the file twice in a search.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE path = ?1", file.native()), 1);
}

TEST_F(Recording, ATextReadInThisPassHoldsTheFilesItMentionsLaterInThePass) {
    const fs::path first = write_settled_file(downloads() / "first.pdf", "first");
    const fs::path notes = write_settled_file(downloads() / "notes.txt", "notes");
    const fs::path named = write_settled_file(downloads() / "named.pdf", "named");
    const fs::path other = write_settled_file(downloads() / "other.pdf", "other");
    // The notes themselves stay where they are, but their text still counts: what a file mentions
    // is taken up whether or not the file is moved.
    Analysed reading = analysed(notes, LeaveReason{"Already in the right place"}, FileKind::Document);
    reading.text = "the contract is at " + named.native();
    // The order of the list matters. The notes come before the file they name, so their text is
    // known by the time that file would be moved.
    const auto stats = record({analysed(first, plan_into(documents() / "Invoices", 99)), reading,
                               analysed(named, plan_into(documents() / "Invoices", 99)),
                               analysed(other, plan_into(documents() / "Invoices", 99))},
                              AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    // All three plans have a confidence of 99, so only the mention in the notes can have held one
    // of them back.
    EXPECT_EQ(stats->auto_applied, 2u);
    EXPECT_TRUE(fs::exists(named));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(proposal_for(named)->reasons.back(),
              "An indexed document references this file's current path. Moving it may break that reference; review "
              "required.");
}

TEST_F(Recording, IgnoredSourcesAreRecordedButNeverProposedAgain) {
    const fs::path file = write_settled_file(downloads() / "keep-here.pdf", "x");
    // Stands for a file that the user chose to leave alone. The lookup below tells recording about
    // it, and the stored row must come through unchanged.
    const auto ignored = stored_proposal(file, documents(), [](Proposal& p) { p.status = "ignored"; });
    ASSERT_TRUE(upsert_waiting(db(), {.path = file.native(),
                                      .name = "keep-here.pdf",
                                      .kind = WaitingKind::Unsure,
                                      .reason = "Not enough signals",
                                      .since = 5}));
    PassLookups lookups;
    lookups.ignored_sources.insert(file.native());
    const auto stats = record({analysed(file, plan_into(documents() / "Invoices", 99))}, AutoApply::Allowed, lookups);
    ASSERT_TRUE(stats) << stats.error().full();
    // Counted as left in place but not listed among the skipped, as the user already knows about a
    // file they decided on.
    EXPECT_EQ(stats->untouched, 1u);
    EXPECT_THAT(stats->skipped, IsEmpty());
    EXPECT_EQ(stats->proposals, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1", file.native()), 1);
    // The file is still recorded and can be found by a search. Ignoring it concerns proposals
    // only.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE path = ?1", file.native()), 1);
    // The earlier item stays as it was, since recording neither proposes this file nor gives it a
    // new reason to wait.
    EXPECT_EQ(waiting_item(file)->kind, WaitingKind::Unsure);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(Recording, CategoriesAreCountedMostFirstInOrderOfFirstOccurrence) {
    std::vector<Analysed> list;
    int next = 0;
    // None of these files exists on the disk. As nothing may be applied, recording works from the
    // list alone.
    for (const char* category : {"Invoice", "Photo", "Photo", "Invoice", "Receipt"})
        list.push_back(analysed(downloads() / ("c" + std::to_string(++next) + ".pdf"),
                                plan_into(documents() / category, 50, category)));
    const auto stats = record(list, AutoApply::Never);
    ASSERT_TRUE(stats) << stats.error().full();
    // Invoice and Photo both occur twice. The tie goes to Invoice, which came first in the list,
    // so the order does not change from run to run.
    EXPECT_THAT(stats->by_category,
                ElementsAre(CategoryCount{"Invoice", 2}, CategoryCount{"Photo", 2}, CategoryCount{"Receipt", 1}));
    OrderedJson json = *stats;
    EXPECT_EQ(dump_json(json["byCategory"]),
              R"([{"category":"Invoice","count":2},{"category":"Photo","count":2},{"category":"Receipt","count":1}])");
}

TEST_F(Recording, AMoveThatCannotHappenLosesNothingAndIsReportedOnce) {
    std::string why;
    auto mount = ScratchMount::tmpfs(home() / "Locked", "1m", why);
    // Mounting needs rights that not every machine grants. The test is skipped there, with the
    // cause, instead of failing.
    if (!mount) GTEST_SKIP() << why;
    if (!mount->make_read_only()) GTEST_SKIP() << "cannot remount the tmpfs read-only";

    const fs::path stuck = write_settled_file(downloads() / "stuck.pdf", "stuck");
    const fs::path vanishing = write_settled_file(downloads() / "vanishing.pdf", "vanishing");
    const fs::path fine = write_settled_file(downloads() / "fine.pdf", "fine");
    // The plan that must fail comes first and the one that works last, so the test also shows that
    // a failed move does not end the recording.
    const std::vector<Analysed> list{analysed(stuck, plan_into(home() / "Locked" / "Invoices", 99)),
                                     analysed(vanishing, plan_into(documents() / "Invoices", 99)),
                                     analysed(fine, plan_into(documents() / "Invoices", 99))};
    // Gone between its analysis and its move.
    fs::remove(vanishing);

    const auto stats = record(list, AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->auto_applied, 1u);
    EXPECT_EQ(read_file(documents() / "Invoices" / "fine.pdf"), "fine");
    EXPECT_EQ(read_file(stuck), "stuck");
    // Only the file that is still there is reported. One that vanished has failed as well, but
    // there is nothing left that the user could look after.
    ASSERT_EQ(stats->move_failures.size(), 1u);
    EXPECT_EQ(stats->move_failures[0].name, "stuck.pdf");
    EXPECT_THAT(stats->move_failures[0].reason, ::testing::HasSubstr("Read-only file system"));
    EXPECT_EQ(proposal_for(stuck)->status, "failed");
    EXPECT_EQ(proposal_for(vanishing)->status, "failed");
    EXPECT_EQ(waiting_item(stuck)->kind, WaitingKind::Failed);
    // The item carries the same words as the report, so both places tell the user the same.
    EXPECT_EQ(waiting_item(stuck)->reason, stats->move_failures[0].reason);
    EXPECT_EQ(waiting_item(vanishing), std::nullopt);
    EXPECT_EQ(waiting_item(fine), std::nullopt);
    EXPECT_EQ(stats->review, 0u);  // failed or done: none of them waits for review

    // The same failure on the next pass is not news; the item stays.
    const auto again = record({analysed(stuck, plan_into(home() / "Locked" / "Invoices", 99))}, AutoApply::Allowed);
    ASSERT_TRUE(again) << again.error().full();
    // The waiting item from the first attempt is still there, so the same failure is not announced
    // again. Without this each pass would repeat the message for as long as the folder cannot be
    // written.
    EXPECT_THAT(again->move_failures, IsEmpty());
    EXPECT_EQ(waiting_item(stuck)->kind, WaitingKind::Failed);
    EXPECT_EQ(read_file(stuck), "stuck");
}

// A full disk, whether the copy or the folder found no room: each file is
// reported as staying where it was, whole, with no part of it left behind.
TEST_F(Recording, AMoveOntoAFullDiskSaysSoAndWhichFileStayed) {
    std::string why;
    auto small = ScratchMount::tmpfs(home() / "Small", "64k", why);
    if (!small) GTEST_SKIP() << why;
    // The mount's own root folder takes the single inode, so there are bytes to spare but no
    // folder can be made. Creating "Scans" fails for lack of room before any copying begins.
    auto no_folders = ScratchMount::tmpfs(home() / "NoFolders", "1m,nr_inodes=1", why);
    if (!no_folders) GTEST_SKIP() << why;

    // One mebibyte, sixteen times the 64 KiB of the small mount. As the mount is another file
    // system, the move has to copy, and the copy runs out of room partway.
    const std::string bytes(1 << 20, 'v');
    const fs::path video = write_settled_file(downloads() / "holiday.mp4", bytes);
    const fs::path scan = write_settled_file(downloads() / "Scans" / "scan 7.pdf", "scan");
    const auto stats = record({analysed(video, plan_into(home() / "Small" / "Videos", 99)),
                               analysed(scan, plan_into(home() / "NoFolders" / "Scans", 99))},
                              AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->auto_applied, 0u);
    std::vector<std::string> reasons;
    for (const auto& failure : stats->move_failures) reasons.push_back(failure.name + ": " + failure.reason);
    // The reason names the file and the folder it stayed in. The order of the two failures is not
    // part of what is checked.
    EXPECT_THAT(reasons, UnorderedElementsAre("holiday.mp4: The disk is full, so “holiday.mp4” stayed in " +
                                                  downloads().string() + " — nothing was lost.",
                                              "scan 7.pdf: The disk is full, so “scan 7.pdf” stayed in " +
                                                  (downloads() / "Scans").string() + " — nothing was lost."));
    EXPECT_EQ(read_file(video), bytes);
    EXPECT_EQ(read_file(scan), "scan");
    // Neither a partial copy nor the "Videos" folder made for it may remain, or a later attempt
    // would find less room and a leftover under the wanted name.
    EXPECT_TRUE(fs::is_empty(home() / "Small"));
    EXPECT_TRUE(fs::is_empty(home() / "NoFolders"));
}

TEST_F(Recording, FoldersSortedOutAreRemovedOnceEmpty) {
    const fs::path outer = downloads() / "New folder";
    const fs::path inner = outer / "Scans";
    const fs::path file = write_settled_file(inner / "a.pdf", "a");
    // The file manager's leftover does not count as content, so a folder that holds nothing else
    // is still treated as empty.
    write_file(outer / "Thumbs.db", "junk");
    const fs::path kept = downloads() / "Misc";
    const fs::path stays = write_settled_file(kept / "b.pdf", "b");
    // The outer folder is listed before the inner one but can only go after it. A confidence of 10
    // keeps b.pdf in place, and its folder must then stay too.
    const auto stats = record({analysed(file, plan_into(documents() / "Invoices", 99)),
                               analysed(stays, plan_into(documents() / "Invoices", 10))},
                              AutoApply::Allowed, {}, {}, {outer, inner, kept});
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->auto_applied, 1u);
    EXPECT_FALSE(fs::exists(outer));
    EXPECT_TRUE(fs::exists(stays));
}

// --- whole passes -----------------------------------------------------------

class Pass : public PassTest {};

TEST_F(Pass, NothingToWalkStillStoresTheOwnBusinesses) {
    settings().watched.clear();
    const auto stats = pass(AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    // Equal to freshly made statistics, so a pass without anything to walk reports no session and
    // leaves no count or list filled.
    EXPECT_EQ(*stats, PassStats{});
    OrderedJson json = *stats;
    // The whole text is compared, so the names, the order of the keys and the null for a missing
    // session are fixed for whoever reads this output.
    EXPECT_EQ(dump_json(json),
              R"({"scanned":0,"proposals":0,"autoApplied":0,"review":0,"untouched":0,"duplicates":0,"cleanup":0,)"
              R"("reclaimableBytes":0,"sessionId":null,"byCategory":[],"skipped":[],"alreadyHave":[],)"
              R"("moveFailures":[]})");
    // Stored as an empty text, which differs from never stored: the setting exists once a pass has
    // run, even one that found no files.
    EXPECT_EQ(get_setting(db(), "own_businesses").value(), std::optional<std::string>(""));
}

TEST_F(Pass, DuplicatesAreSetAsideAndCountedAndAReturningCopyStays) {
    const std::string bytes = "%PDF-1.4 quarterly figures that repeat";
    const fs::path original = write_settled_file(downloads() / "Report.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "Report (1).pdf", bytes, std::chrono::hours(50));
    const fs::path hidden = write_settled_file(downloads() / ".secret", "x");
    const fs::path fresh = downloads() / "fresh.txt";
    write_file(fresh, "still being written");
    // An hour's wait keeps the fresh file settling however slowly the pass runs.
    settings().stability_secs = 3600;
    // The user keeps the original here, so a returning copy meets it again.
    stored_proposal(original, documents(), [](Proposal& p) { p.status = "ignored"; });

    const auto stats = pass(AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    // Counts the original, its copy, the hidden file and the one still settling. Files that get no
    // proposal are scanned all the same.
    EXPECT_EQ(stats->scanned, 4u);
    EXPECT_EQ(stats->duplicates, 1u);
    EXPECT_EQ(stats->reclaimable_bytes, bytes.size());
    ASSERT_TRUE(stats->session_id);
    // Works out the expected folder from the current month, by the same function that gives the
    // duplicate plan its destination.
    const fs::path archived = archive_month_folder(settings().archive_dir.native(), unix_now()) / "Report (1).pdf";
    EXPECT_EQ(read_file(archived), bytes);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(original));
    EXPECT_TRUE(fs::exists(hidden));
    EXPECT_TRUE(fs::exists(fresh));
    // The hidden file is counted but not listed; the settling one is listed.
    EXPECT_THAT(stats->skipped, ::testing::Contains(NamedReason{"fresh.txt", std::string(REASON_SETTLING)}));
    EXPECT_TRUE(std::ranges::none_of(stats->skipped, [](const NamedReason& r) { return r.name == ".secret"; }));

    const auto actions = load_session_actions(db(), *stats->session_id).value();
    // Looked up by source, since the session may hold other moves of the same pass and their order
    // is not what is tested.
    const auto archive_action = std::ranges::find(actions, copy.native(), &Action::src);
    ASSERT_NE(archive_action, actions.end());
    EXPECT_EQ(archive_action->kind, "archive");
    EXPECT_EQ(archive_action->dst, archived.native());
    // The files row follows the move: the file is now stored under its new path, where later
    // passes and searches will find it.
    EXPECT_EQ(column("SELECT path FROM files WHERE path = ?1", archived.native()),
              std::vector<std::string>{archived.native()});

    // The copy appears again where it was taken from: it stays this time.
    write_file(copy, bytes);
    // Written just now, the file would count as still settling under the hour's wait, and the test
    // would stop there instead of reaching the check for files that came back.
    testing::set_age(copy, std::chrono::hours(50));
    const auto second = pass(AutoApply::Allowed);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_TRUE(fs::exists(copy));
    // The bytes still match the original, yet the copy is not counted as a duplicate. That it came
    // back soon after being archived outweighs this, or the pass and the user would keep moving
    // the same file.
    EXPECT_EQ(second->duplicates, 0u);
    EXPECT_THAT(second->skipped, ::testing::Contains(NamedReason{"Report (1).pdf", std::string(REASON_CAME_BACK)}));
    EXPECT_EQ(waiting_item(copy)->kind, WaitingKind::CameBack);
}

TEST_F(Pass, APassThatFailsKeepsWhatItWroteAndEveryMoveIsCommittedAtOnce) {
    write_settled_file(downloads() / "Statement.pdf", "%PDF-1.4 statement", std::chrono::hours(100));
    const fs::path copy =
        write_settled_file(downloads() / "Statement (1).pdf", "%PDF-1.4 statement", std::chrono::hours(50));
    write_settled_file(downloads() / "refused.txt", "notes", std::chrono::hours(50));
    // The database refuses one file's proposal halfway through the recording.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON proposals WHEN NEW.name = 'refused.txt' "
        "BEGIN SELECT RAISE(ABORT, 'disk said no'); END");
    // The trigger aborts the insert, and the pass has to hand the database's message on to its
    // caller instead of counting the file as skipped.
    const auto failed = pass(AutoApply::Allowed);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full(), HasSubstr("disk said no"));
    EXPECT_TRUE(fs::exists(copy));  // nothing was moved

    // What was written before the failure is committed: another connection sees it.
    auto other = open_database(data_dir() / "vantoli.db");
    // A second connection sees only what is committed. Asking the pass's own connection would also
    // show rows of a transaction still under way.
    ASSERT_TRUE(other) << other.error().full();
    {
        // The braces end this read before the next pass runs, so no open query of this connection
        // stands in the way of its writes.
        auto rows = other->query("SELECT COUNT(*) FROM files").value();
        ASSERT_TRUE(rows.step().value());
        EXPECT_GE(rows.int64(0), 1);
    }

    // The next pass applies; each move's action is committed before the pass ends.
    exec("DROP TRIGGER refuse");
    const auto stats = pass(AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    ASSERT_TRUE(stats->session_id);
    auto actions = other->query("SELECT COUNT(*) FROM actions WHERE session_id = ?1", *stats->session_id).value();
    ASSERT_TRUE(actions.step().value());
    // Each move that the pass counted has its action in the store, so the history can account for
    // all of them.
    EXPECT_EQ(static_cast<uint64_t>(actions.int64(0)), stats->auto_applied);
    EXPECT_FALSE(fs::exists(copy));
    // SQLite refuses BEGIN inside an open transaction, so this can only succeed when the failed
    // pass and the one after it have both closed theirs.
    ASSERT_TRUE(db().exec("BEGIN; COMMIT;"));  // no transaction was left open
}

TEST_F(Pass, APassThatMayNotApplyOnlyProposes) {
    const std::string bytes = "same bytes in two files";
    write_settled_file(downloads() / "a.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "a copy.pdf", bytes, std::chrono::hours(50));
    const auto stats = pass(AutoApply::Never);
    ASSERT_TRUE(stats) << stats.error().full();
    // A copy counts as soon as it is found. Whether it may also be archived is a separate matter
    // and shows in the number applied.
    EXPECT_EQ(stats->duplicates, 1u);
    EXPECT_EQ(stats->auto_applied, 0u);
    EXPECT_TRUE(fs::exists(copy));
    const auto proposal = proposal_for(copy);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->kind, ProposalKind::Duplicate);
    EXPECT_EQ(proposal->status, "pending");
    EXPECT_EQ(proposal->duplicate_of, (downloads() / "a.pdf").native());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

// A folder plan whose reason says the program asks first (a guess at the
// place) waits with that reason; when the user's automatic setting is sure
// enough for it, the move is made, and what the history keeps of it never
// says that it asked.
TEST_F(Pass, AReasonThatAsksFirstNeverStandsForAMoveMadeWithoutAsking) {
    const auto old = std::chrono::days(30);
    // A folder to be planned, the files that make it what it is, and the words its reason should
    // end with while it waits for an answer.
    struct Folder {
        fs::path path;
        std::vector<std::string> files;
        std::string_view asking;  // the ending of the reason it waits with
    };
    const fs::path desktop = home() / "Desktop";
    const std::vector<Folder> folders = {
        {downloads() / "tool-src", {"Makefile", "main.c"}, "yet — asking first"},
        {downloads() / "mixed-bag",
         {"notes.txt", "tune.mp3", "bundle.zip"},
         "Mixed contents — asking where it should go"},
        {desktop / "holiday-pics", {"a.jpg", "b.jpg", "c.jpg"}, "On your Desktop — asking first"},
    };
    // The three folders wait at 75 and move at 60, so the confidence of these guesses lies from 60
    // up to 74. A change to their scores that leaves this range breaks one of the two modes.
    const struct {
        const char* mode;
        uint8_t threshold;
        bool moved;
    } modes[] = {{"balanced", 75, false}, {"mostly automatic", 60, true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.mode);
        // Removes what the previous mode stored, so the proposal looked up below is the one made
        // under the present threshold.
        ASSERT_TRUE(db().execute("DELETE FROM proposals"));
        for (const Folder& folder : folders) {
            // Each mode starts from the same untouched folders, whatever the pass before it did
            // with them.
            fs::remove_all(folder.path);
            for (const std::string& name : folder.files) write_settled_file(folder.path / name, name, old);
        }
        settings().auto_threshold = mode.threshold;
        // Files written just now have new status changes, whatever their times.
        settings().folder_quiet_days = 0;
        const auto stats = pass(AutoApply::Allowed);
        ASSERT_TRUE(stats) << stats.error().full();
        for (const Folder& folder : folders) {
            SCOPED_TRACE(folder.path.filename().native());
            const auto proposal = proposal_for(folder.path);
            ASSERT_TRUE(proposal);
            EXPECT_EQ(proposal->status, mode.moved ? "done" : "pending");
            EXPECT_EQ(fs::exists(folder.path), !mode.moved);
            const std::string reasons = fmt::format("{}", fmt::join(proposal->reasons, " | "));
            if (!mode.moved) {
                // While the proposal waits, its reason may say that the program asks, because that
                // is what it is doing.
                EXPECT_THAT(reasons, ::testing::HasSubstr(folder.asking));
                continue;
            }
            EXPECT_THAT(reasons, ::testing::Not(::testing::HasSubstr("ask"))) << reasons;
            // Once the move is made without asking, the reason names the automatic setting as what
            // allowed it.
            EXPECT_THAT(reasons, ::testing::HasSubstr("at your automatic setting")) << reasons;
        }
        // The history lists the moves with the same reasons.
        if (mode.moved) {
            ASSERT_TRUE(stats->session_id);
            const auto actions = load_session_actions(db(), *stats->session_id);
            ASSERT_TRUE(actions);
            for (const Action& action : *actions)
                for (const std::string& reason : action.reasons)
                    EXPECT_THAT(reason, ::testing::Not(::testing::HasSubstr("ask"))) << action.src;
        }
    }
}

TEST_F(Pass, PendingProposalsOfVanishedFilesGoFirst) {
    // Only the path is used and no file is written, so the proposal stored for it points to
    // nothing.
    const fs::path gone = downloads() / "gone.pdf";
    const fs::path elsewhere = write_settled_file(home() / "Elsewhere" / "here.pdf", "x");
    const auto vanished = stored_proposal(gone, documents());
    const auto standing = stored_proposal(elsewhere, documents());
    // Without watched folders there is nothing to walk. The old proposal still has to go, so the
    // removal cannot hang on finding candidates.
    settings().watched.clear();
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_FALSE(load_proposal(db(), vanished.id).value());
    EXPECT_TRUE(load_proposal(db(), standing.id).value());
}

TEST_F(Pass, APassOverHandedFilesLooksForVanishedSourcesOnlyInTheWatchedFolders) {
    // Handing over a single file makes this a short pass. It checks the watched folders for
    // vanished sources but leaves a proposal from elsewhere alone, even though its file is gone as
    // well.
    const fs::path handed = write_settled_file(downloads() / "handed.txt", "shopping list: bread");
    const auto in_downloads = stored_proposal(downloads() / "gone.pdf", documents());
    const auto outside = stored_proposal(home() / "Elsewhere" / "gone.pdf", documents());
    ASSERT_TRUE(pass(AutoApply::Never, std::vector<fs::path>{handed}));
    EXPECT_FALSE(load_proposal(db(), in_downloads.id).value());
    EXPECT_TRUE(load_proposal(db(), outside.id).value()) << "left for the pass over the watched folders";

    // A pass without given paths does the full check and removes the proposal outside the watched
    // folders too.
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_FALSE(load_proposal(db(), outside.id).value());
}

TEST_F(Pass, GivenPathsReplaceTheWatchedFoldersAndVanishedOnesAreCountedNotListed) {
    write_settled_file(downloads() / "not walked.pdf", "x");
    const fs::path handed = write_settled_file(home() / "Elsewhere" / "handed.pdf", "%PDF handed");
    const fs::path missing = home() / "Elsewhere" / "missing.pdf";
    // One of the two paths does not exist, as can happen when a file is removed between being
    // handed over and the pass.
    const auto stats = pass(AutoApply::Never, std::vector<fs::path>{handed, missing});
    ASSERT_TRUE(stats) << stats.error().full();
    // The missing path is counted as scanned, but there is nothing to say about it, so it does not
    // appear among the skipped.
    EXPECT_EQ(stats->scanned, 2u);
    EXPECT_TRUE(std::ranges::none_of(stats->skipped, [](const NamedReason& r) { return r.name == "missing.pdf"; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?1", handed.native()), 1);
    // The file in the watched folder has no row: the given paths replace that folder for this pass
    // and are not added to it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE name = 'not walked.pdf'"), 0);
}

TEST_F(Pass, AFolderChoiceOfSortOrganizesWhatIsInside) {
    const fs::path folder = downloads() / "Invoices";
    const fs::path inside = write_settled_file(folder / "inside.pdf", "%PDF inside");
    // "Invoices" is no generic name, so without this row the folder would be offered whole. The
    // pass reads the choice from the store, not from its arguments.
    exec("INSERT INTO folder_choices (path, choice, created_at) VALUES ('" + folder.native() + "', 'sort', 0)");
    const auto stats = pass(AutoApply::Never);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?1", inside.native()), 1);
    // A folder that is sorted inside is no candidate itself, so it must not get a row beside those
    // of its files.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?1", folder.native()), 0);
    // Whether so small a file gets a proposal at all is left open. If it does, its last reason
    // must name the folder it came out of.
    if (const auto proposal = proposal_for(inside)) {
        EXPECT_EQ(proposal->reasons.back(), "Sorted out of the “Invoices” folder");
    }
}

// Latin-1 "é" is the byte 0xE9, which is no UTF-8: stored as text, "caf\xE9.pdf"
// could only become "caf\uFFFD.pdf", the name of another file.
TEST_F(Pass, NamesThatAreNotTextAreLeftAloneAndNeverShareARecord) {
    // Builds a real PDF around the given words, so that their text can be read out and the store
    // searched for it later.
    const auto pdf = [](std::string words) { return testing::text_pdf(1, 1, [&](int, int) { return words; }); };
    // Words that make a convincing invoice. What keeps the file in place must then be its name and
    // not a lack of signals.
    const std::string invoice_bytes = pdf("Tax Invoice Number IN-4821 Total 588.82 Amount Due 588.82");
    const std::string latin_bytes = pdf("apples from the latin one");
    const std::string replacement_bytes = pdf("oranges from the real one");
    const fs::path latin_invoice = write_settled_file(downloads() / "caf\xE9 invoice.pdf", invoice_bytes);
    const fs::path latin = write_settled_file(downloads() / "caf\xE9.pdf", latin_bytes);
    // Another byte that is no UTF-8, shown with the same replacement character. This file and the
    // one before it read alike when listed but are two files.
    const fs::path other_latin = write_settled_file(downloads() / "caf\xE8.pdf", latin_bytes);
    // These three bytes are the UTF-8 form of U+FFFD, so this name is valid text. It is exactly
    // the name that the two before it would turn into, and it must not be mixed up with them.
    const fs::path replacement = write_settled_file(downloads() / "caf\xEF\xBF\xBD.pdf", replacement_bytes);
    // A folder whose own name is no text, in a watched folder and handed over.
    const fs::path folder = write_settled_file(downloads() / "Scans \xFF" / "note.pdf", pdf("a note")).parent_path();
    // Lies outside the watched Downloads folder, so the files in it are met only when the folder
    // is handed over.
    const fs::path handed_folder = home() / "Elsewhere \xFF";
    const fs::path handed = write_settled_file(handed_folder / "letter.pdf", latin_bytes);
    write_settled_file(handed_folder / "reply.pdf", pdf("a reply"));
    // A hidden one is counted, never listed, as every hidden file.
    const fs::path lock = write_settled_file(downloads() / ".~lock.caf\xE9.odt#", "lock");

    // The second round meets the same names in a store that already holds the records of the
    // first, where a mix-up of two files would show as a wrong or doubled row.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto stats = pass(AutoApply::Allowed);
        ASSERT_TRUE(stats) << stats.error().full();
        const std::string reason(REASON_UNREADABLE_NAME);
        if (run == 0) {
            EXPECT_THAT(stats->skipped, ::testing::IsSupersetOf({NamedReason{"caf\uFFFD invoice.pdf", reason},
                                                                 NamedReason{"caf\uFFFD.pdf", reason},
                                                                 NamedReason{"Scans \uFFFD", reason}}));
            // Two files whose names read alike are two lines.
            EXPECT_EQ(std::ranges::count(stats->skipped, NamedReason{"caf\uFFFD.pdf", reason}), 2);
        }
        // Paths handed in one by one, as the watcher hands its changes.
        const auto watched_stats = pass(AutoApply::Allowed, std::vector<fs::path>{latin_invoice});
        ASSERT_TRUE(watched_stats) << watched_stats.error().full();
        // The list holds only the file handed in, so a pass over a single path does not bring up
        // the other unreadable names again.
        EXPECT_THAT(watched_stats->skipped, ElementsAre(NamedReason{"caf\uFFFD invoice.pdf", reason}));
        const auto handed_stats = pass(AutoApply::Allowed, shell_targets({handed_folder}));
        ASSERT_TRUE(handed_stats) << handed_stats.error().full();
        // The files of a folder to rename are listed as that folder, once.
        EXPECT_THAT(handed_stats->skipped, ElementsAre(NamedReason{"Elsewhere \uFFFD", reason}));
        // Both letter.pdf and reply.pdf are counted one by one, although the list shows their
        // folder in a single line.
        EXPECT_EQ(handed_stats->untouched, 2u);
        EXPECT_TRUE(std::ranges::none_of(stats->skipped, [](const NamedReason& r) { return r.name.starts_with('.'); }));

        // The contents are compared, not just the presence of the files, since one file put in the
        // place of another would leave the same names behind.
        EXPECT_EQ(read_file(latin_invoice), invoice_bytes);
        EXPECT_EQ(read_file(latin), latin_bytes);
        EXPECT_EQ(read_file(other_latin), latin_bytes);
        EXPECT_EQ(read_file(handed), latin_bytes);
        EXPECT_TRUE(fs::exists(folder / "note.pdf"));
        EXPECT_TRUE(fs::exists(lock));

        // The real "caf\uFFFD.pdf" is recorded once, with its own text, wherever it is now.
        auto rows = db().query("SELECT path, text FROM files WHERE name = ?1", std::string("caf\uFFFD.pdf")).value();
        // One row has to exist, and the second step further down must find no other. The path in
        // it is used to read the file, because the pass may have moved it by now.
        ASSERT_TRUE(rows.step().value());
        EXPECT_EQ(read_file(rows.text(0)), replacement_bytes);
        EXPECT_THAT(rows.text(1), HasSubstr("oranges"));
        EXPECT_FALSE(rows.step().value());
        // These words occur only in files whose path is not text. Finding any of them would mean
        // that such a file was recorded under a changed name.
        EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE text LIKE '%apples%' OR text LIKE '%a note%' OR text LIKE "
                        "'%a reply%'"),
                  0);
        // Nothing stored names a path that is no text, or names one path twice.
        for (const std::string& path :
             column("SELECT path FROM files UNION ALL SELECT path FROM arrivals UNION ALL SELECT src FROM proposals "
                    "UNION ALL SELECT path FROM waiting")) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(is_valid_utf8(path));
            // No file of this name exists, so a path like it could only come from converting the
            // invoice's real name. The next check does the same for folders, looking for the
            // replacement character right before a slash.
            EXPECT_THAT(path, ::testing::Not(HasSubstr("caf\uFFFD invoice")));
            EXPECT_THAT(path, ::testing::Not(HasSubstr("\uFFFD/")));
        }
        // Two proposals for one source would mean that two files had been taken for the same one,
        // or that the second round added to the first instead of replacing it.
        EXPECT_THAT(column("SELECT src FROM proposals GROUP BY src HAVING COUNT(*) > 1"), IsEmpty());
    }
}

// --- a quit during the pass ---------------------------------------------------

// A pass that the program's quit meets ends at the next stage or chunk: what
// it recorded stays, nothing is moved on its way out, and the next start's
// pass does the rest, moving each file once.
class PassQuit : public testing::AppStateHome {
protected:
    // Enough files that recording takes more than one chunk, so a quit after the first leaves some
    // over. The test that stops there checks for a count above 0 and below this one.
    static constexpr int FILES = 300;
    enum class QuitWhen { AsTheFilesAreRead, AfterTheFirstRecordedChunk };

    // The files are written before the program starts, so the first pass finds them all and each
    // has contents of its own, which keeps the search for copies out of it.
    void SetUp() override {
        AppStateHome::SetUp();
        for (int i = 0; i < FILES; ++i)
            write_settled_file(downloads() / fmt::format("note {:03}.txt", i), fmt::format("shopping list {}\n", i));
        start_program();
    }
    // A start of the program over the same store.
    void start_program() { open_state(home() / "vantoli.db", testing::watching_downloads(home())); }

    // Takes the store's lock for one question and lets go on return. A failed query gives -1,
    // which no real count can equal and which the waiting thread below takes as "not yet".
    int64_t count(const std::string& sql) {
        auto db = m_state->lock_db();
        auto row = db->query(sql);
        if (!row || !row->step().value_or(false)) return -1;
        return row->int64(0);
    }
    // Goes through all levels and counts regular files only, so the folders that a move creates do
    // not add to the number.
    size_t files_under(const fs::path& folder) {
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) ++files;
        return files;
    }

    // Uses the form of the pass that gets the whole program state and not a database already held.
    // It takes the store itself, which gives another thread the chance to get in between.
    Result<PassStats> pass(const ProgressSink& progress = {}) {
        return organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Allowed,
                             PassThreads::PerCore, progress);
    }

    // Quits the program during a pass at `when`, checks what the pass kept,
    // and starts the program again for a pass that does the rest.
    void quit_and_start_again(QuitWhen when) {
        Result<PassStats> stopped;
        if (when == QuitWhen::AsTheFilesAreRead) {
            // The quit comes from inside the pass, through its report that files are being read.
            // That is before any recording, so this case needs no second thread and no lucky
            // timing.
            stopped = pass([this](const ProgressStep& step) {
                if (step.task == PROGRESS_READ) m_state->begin_quit();
            });
        } else {
            // Takes the store whenever the pass lets go of it, and quits as
            // soon as a chunk of files has been recorded.
            std::atomic<bool> passed{false};
            // Stops waiting when a row appears or when the pass is over. Without the second
            // condition a pass that recorded nothing would leave this thread running and the join
            // below would never return.
            std::thread quitter([&] {
                while (!passed && count("SELECT COUNT(*) FROM files") < 1) std::this_thread::yield();
                m_state->begin_quit();
            });
            stopped = pass();
            passed = true;
            quitter.join();
        }
        // A pass that was cut short is not a failed one: it returns statistics that tell what was
        // left.
        ASSERT_TRUE(stopped) << stopped.error().full();
        const int64_t recorded = count("SELECT COUNT(*) FROM files");
        if (when == QuitWhen::AsTheFilesAreRead)
            EXPECT_EQ(recorded, 0);
        else
            EXPECT_THAT(recorded, ::testing::AllOf(::testing::Gt(0), ::testing::Lt(FILES)));
        // What was recorded and what was left add up to all files. If 100 had been recorded, 200
        // would have to be listed for later.
        EXPECT_EQ(stopped->left_for_later.size(), static_cast<size_t>(FILES - recorded));
        EXPECT_EQ(stopped->auto_applied, 0u);
        // Even the files already recorded have not been moved. Moving belongs to the next start,
        // so a quit does not have to wait for it.
        EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 0);
        EXPECT_EQ(files_under(downloads()), static_cast<size_t>(FILES)) << "nothing moved on the way out";

        // Opens the same database file again, so the next pass knows what the stopped one recorded
        // but nothing that was held only in memory.
        start_program();
        const Result<PassStats> next = pass();
        ASSERT_TRUE(next) << next.error().full();
        EXPECT_EQ(count("SELECT COUNT(*) FROM files"), FILES);
        EXPECT_EQ(files_under(downloads()), 0u);
        EXPECT_EQ(files_under(home() / "Documents"), static_cast<size_t>(FILES)) << "nothing lost";
        // The number of different sources and the number of actions have to agree. With only the
        // first check a file moved twice would go unnoticed, and with only the second it could
        // make up for one that was missed.
        EXPECT_EQ(count("SELECT COUNT(DISTINCT src) FROM actions"), FILES);
        EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), FILES) << "each file moved once";
    }
};

TEST_F(PassQuit, AQuitAsTheFilesAreReadRecordsNothingAndTheNextStartDoesItAll) {
    quit_and_start_again(QuitWhen::AsTheFilesAreRead);
}

TEST_F(PassQuit, AQuitAfterTheFirstChunkKeepsThatChunkAndTheNextStartDoesTheRest) {
    quit_and_start_again(QuitWhen::AfterTheFirstRecordedChunk);
}

}  // namespace
}  // namespace vantoli
