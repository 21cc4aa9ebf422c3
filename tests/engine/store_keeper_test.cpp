// The copy of the database follows the sessions the watcher applies within
// minutes, one copy for a burst, and a file whose check finds damage never
// replaces it: the next start restores the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/recording_shell.h"
#include "base/time.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database_copy.h"
#include "core/database_keeper.h"
#include "core/database_recovery.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "core/settings_rows.h"
#include "core/wal_folder.h"
#include "engine/apply.h"
#include "engine/history_commands.h"
#include "engine/organize_pass.h"
#include "engine/proposals.h"
#include "engine/review_commands.h"
#include "engine/sessions.h"
#include "engine/settings_commands.h"
#include "entities/companies.h"
#include "learn_commands/learn_commands.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"
#include "support/temp_home.h"
#include "watcher/background_pass.h"
#include "watcher/deadlines_step.h"
#include "watcher/follow_ups.h"
#include "watcher/notices_step.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::column_texts;
using testing::column_texts_in_file_alone;
using testing::read_file;
using testing::write_settled_file;

class StoreKeeping : public testing::TempHome {
protected:
    fs::path db_file() const { return data_dir() / "vantoli.db"; }
    fs::path copy_file() const { return database_copy_path(db_file()); }

    // Starts as the program does: the database opened for use, its check
    // left to the keeper.
    void start() {
        if (!fs::exists(data_dir())) {
            ASSERT_TRUE(create_private_folder(data_dir()));
        }
        auto opened = open_database_with_recovery(db_file());
        ASSERT_TRUE(opened) << opened.error().full();
        m_restored = opened->restored.has_value();
        Settings settings = default_settings();
        settings.stability_secs = 0;
        m_state = std::make_shared<AppState>(std::move(opened->db), settings);
        m_shell = std::make_shared<testing::RecordingShell>();
        m_state->set_shell(m_shell);
    }
    // A kill: the connection closes without a last copy.
    void stop() { m_state.reset(); }

    // One file moved by an automatic session, as the watcher's pass does.
    std::string auto_session(const std::string& name) {
        const fs::path src = write_settled_file(downloads() / name, "pdf " + name);
        Proposal p;
        p.id = "p-" + name;
        p.src = src.native();
        p.name = name;
        p.dest_dir = (documents() / "Invoices").native();
        p.category = "Invoice";
        p.file_kind = FileKind::Pdf;
        p.reasons = {"Looks like an invoice"};
        p.confidence = 90;
        p.size = 4;
        p.created_at = unix_now();
        p.pref_key = "invoice";
        auto db = m_state->lock_db();
        EXPECT_TRUE(insert_proposal(*db, p));
        auto applied = apply_proposals(*db, default_settings(), {p.id}, SESSION_AUTO, "Organized automatically");
        EXPECT_TRUE(applied && applied->done == 1) << (applied ? "" : applied.error().full());
        return applied && applied->session_id ? *applied->session_id : "";
    }

    KeeperRound keep(int64_t now, CopyWhen when = CopyWhen::WhenDue) {
        auto kept = keep_store(*m_state, now, when);
        EXPECT_TRUE(kept) << kept.error().full();
        return kept ? *kept : KeeperRound::Nothing;
    }

    std::vector<std::string> sessions() {
        auto db = m_state->lock_db();
        return column_texts(*db, "SELECT id FROM sessions ORDER BY started_at, id");
    }

    CopyState copy_state() { return vantoli::copy_state(db_file()); }

    // The database lost while the program is down, its -wal and -shm too.
    void lose_database() {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file().native() + suffix);
    }

    // The answer of one call through the bridge's dispatcher.
    Reply call(const CommandTable& table, std::string_view name, std::string args = "{}") {
        Dispatcher dispatcher(table, m_state);
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        EXPECT_TRUE(dispatcher.invoke(name, std::move(args), [&](Reply r) { promise.set_value(std::move(r)); }));
        return answer.get();
    }

    std::shared_ptr<AppState> m_state;
    std::shared_ptr<testing::RecordingShell> m_shell;
    bool m_restored = false;
};

