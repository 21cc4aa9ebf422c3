#include "watcher/background_pass.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "app/recording_shell.h"
#include "core/database_keeper.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "engine/engine_state.h"
#include "loop_fixture.h"
#include "watcher/follow_ups.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

class BackgroundPassTest : public testing::LoopTest {
protected:
    // Where the pass files notes: a plain file there makes every such move fail.
    void block_notes_folder() { write_file(home() / "Documents" / "Docs", "in the way"); }
    static std::vector<std::string> titles(const testing::RecordingShell& shell) {
        std::vector<std::string> out;
        for (const Notice& notice : shell.notices()) out.push_back(notice.title + " / " + notice.body);
        return out;
    }
};

TEST_F(BackgroundPassTest, MarkerRowsReadAsWholeNumbers) {
    struct Case {
        std::optional<std::string> stored;
        std::int64_t read;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {"1734200000", 1734200000},
        {"+42", 42},
        {"-7", -7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {" 1", 0},
        {"1.5", 0},
        {"12a", 0},
    };
    auto db = state().lock_db();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(no row)"));
        ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = 'marker'"));
        if (c.stored) {
            ASSERT_TRUE(set_setting_value(*db, "marker", *c.stored));
        }
        EXPECT_EQ(get_setting_i64(*db, "marker"), c.read);
    }
}

TEST_F(BackgroundPassTest, FailedMoveNoticeTexts) {
    const Notice one = failed_move_notice({{"a.pdf", "Permission denied..."}});
    EXPECT_EQ(one.title, "Couldn't move “a.pdf”");
    EXPECT_EQ(one.body, "Permission denied. Click to see it.");
    EXPECT_EQ(one.action.kind, NoticeAction::Kind::Navigate);
    EXPECT_EQ(one.action.value, "home");
    const Notice several = failed_move_notice({{"a.pdf", "No space left."}, {"b.pdf", "x"}, {"c.pdf", "y"}});
    EXPECT_EQ(several.title, "Couldn't move 3 files");
    EXPECT_EQ(several.body, "“a.pdf”: No space left. Click to see them all.");
}

TEST_F(BackgroundPassTest, FailedMovesAreToldOnceADayAndNotAtAllWithoutMoveNotices) {
    testing::ShellScope shell(state());
    block_notes_folder();
    // A failed file waits, so each pass gets a new one to fail on.
    int next = 0;
    auto pass_failing_one = [&] {
        const fs::path file = downloads() / fmt::format("notes {}.txt", ++next);
        testing::write_settled_file(file, fmt::format("shopping list {}: bread, milk", next));
        run_organize_pass(shared_state(), std::vector<fs::path>{file});
        EXPECT_TRUE(fs::exists(file));
    };

    pass_failing_one();
    ASSERT_EQ(shell->notices().size(), 1u) << ::testing::PrintToString(titles(*shell));
    EXPECT_EQ(shell->notices()[0].title, "Couldn't move “notes 1.txt”");
    EXPECT_GT(get_setting_i64(*state().lock_db(), FAILED_NOTICE_MARKER), 0);

    pass_failing_one();
    EXPECT_EQ(shell->notices().size(), 1u) << "within a day of the last one";

    ASSERT_TRUE(set_setting_value(*state().lock_db(), FAILED_NOTICE_MARKER, "not a number"));
    change_held([](Settings& s) { s.notify_moves = false; });
    pass_failing_one();
    EXPECT_EQ(shell->notices().size(), 1u) << "move notices are off";

    change_held([](Settings& s) { s.notify_moves = true; });
    pass_failing_one();
    ASSERT_EQ(shell->notices().size(), 2u) << "a marker that is not a number lets it through";
    EXPECT_EQ(shell->notices()[1].title, "Couldn't move “notes 4.txt”");
}

// Refreshes of the tray, besides the recorded notices.
class CountingShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override { ++refreshed; }
    void show_notice(const Notice&) override {}
    void quit(int) override {}
    std::atomic<int> refreshed{0};
};

// The event sink is set once per process: this one forwards to whichever
// test listens. False when another sink came first.
struct EventLines {
    std::mutex mutex;
    std::string lines;
};
EventLines& event_lines() {
    static EventLines lines;
    return lines;
}
bool listen_to_events() {
    static const bool installed = set_event_emitter([](std::string_view name, const OrderedJson& payload) {
        std::lock_guard lock(event_lines().mutex);
        event_lines().lines += std::string(name) + " " +
                               (payload.is_null() ? "null" : std::to_string(payload["autoApplied"].get<int>())) + "\n";
    });
    std::lock_guard lock(event_lines().mutex);
    event_lines().lines.clear();
    return installed;
}
std::string events_heard() {
    std::lock_guard lock(event_lines().mutex);
    return event_lines().lines;
}

