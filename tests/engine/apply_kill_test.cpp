// Applying killed at many points: whatever instant the process dies, every
// file is whole at its source or at its destination, a temporary copy is
// only ever left beside a source that is still complete, every file away
// from its source is recorded by an action, and undoing the session brings
// every file back and leaves nothing at the destinations.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "base/hashing.h"
#include "core/action.h"
#include "core/child_process.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "engine/history_commands.h"
#include "engine/interrupted_apply.h"
#include "engine/proposals.h"
#include "engine/undo.h"
#include "engine/undo_commands.h"
#include "fsops/safe_file_ops.h"
#include "support/scratch_mount.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 52;

std::string pattern_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xFF);
    return bytes;
}

bool something_at(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// One file of the fixture: where it starts, where applying puts it, and its digest.
struct Expected {
    fs::path source;
    fs::path destination;
    std::string digest;
    bool crosses = false;       // to another file system: copied, verified, then removed
    std::string proposal_id{};  // the proposal that moves it (or its folder)
    fs::path moved_item{};      // where the proposal's item goes: the file, or its folder
};

// Same-disk moves, renames, a folder move, an archiving and copies to the
// other file system, as one approval would carry them out. The files are
// written afresh for each round; the proposals stay in a database that each
// round starts from a copy of.
class Fixture {
public:
    Fixture(fs::path root, fs::path other_disk) : m_root(std::move(root)), m_other_disk(std::move(other_disk)) {
        const fs::path downloads = m_root / "Downloads";
        const fs::path invoices = m_root / "Documents" / "Invoices";
        const fs::path archive = m_root / "Documents" / "Vantoli Archive" / "2025-01";
        const fs::path projects = m_root / "Documents" / "Projects";
        const fs::path backup = m_other_disk / "Backup";
        m_destination_folders = {invoices, archive, backup, projects};

        auto add = [&](const std::string& name, size_t size, const fs::path& dest, std::optional<std::string> new_name,
                       ProposalKind kind, bool crosses) {
            const unsigned seed = static_cast<unsigned>(m_files.size());
            Proposal p;
            p.id = fmt::format("p{:02}", seed);
            p.kind = kind;
            p.src = (downloads / name).native();
            p.name = name;
            p.dest_dir = dest.native();
            p.new_name = new_name;
            p.category = "Invoice";
            p.reasons = {"Looks like an invoice"};
            p.confidence = 80;
            p.size = size;
            p.pref_key = "invoice";
            m_proposals.push_back(p);
            m_bytes.push_back(pattern_bytes(size, seed));
            const fs::path destination = dest / new_name.value_or(name);
            m_files.push_back({downloads / name, destination, blake3_hex(m_bytes.back()), crosses, p.id, destination});
        };
        for (int i = 0; i < 5; ++i)
            add(fmt::format("invoice {}.pdf", i), 4096 * (i + 1), invoices, std::nullopt, ProposalKind::Organize,
                false);
        for (int i = 0; i < 2; ++i)
            add(fmt::format("scan {}.pdf", i), 8192, invoices, fmt::format("2025 Acme {}.pdf", i),
                ProposalKind::Organize, false);
        add("old.log", 2048, archive, std::nullopt, ProposalKind::Cleanup, false);
        for (int i = 0; i < 4; ++i)
            add(fmt::format("video {}.mp4", i), (64 << 10) * (i + 1), backup, std::nullopt, ProposalKind::Organize,
                true);

        // A folder moves whole, applied in the middle of the others; its
        // files are checked one by one.
        Proposal folder;
        folder.id = "p-folder";
        folder.src = (downloads / "Project").native();
        folder.name = "Project";
        folder.dest_dir = projects.native();
        folder.category = "Folder";
        folder.file_kind = FileKind::Folder;
        folder.confidence = 80;
        folder.pref_key = "folder";
        m_proposals.insert(m_proposals.begin() + 4, folder);
        for (int i = 0; i < 3; ++i) {
            const std::string name = fmt::format("part {}.txt", i);
            m_bytes.push_back(pattern_bytes(1000 + i, 100 + i));
            m_files.push_back({downloads / "Project" / name, projects / "Project" / name, blake3_hex(m_bytes.back()),
                               false, folder.id, projects / "Project"});
        }
    }

    // The files at their sources and a fresh copy of the database; nothing
    // of an earlier round is left.
    void reset() {
        fs::remove_all(m_root);
        fs::remove_all(m_other_disk);
        for (size_t i = 0; i < m_files.size(); ++i) testing::write_file(m_files[i].source, m_bytes[i]);
        if (m_template.empty()) {
            m_template = m_root.parent_path() / "template.db";
            auto db = open_database(m_template).value();
            for (const auto& p : m_proposals) EXPECT_TRUE(insert_proposal(db, p));
        }
        fs::copy_file(m_template, database());
    }

    fs::path database() const { return m_root / "vantoli.db"; }
    const fs::path& root() const { return m_root; }
    const std::vector<Expected>& files() const { return m_files; }
    const std::vector<fs::path>& destination_folders() const { return m_destination_folders; }
    std::vector<std::string> ids() const {
        std::vector<std::string> ids;
        for (const auto& p : m_proposals) ids.push_back(p.id);
        return ids;
    }

private:
    fs::path m_root, m_other_disk, m_template;
    std::vector<Proposal> m_proposals;
    std::vector<std::string> m_bytes;
    std::vector<Expected> m_files;
    std::vector<fs::path> m_destination_folders;
};

std::optional<std::string> digest_of(const fs::path& path) {
    auto digest = hash_file(path);
    if (!digest) return std::nullopt;
    return *digest;
}

std::vector<fs::path> partials_in(const std::vector<fs::path>& folders) {
    std::vector<fs::path> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().native();
            if (name.starts_with(".vantoli-") && name.ends_with(".partial")) found.push_back(entry.path());
        }
    }
    return found;
}

