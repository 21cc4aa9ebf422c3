#include "core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// No more threads compute at once than there are turns, however many run;
// a thread that waits lets another compute, and takes its turn back after.
TEST(ComputeTurns, NoMoreComputeAtOnceThanThereAreTurns) {
    constexpr unsigned TURNS = 2;
    ComputeTurns turns(TURNS);
    std::atomic<int> computing{0};
    std::atomic<int> most{0};
    std::atomic<int> waiting_at_once{0};
    const auto compute = [&] {
        const int now = ++computing;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --computing;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const ComputeTurns::Turn turn(turns);
            for (int round = 0; round < 5; ++round) {
                compute();
                const ComputeTurns::Waiting waiting;
                ++waiting_at_once;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --waiting_at_once;
            }
            compute();
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(most, static_cast<int>(TURNS));
}

// While every turn's holder waits, a thread without a turn gets one; a wait
// on a thread that holds none takes nothing.
TEST(ComputeTurns, AWaitingThreadLetsAnotherIn) {
    ComputeTurns turns(1);
    std::optional<ComputeTurns::Turn> held;
    held.emplace(turns);
    auto other = std::async(std::launch::async, [&] {
        { const ComputeTurns::Waiting nothing_to_give; }
        const ComputeTurns::Turn turn(turns);
        return true;
    });
    {
        const ComputeTurns::Waiting waiting;
        EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    held.reset();
    EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace vantoli
