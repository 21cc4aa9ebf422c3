// The disk-space commands through the dispatcher, as the front end calls
// them: the answers' keys in their order and the whole-request refusals.
#include "storage/storage_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/database.h"
#include "core/events.h"
#include "core/settings.h"
#include "storage/disk_scan.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

// Holds a scan at the first folder it lists (the home folder) until released,
// so that calls can be made while it is known to run.
struct ScanGate {
    // Guards both flags. One condition variable serves both directions: the scan reports that it
    // has reached the gate, and the test reports the release.
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    // The hook is a static function with no object of its own, so it finds its gate through this
    // process-wide pointer. The pointer must be set before the hook is installed, because hold
    // dereferences it unchecked.
    static ScanGate*& current() {
        static ScanGate* gate = nullptr;
        return gate;
    }
    static void hold(const std::filesystem::path&) {
        ScanGate& gate = *current();
        std::unique_lock guard(gate.lock);
        // Only the first folder waits. Later ones find reached already set and pass straight
        // through, even after the release.
        if (gate.reached) return;
        gate.reached = true;
        gate.changed.notify_all();
        // The wait gives up the lock while it sleeps, which lets wait_reached and release take it.
        // The predicate also covers a release that came before the wait began.
        gate.changed.wait(guard, [&] { return gate.released; });
    }
    // Gives false if no folder is listed within 30 seconds, so a scan that never starts fails the
    // test instead of blocking it.
    bool wait_reached() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return reached; });
    }
    void release() {
        {
            // The flag changes under the lock, so the change cannot fall between the waiter's
            // check and its sleep, where the notification would be lost.
            std::lock_guard guard(lock);
            released = true;
        }
        changed.notify_all();
    }
};

// An answer that has not come yet.
struct PendingReply {
    // The reply callback fills this in while the test may be polling it, so both sides take the
    // lock.
    std::mutex lock;
    std::optional<Reply> reply;
};

class StorageCommandsTest : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", default_settings());
        CommandTable table;
        register_storage_commands(table);
        // Qualified because this class's own start(name, args) hides the base one. The state must
        // be open by now, since the dispatcher is built over m_state.
        AppStateHome::start(std::move(table));
    }
    void TearDown() override {
        // A held scan is let go before the dispatcher waits for its calls.
        m_gate.release();
        // m_state is null when opening the database failed in SetUp, and scans() would then
        // dereference it.
        if (m_state) set_scan_folder_hook(scans(), nullptr);
        // The pointer is static and outlives the fixture, so it must not keep the address of this
        // test's m_gate.
        ScanGate::current() = nullptr;
        AppStateHome::TearDown();
    }

    // Sends the command and returns without waiting, which lets a test make other calls meanwhile.
    // The callback shares ownership of the result, so a reply that comes after the test has let go
    // still has somewhere to land.
    std::shared_ptr<PendingReply> start(std::string_view name, const std::string& args = "{}") {
        auto pending = std::make_shared<PendingReply>();
        EXPECT_TRUE(m_dispatcher->invoke(name, args, [pending](Reply r) {
            std::lock_guard guard(pending->lock);
            pending->reply = std::move(r);
        }));
        return pending;
    }

    // Polls, taking the lock afresh for each check so that the callback can get in between. When
    // time runs out the test is marked failed and an error reply comes back, so the caller's
    // comparisons still have something to read.
    static Reply await(PendingReply& pending) {
        EXPECT_TRUE(testing::wait_for([&] {
            std::lock_guard guard(pending.lock);
            return pending.reply.has_value();
        }));
        std::lock_guard guard(pending.lock);
        return pending.reply.value_or(Reply::error("no answer"));
    }

    // The temporary pointer from start lives until the whole expression ends, so the reference
    // await holds stays good while it waits.
    Reply call(std::string_view name, const std::string& args = "{}") { return await(*start(name, args)); }

    // Starts a scan and answers once it is held at the home folder.
    std::shared_ptr<PendingReply> start_held_scan() {
        // The gate must be in place before the hook that reads it, and the hook before the scan,
        // or the first folder would slip past unheld.
        ScanGate::current() = &m_gate;
        set_scan_folder_hook(scans(), &ScanGate::hold);
        auto pending = start("storage_scan");
        EXPECT_TRUE(m_gate.wait_reached());
        return pending;
    }

    // OrderedJson keeps keys in insertion order, so comparing this list checks the order of the
    // answer as well as its names.
    static std::vector<std::string> keys(const OrderedJson& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    }

    DiskScanState& scans() { return *disk_scan_state(*m_state); }

    // Destroyed before the base class's members, so it is TearDown's explicit reset of the
    // dispatcher that keeps a running scan from outliving it.
    ScanGate m_gate;
};

