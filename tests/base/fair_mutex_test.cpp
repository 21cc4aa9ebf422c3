// A holder that lets go and takes the lock straight back queues behind the
// thread already waiting.
#include "base/fair_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "support/wait_for.h"

namespace vantoli {
namespace {

TEST(FairMutex, AWaitingThreadGoesBeforeTheHolderTakesItAgain) {
    FairMutex mutex;
    std::string order;
    std::unique_lock held(mutex);
    std::thread waiter([&] {
        std::lock_guard turn(mutex);
        order += "waiter ";
    });
    ASSERT_TRUE(testing::wait_for([&] { return mutex.waiting() == 1; }));
    for (int chunk = 0; chunk < 3; ++chunk) {
        held.unlock();
        held.lock();
        order += "holder ";
    }
    held.unlock();
    waiter.join();
    EXPECT_EQ(order, "waiter holder holder holder ");
    EXPECT_EQ(mutex.waiting(), 0u);
}

}  // namespace
}  // namespace vantoli
