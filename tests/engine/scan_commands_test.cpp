/*
 * Exercises scanning, status, pausing and folder scans over a real database and real files in a
 * temporary home. Most tests send a command name with a JSON body and compare the answer with
 * three other views: the running settings, the stored rows and the files on disk. Others call the
 * functions behind the commands directly, where a progress callback or a limit has to be passed
 * in. The running settings and the stored row are checked apart, since they can differ after a
 * failed write. Database locks are kept to short blocks, so that the next command can take the
 * lock. The last two tests stand outside the fixture because they change state that belongs to the
 * whole process: the time zone and the event sink.
 */
#include "engine/scan_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "base/time.h"
#include "core/child_process.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "engine/engine_state.h"
#include "engine/home_paths.h"
#include "engine/review_commands.h"
#include "engine/sessions.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;
using testing::write_settled_file;

// Gives each test a fresh database with an onboarded user and the scan commands registered. Its
// SQL helpers take the database lock themselves, so the tests call them while holding none.
class ScanCommands : public testing::AppStateHome {
protected:
    // The base class goes first because data_dir() and the state build on what it sets up.
    // Onboarding is switched on here since scans would otherwise hold back their automatic moves.
    void SetUp() override {
        AppStateHome::SetUp();
        Settings settings = default_settings();
        settings.onboarded = true;
        open_state(data_dir() / "vantoli.db", std::move(settings));
        start({});
    }

    // Builds a new command table around the given sources. A test may call it again to swap a
    // source: the state stays the same, so rows inserted before the call still show in the next
    // answer.
    void start(StatusSources sources) {
        CommandTable table;
        register_scan_commands(table, std::move(sources));
        AppStateHome::start(std::move(table));
    }

    // Returns the first column of the first row. A failed query, a failed step and an empty result
    // all give -1, which no COUNT(*) can equal, so such a failure cannot pass for a count of 0.
    template <class... Args>
    int64_t count(const std::string& sql, const Args&... args) {
        auto db = m_state->lock_db();
        auto row = db->query(sql, args...);
        EXPECT_TRUE(row) << row.error().full();
        if (!row || !row->step().value_or(false)) return -1;
        return row->int64(0);
    }
    // The assertion ends only this helper, not the test that called it; the failure is still
    // recorded with the statement and the database's own message.
    void exec(const std::string& sql) {
        auto db = m_state->lock_db();
        auto done = db->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().full();
    }
};

// Two files with the same bytes, 100 and 50 hours old, must end with "Statement (1).pdf" in the
// archive. The result is followed through the answer, the disk, the session and action rows, the
// stamp and finally the status.
TEST_F(ScanCommands, ScanAppliesWhatItIsSureOfInOneSessionAndTheStatusShowsIt) {
    const std::string bytes = "%PDF-1.4 the same statement twice";
    write_settled_file(downloads() / "Statement.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "Statement (1).pdf", bytes, std::chrono::hours(50));
    // Taken before the scan, so it is a lower bound for the stamp checked below.
    const int64_t before = unix_now();

    const OrderedJson stats = answer("scan", R"({"apply":true})");
    EXPECT_EQ(stats["scanned"], 2);
    EXPECT_EQ(stats["duplicates"], 1);
    // Only the archived copy is certain here. The other statement may be filed as well, so the
    // number has no upper bound, and the status further down is compared with this answer instead
    // of a constant.
    EXPECT_GE(stats["autoApplied"].get<int64_t>(), 1);
    ASSERT_TRUE(stats["sessionId"].is_string()) << stats.dump();
    const std::string session = stats["sessionId"];
    const fs::path archived =
        archive_month_folder(current_settings(*m_state).archive_dir.native(), unix_now()) / "Statement (1).pdf";
    EXPECT_EQ(read_file(archived), bytes);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = ?1 AND kind = 'auto' AND label = ?2", session,
                    std::string("Organized automatically")),
              1);
    // Matches kind, source and destination in one row, so an action with the right paths but
    // another kind would count as 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE session_id = ?1 AND kind = 'archive' AND src = ?2 AND dst = ?3",
                    session, copy.native(), archived.native()),
              1);

    // lastScan is stamped in the running settings and in the stored row.
    const auto last_scan = current_settings(*m_state).last_scan;
    ASSERT_TRUE(last_scan);
    EXPECT_GE(*last_scan, before);
    EXPECT_EQ(stored().last_scan, last_scan);

    const OrderedJson status = answer("get_status");
    EXPECT_EQ(status["lastScan"], *last_scan);
    // The database began empty, so today's count and the total both equal what this one scan
    // applied.
    EXPECT_EQ(status["organizedToday"], stats["autoApplied"]);
    EXPECT_EQ(status["organizedTotal"], stats["autoApplied"]);
    EXPECT_EQ(status["pendingReview"], stats["review"]);
    ASSERT_FALSE(status["recent"].empty());
    EXPECT_EQ(status["recent"][0]["sessionId"], session);
    EXPECT_TRUE(answer("waiting").is_array());
}

