/*
 * Checks that the background tasks ask the server in their first round and end when stopped,
 * without waiting for hours. The tests hand app::start_service_tasks() a GateClock, whose wait()
 * lets a listed length of time pass at once and holds the others until stop(). They then compare
 * the recorded waits and the requests the fake has seen, and end the tasks with
 * app::stop_service_tasks().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/startup.h"
#include "service/service_fixture.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

// Lets each listed wait pass once; every other wait lasts until stopped.
class GateClock final : public TaskClock {
public:
    explicit GateClock(std::vector<std::int64_t> open) : m_open(std::move(open)) {}
    std::string today() override { return "2026-03-01"; }
    // True means the time has passed, false that the clock was stopped. The length is noted before
    // the wait begins, so waits() also shows those still pending, and the condition reads
    // m_stopped first, so a stop() that came earlier isn't missed.
    bool wait(std::int64_t seconds) override {
        std::unique_lock lock(m_mutex);
        m_waits.push_back(seconds);
        if (const auto it = std::find(m_open.begin(), m_open.end(), seconds); it != m_open.end()) {
            m_open.erase(it);
            return true;
        }
        m_stopped_cv.wait(lock, [&] { return m_stopped; });
        return false;
    }
    void stop() override {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_stopped_cv.notify_all();
    }
    std::vector<std::int64_t> waits() {
        std::lock_guard lock(m_mutex);
        // Sorted because the tasks run side by side and may arrive in either order.
        auto sorted = m_waits;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped_cv;
    std::vector<std::int64_t> m_open, m_waits;
    bool m_stopped = false;
};

class ServiceTasks : public testing::ServiceTest {};

TEST_F(ServiceTasks, StartUpRunsThePingAtOnceAndTheCheckAfterItsWait) {
    m_fake->on_post("/api/v1/ping",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    m_fake->on_get(R"(/api/v1/update/.*)",
                   [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    auto clock = std::make_shared<GateClock>(std::vector<std::int64_t>{0, 20});
    app::start_service_tasks(m_state, config(), clock);
    // Four waits are 0 and 20, let through, and then the two long ones, which a task reaches after
    // its first request; so both requests are in by now.
    ASSERT_TRUE(testing::wait_for([&] { return clock->waits().size() == 4; }));
    EXPECT_EQ(clock->waits(), (std::vector<std::int64_t>{0, 20, 10'800, 21'600}));
    const auto seen = m_fake->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/api/v1/ping"; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const auto& s) { return s.path == "/api/v1/update/linux/x86_64/1.2.0"; }));
    app::stop_service_tasks();  // ends the long waits and joins
}

TEST_F(ServiceTasks, WithoutAnAddressNoTaskStarts) {
    ServiceConfig none = config();
    none.bases.clear();
    auto clock = std::make_shared<GateClock>(std::vector<std::int64_t>{0, 20});
    app::start_service_tasks(m_state, none, clock);
    // Stopping comes first, so a task that did start would have noted its wait before the list is
    // read.
    app::stop_service_tasks();
    EXPECT_TRUE(clock->waits().empty());
    EXPECT_TRUE(m_fake->seen().empty());
}

}  // namespace
}  // namespace vantoli