TEST_F(BackgroundPassTest, APassTellsTheWindowsOnlyWhenItDidSomethingAndAlwaysRefreshesTheTray) {
    if (!listen_to_events()) GTEST_SKIP() << "another event sink is installed in this process";
    auto shell = std::make_shared<CountingShell>();
    state().set_shell(shell);
    testing::write_settled_file(downloads() / "Invoice 2024-001.pdf",
                                "%PDF-1.4 invoice number 2024-001, total due 120.00");
    run_organize_pass(shared_state(), std::vector<fs::path>{downloads() / "Invoice 2024-001.pdf"});
    EXPECT_EQ(events_heard(), "vantoli://updated 1\n");
    EXPECT_FALSE(fs::exists(downloads() / "Invoice 2024-001.pdf"));
    run_organize_pass(shared_state(), std::nullopt);  // nothing left to do
    EXPECT_EQ(events_heard(), "vantoli://updated 1\n");
    EXPECT_EQ(shell->refreshed.load(), 2);
    state().set_shell(nullptr);
}

// What a cycle writes after its pass (its time, the follow-ups' counts) is
// no change a pass reads: over a home that stays as it was, the next cycle's
// pass is answered at once.
TEST_F(BackgroundPassTest, ACycleOverAnUnchangedHomeLeavesTheNextPassToBeAnsweredAtOnce) {
    testing::write_settled_file(downloads() / "notes.txt", "meeting notes for the garden project");
    testing::write_settled_file(downloads() / "Invoice 2024-001.pdf",
                                "%PDF-1.4 invoice number 2024-001, total due 120.00");
    // Nothing in the home counts as written just now: the passes take a
    // moment late enough for it to have settled.
    const int64_t ahead = testing::settled_moment(home() / "status clock") - unix_now();
    engine_state(state())->clock = [ahead] { return unix_now() + ahead; };
    const auto answered = [&] { return engine_state(state())->nothing_dirty_passes.load(); };
    // A ledger answers only for the store as it left it.
    const auto kept = [&] {
        const auto settled = *engine_state(state())->ledger.lock();
        const auto version = store_version(*state().lock_db());
        return settled && version && settled->version == *version;
    };
    // The first cycles move the files; on a slow machine a reading may also
    // be tried again. Once a whole cycle, follow-ups and all, ends with its
    // pass kept, nothing it wrote afterwards unsettled it.
    for (int cycle = 0; cycle < 5 && !kept(); ++cycle) {
        run_organize_pass(shared_state(), std::nullopt);
        join_follow_ups();
    }
    ASSERT_TRUE(kept());
    const uint64_t before = answered();
    run_organize_pass(shared_state(), std::nullopt);
    join_follow_ups();
    EXPECT_EQ(answered(), before + 1);
}

TEST_F(BackgroundPassTest, APassRecordsItsTimeInTheHeldAndTheStoredSettings) {
    const std::int64_t before = unix_now();
    run_organize_pass(shared_state(), std::nullopt);
    const auto held = current_settings(state()).last_scan;
    ASSERT_TRUE(held);
    EXPECT_GE(*held, before);
    auto stored = load_settings(*state().lock_db());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_scan, held);
}

// The first session of a run wants the copy at once, but a watcher pass is
// one cycle with what it adopts and starts after it: the copy waits for the
// cycle's end, so that a database lost then still has all of it.
TEST_F(BackgroundPassTest, TheCopyForTheFirstSessionWaitsForTheWholeCycle) {
    std::optional<KeeperRound> during;
    set_pass_notices(state(), {.announce_moves = {}, .announce_duplicates = [&](const std::vector<KnownCopy>&) {
                                   auto kept = keep_store(state(), unix_now());
                                   ASSERT_TRUE(kept) << kept.error().full();
                                   during = *kept;
                               }});
    testing::write_settled_file(downloads() / "shopping list.txt", "bread, milk, eggs");
    run_organize_pass(shared_state(), std::nullopt);
    ASSERT_EQ(column("SELECT count(*) FROM sessions"), std::vector<std::string>{"1"});
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, KeeperRound::Nothing) << "copied in the middle of the cycle";
    join_follow_ups();
    const auto after = keep_store(state(), unix_now());
    ASSERT_TRUE(after) << after.error().full();
    EXPECT_EQ(*after, KeeperRound::Copied);
}

}  // namespace
}  // namespace vantoli