// Asks for apply twice and gets no move either time, first for want of onboarding and then because
// of the pause. Finding the duplicate and stamping the scan go on regardless.
TEST_F(ScanCommands, ScanBeforeOnboardingOnlyProposesButStillStampsTheScan) {
    change_held([](Settings& s) { s.onboarded = false; });
    const std::string bytes = "copy";
    write_settled_file(downloads() / "a.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "a (2).pdf", bytes, std::chrono::hours(50));
    const OrderedJson stats = answer("scan", R"({"apply":true})");
    EXPECT_EQ(stats["autoApplied"], 0);
    EXPECT_TRUE(stats["sessionId"].is_null());
    EXPECT_EQ(stats["duplicates"], 1);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_TRUE(stored().last_scan);

    // Onboarding is switched back on along with the pause, so the pause alone accounts for the
    // second zero.
    change_held([](Settings& s) {
        s.onboarded = true;
        s.paused = true;
    });
    const OrderedJson paused = answer("scan", R"({"apply":true})");
    EXPECT_EQ(paused["autoApplied"], 0);
    EXPECT_TRUE(fs::exists(copy));
}

// A pause given while a scan runs holds back its automatic moves, though
// the scan began unpaused; what the user then approves still moves.
TEST_F(ScanCommands, APauseGivenWhileAScanRunsHoldsBackItsMovesButNotWhatTheUserApproves) {
    const std::string bytes = "%PDF-1.4 one statement saved twice";
    write_settled_file(downloads() / "Statement.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "Statement (1).pdf", bytes, std::chrono::hours(50));
    // Atomic, so the exchange below lets exactly one progress report set the pause, whichever
    // thread reports first.
    std::atomic<bool> paused{false};
    // The pass reports reading its files before it records them.
    const auto pause_once = [&](const ProgressStep&) {
        if (!paused.exchange(true)) EXPECT_TRUE(set_paused(*m_state, true));
    };
    const Result<PassStats> stats = scan(*m_state, true, std::nullopt, pause_once);
    ASSERT_TRUE(stats) << stats.error().full();
    // Shows that the callback really ran. Without it the pause would never have been given and the
    // checks below would be about an ordinary scan.
    ASSERT_TRUE(paused);
    EXPECT_EQ(stats->duplicates, 1u);
    EXPECT_EQ(stats->auto_applied, 0u);
    // Holding back the moves also means opening no session, so the history gains no empty entry.
    EXPECT_FALSE(stats->session_id);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_TRUE(stored().paused);

    std::vector<std::string> offered;
    {
        // The lock is released at the end of this block, before approve works on the same state.
        auto db = m_state->lock_db();
        auto rows = db->query("SELECT id FROM proposals WHERE status = 'pending' AND src = ?1", copy.native());
        ASSERT_TRUE(rows);
        while (*rows->step()) offered.push_back(rows->text(0));
    }
    ASSERT_EQ(offered.size(), 1u);
    // The pause is still stored as true at this point, so this move shows that an approval is not
    // held back by it.
    const Result<ApplyResult> approved = approve(*m_state, offered, std::nullopt);
    ASSERT_TRUE(approved) << approved.error().full();
    EXPECT_EQ(approved->done, 1u);
    EXPECT_FALSE(fs::exists(copy));
}

// Each scan stamps lastScan; the next one still finds the plans it kept,
// until a setting the planner reads changes.
TEST_F(ScanCommands, AScanAfterAScanKeepsThePlans) {
    write_settled_file(downloads() / "notes.txt", "meeting notes for the garden project", std::chrono::hours(100));
    write_settled_file(downloads() / "Invoice 2031.pdf", "%PDF-1.4 invoice", std::chrono::hours(100));
    write_settled_file(downloads() / "song.mp3", "ID3 not really a song", std::chrono::hours(100));
    // Reads the plan store's own count. It stays level when a scan finds its plans again and rises
    // when the scan has to make new ones, which is how the two cases are told apart below.
    const auto kept = [&] { return engine_state(*m_state)->analysis.plans.kept_count(); };

    // The first scan stores the files, which the second one's context holds.
    answer("scan", R"({"apply":false})");
    answer("scan", R"({"apply":false})");
    const uint64_t settled = kept();
    // With a count of 0 the equality check below would hold even if no plan had been kept.
    ASSERT_GT(settled, 0u);

    // Puts in a stamp that no real scan could give. The next scan replaces it, so last_scan
    // changes twice while the number of plans stays put.
    change_held([](Settings& s) { s.last_scan = 1; });
    answer("scan", R"({"apply":false})");
    EXPECT_NE(current_settings(*m_state).last_scan, std::optional<int64_t>(1));
    EXPECT_EQ(kept(), settled);

    // This setting does bear on the plans, so the same three files are planned afresh and the
    // count rises.
    change_held([](Settings& s) { s.rename_files = !s.rename_files; });
    answer("scan", R"({"apply":false})");
    EXPECT_GT(kept(), settled);
}

// A list in the request replaces the watched folders for that pass alone. One file in each of two
// folders shows which list was used: with Other given, one.pdf is scanned and two.pdf gets no row.
TEST_F(ScanCommands, AGivenWatchedListServesOnePassAndIsNeverSaved) {
    const fs::path other = home() / "Other";
    write_settled_file(other / "one.pdf", "%PDF one");
    write_settled_file(downloads() / "two.pdf", "%PDF two");
    const auto saved_watched = current_settings(*m_state).watched;

    const OrderedJson only_other = answer("scan", R"({"apply":false,"watched":[")" + other.native() + R"("]})");
    EXPECT_EQ(only_other["scanned"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE name = 'two.pdf'"), 0);
    EXPECT_EQ(current_settings(*m_state).watched, saved_watched);
    EXPECT_EQ(stored().watched, saved_watched);
    // A pass over a borrowed list still counts as a scan and is stamped.
    EXPECT_TRUE(stored().last_scan);

    // An empty list and null differ. An empty list means no folders, so 0 files are scanned; null
    // falls back to the saved folders, where two.pdf makes it 1.
    EXPECT_EQ(answer("scan", R"({"apply":false,"watched":[]})")["scanned"], 0);
    EXPECT_EQ(answer("scan", R"({"apply":false,"watched":null})")["scanned"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE name = 'two.pdf'"), 1);

    // Unlike watched, apply has no default: leaving it out is refused by name.
    EXPECT_EQ(run("scan", "{}"),
              "error invalid args `apply` for command `scan`: command scan missing required key apply.");
}

// A handed folder is looked through and its duplicate is found, but nothing moves, and last_scan
// stays unset, unlike after a plain scan. The second half covers the answers for paths that are
// not folders.
TEST_F(ScanCommands, ScanFolderNeverAppliesAndNeedsAnExistingFolder) {
    // Automatic mode with a lowered threshold is set so that the zero below comes from the command
    // itself and not from cautious settings.
    change_held([](Settings& s) {
        s.mode = OrganizeMode::Automatic;
        s.auto_threshold = 60;
    });
    const fs::path folder = home() / "Handed";
    const std::string bytes = "twins";
    write_settled_file(folder / "b.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(folder / "b copy.pdf", bytes, std::chrono::hours(50));

    const OrderedJson stats = answer("scan_folder", R"({"path":")" + folder.native() + R"("})");
    EXPECT_EQ(stats["scanned"], 2);
    EXPECT_EQ(stats["duplicates"], 1);
    EXPECT_EQ(stats["autoApplied"], 0);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(current_settings(*m_state).last_scan);

    // "Anymore" only for a folder Vantoli knew: one it moved a file out of.
    fs::remove_all(folder);
    // The answers differ by what is known of the path. Handed was scanned above and gets
    // "anymore". Handed2 begins with the same letters but is another folder, so a comparison by
    // bare prefix would give it the wrong answer.
    const struct {
        fs::path path;
        const char* answer;
    } missing[] = {
        {home() / "gone", "error That folder doesn't exist."},
        {home() / "gone" / "deeper", "error That folder doesn't exist."},
        {folder, "error That folder doesn't exist anymore."},
        {home() / "Handed2", "error That folder doesn't exist."},
        {home() / "Downloads" / "b.pdf", "error That's a file, not a folder."},
    };
    // The last row of the table needs this file in place before the loop runs, or its path would
    // count as missing.
    write_file(home() / "Downloads" / "b.pdf", "a file");
    for (const auto& c : missing) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(run("scan_folder", R"({"path":")" + c.path.native() + R"("})"), c.answer);
    }
}

// The refusal has three wordings: a path that is a system folder, one that lies inside such a
// folder, and a link that leads to one. The link is named as the user sees it, with ~ for home,
// and its target is spelled out.
TEST_F(ScanCommands, ScanFolderRefusesTheSystemsOwnFoldersAndLinksToThem) {
    fs::create_directory_symlink("/etc", home() / "settings");
    fs::create_directory_symlink("/usr/share", home() / "Shared");
    // The path is quoted back as it was given, so "/usr/bin/" keeps its trailing slash in the
    // answer.
    const struct {
        fs::path path;
        std::string answer;
    } cases[] = {
        {"/etc", "error Vantoli doesn't organize the system's own folders, and /etc is one of them."},
        {"/usr/bin/", "error Vantoli doesn't organize the system's own folders, and /usr/bin/ lies in one of them."},
        {"/proc", "error Vantoli doesn't organize the system's own folders, and /proc is one of them."},
        {"/", "error Vantoli doesn't organize the system's own folders, and / is one of them."},
        {"/tmp", "error Vantoli doesn't organize the system's own folders, and /tmp is one of them."},
        {home() / "settings", "error Vantoli doesn't organize the system's own folders, and ~/settings leads to /etc."},
        {home() / "Shared",
         "error Vantoli doesn't organize the system's own folders, and ~/Shared leads to /usr/share."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(run("scan_folder", OrderedJson{{"path", c.path.native()}}.dump()), c.answer);
    }
    // The refusal has to come before any pass, so that no file from those folders is ever
    // proposed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals"), 0) << "no pass ran";

    // An ordinary folder under the same home is accepted, which shows that the refusals above
    // depend on the path and not on the command failing throughout.
    write_settled_file(home() / "Scans/scan.pdf", "a scanned letter", std::chrono::hours(100));
    EXPECT_EQ(answer("scan_folder", OrderedJson{{"path", (home() / "Scans").native()}}.dump())["scanned"], 1);
}

// Builds a folder with awkward entries and a set of rows at the edges of each count, then checks
// every field of the status. The numbers are chosen so that a row put in the wrong group changes a
// total.
TEST_F(ScanCommands, StatusCountsWhatWaitsWhatMovedAndWhatIsLooseInTheWatchedFolders) {
    write_file(downloads() / "desktop.ini", "junk");
    write_file(downloads() / ".DS_Store", "junk");
    write_file(downloads() / "a.pdf", "pdf");
    write_file(downloads() / "Sub" / "b.pdf", "pdf");
    // Links count by what they lead to: a file, but neither a folder nor nothing.
    fs::create_symlink(downloads() / "a.pdf", downloads() / "a link.pdf");
    fs::create_directory_symlink(downloads() / "Sub", downloads() / "Sub link");
    fs::create_symlink(home() / "nowhere", downloads() / "dangling");
    write_file(home() / "notes.txt", "a file, not a folder");
    // One ordinary folder, one that does not exist, one path that is a file, and the root. The
    // middle two must be listed with exists false and 0 loose files instead of being dropped.
    change_held([&](Settings& s) {
        s.watched = {downloads(), home() / "Deleted", home() / "notes.txt", "/"};
        s.mode = OrganizeMode::Review;
    });

    // Actions are placed around this moment, the first second that counts as today.
    const int64_t today = start_of_local_day(unix_now());
    exec(R"(INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status,
            size, created_at, pref_key) VALUES
        ('p1', 'organize', '/a', 'a', '/d', 'Invoice', 'pdf', '[]', 80, 'pending', 10, 0, ''),
        ('p2', 'organize', '/b', 'b', '/d', 'Invoice', 'pdf', '[]', 80, 'pending', 20, 0, ''),
        ('p3', 'duplicate', '/c', 'c', '/d', 'Duplicate', 'pdf', '[]', 97, 'pending', 100, 0, ''),
        ('p4', 'cleanup', '/e', 'e', '/d', 'Installer', 'installer', '[]', 93, 'pending', 50, 0, ''),
        ('p5', 'cleanup', '/f', 'f', '/d', 'Installer', 'installer', '[]', 93, 'done', 70, 0, ''))");
    exec("INSERT INTO sessions (id, kind, label, started_at) VALUES ('s', 'auto', 'Organized automatically', 0)");
    // Both at and reverted are pasted in as SQL text, so the word NULL can be passed for an action
    // that stands.
    const auto action = [&](const char* kind, int64_t at, const char* reverted) {
        exec(
            fmt::format("INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, "
                        "at, reverted_at) VALUES ('s', NULL, '{}', '/x', '/y', 'Invoice', 1, '[]', {}, {})",
                        kind, at, reverted));
    };
    // One second before midnight and so not today, while the next one, exactly at midnight, is.
    // The archive is undone and the trash is no move, which leaves organizedToday at 1. The total
    // adds the first move and the eight renames: 1 + 1 + 8 = 10.
    action("move", today - 1, "NULL");
    action("move", today, "NULL");
    action("archive", today + 1, "5");
    action("trash", today + 2, "NULL");
    for (int i = 0; i < 8; ++i) action("move_rename", today - 100, "NULL");

    // Fails when asked about another day. A failed source shows as zeros, so the 2 and 3 expected
    // below also prove that the local date was handed over.
    start({.dated_counts = [](Database&, const std::string& day) -> Result<DatedCounts> {
        if (day != local_day(unix_now())) return fail("wrong day " + day);
        return DatedCounts{.overdue = 2, .soon = 3};
    }});
    const OrderedJson status = answer("get_status");
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    // The order of the keys is part of the check, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"onboarded", "paused", "mode", "watched", "organizedToday",
                                              "organizedTotal", "pendingReview", "pendingCleanup", "reclaimableBytes",
                                              "lastScan", "recent", "datesOverdue", "datesSoon"}));
    EXPECT_EQ(status["onboarded"], true);
    EXPECT_EQ(status["paused"], false);
    EXPECT_EQ(status["mode"], "review");
    // How many files lie in the root depends on the machine, so that number is copied from the
    // answer itself, and the rest of the text is compared exactly.
    EXPECT_EQ(dump_json(status["watched"]),
              R"([{"path":")" + downloads().native() + R"(","name":"Downloads","looseFiles":3,"exists":true},)" +
                  R"({"path":")" + (home() / "Deleted").native() +
                  R"(","name":"Deleted","looseFiles":0,"exists":false},)" + R"({"path":")" +
                  (home() / "notes.txt").native() + R"(","name":"notes.txt","looseFiles":0,"exists":false},)" +
                  R"({"path":"/","name":"/","looseFiles":)" +
                  std::to_string(status["watched"][3]["looseFiles"].get<int64_t>()) + R"(,"exists":true}])");
    EXPECT_EQ(status["organizedToday"], 1);
    EXPECT_EQ(status["organizedTotal"], 10);
    // p1 and p2 are the pending organize rows. The duplicate p3 and the cleanup p4 go to
    // pendingCleanup, with 100 + 50 = 150 bytes to reclaim; p5 is done and adds neither to the
    // count nor to its bytes.
    EXPECT_EQ(status["pendingReview"], 2);
    EXPECT_EQ(status["pendingCleanup"], 2);
    EXPECT_EQ(status["reclaimableBytes"], 150);
    EXPECT_TRUE(status["lastScan"].is_null());
    // Highest ids first, the undone one included, the trash one left out.
    ASSERT_EQ(status["recent"].size(), 8u);
    EXPECT_EQ(status["recent"][0]["kind"], "move_rename");
    EXPECT_EQ(status["datesOverdue"], 2);
    EXPECT_EQ(status["datesSoon"], 3);

    std::vector<std::string> recent_kinds;
    {
        auto db = m_state->lock_db();
        // Twelve actions exist and eleven qualify, so a limit of 20 shows them all, where the
        // status stops at 8.
        const auto moves = recent_moves(*db, 20);
        ASSERT_TRUE(moves.has_value()) << moves.error().full();
        for (const Action& a : *moves) recent_kinds.push_back(a.kind);
    }
    EXPECT_EQ(recent_kinds,
              (std::vector<std::string>{"move_rename", "move_rename", "move_rename", "move_rename", "move_rename",
                                        "move_rename", "move_rename", "move_rename", "archive", "move", "move"}));

    // Dated items that cannot be read leave the rest of the status standing.
    start({.dated_counts = [](Database&, const std::string&) -> Result<DatedCounts> { return fail("no table"); }});
    const OrderedJson without = answer("get_status");
    EXPECT_EQ(without["datesOverdue"], 0);
    EXPECT_EQ(without["datesSoon"], 0);
    EXPECT_EQ(without["pendingReview"], 2);
}