struct RoundState {
    int at_source = 0, at_destination = 0, at_both = 0, partials = 0;
    // Actions the kill left recorded but not yet confirmed as made.
    int64_t in_flight = 0;
};

// Whether an action that stands records the move of the file (or of its
// folder) to where it is.
bool recorded(Database& db, const Expected& file) {
    auto rows = db.query("SELECT COUNT(*) FROM actions WHERE proposal_id = ?1 AND dst = ?2 AND reverted_at IS NULL",
                         file.proposal_id, file.moved_item);
    return rows && rows->step().value_or(false) && rows->int64(0) == 1;
}

// The table exists once the first move was recorded.
int64_t actions_in_flight(Database& db) {
    auto rows = db.query("SELECT COUNT(*) FROM actions_in_flight");
    return rows && rows->step().value_or(false) ? rows->int64(0) : 0;
}

// Every file whole somewhere it belongs; a temporary copy only beside a
// complete source.
RoundState check_files(const Fixture& f, Database& db) {
    RoundState state;
    for (const auto& file : f.files()) {
        SCOPED_TRACE(file.source.native());
        const auto at_source = something_at(file.source) ? digest_of(file.source) : std::nullopt;
        const auto at_destination = something_at(file.destination) ? digest_of(file.destination) : std::nullopt;
        EXPECT_TRUE(at_source || at_destination) << "the file is in neither place";
        if (at_source) {
            EXPECT_EQ(*at_source, file.digest) << "changed at its source";
        }
        if (at_destination) {
            EXPECT_EQ(*at_destination, file.digest) << "changed at " << file.destination;
        }
        // Only a copy across file systems exists twice for a moment: linked
        // into place, its source not yet removed.
        if (at_source && at_destination) {
            EXPECT_TRUE(file.crosses);
        }
        state.at_both += at_source && at_destination;
        state.at_source += at_source && !at_destination;
        state.at_destination += at_destination && !at_source;
        if (!at_source) {
            EXPECT_TRUE(recorded(db, file)) << "away from its source with no action to bring it back";
        }
    }
    state.in_flight = actions_in_flight(db);
    const auto partials = partials_in(f.destination_folders());
    state.partials = static_cast<int>(partials.size());
    int complete_sources = 0;
    for (const auto& file : f.files())
        if (file.crosses && something_at(file.source) && digest_of(file.source) == file.digest) ++complete_sources;
    EXPECT_GE(complete_sources, state.partials) << "a temporary copy is left where the full file is missing";
    return state;
}