TEST_F(StorageCommandsTest, ASecondScanIsRefusedAndTheFirstGoesOn) {
    testing::write_file(home() / "Music/song.flac", std::string(5000, 'x'));

    const auto first = start_held_scan();
    ASSERT_TRUE(disk_scan_running(scans()));
    const Reply second = call("storage_scan");
    EXPECT_EQ(second.kind, Reply::Kind::Error);
    EXPECT_EQ(second.text, SCAN_ALREADY_RUNNING);
    // The refused call must not clear the running mark, which belongs to the first scan.
    EXPECT_TRUE(disk_scan_running(scans()));

    m_gate.release();
    const Reply scanned = await(*first);
    ASSERT_EQ(scanned.kind, Reply::Kind::Ok) << scanned.text;
    const OrderedJson report = OrderedJson::parse(scanned.text);
    EXPECT_EQ(report["cancelled"], false);
    // A lower bound, because the home folder also holds the database, whose size is not fixed
    // here.
    EXPECT_GE(report["homeBytes"].get<std::uint64_t>(), 5000u);
    EXPECT_EQ(OrderedJson::parse(call("storage_overview").text)["report"], report);
}

TEST_F(StorageCommandsTest, CancelDuringAScanLeavesOutTheFoldersNotStarted) {
    struct Case {
        std::string_view name;
        bool scanned_before;  // a finished scan precedes the cancelled one
    };
    constexpr Case CASES[] = {{"no finished scan yet", false}, {"after a finished scan", true}};
    testing::write_file(home() / "top.txt", std::string(100, 't'));
    testing::write_file(home() / "Music/song.flac", std::string(5000, 'x'));

    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Drops what an earlier round left, so the first case really starts with a null report in
        // the overview.
        lock_last_scan(scans()).scan.reset();
        OrderedJson earlier = nullptr;
        if (c.scanned_before) earlier = OrderedJson::parse(call("storage_scan").text);
        // Must follow the unheld scan above and precede the held one: with reached still set from
        // the last round, hold would return at once and the cancel would race the scan.
        m_gate.reached = m_gate.released = false;

        const auto held = start_held_scan();
        // Sent while the scan sits in the hook, so the flag is up before any folder below home is
        // started.
        EXPECT_EQ(call("storage_cancel").text, "null");
        m_gate.release();
        const Reply scanned = await(*held);
        ASSERT_EQ(scanned.kind, Reply::Kind::Ok) << scanned.text;
        const OrderedJson report = OrderedJson::parse(scanned.text);
        EXPECT_EQ(report["cancelled"], true);

        // The home folder was being listed and counts its own files; every
        // folder below it starts after the cancel and counts nothing.
        std::uint64_t own_files = 0, own_bytes = 0;
        // Counted from the disk because the database lies beside top.txt. The iterator does not
        // descend, so the 5000 bytes in Music stay out of the sum.
        for (const auto& entry : std::filesystem::directory_iterator(home())) {
            // is_regular_file follows links, so a link to a file needs the second test to be left
            // out.
            if (!entry.is_regular_file() || entry.is_symlink()) continue;
            ++own_files;
            own_bytes += entry.file_size();
        }
        EXPECT_EQ(report["files"].get<std::uint64_t>(), own_files);
        EXPECT_EQ(report["homeBytes"].get<std::uint64_t>(), own_bytes);
        EXPECT_TRUE(report["findings"].empty());

        // A cancelled scan does not replace the last finished one: the report is still null in the
        // first case and still the earlier report in the second.
        EXPECT_EQ(OrderedJson::parse(call("storage_overview").text)["report"], earlier);
        set_scan_folder_hook(scans(), nullptr);
    }

    // The next scan is admitted with the flag lowered and measures everything.
    const OrderedJson next = OrderedJson::parse(call("storage_scan").text);
    EXPECT_EQ(next["cancelled"], false);
    // 100 bytes of top.txt and 5000 of the song, with the database on top.
    EXPECT_GE(next["homeBytes"].get<std::uint64_t>(), 5100u);
}

TEST_F(StorageCommandsTest, CancelRaisesTheDiskScansFlag) {
    scans().cancel = false;
    const Reply reply = call("storage_cancel");
    EXPECT_EQ(reply.kind, Reply::Kind::Ok);
    EXPECT_EQ(reply.text, "null");
    EXPECT_TRUE(scans().cancel);
    scans().cancel = false;
}