// A move is left out once a later action that still stands starts from its destination. The six
// rows form three chains, one for each way this can turn out.
TEST_F(ScanCommands, RecentMovesLeaveOutAMoveTheFileHasSinceLeft) {
    exec("INSERT INTO sessions (id, kind, label, started_at) VALUES ('s', 'auto', 'Organized automatically', 0)");
    // Values are bound here, and an empty optional gives the NULL that marks an action as not
    // undone.
    const auto action = [&](const char* kind, const std::string& src, const std::string& dst, bool undone) {
        auto db = m_state->lock_db();
        ASSERT_TRUE(
            db->execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
                        "reverted_at) VALUES ('s', ?1, ?2, ?3, 'Invoice', 1, '[]', 0, ?4)",
                        std::string(kind), src, dst, undone ? std::optional<int64_t>(1) : std::nullopt));
    };
    action("move", "/h/Downloads/a.pdf", "/h/Documents/a.pdf", false);           // 1: moved on by 2
    action("move", "/h/Documents/a.pdf", "/h/Documents/Invoices/a.pdf", false);  // 2
    action("move", "/h/Downloads/b.pdf", "/h/Documents/b.pdf", false);           // 3: stands, 4 was undone
    action("move", "/h/Documents/b.pdf", "/h/Archive/b.pdf", true);              // 4
    action("move", "/h/Downloads/c.zip", "/h/Installers/c.zip", false);          // 5: trashed from there by 6
    action("trash", "/h/Installers/c.zip", "/h/.trash/c.zip", false);            // 6

    auto db = m_state->lock_db();
    const auto moves = recent_moves(*db, 8);
    ASSERT_TRUE(moves.has_value()) << moves.error().full();
    std::vector<int64_t> ids;
    for (const Action& a : *moves) ids.push_back(a.id);
    // Newest first. 1 drops out because 2 took the file on, and 5 because 6 trashed it; 6 itself
    // is no move. 3 stays since 4 was undone, and 4 is listed even so.
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 3, 2}));
}

