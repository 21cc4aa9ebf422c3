/*
 * Runs ProgressCounter against a sink lambda that records the steps it is sent, then inspects the
 * record once the counting is over.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vantoli {
namespace {

TEST(Progress, CountsFromManyThreadsFromNothingToTheCountReached) {
    std::vector<ProgressStep> steps;
    {
        // The sink pushes into a plain vector without a lock, so the test relies on the counter
        // not calling it from two threads at once.
        ProgressCounter counter([&](const ProgressStep& step) { steps.push_back(step); }, PROGRESS_READ, 1000);
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 250; ++i) counter.advance();
            });
        // Clearing joins the four jthreads, so all 4 × 250 = 1000 advances are in before finish()
        // runs. Otherwise the last step could fall short of 1000.
        threads.clear();
        counter.finish();
    }
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front().done, 0u);
    EXPECT_EQ(steps.back().done, 1000u);
    EXPECT_TRUE(std::ranges::is_sorted(steps, {}, &ProgressStep::done));
    for (const ProgressStep& step : steps) {
        EXPECT_EQ(step.task, PROGRESS_READ);
        EXPECT_EQ(step.total, 1000u);
    }
    EXPECT_EQ(dump_json(OrderedJson(steps.back())), R"({"task":"read","done":1000,"total":1000})");
}

TEST(Progress, SendsNothingWithoutASinkOrWithNothingToCount) {
    int sent = 0;
    ProgressCounter empty([&](const ProgressStep&) { ++sent; }, PROGRESS_RESTORE, 0);
    empty.advance();
    empty.finish();
    ProgressCounter unheard({}, PROGRESS_RESTORE, 5);
    unheard.advance();
    unheard.finish();
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace vantoli
