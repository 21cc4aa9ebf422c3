/*
 * Feeds understand_folder with folders described by hand and checks which of two outcomes comes
 * back: a plan that moves the folder as one piece, or a reason to leave it. Each test sets
 * companies, inventory, habits or learned places in m_context, builds a FolderStats as a walk of
 * the folder would, and passes both through understand(). The stats and the disk are separate
 * inputs, so many folders named here are never created, and files are written only for some cases.
 * The fixture is new for each test but not for each row of a table, so loops that change m_context
 * reset it themselves.
 */
#include "understand/folder_understanding.h"

#include <fmt/format.h>
#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "support/temp_home.h"
#include "understand/leave_code_oracle.h"
#include "understand/planner.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr int64_t DAY = 86'400;

// Counts back from the given now rather than from the clock, so an age is exact against
// m_context.now. A negative count lies ahead: -3 * DAY is three days in the future.
std::chrono::system_clock::time_point seconds_ago(int64_t now, int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(now - seconds));
}

// Sets files to the sum of the kind counts, so a share worked out from the two agrees: 6 images
// and 4 others give files = 10. The sum is taken before kinds is moved away. Marker, extension
// counts, bytes and last_change stay unset, and tests that need them fill them in.
FolderStats counted(std::map<FileKind, uint64_t> kinds) {
    FolderStats stats;
    for (const auto& [kind, count] : kinds) stats.files += count;
    stats.kind_counts = std::move(kinds);
    return stats;
}

class FolderUnderstanding : public testing::TempHome {
protected:
    // The base class sets up first, because home() is read right after it. The time is taken once,
    // so every age in a test is measured against the same moment.
    void SetUp() override {
        TempHome::SetUp();
        m_context.settings = default_settings();
        m_context.home = home();
        m_context.now = unix_now();
    }

    // The stem is the whole name, since a dot in a folder's name starts no extension. For "/" or a
    // path that ends in a slash, filename() is empty, so name and stem are empty too and only path
    // identifies the folder.
    FileFacts facts_of(const fs::path& folder) const {
        FileFacts facts;
        facts.path = folder;
        facts.name = folder.filename().string();
        facts.stem = facts.name;
        return facts;
    }

    // The walk's numbers, last touched ten days ago unless said otherwise.
    FolderStats quiet(FolderStats stats) const {
        // A time that is already set is kept. Ten days is well past the 2 days of quiet that the
        // default settings ask for, so a folder passed through here is not held back as recently
        // used.
        if (!stats.last_change) stats.last_change = seconds_ago(m_context.now, 10 * DAY);
        return stats;
    }

    // Each call gets its own Reads, so nothing held from an earlier call can answer for files that
    // a test has rewritten in between.
    PlanOutcome understand(const fs::path& folder, const FolderStats& stats) const {
        Reads reads(m_context.now);
        return understand_folder(facts_of(folder), stats, m_context, reads);
    }

    // Changes made here last until the end of the test, so a later call sees what an earlier step
    // set unless it is cleared.
    PassContext m_context;
};

// Every reason read here also carries the code its words stand for.
std::string leave_text(const PlanOutcome& outcome) {
    const LeaveReason* reason = leave_reason_of(outcome);
    if (reason) {
        // The expected code is derived from the words alone, so a reason whose code and wording
        // drift apart fails in whichever test reads it. This has to be EXPECT: ASSERT returns
        // without a value, which a function returning a string does not allow.
        EXPECT_EQ(reason->code, testing::leave_code_from_words(reason->text)) << reason->text;
    }
    // A plan gives a text that equals no leave reason, so a check for a reason fails with a
    // readable message, and a check that some reason is absent passes.
    return reason ? reason->text : "(a plan)";
}