// The count of a watched folder is the one a listing at that moment gives,
// however the folder changed since the last status: with the program's clock,
// and with one handed in that trusts every stamp the folder had before.
TEST_F(ScanCommands, TheLooseFilesFollowEveryChangeOfTheWatchedFolder) {
    change_held([&](Settings& s) { s.watched = {downloads()}; });
    const auto loose = [&] { return answer("get_status")["watched"][0]["looseFiles"].get<int64_t>(); };
    // The program's clock has to come first: the one handed in stays in the engine state, and
    // nothing here takes it out again.
    for (const bool settled_clock : {false, true}) {
        SCOPED_TRACE(settled_clock ? "a clock past every stamp" : "the program's clock");
        fs::remove_all(downloads());
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(downloads() / name, "x");
        const auto look = [&] {
            // A new moment is taken at each look, so the clock is past the stamps of the change
            // made just before it.
            if (settled_clock)
                engine_state(*m_state)->clock = [at = testing::settled_moment(home() / ".scratch")] { return at; };
            return loose();
        };
        EXPECT_EQ(look(), 3);
        write_file(downloads() / "d.pdf", "x");
        EXPECT_EQ(look(), 4);
        // The file is still in the folder, but a leading dot takes it out of the count: 4 becomes
        // 3.
        fs::rename(downloads() / "a.pdf", downloads() / ".a.pdf");
        EXPECT_EQ(look(), 3);
        fs::remove(downloads() / "b.pdf");
        EXPECT_EQ(look(), 2);
        // Another folder now stands at the watched path. The renamed one still holds c.pdf and
        // d.pdf, so an answer of 2 would mean that the old folder was still being counted.
        fs::rename(downloads(), home() / "Old downloads");
        write_file(downloads() / "only.pdf", "x");
        EXPECT_EQ(look(), 1);
        // The second round renames to this same name, and a rename onto a folder that is not empty
        // fails.
        fs::remove_all(home() / "Old downloads");
    }
}

