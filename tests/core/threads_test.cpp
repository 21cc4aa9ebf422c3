#include "core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vantoli {
namespace {

std::string kernel_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(NamedThreads, KeepTheFullNameAndGiveTheKernelWhatFits) {
    struct Case {
        const char* name;
        std::string given, kernel;
    };
    const Case cases[] = {
        {"short", "vantoli-pdf", "vantoli-pdf"},
        {"longer than 15 bytes", "vantoli-watcher-loop", "vantoli-watcher"},
        // "é" takes bytes 15 and 16: the kernel name stops before it.
        {"cut inside a character", "organize-workeé-x", "organize-worke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen, kernel;
        auto thread = spawn_named_thread(c.given, [&] {
            seen = current_thread_name();
            kernel = kernel_thread_name();
        });
        ASSERT_TRUE(thread);
        thread->join();
        EXPECT_EQ(seen, c.given);
        EXPECT_EQ(kernel, c.kernel);
    }
}

TEST(NamedThreads, TheFirstThreadIsMainAndOthersAreUnnamed) {
    EXPECT_EQ(current_thread_name(), "main");
    std::string seen;
    std::thread([&] { seen = current_thread_name(); }).join();
    EXPECT_EQ(seen, "unnamed");
}

// Without the crash hook (as in this test process) a failure still ends only
// its own thread.
TEST(NamedThreads, AFailureEndsOnlyItsOwnWork) {
    std::atomic<bool> before_throw{false}, after_throw{false};
    auto thread = spawn_named_thread("failing", [&] {
        before_throw = true;
        throw 7;
        after_throw = true;
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_TRUE(before_throw);
    EXPECT_FALSE(after_throw);

    std::atomic<int> later{0};
    auto next = spawn_named_thread("next", [&] { later = 1; });
    ASSERT_TRUE(next);
    next->join();
    EXPECT_EQ(later, 1);
}

TEST(UsableCores, FollowTheAffinityNotTheMachine) {
    // A thread of its own: the affinity set here ends with it.
    unsigned seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        seen = usable_cores();
    }).join();
    EXPECT_EQ(seen, 1u);
    EXPECT_GE(usable_cores(), 1u);
}

}  // namespace
}  // namespace vantoli