TEST_F(FolderUnderstanding, GatesLeaveTheFolderWithOneReason) {
    m_context.companies.push_back(Company{"Acme", "acme", home() / "Clients/Acme", {}, true, false});
    const auto images = counted({{FileKind::Image, 10}});
    // The marker would make this a code project, yet the gate on library folders has to win over
    // it.
    FolderStats bare_project = quiet(images);
    bare_project.marker = "Makefile";
    FolderStats busy = quiet(images);
    busy.downloading = true;
    FolderStats fresh = images;
    fresh.last_change = seconds_ago(m_context.now, 3'600);
    // The age comes out negative, and it has to count as recent rather than as very old.
    FolderStats future = images;
    future.last_change = seconds_ago(m_context.now, -3 * DAY);

    struct Case {
        const char* name;
        fs::path folder;
        FolderStats stats;
        std::string reason;
    };
    const std::string library = "Folders inside your library folders are your own structure";
    // None of these folders exists on disk: the path and the stats are enough to decide. The
    // company row ends in a slash while the company's own path does not, so the comparison must
    // not depend on it. The empty row gets a last change ten days back, which shows that its
    // reason is the missing files and not recent use.
    const Case cases[] = {
        {"a root folder", "/", quiet(images), "No parent folder"},
        {"directly in the home folder", home() / "Trip", quiet(images), library},
        {"directly in Documents, even a code project", home() / "Documents/tool", bare_project, library},
        {"directly in Pictures", home() / "Pictures/Trip", quiet(images), library},
        {"directly in Movies", home() / "Movies/Trip", quiet(images), library},
        {"a company's own folder", home() / "Clients/Acme/", quiet(images), "This is one of your project folders"},
        {"still downloading", downloads() / "Trip", busy, "Something inside is still downloading"},
        {"empty, however old", downloads() / "Trip", quiet(FolderStats{}), "Empty folder"},
        {"changed an hour ago", downloads() / "Trip", fresh, "Used in the last 2 days — left where it is"},
        {"a newest time in the future", downloads() / "Trip", future, "Used in the last 2 days — left where it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leave_text(understand(c.folder, c.stats)), c.reason);
    }

    // Inside a company's folder is not the company's folder.
    EXPECT_NE(leave_text(understand(home() / "Clients/Acme/Logos", quiet(images))),
              "This is one of your project folders");
    // With no quiet period a folder used an hour ago is planned.
    m_context.settings.folder_quiet_days = 0;
    // The same stats were left as recently used in the table above, so the setting alone makes the
    // difference. plan_of gives null when the outcome is a leave reason.
    EXPECT_NE(plan_of(understand(downloads() / "Trip", fresh)), nullptr);
}

TEST_F(FolderUnderstanding, RoutesByWhatTheFolderIs) {
    m_context.companies.push_back(Company{"Acme Corp", "acmecorp", home() / "Clients/Acme Corp", {}, true, false});
    // The rust folder draws Rust projects to itself with confidence 90. A project whose stack has
    // no folder of its own falls back to Projects with 72.
    m_context.inventory.folders = {
        {home() / "Projects", "projects", 1, false},
        {home() / "Projects/rust", "rust", 2, false},
    };
    // The marker in the stats does not create the file, so the two are set separately and have to
    // agree.
    write_file(downloads() / "build-tool/Makefile", "all:\n");
    write_file(downloads() / "parser/Cargo.toml", "[package]\nname = \"parser\"\n");
    write_file(downloads() / "Launch/cover.fig", "fig");
    write_file(downloads() / "Launch/hero.png", "png");
    FolderStats bare_project = quiet(counted({{FileKind::Other, 1}}));
    bare_project.marker = "Makefile";
    FolderStats rust_project = quiet(counted({{FileKind::Other, 1}}));
    rust_project.marker = "Cargo.toml";
    FolderStats design = quiet(counted({{FileKind::Design, 1}, {FileKind::Image, 1}}));
    // counted() fills in kinds only. The extensions add up to the same 2 files, of which one is a
    // design source, and that is the number the headline gives.
    design.ext_counts = {{"fig", 1}, {"png", 1}};

    struct Case {
        const char* name;
        fs::path folder;
        FolderStats stats;
        std::string category;
        fs::path dest;
        int confidence;
        std::string headline;
        std::string key;
    };
    // A share is the count of a kind over all files: 6 of 10 is 60% and gives 76, 9 of 10 is 90%
    // and gives 82, and 5 of 8 is 62.5%, shown as 63%. Exactly half is not enough, so 5 of 10 is
    // mixed. Kinds of one group are added up first: 3 pdfs, 2 sheets and 1 presentation make 6 of
    // 6 documents. Files of kind Other form no group, so 7 of 7 is still mixed. "Acme-Corp assets"
    // matches “Acme Corp” in spite of the hyphen and the extra word.
    const Case cases[] = {
        {"a bare marker is a project of the stack Code", downloads() / "build-tool", bare_project, "Code project",
         home() / "Projects", 72, "A Code project", "code project|code"},
        {"a stack with its folder in the workspace", downloads() / "parser", rust_project, "Code project",
         home() / "Projects/rust", 90, "A Rust project", "code project|rust"},
        {"named after a company", downloads() / "Acme-Corp assets", quiet(counted({{FileKind::Image, 4}})),
         "Company / project folder", home() / "Clients/Acme Corp", 88,
         "Named after “Acme Corp” — kept together inside its folder", "project folder|acme corp"},
        {"a special folder", downloads() / "Launch", design, "Design project", home() / "Documents/Design", 84,
         "1 design source file(s) with their assets", "folder|design project"},
        {"6 images of 10", downloads() / "Trip", quiet(counted({{FileKind::Image, 6}, {FileKind::Other, 4}})),
         "Folder of images", home() / "Pictures", 76, "60% of its files are images", "folder|image"},
        {"9 images of 10", downloads() / "Trip", quiet(counted({{FileKind::Image, 9}, {FileKind::Other, 1}})),
         "Folder of images", home() / "Pictures", 82, "90% of its files are images", "folder|image"},
        {"5 of 8 rounds half up", downloads() / "Trip", quiet(counted({{FileKind::Image, 5}, {FileKind::Other, 3}})),
         "Folder of images", home() / "Pictures", 76, "63% of its files are images", "folder|image"},
        {"5 images of 10 is mixed", downloads() / "Trip", quiet(counted({{FileKind::Image, 5}, {FileKind::Other, 5}})),
         "Mixed folder", home() / "Documents", 60, "Mixed contents — asking where it should go", "folder|mixed"},
        {"pdfs, sheets and slides are documents", downloads() / "Work",
         quiet(counted({{FileKind::Pdf, 3}, {FileKind::Spreadsheet, 2}, {FileKind::Presentation, 1}})),
         "Folder of documents", home() / "Documents", 82, "100% of its files are documents", "folder|document"},
        {"videos go to the Videos folder", downloads() / "Clips", quiet(counted({{FileKind::Video, 7}})),
         "Folder of videos", home() / "Videos", 82, "100% of its files are videos", "folder|video"},
        {"only files of kind other", downloads() / "Misc", quiet(counted({{FileKind::Other, 7}})), "Mixed folder",
         home() / "Documents", 60, "Mixed contents — asking where it should go", "folder|mixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanOutcome outcome = understand(c.folder, c.stats);
        const Plan* plan = plan_of(outcome);
        // ASSERT, because the plan is dereferenced below. A failure ends the whole test, so the
        // remaining rows do not run.
        ASSERT_NE(plan, nullptr) << leave_text(outcome);
        EXPECT_EQ(plan->category, c.category);
        EXPECT_EQ(plan->dest, c.dest);
        EXPECT_EQ(plan->confidence, c.confidence);
        // With fewer than two reasons, front() and back() would be the same entry or would not
        // exist.
        ASSERT_GE(plan->reasons.size(), 2u);
        EXPECT_EQ(plan->reasons.front(), c.headline);
        // The count comes last here because no row lies on the Desktop, which adds a reason after
        // it. The two project rows have one file and check the singular.
        EXPECT_EQ(plan->reasons.back(), fmt::format("{} {}, moved as one folder — nothing inside is rearranged",
                                                    c.stats.files, c.stats.files == 1 ? "file" : "files"));
        // This is the key under which habits, never keys and learned places are looked up, so a
        // change to its spelling would cut a folder off from choices already stored.
        EXPECT_EQ(plan->preference_key, c.key);
        EXPECT_EQ(plan->kind, ProposalKind::Organize);
        // No habit is set in this test, so nothing may be marked to happen by itself.
        EXPECT_FALSE(plan->always);
        EXPECT_FALSE(plan->sensitive);
        EXPECT_EQ(plan->new_name, std::nullopt);
    }
}

TEST_F(FolderUnderstanding, CodeProjectReasonsInOrder) {
    // The folder of 40 files on the Desktop whose first subfolder names a
    // Laravel framework, with a php folder in the workspace.
    m_context.inventory.folders = {
        {home() / "Projects", "projects", 1, false},
        {home() / "Projects/php", "php", 2, false},
    };
    const fs::path folder = home() / "Desktop/shop";
    write_file(folder / "app/composer.json", R"({"require": {"laravel/framework": "^10.0"}})");
    // The stats carry no marker, so the project has to be recognised from the composer.json one
    // level down.
    const PlanOutcome outcome = understand(folder, quiet(counted({{FileKind::Code, 40}})));
    const Plan* plan = plan_of(outcome);
    ASSERT_NE(plan, nullptr) << leave_text(outcome);
    // The whole list is compared because its order matters: what the folder is, why it goes there,
    // how it is moved, and the Desktop note at the end.
    EXPECT_EQ(plan->reasons,
              (std::vector<std::string>{"A Laravel / PHP project", "Your Laravel / PHP projects live in “php”",
                                        "40 files, moved as one folder — nothing inside is rearranged",
                                        "On your Desktop — asking first"}));
    // A project whose stack has its own folder reached 90 in the Rust row; asking first on the
    // Desktop holds this one to 70.
    EXPECT_EQ(plan->confidence, 70);
    EXPECT_EQ(plan->dest, home() / "Projects/php");
    EXPECT_EQ(plan->preference_key, "code project|laravel / php");
}

TEST_F(FolderUnderstanding, UncommittedWorkIsAskedAboutAndNeverMadeAutomatic) {
    const fs::path folder = downloads() / "scratch";
    write_file(folder / "notes.py", "print(1)\n");
    // libgit2 counts its init and shutdown calls, so they come in pairs, and the repository is
    // freed before the shutdown. Nothing is ever committed, so notes.py stays untracked, and that
    // is the uncommitted work.
    git_libgit2_init();
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_init(&repo, folder.c_str(), 0), 0);
    git_repository_free(repo);
    git_libgit2_shutdown();
    FolderStats stats = quiet(counted({{FileKind::Code, 1}}));
    stats.marker = ".git";

    // In the table of learned choices a habit lifts a plan to 96 and makes it automatic. Here it
    // must do neither.
    m_context.habits.insert("code project|code");
    const PlanOutcome held = understand(folder, stats);
    ASSERT_NE(plan_of(held), nullptr) << leave_text(held);
    // A bare project gets 72 in the routing test; the uncommitted work brings this one to 65.
    EXPECT_EQ(plan_of(held)->confidence, 65);
    EXPECT_FALSE(plan_of(held)->always);
    EXPECT_EQ(plan_of(held)->reasons.at(1), "Has uncommitted git changes — asking before moving it");

    // The habit is still set. A place chosen twice now decides the destination and lifts the
    // confidence to 97, but even so the plan must not become automatic.
    m_context.learned["code project|code"] = {{"Projects/old", 2}};
    const PlanOutcome learned = understand(folder, stats);
    ASSERT_NE(plan_of(learned), nullptr) << leave_text(learned);
    EXPECT_EQ(plan_of(learned)->confidence, 97);
    EXPECT_FALSE(plan_of(learned)->always);
    EXPECT_EQ(plan_of(learned)->dest, home() / "Projects/old");
}

TEST_F(FolderUnderstanding, LearnedChoicesAndChecksOfTheDestination) {
    const FolderStats images = quiet(counted({{FileKind::Image, 9}, {FileKind::Other, 1}}));  // 82 to Pictures
    const std::string files_reason = "10 files, moved as one folder — nothing inside is rearranged";
    const std::string share_reason = "90% of its files are images";

    struct Case {
        const char* name;
        fs::path folder;
        std::vector<LearnedDestination> learned;  // for folder|image
        bool habit = false;
        bool never = false;
        uint8_t review_threshold = 50;
        // When this is set, the outcome must be that reason, and the plan fields below it are not
        // looked at.
        std::optional<std::string> leave{};
        fs::path dest{};
        int confidence = 0;
        std::vector<std::string> reasons{};
        bool always = false;
    };
    // The first learned place is taken, not the one with the highest count: Pictures/Trips with 3
    // wins over Pictures with 9. Two or more filings give 97 and a reason; a single one still sets
    // the destination but lowers 82 to 72 and adds no reason. Places may be relative to the home
    // folder or start with "~/", and one outside it leaves the folder alone. A learned "Downloads"
    // is the parent the folder already has. The Desktop lowers 82 to 70 but leaves a learned 97 as
    // it is, without the Desktop note.
    const Case cases[] = {
        {"no learned choice",
         downloads() / "Trip",
         {},
         false,
         false,
         50,
         {},
         home() / "Pictures",
         82,
         {share_reason, files_reason}},
        {"filed there 3 times",
         downloads() / "Trip",
         {{"Pictures/Trips", 3}, {"Pictures", 9}},
         false,
         false,
         50,
         {},
         home() / "Pictures/Trips",
         97,
         {"You filed similar folders here 3 times", share_reason, files_reason}},
        {"filed there once",
         downloads() / "Trip",
         {{"~/Pictures/Trips", 1}},
         false,
         false,
         50,
         {},
         home() / "Pictures/Trips",
         72,
         {share_reason, files_reason}},
        {"a learned place outside the home folder",
         downloads() / "Trip",
         {{"/srv/photos", 5}},
         false,
         false,
         50,
         "Not enough signals to decide where it belongs — the folder learned for similar folders (“/srv/photos”) is "
         "outside your home folder, so it was not used"},
        {"on the Desktop",
         home() / "Desktop/Trip",
         {},
         false,
         false,
         50,
         {},
         home() / "Pictures",
         70,
         {share_reason, files_reason, "On your Desktop — asking first"}},
        {"on the Desktop at 97",
         home() / "Desktop/Trip",
         {{"Pictures/Trips", 2}},
         false,
         false,
         50,
         {},
         home() / "Pictures/Trips",
         97,
         {"You filed similar folders here 2 times", share_reason, files_reason}},
        {"already where it belongs",
         downloads() / "Trip",
         {{"Downloads", 4}},
         false,
         false,
         50,
         "Already in the right place"},
        {"a habit",
         downloads() / "Trip",
         {},
         true,
         false,
         50,
         {},
         home() / "Pictures",
         96,
         {"You asked Vantoli to always handle these automatically", share_reason, files_reason},
         true},
        {"a never key wins over a habit",
         downloads() / "Trip",
         {},
         true,
         true,
         50,
         "You asked Vantoli never to move folders like this"},
        {"below the review threshold", downloads() / "Trip", {}, false, false, 83, "Low confidence (82%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The context outlives a row, so each store is emptied before it is filled; otherwise the
        // choices of one row would decide the next.
        m_context.learned.clear();
        // With no learned places the key stays absent, rather than being present with an empty
        // list.
        if (!c.learned.empty()) m_context.learned["folder|image"] = c.learned;
        m_context.habits.clear();
        if (c.habit) m_context.habits.insert("folder|image");
        m_context.never_keys.clear();
        if (c.never) m_context.never_keys.insert("folder|image");
        // The plan is kept when its confidence reaches this value: 82 passes 50 but not 83.
        m_context.settings.review_threshold = c.review_threshold;

        const PlanOutcome outcome = understand(c.folder, images);
        if (c.leave) {
            EXPECT_EQ(leave_text(outcome), *c.leave);
            continue;
        }
        const Plan* plan = plan_of(outcome);
        ASSERT_NE(plan, nullptr) << leave_text(outcome);
        EXPECT_EQ(plan->dest, c.dest);
        EXPECT_EQ(plan->confidence, c.confidence);
        EXPECT_EQ(plan->reasons, c.reasons);
        EXPECT_EQ(plan->always, c.always);
    }
}

TEST_F(FolderUnderstanding, AFolderOfTheSameNameAtTheDestination) {
    const fs::path folder = downloads() / "Trip";
    write_file(folder / "a.jpg", "one");
    write_file(folder / "b.jpg", "two");
    const FolderStats stats = quiet(counted({{FileKind::Image, 2}}));

    // An identical copy: set aside as a duplicate, however high the threshold.
    write_file(home() / "Pictures/Trip/a.jpg", "one");
    write_file(home() / "Pictures/Trip/b.jpg", "two");
    // The duplicate's confidence is 97, so a threshold of 99 would turn it into a low confidence
    // reason if it were applied to duplicates.
    m_context.settings.review_threshold = 99;
    const PlanOutcome duplicate = understand(folder, stats);
    const Plan* plan = plan_of(duplicate);
    ASSERT_NE(plan, nullptr) << leave_text(duplicate);
    EXPECT_EQ(plan->kind, ProposalKind::Duplicate);
    EXPECT_EQ(plan->dest, archive_month_folder(m_context));
    EXPECT_EQ(plan->reasons, (std::vector<std::string>{fmt::format("Exact copy of the “Trip” folder already in {}",
                                                                   (home() / "Pictures").string()),
                                                       "Archived, not deleted — restorable from History"}));
    EXPECT_EQ(plan->category, "Duplicate");
    // Nothing follows the bar, so all duplicates share one key, whatever their folders hold.
    EXPECT_EQ(plan->preference_key, "duplicate|");
    // Names the copy that stays, while dest is where the folder from Downloads goes.
    EXPECT_EQ(plan->duplicate_of, (home() / "Pictures/Trip").string());
    EXPECT_EQ(plan->confidence, 97);
    EXPECT_FALSE(plan->always);

    // Another version: asked about first.
    write_file(home() / "Pictures/Trip/b.jpg", "changed");
    // Back to a threshold that an ordinary plan can reach; under 99 this one would be left for low
    // confidence.
    m_context.settings.review_threshold = 50;
    const PlanOutcome other = understand(folder, stats);
    ASSERT_NE(plan_of(other), nullptr) << leave_text(other);
    EXPECT_EQ(plan_of(other)->kind, ProposalKind::Organize);
    // Images alone would give 82, and asking first lowers that to 70.
    EXPECT_EQ(plan_of(other)->confidence, 70);
    EXPECT_EQ(plan_of(other)->reasons.front(),
              "A different version of “Trip” is already there — asking before adding a second copy");

    // A file of that name is no copy of a folder.
    fs::remove_all(home() / "Pictures/Trip");
    // The folder has to be removed before a file can take its path.
    write_file(home() / "Pictures/Trip", "a file");
    const PlanOutcome beside_file = understand(folder, stats);
    ASSERT_NE(plan_of(beside_file), nullptr);
    EXPECT_EQ(plan_of(beside_file)->confidence, 82);
}

TEST_F(FolderUnderstanding, NeverIntoItself) {
    // A learned place inside the folder itself cannot take the folder.
    m_context.learned["folder|image"] = {{"Downloads/Trip/sorted", 5}};
    // The learned place lies below Downloads/Trip, so the move would put the folder inside itself.
    // Its count of 5 would otherwise have decided the destination.
    EXPECT_EQ(leave_text(understand(downloads() / "Trip", quiet(counted({{FileKind::Image, 9}})))),
              "The folder it would go to is inside it — left where it is");
}

// A folder whose walk was cut short is at most offered, whatever route it
// takes: its plan asks first, its confidence is capped as asking first caps
// it, it takes no habit, it leads with why, and no reason gives what the part
// walked holds as the folder's. What the part walked does tell (a recent
// change, a download) still leaves it where it is.
TEST_F(FolderUnderstanding, AFolderNotWalkedWholeIsOnlyOffered) {
    m_context.companies.push_back(Company{"Acme Corp", "acmecorp", home() / "Clients/Acme Corp", {}, true, false});
    write_file(downloads() / "tool/Makefile", "all:\n");
    // Marks stats as those of an unfinished walk. The number of entries is set apart from the file
    // counts and is the one the headline shows, as 12,345.
    const auto cut = [&](FolderStats stats) {
        stats = quiet(std::move(stats));
        stats.cut_short = true;
        stats.entries = 12'345;
        return stats;
    };
    FolderStats project = cut(counted({{FileKind::Code, 30}}));
    project.marker = "Makefile";
    FolderStats design = cut(counted({{FileKind::Design, 3}, {FileKind::Image, 2}}));
    design.ext_counts = {{"fig", 3}, {"png", 2}};
    // 20 svg files in 20,000 bytes come to 1,000 bytes each, small enough to pass as a set of
    // icons.
    FolderStats icons = cut(counted({{FileKind::Image, 20}}));
    icons.ext_counts = {{"svg", 20}};
    icons.bytes = 20'000;
    FolderStats keys = cut(counted({{FileKind::Other, 4}}));
    keys.ext_counts = {{"pem", 4}};
    const std::string headline = "More than 12,345 files and folders — too many to check, so it waits for you";
    // Gives no count, unlike the reason for a folder walked whole, since the total is unknown.
    const std::string files_reason = "Moved as one folder — nothing inside is rearranged";

    struct Case {
        const char* name;
        fs::path folder;
        FolderStats stats;
        int whole_confidence;  // the same folder walked whole
        std::string route_reason;
    };
    // Counts are worded as "at least" and shares as being of the files looked at: 9 of 10 is 90%
    // of those, not of the folder. The last row has no files, yet it is not called empty, because
    // the rest of the folder may hold some.
    const Case cases[] = {
        {"a project", downloads() / "tool", project, 72, "A Code project"},
        {"named after a company", downloads() / "Acme-Corp assets", cut(counted({{FileKind::Image, 4}})), 88,
         "Named after “Acme Corp” — kept together inside its folder"},
        {"design sources", downloads() / "Launch", design, 84, "At least 3 design source file(s) with their assets"},
        {"icons", downloads() / "glyphs", icons, 84, "At least 20 icons — kept together as a set"},
        {"keys", downloads() / "creds", keys, 94,
         "Holds at least 4 keys, certificates or connection files — kept together, contents never read"},
        {"documents", downloads() / "Work", cut(counted({{FileKind::Pdf, 9}, {FileKind::Other, 1}})), 82,
         "90% of the files looked at are documents"},
        {"mixed", downloads() / "Misc", cut(counted({{FileKind::Other, 7}})), 60,
         "Mixed contents — asking where it should go"},
        {"no file in the part walked", downloads() / "Deep", cut(FolderStats{}), 60,
         "Mixed contents — asking where it should go"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanOutcome outcome = understand(c.folder, c.stats);
        const Plan* plan = plan_of(outcome);
        ASSERT_NE(plan, nullptr) << leave_text(outcome);
        EXPECT_TRUE(plan->ask_first);
        // The cap only lowers: 94 becomes 70, while the 60 of a mixed folder stays 60.
        EXPECT_EQ(plan->confidence, std::min(c.whole_confidence, 70));
        ASSERT_GE(plan->reasons.size(), 3u);
        EXPECT_EQ(plan->reasons[0], headline);
        EXPECT_EQ(plan->reasons[1], c.route_reason);
        EXPECT_EQ(plan->reasons.back(), files_reason);

        // Only the flag differs from the row above, so every change in the outcome comes from it;
        // the 12,345 entries by themselves do not make a plan ask.
        FolderStats whole = c.stats;
        whole.cut_short = false;
        if (whole.files == 0) continue;  // an empty folder, walked whole
        const PlanOutcome as_before = understand(c.folder, whole);
        ASSERT_NE(plan_of(as_before), nullptr) << leave_text(as_before);
        EXPECT_FALSE(plan_of(as_before)->ask_first);
        EXPECT_EQ(plan_of(as_before)->confidence, c.whole_confidence);
        EXPECT_EQ(plan_of(as_before)->reasons.back(),
                  fmt::format("{} files, moved as one folder — nothing inside is rearranged", whole.files));
    }

    // The steps after the route.
    const FolderStats documents = cases[5].stats;
    // The stats come from row 5 of the table, counted from 0, and this has to be the folder of
    // that row. A row inserted before it would silently change what the steps below test.
    const fs::path work = downloads() / "Work";
    const std::string share = "90% of the files looked at are documents";
    // The habit must leave no trace: the plan is not automatic, and no reason mentions the habit.
    m_context.habits.insert("folder|document");
    const PlanOutcome habit = understand(work, documents);
    ASSERT_NE(plan_of(habit), nullptr) << leave_text(habit);
    EXPECT_FALSE(plan_of(habit)->always);
    EXPECT_EQ(plan_of(habit)->reasons, (std::vector<std::string>{headline, share, files_reason}));
    m_context.habits.clear();

    m_context.learned["folder|document"] = {{"Documents/Papers", 3}};
    const PlanOutcome learned = understand(work, documents);
    ASSERT_NE(plan_of(learned), nullptr) << leave_text(learned);
    EXPECT_EQ(plan_of(learned)->dest, home() / "Documents/Papers");
    // Three filings give 97 for a folder walked whole. Here the learned place is still used, but
    // the cap applies after it.
    EXPECT_EQ(plan_of(learned)->confidence, 70);
    EXPECT_EQ(plan_of(learned)->reasons,
              (std::vector<std::string>{headline, "You filed similar folders here 3 times", share, files_reason}));
    m_context.learned.clear();

    // 75 lies between the capped 70 and the 82 of the same folder walked whole, so this shows that
    // the threshold is compared with the capped value.
    m_context.settings.review_threshold = 75;
    EXPECT_EQ(leave_text(understand(work, documents)), "Low confidence (70%)");
    m_context.settings.review_threshold = 50;

    // These gates come before any route, so the folder is left where it is instead of being
    // offered with the headline.
    FolderStats fresh = documents;
    fresh.last_change = seconds_ago(m_context.now, 60);
    EXPECT_EQ(leave_text(understand(work, fresh)), "Used in the last 2 days — left where it is");
    FolderStats busy = documents;
    busy.downloading = true;
    EXPECT_EQ(leave_text(understand(work, busy)), "Something inside is still downloading");

    // An identical copy at the destination, as far as it was compared.
    write_file(work / "a.pdf", "one");
    // The stats still describe ten files in an unfinished walk; only the comparison with the
    // destination reads these two real files.
    write_file(home() / "Documents/Work/a.pdf", "one");
    const PlanOutcome duplicate = understand(work, documents);
    ASSERT_NE(plan_of(duplicate), nullptr) << leave_text(duplicate);
    EXPECT_EQ(plan_of(duplicate)->kind, ProposalKind::Duplicate);
    EXPECT_TRUE(plan_of(duplicate)->ask_first);
    EXPECT_EQ(plan_of(duplicate)->reasons.front(), headline);
}

}  // namespace
}  // namespace vantoli