// Compares the whole answer as text, which fixes the key order, the null for a scan that never ran
// and the empty lists, so a field left out would show.
TEST_F(ScanCommands, AnEmptyProgramReportsZerosAndNoScan) {
    change_held([](Settings& s) { s.watched.clear(); });
    EXPECT_EQ(run("get_status"),
              R"(ok {"onboarded":true,"paused":false,"mode":"balanced","watched":[],"organizedToday":0,)"
              R"("organizedTotal":0,"pendingReview":0,"pendingCleanup":0,"reclaimableBytes":0,"lastScan":null,)"
              R"("recent":[],"datesOverdue":0,"datesSoon":0})");
}

// Covers a pause that is stored and then an unpause whose write fails. The command reports the
// error, yet the running settings take the new value while the row keeps the old one.
TEST_F(ScanCommands, SetPausedStoresTheFlagAndKeepsItWhenTheRowCannotBeWritten) {
    EXPECT_EQ(run("set_paused", R"({"paused":true})"), "ok null");
    EXPECT_TRUE(stored().paused);
    EXPECT_EQ(answer("get_status")["paused"], true);

    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->exec("PRAGMA query_only = ON"));
    }
    EXPECT_THAT(run("set_paused", R"({"paused":false})"), StartsWith("error "));
    // The running flag is already false here, though the command answered with an error; the
    // stored row, read below, still says true.
    EXPECT_FALSE(current_settings(*m_state).paused);
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->exec("PRAGMA query_only = OFF"));
    }
    EXPECT_TRUE(stored().paused);
}