void empty_database(const fs::path& file) {
    fs::resize_file(file, 0);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.native() + suffix);
}

TEST_F(StoreKeeping, ABurstMakesOneCopyAndAnEmptiedDatabaseComesBackUpToIt) {
    start();
    const int64_t t0 = unix_now();
    // The first start made its copy; the keeper's check passes.
    EXPECT_EQ(keep(t0), KeeperRound::Nothing);
    EXPECT_EQ(copy_state().check, CopyState::Check::Sound);
    // The first session of a run is copied at once.
    auto_session("first.pdf");
    EXPECT_EQ(copy_due_at(copy_state()), copy_state().first_unsaved);
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied);
    const uint64_t copies_at_start = copy_state().copies_written;

    std::vector<std::string> burst;
    for (int n = 0; n < 10; ++n) burst.push_back(auto_session("burst-" + std::to_string(n) + ".pdf"));
    // Due once the burst settled and the interval since the last copy passed,
    // and never later than the interval after the first change it lacks.
    const CopyState noted = copy_state();
    const int64_t due = copy_due_at(noted);
    EXPECT_GE(due, noted.first_unsaved + COPY_SETTLE);
    EXPECT_LE(due, noted.first_unsaved + COPY_INTERVAL);
    EXPECT_EQ(keep(due - 1), KeeperRound::Nothing);
    EXPECT_EQ(keep(due), KeeperRound::Copied);
    EXPECT_EQ(keep(due + 1), KeeperRound::Nothing);
    EXPECT_EQ(copy_state().copies_written, copies_at_start + 1) << "one copy for ten sessions";

    // A change soon after a copy waits for the interval, not only the settling.
    auto_session("later.pdf");
    EXPECT_EQ(copy_due_at(copy_state()), due + COPY_INTERVAL);
    EXPECT_EQ(keep(due + COPY_INTERVAL - 1), KeeperRound::Nothing);
    EXPECT_EQ(keep(due + COPY_INTERVAL), KeeperRound::Copied);

    // Not yet in the copy when the database is emptied.
    const std::string lost = auto_session("lost.pdf");
    const std::vector<std::string> kept_sessions = [&] {
        auto all = sessions();
        std::erase(all, lost);
        return all;
    }();
    ASSERT_EQ(kept_sessions.size(), 12u);
    stop();
    empty_database(db_file());

    start();
    EXPECT_TRUE(m_restored);
    EXPECT_EQ(sessions(), kept_sessions);
}

TEST_F(StoreKeeping, EveryChangeIsCopiedAtQuitAndAStartWithACurrentCopyWritesNone) {
    start();
    const int64_t t0 = unix_now();
    keep(t0);
    const std::string session = auto_session("one.pdf");
    EXPECT_EQ(keep(t0, CopyWhen::Now), KeeperRound::Copied);
    stop();

    // Closed after its last copy: the next start finds the copy current.
    start();
    EXPECT_FALSE(copy_state().copy_behind());
    EXPECT_EQ(keep(t0 + 3600, CopyWhen::Now), KeeperRound::Nothing);
    stop();

    // A run killed after a change: the next start copies once the check passed.
    start();
    keep(t0);
    auto_session("two.pdf");
    stop();
    start();
    EXPECT_TRUE(copy_state().copy_behind());
    EXPECT_EQ(copy_state().check, CopyState::Check::Pending);
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied);
    stop();
    empty_database(db_file());
    start();
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(StoreKeeping, ASessionAReaderHeldInTheWalReachesTheFileAtTheKeepersNextLook) {
    start();
    const int64_t t0 = unix_now();
    keep(t0);
    const fs::path scratch = home() / "alone.db";
    const char* ids = "SELECT id FROM sessions ORDER BY id";
    // Another connection in the middle of a read, as the keeper's check or copy is.
    auto reader = open_database(db_file());
    ASSERT_TRUE(reader) << reader.error().full();
    ASSERT_TRUE(reader->exec("BEGIN"));
    ASSERT_EQ(column_texts(*reader, "SELECT count(*) FROM sessions"), std::vector<std::string>{"0"});

    const std::string session = auto_session("held.pdf");
    EXPECT_TRUE(copy_state().fold_behind);
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, ids), std::vector<std::string>{});
    ASSERT_TRUE(reader->exec("COMMIT"));

    // The first session of the run is copied at once, and the -wal written back.
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied);
    EXPECT_FALSE(copy_state().fold_behind);
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, ids), std::vector<std::string>{session});

    // A kill that also loses the -wal keeps it.
    stop();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().native() + suffix);
    start();
    EXPECT_EQ(sessions(), std::vector<std::string>{session});
}

