/*
 * Runs the notices and deadlines steps in a child process at a fixed noon, with a watched folder
 * missing, one bill due the next day and one already paid, then checks in the parent which lines
 * reached the log.
 */
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "core/log.h"
#include "watcher/deadlines_step.h"
#include "watcher/notices_step.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// The log is set once per process, so the steps run in a child.
class StepLog : public testing::StepTest {};

TEST_F(StepLog, NudgesRemindersAndSettledBillsAreLogged) {
    const std::int64_t now = noon();
    const fs::path log = home() / "vantoli.log";
    // SetUp created this watched folder; its absence is what the nudge line reports.
    fs::remove(home() / "Desktop");
    testing::write_file(home() / "bill.pdf", "bill");
    sql("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, 'due', ?2, 'Gas bill', 0)",
        home() / "bill.pdf", day_from(now, 1));
    // Due on 4 April, 40 days before 14 May, and marked paid ten seconds before the time the steps
    // are given, which makes it the bill for the settled line.
    sql("INSERT INTO deadlines (path, kind, date, what, created, dismissed, paid_by, paid_at) VALUES "
        "('/d/inv.pdf', 'due', ?1, 'Phone bill', 0, 1, '/d/paid.pdf', ?2)",
        day_from(now, -40), now - 10);
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        log_file_path.set(log);
        run_notices_step(state(), now);
        run_deadlines_step(state(), now);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    const std::string text = testing::read_file(log);
    EXPECT_NE(text.find(" nudge: Vantoli can't reach “Desktop”\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" settled: Marked paid: Phone bill\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" reminder: Gas bill is due tomorrow\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Your week"), std::string::npos) << "the weekly summary writes no line";
}

}  // namespace
}  // namespace vantoli