// Each case sets a zone and compares one moment with the midnight before it. For UTC,
// 1,700,000,123 is 22:15:23, or 80,123 seconds into the day, so the day starts at 1,699,920,000.
// New York is five hours behind, so its midnight comes 18,000 seconds later.
TEST(StartOfLocalDay, IsLocalMidnightOrZeroWhenMidnightIsSkippedOrRepeated) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = getenv("TZ") ? getenv("TZ") : "";
    struct Case {
        const char* zone;
        int64_t now;
        int64_t start;
    };
    const Case cases[] = {
        {"UTC", 1'700'000'123, 1'699'920'000},
        {"America/New_York", 1'700'000'123, 1'699'938'000},
        // 2018-11-04 in São Paulo began at 01:00: there was no midnight.
        {"America/Sao_Paulo", 1'541'340'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        // Makes the C library read TZ again; without it a conversion could go on using the
        // previous zone.
        tzset();
        EXPECT_EQ(start_of_local_day(c.now), c.start);
    }
    // The variable belongs to the whole process, so tests that run later would otherwise see the
    // last zone of the table.
    if (saved.empty())
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    tzset();
}

// The event sink is set once per process, so this runs in a child.
TEST(ScanCommandEvents, UpdatedFollowsEachSuccessfulChangeAndNoFailure) {
    TempDir dir;
    const fs::path out = dir.path() / "events.txt";
    // Every check returns an exit code of its own, 10 to 16, so a failure in the child names the
    // step that went wrong.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        std::mutex mutex;
        std::string events;
        set_event_emitter([&](std::string_view name, const OrderedJson&) {
            std::lock_guard lock(mutex);
            events += std::string(name) + "\n";
        });
        auto db = open_database(dir.path() / "vantoli.db");
        if (!db) return 10;
        Settings settings = default_settings();
        settings.watched = {dir.path() / "Watched"};
        AppState state(std::move(*db), settings);
        if (!scan(state, true, std::nullopt)) return 11;
        events += "--\n";
        // The test is turned round here: success would be the failure, since the folder does not
        // exist. The same holds for the two calls after the database is made read-only.
        if (scan_folder(state, dir.path() / "missing")) return 12;
        if (!set_paused(state, true)) return 13;
        events += "--\n";
        if (!state.lock_db()->exec("PRAGMA query_only = ON")) return 14;
        if (scan(state, false, std::nullopt)) return 15;
        if (set_paused(state, false)) return 16;
        // The child's memory is not visible to the parent, so the collected names travel through a
        // file.
        write_file(out, events);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << read_file(dir.path() / "stderr.txt");
    // One event for the scan, then one for the pause with none for the missing folder before it,
    // then none at all from the two calls that failed. The dashes mark these three stretches.
    EXPECT_EQ(read_file(out), "vantoli://updated\n--\nvantoli://updated\n--\n");
}

}  // namespace
}  // namespace vantoli