TEST_F(StoreKeeping, OnboardingAndTheFirstSessionOfARunAreCopiedAtOnce) {
    start();
    const int64_t t0 = unix_now();
    EXPECT_EQ(keep(t0), KeeperRound::Nothing) << "a first start copies its new database";

    ASSERT_TRUE(complete_onboarding(*m_state, {downloads()}, OrganizeMode::Balanced, {}));
    // The changes are noted at the real clock, which a loaded machine moves on.
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied) << "not five minutes later";
    stop();
    lose_database();
    start();
    ASSERT_TRUE(m_restored);
    {
        auto db = m_state->lock_db();
        EXPECT_TRUE(load_settings(*db)->onboarded) << "a lost database is not a new install";
    }

    // The first session of this run is copied at once, the next one at the interval.
    keep(unix_now());
    const std::string first = auto_session("first.pdf");
    const int64_t t1 = unix_now();
    EXPECT_EQ(keep(t1), KeeperRound::Copied);
    auto_session("second.pdf");
    EXPECT_EQ(keep(t1 + 1), KeeperRound::Nothing);
    EXPECT_EQ(copy_due_at(copy_state()), t1 + COPY_INTERVAL);
    stop();
    lose_database();
    start();
    EXPECT_EQ(sessions(), std::vector<std::string>{first});
}