struct ChildRun {
    bool killed = false;
    std::string end;
    std::chrono::microseconds applying{0};  // how long a run to its end took, as the child saw it; 0 when killed
};

// Runs `work` on the fixture's database in a child that signals the parent
// just before it starts and is killed `delay` after that signal; without a
// delay it runs to its end.
ChildRun run_in_child(const Fixture& f, std::optional<std::chrono::microseconds> delay,
                      const std::function<bool(Database&)>& work) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return ChildRun{.end = "no pipe"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return ChildRun{.end = "no fork"};
    if (pid == 0) {
        ::close(ready[0]);
        auto db = open_database(f.database());
        if (!db) _exit(10);
        const char go = 'g';
        if (::write(ready[1], &go, 1) != 1) _exit(11);
        const auto started = Clock::now();
        const bool worked = work(*db);
        const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        if (::write(ready[1], &took, sizeof took) != sizeof took) _exit(13);
        _exit(worked ? 0 : 12);
    }
    ::close(ready[1]);
    auto read_within_deadline = [&](void* into, size_t size) {
        pollfd readable{.fd = ready[0], .events = POLLIN, .revents = 0};
        return ::poll(&readable, 1, 30'000) == 1 && ::read(ready[0], into, size) == static_cast<ssize_t>(size);
    };
    char go = 0;
    const bool started = read_within_deadline(&go, 1);
    ChildRun run;
    if (started && delay) {
        // Not a wait for anything: the delay is where in the apply the kill lands.
        std::this_thread::sleep_for(*delay);
        ::kill(pid, SIGKILL);
    } else if (started) {
        int64_t took = 0;
        if (read_within_deadline(&took, sizeof took)) run.applying = std::chrono::microseconds(took);
    }
    testing::ChildEnd end;
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    run.killed = end.killed_by(SIGKILL);
    run.end = end.describe();
    // A run the kill came too late for still tells how long applying took.
    int64_t took = 0;
    if (started && delay && !run.killed && ::read(ready[0], &took, sizeof took) == sizeof took)
        run.applying = std::chrono::microseconds(took);
    ::close(ready[0]);
    return run;
}

bool apply_all(const Fixture& f, Database& db) {
    Settings settings = default_settings();
    settings.stability_secs = 0;
    settings.archive_dir = f.root() / "Documents" / "Vantoli Archive";
    return apply_proposals(db, settings, f.ids(), SESSION_REVIEW, "Approved").has_value();
}

ChildRun apply_in_child(const Fixture& f, std::optional<std::chrono::microseconds> delay) {
    return run_in_child(f, delay, [&](Database& db) { return apply_all(f, db); });
}

// Every session that still has something to undo, newest first, as undo_all
// goes through them under its lock.
bool undo_everything(Database& db) {
    auto sessions = load_sessions(db, UNDO_ALL_SESSION_LIMIT);
    if (!sessions) return false;
    for (const ListedSession& session : *sessions) {
        if (session.reverted_count >= session.action_count) continue;
        auto undone = undo_session_actions(db, session.id);
        if (!undone || !undone->failed.empty()) return false;
    }
    return true;
}

std::string status_of(Database& db, const std::string& proposal_id) {
    auto found = load_proposal(db, proposal_id);
    return found && *found ? (*found)->status : "missing";
}

int64_t standing_actions(Database& db, const std::string& proposal_id) {
    auto rows = db.query("SELECT COUNT(*) FROM actions WHERE proposal_id = ?1 AND reverted_at IS NULL", proposal_id);
    return rows && rows->step().value_or(false) ? rows->int64(0) : -1;
}

// What start-up settles after a kill: every file whole in exactly one place,
// no temporary copy anywhere, nothing in flight, and each proposal in the
// state its history gives it: done exactly while an action of it stands and
// its item is at the destination; else the state it had before the apply
// (`before`) or, once an action of it was undone, undone.
void check_settled(const Fixture& f, Database& db, std::string_view before) {
    ASSERT_TRUE(settle_actions_in_flight(db));
    EXPECT_EQ(partials_in(f.destination_folders()), std::vector<fs::path>{});
    std::set<fs::path> sources;
    for (const auto& file : f.files()) sources.insert(file.source.parent_path());
    EXPECT_EQ(partials_in({sources.begin(), sources.end()}), std::vector<fs::path>{});
    auto rows = db.query("SELECT (SELECT COUNT(*) FROM actions_in_flight) + (SELECT COUNT(*) FROM undo_in_flight)");
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->int64(0), 0);
    for (const auto& file : f.files()) {
        SCOPED_TRACE(file.source.native());
        const bool at_source = something_at(file.source);
        const bool at_destination = something_at(file.destination);
        EXPECT_NE(at_source, at_destination) << "the file is in both places or in neither";
        EXPECT_EQ(digest_of(at_source ? file.source : file.destination), file.digest);
        const int64_t standing = standing_actions(db, file.proposal_id);
        EXPECT_EQ(standing, at_destination ? 1 : 0) << "the history does not say where the file is";
        const std::string status = status_of(db, file.proposal_id);
        if (at_destination)
            EXPECT_EQ(status, "done");
        else
            EXPECT_TRUE(status == before || status == "undone") << status;
    }
}

