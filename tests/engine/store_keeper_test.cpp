// The copy of the database follows the sessions the watcher applies within
// minutes, one copy for a burst, and a file whose check finds damage never
// replaces it: the next start restores the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/recording_shell.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/database_copy.h"
#include "core/database_keeper.h"
#include "core/database_recovery.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "engine/proposals.h"
#include "engine/sessions.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"
#include "support/temp_home.h"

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
    ASSERT_EQ(kept_sessions.size(), 11u);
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

    // Long before the copy is due.
    EXPECT_EQ(keep(t0 + 1), KeeperRound::Nothing);
    EXPECT_FALSE(copy_state().fold_behind);
    EXPECT_EQ(column_texts_in_file_alone(db_file(), scratch, ids), std::vector<std::string>{session});

    // A kill that also loses the -wal keeps it.
    stop();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().native() + suffix);
    start();
    EXPECT_EQ(sessions(), std::vector<std::string>{session});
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

}  // namespace
}  // namespace vantoli