// After a copy that holds everything, a change to anything else leaves it
// as it is, at once, at quit and at the next start; a change to what it keeps
// makes it due, whichever way it was written.
TEST_F(StoreKeeping, OnlyAChangeToWhatTheCopyKeepsMakesOneDue) {
    struct Case {
        const char* name;
        std::function<void(Database&)> change;
        bool kept;
    };
    const auto settings_with = [](const std::function<void(Settings&)>& edit) {
        return [edit](Database& db) {
            Settings settings = *load_settings(db);
            edit(settings);
            ASSERT_TRUE(save_settings_row(db, settings));
        };
    };
    const Case cases[] = {
        {"the time of the last scan", settings_with([](Settings& s) { s.last_scan = unix_now() + 17; }), false},
        {"a pass's marker", [](Database& db) { ASSERT_TRUE(set_setting_value(db, "own_businesses", "acme")); }, false},
        {"a file's row",
         [](Database& db) {
             ASSERT_TRUE(
                 db.exec("INSERT OR REPLACE INTO files (path, name, ext, kind, category, size, modified, seen_at) "
                         "VALUES ('/x/a.pdf', 'a.pdf', 'pdf', 'pdf', 'Invoice', 1, 1, 1)"));
         },
         false},
        {"a preference of the settings", settings_with([](Settings& s) {
             s.mode = s.mode == OrganizeMode::Review ? OrganizeMode::Automatic : OrganizeMode::Review;
         }),
         true},
        {"a rule",
         [](Database& db) {
             ASSERT_TRUE(db.exec("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('x', 'x', '/x', 1)"));
         },
         true},
        {"a company",
         [](Database& db) {
             ASSERT_TRUE(db.exec("INSERT OR REPLACE INTO companies (name, path, created_at) VALUES ('A', '/a', 1)"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        start();
        const int64_t t0 = unix_now();
        keep(t0);
        {
            // As after onboarding: the settings record is stored.
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, default_settings()));
        }
        auto_session(std::string(c.name) + ".pdf");
        ASSERT_EQ(keep(unix_now()), KeeperRound::Copied);
        const std::string copied = read_file(copy_file());
        {
            auto db = m_state->lock_db();
            c.change(*db);
        }
        EXPECT_EQ(keep(t0 + 3600, CopyWhen::Now), c.kept ? KeeperRound::Copied : KeeperRound::Nothing);
        if (!c.kept) {
            EXPECT_TRUE(read_file(copy_file()) == copied) << "the copy was written again";
        }
        {
            // Killed after the change: the next start asks for a copy only for a kept one.
            auto db = m_state->lock_db();
            c.change(*db);
        }
        stop();
        start();
        EXPECT_EQ(copy_state().copy_behind(), c.kept);
        EXPECT_EQ(keep(t0 + 7200, CopyWhen::Now), c.kept ? KeeperRound::Copied : KeeperRound::Nothing);
        stop();
    }
}

// Each choice the user makes through a command is in the copy once the
// keeper looks (here: at quit), so it outlives the loss of the database.
TEST_F(StoreKeeping, EveryChoiceACommandStoresOutlivesTheLossOfTheDatabase) {
    CommandTable table(CommandTable::Names::Any);
    register_review_commands(table);
    register_learning_commands(table);
    register_life_admin_commands(table);
    register_settings_commands(table, {});
    const fs::path calendar = home() / "trips.ics";
    testing::write_file(calendar,
                        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:trip-1\r\nDTSTART:20300714T170000Z\r\n"
                        "SUMMARY:Trip to Lisbon\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    fs::create_directories(documents() / "Clients");
    const std::string invoices = (documents() / "Invoices").native();
    const auto proposal_with_status = [&](std::string status) {
        return [invoices, status](Database& db) {
            ASSERT_TRUE(db.execute(
                "INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, "
                "status, size, created_at, pref_key) VALUES ('p1', 'organize', '/x/Bill.pdf', 'Bill.pdf', ?1, "
                "'Invoice', 'pdf', '[]', 70, ?2, 4, 1, 'invoice')",
                invoices, status));
        };
    };
    struct Case {
        const char* name;
        std::function<void(Database&)> before;  // already in the copy
        const char* command;
        std::function<OrderedJson(AppState&)> args;
        const char* read;
        std::vector<std::string> kept;
    };
    const auto plain = [](OrderedJson args) { return [args](AppState&) { return args; }; };
    const Case cases[] = {
        {"a calendar imported",
         {},
         "import_calendar",
         plain({{"path", calendar.native()}}),
         "SELECT title FROM context_events",
         {"Trip to Lisbon"}},
        {"the calendar cleared",
         [](Database& db) { ASSERT_TRUE(db.exec("INSERT INTO context_events VALUES ('e1', 'Old trip', 1)")); },
         "clear_calendar",
         plain(OrderedJson::object()),
         "SELECT count(*) FROM context_events",
         {"0"}},
        {"the ignored files forgotten",
         proposal_with_status("ignored"),
         "forget_ignored",
         plain(OrderedJson::object()),
         "SELECT status FROM proposals",
         {"released"}},
        {"a name typed in review",
         proposal_with_status("pending"),
         "correct",
         plain({{"id", "p1"}, {"destDir", invoices}, {"newName", "Typed name.pdf"}}),
         "SELECT new_name FROM proposals",
         {"Typed name.pdf"}},
        {"a rule",
         {},
         "add_rule",
         plain({{"text", "Anything related to Acme goes inside my Documents/Clients folder"}}),
         "SELECT keyword FROM rules",
         {"Acme"}},
        {"a habit",
         {},
         "set_habits",
         plain({{"keys", {"invoice"}}, {"on", true}}),
         "SELECT key FROM habits",
         {"invoice"}},
        {"a preference",
         {},
         "save_settings",
         [](AppState& state) {
             Settings settings = current_settings(state);
             settings.notify_moves = false;
             return OrderedJson{{"settings", to_json(settings)}};
         },
         "SELECT json_extract(value, '$.notifyMoves') FROM settings WHERE key = 'settings'",
         {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        start();
        keep(unix_now());
        {
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, current_settings(*m_state)));
            if (c.before) c.before(*db);
            ASSERT_TRUE(secure_store(*db));
        }
        const Reply reply = call(table, c.command, c.args(*m_state).dump());
        ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
        EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Copied);
        stop();
        lose_database();
        start();
        ASSERT_TRUE(m_restored);
        auto db = m_state->lock_db();
        EXPECT_EQ(column_texts(*db, c.read), c.kept);
    }
}

// A quit writes the whole copy only when something it keeps changed: not
// after a run where passes, follow-ups and the cycle's steps went over an
// unchanged home and choices were stored again as they were.
TEST_F(StoreKeeping, AQuitThatKeptNothingNewLeavesTheCopyAsItIs) {
    const auto copy_identity = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(copy_file().c_str(), &st), 0);
        return std::pair{st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
    };
    const auto run_a_cycle = [&] {
        run_organize_pass(m_state, std::nullopt);
        join_follow_ups();
        run_notices_step(*m_state, unix_now());
        run_deadlines_step(*m_state, unix_now());
    };
    start();
    keep(unix_now());
    Settings settings = current_settings(*m_state);
    settings.onboarded = true;
    settings.watched = {downloads()};
    *m_state->lock_settings() = settings;
    for (const char* name : {"shopping list.txt", "notes.txt"}) write_settled_file(downloads() / name, "bread, milk");
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(save_settings_row(*db, settings));
        ASSERT_TRUE(upsert_company(*db, "Acme", (documents() / "Acme").native()));
    }
    run_a_cycle();
    EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Copied);
    stop();

    start();
    *m_state->lock_settings() = settings;
    const auto before = copy_identity();
    EXPECT_EQ(keep(unix_now()), KeeperRound::Nothing);
    run_a_cycle();
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(save_settings_row(*db, settings));
        ASSERT_TRUE(upsert_company(*db, "Acme", (documents() / "Acme").native()));
    }
    EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Nothing);
    EXPECT_EQ(copy_identity(), before) << "the copy was written again";

    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->execute("INSERT INTO never (key, created_at) VALUES ('invoice', 1)"));
    }
    EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Copied);
    EXPECT_NE(copy_identity(), before);
}