class ApplyKilled : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        std::string why;
        m_mount = testing::ScratchMount::tmpfs(home() / "External", "64m", why);
        if (m_mount) {
            m_other_disk = home() / "External" / "work";
            return;
        }
        // Still another file system on most machines.
        std::string pattern = "/dev/shm/vantoli-kill-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_shm = pattern;
        m_other_disk = m_shm / "work";
    }
    void TearDown() override {
        m_mount.reset();
        std::error_code ec;
        if (!m_shm.empty()) fs::remove_all(m_shm, ec);
        TempHome::TearDown();
    }

    std::unique_ptr<testing::ScratchMount> m_mount;
    fs::path m_shm, m_other_disk;
};

TEST_F(ApplyKilled, EveryFileIsWholeInOnePlaceRecordedWhenMovedAndUndoBringsAllBack) {
    if (!m_mount && m_shm.empty()) GTEST_SKIP() << "no second file system";
    Fixture f(home() / "work" / "home", m_other_disk);

    // Whole runs tell how long applying takes here; the quickest counts.
    auto span = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        f.reset();
        const ChildRun whole = apply_in_child(f, std::nullopt);
        ASSERT_EQ(whole.end, "exited with 0");
        span = std::min(span, whole.applying);
    }
    {
        auto db = open_database(f.database()).value();
        const RoundState done = check_files(f, db);
        ASSERT_EQ(done.at_destination, static_cast<int>(f.files().size()));
        ASSERT_EQ(done.in_flight, 0);
    }

    int killed = 0, in_flight_rounds = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        f.reset();
        // Spread over the whole apply, and a little past it.
        const auto delay = std::chrono::microseconds(span.count() * round / (ROUNDS - 6));
        const ChildRun run = apply_in_child(f, delay);
        killed += run.killed;
        // A busy machine can make the first whole runs slow; the kills of
        // the later rounds follow the quickest apply seen.
        if (run.applying.count() > 0) span = std::min(span, run.applying);

        auto db = open_database(f.database());
        ASSERT_TRUE(db) << db.error().full();
        const RoundState after_kill = check_files(f, *db);
        check_settled(f, *db, "pending");
        std::vector<std::string> sessions;
        {
            auto rows = db->query("SELECT id FROM sessions");
            ASSERT_TRUE(rows);
            while (rows->step().value_or(false)) sessions.push_back(rows->text(0));
        }
        uint64_t undone = 0;
        for (const auto& session : sessions) {
            auto result = undo_session_actions(*db, session);
            ASSERT_TRUE(result) << result.error().full();
            for (const auto& failed : result->failed) ADD_FAILURE() << failed.name << ": " << failed.reason;
            undone += result->restored;
        }
        for (const auto& file : f.files()) {
            SCOPED_TRACE(file.source.native());
            EXPECT_EQ(digest_of(file.source), file.digest) << "not back at its source";
            EXPECT_FALSE(something_at(file.destination)) << "left behind at its destination";
        }
        EXPECT_EQ(actions_in_flight(*db), 0);
        in_flight_rounds += after_kill.in_flight > 0;
        std::cout << fmt::format(
            "round {:2}: kill after {:6} us ({:17}): at source {:2}, at destination {:2}, at both {}, temporary "
            "copies {}, in flight {}; undo restored {:2}\n",
            round, delay.count(), run.end, after_kill.at_source, after_kill.at_destination, after_kill.at_both,
            after_kill.partials, after_kill.in_flight, undone);
    }
    std::cout << fmt::format(
        "{} of {} rounds were killed while applying (a whole apply takes about {} us); {} left a move in flight\n",
        killed, ROUNDS, span.count(), in_flight_rounds);
    EXPECT_GE(killed, ROUNDS * 3 / 4);
}