TEST_F(StorageCommandsTest, AnswersCarryTheirKeysInOrder) {
    testing::write_file(home() / "Music/song.flac", std::string(5000, 'x'));

    const OrderedJson before = OrderedJson::parse(call("storage_overview").text);
    EXPECT_EQ(keys(before), (std::vector<std::string>{"disk", "report", "running", "inTrash"}));
    EXPECT_TRUE(before["report"].is_null());
    EXPECT_EQ(call("storage_folder").text, "Scan your disk first.");
    // No scan has finished either, so this answer also shows that the setting is checked before
    // the missing scan.
    EXPECT_EQ(call("storage_clear", R"({"paths": []})").text,
              "Moving things to the Trash is turned off. You can allow it in Preferences → Cleanup.");

    scans().cancel = true;  // sent while nothing ran: no effect on the next scan
    const Reply scanned = call("storage_scan");
    ASSERT_EQ(scanned.kind, Reply::Kind::Ok) << scanned.text;
    const OrderedJson report = OrderedJson::parse(scanned.text);
    EXPECT_EQ(keys(report), (std::vector<std::string>{"home", "homeBytes", "files", "findings", "bigFiles",
                                                      "notMeasured", "finishedAt", "seconds", "cancelled"}));
    EXPECT_EQ(report["cancelled"], false);
    EXPECT_GE(report["files"].get<int>(), 2);  // the song and the database

    const OrderedJson view = OrderedJson::parse(call("storage_folder", R"({"path": null})").text);
    EXPECT_EQ(keys(view),
              (std::vector<std::string>{"path", "bytes", "items", "crumbs", "entries", "otherBytes", "otherCount"}));
    const OrderedJson after = OrderedJson::parse(call("storage_overview").text);
    EXPECT_EQ(after["report"], report);
    EXPECT_EQ(keys(after["inTrash"]), (std::vector<std::string>{"items", "bytes"}));

    {
        // The guard ends with this block, before the next command needs the settings.
        auto settings = m_state->lock_settings();
        settings->allow_trash = true;
    }
    const OrderedJson cleared = OrderedJson::parse(call("storage_clear", R"({"paths": []})").text);
    // An empty list is a valid request once allowed: it answers with zero counts and no session.
    // Comparing the dumped text checks key order too.
    EXPECT_EQ(cleared.dump(), R"({"sessionId":null,"done":0,"bytes":0,"failed":[]})");
}

TEST_F(StorageCommandsTest, EmptyingTheArchiveSaysTurnedOffFirstAndNeedsAHome) {
    const char* saved = std::getenv("HOME");
    // Copied, because setenv may invalidate the text getenv points to.
    const std::string kept = saved ? saved : "";
    // HOME now names a folder that does not exist, so both refusals apply to the first call and
    // its answer shows which comes first.
    ASSERT_EQ(::setenv("HOME", (home() / "missing").c_str(), 1), 0);
    const Reply off = call("trash_archive");
    {
        auto settings = m_state->lock_settings();
        settings->allow_trash = true;
    }
    const Reply no_home = call("trash_archive");
    // Restored before the checks, and unset again if it was unset, so later tests see the
    // environment they started with.
    if (saved)
        ::setenv("HOME", kept.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(off.text, "Moving to Trash is turned off. Enable it in Preferences → Cleanup first.");
    EXPECT_EQ(no_home.text, HOME_NOT_FOUND);
}

// The event sink is set once per process, so this runs in a child. A request
// that fails as a whole emits nothing; one that answers emits "updated", even
// when it moved nothing.
TEST(StorageCommandEvents, ClearingEmitsUpdatedOnlyWhenItAnswers) {
    testing::TempDir dir;
    const std::filesystem::path out = dir.path() / "events.txt";
    // The child's memory is lost to the parent, so the log travels through a file. Exit code 10
    // means the database did not open and 11 that the command is not registered.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        std::mutex mutex;
        std::string events;
        set_event_emitter([&](std::string_view name, const OrderedJson&) {
            std::lock_guard guard(mutex);
            events += std::string(name) + "\n";
        });
        auto db = open_database(dir.path() / "vantoli.db");
        if (!db) return 10;
        Settings settings = default_settings();
        auto state = std::make_shared<AppState>(std::move(*db), settings);
        CommandTable table;
        register_storage_commands(table);
        const Command* clear = table.find("storage_clear");
        if (!clear) return 11;
        const auto call = [&](std::string_view step) {
            ArgReader args("storage_clear", R"({"paths": []})");
            // The body runs before the mutex is taken, because the emitter locks the same mutex
            // and an event sent from inside the body would otherwise deadlock.
            auto answer = clear->body(args, CommandContext("storage_clear", state));
            std::lock_guard guard(mutex);
            events += fmt::format("{}: {}\n", step, answer ? answer->dump() : answer.error().full());
        };
        call("off");
        state->lock_settings()->allow_trash = true;
        call("no scan");
        // A finished scan with an empty report is enough to get past the "Scan your disk first."
        // refusal without scanning anything.
        lock_last_scan(*disk_scan_state(*state)).scan = LastScan{.report = {}, .root = {}, .home = dir.path()};
        call("scanned");
        testing::write_file(out, events);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    // The event line stands before the "scanned" line because it is emitted while the body runs,
    // and the answer is logged afterwards.
    EXPECT_EQ(testing::read_file(out),
              "off: Moving things to the Trash is turned off. You can allow it in Preferences → Cleanup.\n"
              "no scan: Scan your disk first.\n"
              "vantoli://updated\n"
              "scanned: {\"sessionId\":null,\"done\":0,\"bytes\":0,\"failed\":[]}\n");
}

}  // namespace
}  // namespace vantoli