// The copy wanted at once for the first session of a run waits for the
// cycle of work it came in, so that the sessions that follow in the same
// cycle are in it too; the interval still bounds the wait.
TEST_F(StoreKeeping, TheCopyWantedAtOnceHoldsTheWholeCycleOfWork) {
    start();
    keep(unix_now());
    std::string first, second;
    {
        const auto cycle = WorkCycle::open(m_state);
        first = auto_session("first.pdf");
        EXPECT_EQ(keep(unix_now()), KeeperRound::Nothing) << "the cycle goes on";
        second = auto_session("second.pdf");
    }
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied);
    stop();
    lose_database();
    start();
    ASSERT_TRUE(m_restored);
    EXPECT_EQ(sessions().size(), 2u);

    keep(unix_now());
    const auto endless = WorkCycle::open(m_state);
    auto_session("third.pdf");
    EXPECT_EQ(keep(unix_now()), KeeperRound::Nothing);
    EXPECT_EQ(keep(copy_state().first_unsaved + COPY_INTERVAL), KeeperRound::Copied);
}

// The program's connection never writes the -wal back into the database file
// inside a commit, which holds the store's lock: what the commands committed
// is written back by the keeper's next look, and what a pass recorded before
// the pass answers, each through a connection of its own.
TEST_F(StoreKeeping, WhatIsCommittedReachesTheDatabaseFileOffTheLock) {
    start();
    keep(unix_now());
    const fs::path scratch = home() / "alone.db";
    // Past the 1,000 pages at which SQLite's own checkpoint would run in the commit.
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->execute("INSERT INTO settings (key, value) VALUES ('bulk', hex(zeroblob(4000000)))"));
    }
    const char* bulk = "SELECT length(value) FROM settings WHERE key = 'bulk'";
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, bulk), std::vector<std::string>{});
    keep(unix_now());
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, bulk), std::vector<std::string>{"8000000"});

    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_settled_file(downloads() / name, "notes");
    Settings settings = current_settings(*m_state);
    settings.watched = {downloads()};
    const auto passed = organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Never);
    ASSERT_TRUE(passed) << passed.error().full();
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, "SELECT name FROM files ORDER BY name"),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// A writer that waits for the folder, with the lock let go of, finds what it
// committed in the database file, and its next commit writes the -wal again
// from its beginning instead of making it longer.
TEST_F(StoreKeeping, AWriterThatWaitsForTheFoldStartsTheWalAgain) {
    start();
    keep(unix_now());
    const fs::path wal = db_file().native() + "-wal";
    const auto commit = [&](int i) {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, hex(zeroblob(400000)))",
                                "bulk" + std::to_string(i)));
    };
    WalFolder folder(db_file());
    commit(0);
    folder.settle();
    EXPECT_EQ(
        column_texts_in_file_alone(db_file(), home() / "alone.db", "SELECT key FROM settings WHERE key = 'bulk0'"),
        std::vector<std::string>{"bulk0"});
    const auto size = fs::file_size(wal);
    for (int i = 1; i <= 3; ++i) {
        commit(i);
        folder.settle();
    }
    // One commit's pages, give or take a few, where three more would make it four times as long.
    EXPECT_LT(fs::file_size(wal), size + size / 2);
}