// Undoing everything killed at many points: once start-up settled what the
// kill left, every file is whole in one place, no temporary copy is left, the
// history says where each file is and each proposal's state follows it; a
// second undo then brings back everything.
TEST_F(ApplyKilled, UndoingEverythingKilledLeavesHistoryProposalsAndFilesAgreeing) {
    if (!m_mount && m_shm.empty()) GTEST_SKIP() << "no second file system";
    Fixture f(home() / "work" / "home", m_other_disk);
    auto applied = [&] {
        f.reset();
        auto db = open_database(f.database());
        return db && apply_all(f, *db);
    };

    auto span = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(applied());
        const ChildRun whole = run_in_child(f, std::nullopt, undo_everything);
        ASSERT_EQ(whole.end, "exited with 0");
        span = std::min(span, whole.applying);
    }

    constexpr int UNDO_ROUNDS = ROUNDS / 2;
    int killed = 0;
    for (int round = 0; round < UNDO_ROUNDS; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        ASSERT_TRUE(applied());
        const auto delay = std::chrono::microseconds(span.count() * round / (UNDO_ROUNDS - 3));
        const ChildRun run = run_in_child(f, delay, undo_everything);
        killed += run.killed;
        if (run.applying.count() > 0) span = std::min(span, run.applying);

        auto db = open_database(f.database());
        ASSERT_TRUE(db) << db.error().full();
        check_settled(f, *db, "done");
        EXPECT_TRUE(undo_everything(*db));
        for (const auto& file : f.files()) {
            SCOPED_TRACE(file.source.native());
            EXPECT_EQ(digest_of(file.source), file.digest) << "not back at its source";
            EXPECT_FALSE(something_at(file.destination)) << "left behind at its destination";
            EXPECT_EQ(status_of(*db, file.proposal_id), "undone");
        }
    }
    std::cout << fmt::format("{} of {} rounds were killed while undoing (a whole undo takes about {} us)\n", killed,
                             UNDO_ROUNDS, span.count());
    EXPECT_GE(killed, UNDO_ROUNDS * 3 / 4);
}

}  // namespace
}  // namespace vantoli