// A command's session that a reader of another connection held in the -wal
// is in the database file itself once the command has answered, before any
// look of the keeper: a kill that loses the -wal then keeps it.
TEST_F(StoreKeeping, ASessionACommandAppliedIsInTheDatabaseFileWhenItAnswers) {
    start();
    keep(unix_now());
    std::string session;
    CommandTable table(CommandTable::Names::Any);
    table.add("apply_one", CommandKind::Async, [&](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        auto reader = open_database(db_file());
        EXPECT_TRUE(reader);
        EXPECT_TRUE(reader->exec("BEGIN"));
        EXPECT_EQ(column_texts(*reader, "SELECT count(*) FROM sessions"), std::vector<std::string>{"0"});
        session = auto_session("held.pdf");
        EXPECT_TRUE(copy_state().fold_behind) << "the reader held the session in the -wal";
        EXPECT_TRUE(reader->exec("COMMIT"));
        return OrderedJson(session);
    });
    const Reply reply = call(table, "apply_one");
    EXPECT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(column_texts_in_file_alone(db_file(), home() / "alone.db", "SELECT id FROM sessions"),
              std::vector<std::string>{session});
}

// Zeroes the root page of a table the program never reads at open: the file
// opens, and only the check of its pages finds the damage.
void damage_a_table(const fs::path& file) {
    int64_t root = 0;
    int64_t page_size = 0;
    {
        auto db = open_database(file);
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(
            db->exec("CREATE TABLE filler (x TEXT); "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                     "INSERT INTO filler SELECT hex(randomblob(100)) FROM n"));
        root = std::stoll(column_texts(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'filler'").at(0));
        page_size = std::stoll(column_texts(*db, "PRAGMA page_size").at(0));
        ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    std::string bytes = read_file(file);
    ASSERT_GE(static_cast<int64_t>(bytes.size()), root * page_size);
    std::fill(bytes.begin() + (root - 1) * page_size, bytes.begin() + root * page_size, '\0');
    testing::write_file(file, bytes);
}

TEST_F(StoreKeeping, DamageFoundAfterStartKeepsTheCopyAndTheNextStartRestoresIt) {
    start();
    keep(unix_now());
    const std::string session = auto_session("kept.pdf");
    EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Copied);
    stop();
    damage_a_table(db_file());
    const std::string good_copy = read_file(copy_file());

    start();
    EXPECT_FALSE(m_restored) << "the file opens";
    auto_session("after.pdf");
    {
        // Not before the check: the copy stays as it was.
        auto db = m_state->lock_db();
        ASSERT_TRUE(secure_store(*db));
    }
    EXPECT_EQ(read_file(copy_file()), good_copy);
    EXPECT_EQ(keep(unix_now(), CopyWhen::Now), KeeperRound::Damaged);
    EXPECT_EQ(read_file(copy_file()), good_copy);
    EXPECT_TRUE(fs::exists(database_check_marker(db_file())));
    const auto notices = m_shell->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, DATABASE_DAMAGED_TITLE);
    EXPECT_NE(notices[0].body.find("takes its place when Vantoli starts again"), std::string::npos) << notices[0].body;
    {
        auto db = m_state->lock_db();
        const auto refused = secure_store(*db);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().has_tag(DATABASE_DAMAGED));
    }
    EXPECT_EQ(keep(unix_now() + 3600, CopyWhen::Now), KeeperRound::Nothing);
    EXPECT_EQ(read_file(copy_file()), good_copy);
    stop();

    start();
    EXPECT_TRUE(m_restored);
    EXPECT_FALSE(fs::exists(database_check_marker(db_file())));
    EXPECT_EQ(sessions(), std::vector<std::string>{session});
    EXPECT_EQ(copy_state().check, CopyState::Check::Sound);
}

// Overwrites the pages of the sessions table in the file under the running
// program's connection, as a disk or another program might.
void overwrite_sessions_pages(Database& db) {
    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    const int64_t root =
        std::stoll(column_texts(db, "SELECT rootpage FROM sqlite_master WHERE name = 'sessions'").at(0));
    const int64_t page_size = std::stoll(column_texts(db, "PRAGMA page_size").at(0));
    const int fd = ::open(db.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string garbage(static_cast<size_t>(page_size), '\x5a');
    EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), (root - 1) * page_size),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
}

TEST_F(StoreKeeping, DamageACommandMeetsIsAnsweredInOneSentenceAndTheNextStartRestoresTheCopy) {
    start();
    keep(unix_now());
    const std::string session = auto_session("kept.pdf");
    EXPECT_EQ(keep(unix_now()), KeeperRound::Copied);
    const std::string good_copy = read_file(copy_file());
    {
        auto db = m_state->lock_db();
        overwrite_sessions_pages(*db);
    }
    CommandTable table(CommandTable::Names::Any);
    register_history_commands(table);
    const std::string sentence = damaged_store_sentence(db_file());
    EXPECT_EQ(sentence.find("Vantoli's database is damaged; its copy of "), 0u) << sentence;
    for (int n = 0; n < 2; ++n) {
        const Reply reply = call(table, "list_sessions");
        EXPECT_EQ(reply.kind, Reply::Kind::Error);
        EXPECT_EQ(reply.text, sentence);
    }
    EXPECT_TRUE(fs::exists(database_check_marker(db_file())));
    EXPECT_EQ(copy_state().check, CopyState::Check::Damaged);
    const auto notices = m_shell->notices();
    ASSERT_EQ(notices.size(), 1u) << "told once";
    EXPECT_EQ(notices[0].title, DATABASE_DAMAGED_TITLE);
    EXPECT_EQ(keep(unix_now() + 3600, CopyWhen::Now), KeeperRound::Nothing);
    EXPECT_EQ(read_file(copy_file()), good_copy);
    stop();

    start();
    EXPECT_TRUE(m_restored) << "the next start, not the one after";
    EXPECT_EQ(sessions(), std::vector<std::string>{session});
}

}  // namespace
}  // namespace vantoli
