#include "understand/path_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantoli {
namespace {

using Memo = PathMemo<int, std::string>;

TEST(PathMemo, APassStartingDropsWhatThePassBeforeItDidNotUse) {
    Memo memo;
    memo.start_pass();
    memo.keep("/h/found", 1, "found");
    memo.keep("/h/kept-again", 1, "old");
    memo.keep("/h/changed", 1, "changed");
    memo.keep("/h/unused", 1, "unused");

    memo.start_pass();
    EXPECT_EQ(memo.find("/h/found", 1), "found");
    memo.keep("/h/kept-again", 1, "new");
    EXPECT_EQ(memo.find("/h/changed", 2), std::nullopt);  // other inputs: not a use
    EXPECT_EQ(memo.size(), 4u);                           // nothing goes during a pass

    memo.start_pass();
    EXPECT_EQ(memo.find("/h/found", 1), "found");
    EXPECT_EQ(memo.find("/h/kept-again", 1), "new");
    EXPECT_EQ(memo.find("/h/changed", 1), std::nullopt);
    EXPECT_EQ(memo.find("/h/unused", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 2u);

    // Passes in which the memo was not used at all leave nothing behind.
    memo.start_pass();
    memo.start_pass();
    EXPECT_EQ(memo.find("/h/found", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 0u);
}

TEST(PathMemo, CompactingKeepsEveryEntryAndWhenItWasLastUsed) {
    Memo memo;
    memo.start_pass();
    memo.keep("/h/used", 1, "used");
    memo.keep("/h/unused", 1, "unused");
    memo.start_pass();
    EXPECT_EQ(memo.find("/h/used", 1), "used");
    memo.compact();
    EXPECT_EQ(memo.size(), 2u);
    memo.start_pass();
    EXPECT_EQ(memo.find("/h/used", 1), "used");
    EXPECT_EQ(memo.find("/h/unused", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 1u);
}

TEST(PathMemo, AHomeOfAnySizeIsRememberedFromOnePassToTheNext) {
    constexpr int FILES = 120'000;
    Memo memo;
    memo.start_pass();
    for (int i = 0; i < FILES; ++i) memo.keep("/h/" + std::to_string(i), i, "answer");
    memo.start_pass();
    int found = 0;
    for (int i = 0; i < FILES; ++i) found += memo.find("/h/" + std::to_string(i), i).has_value();
    EXPECT_EQ(found, FILES);
}

// Entries dropped between passes leave their places to entries kept
// later, and neither hides the entries that stayed, before and after the
// memo is compacted.
TEST(PathMemo, EntriesKeptAgainAfterOthersWentAreFoundBesideThoseThatStayed) {
    constexpr int FILES = 2'000;
    Memo memo;
    memo.start_pass();
    for (int i = 0; i < FILES; ++i) memo.keep("/h/" + std::to_string(i), i, "first " + std::to_string(i));
    memo.start_pass();
    for (int i = 0; i < FILES; i += 2) ASSERT_TRUE(memo.find("/h/" + std::to_string(i), i));
    memo.start_pass();
    for (int i = 1; i < FILES; i += 2) {
        ASSERT_EQ(memo.find("/h/" + std::to_string(i), i), std::nullopt);
        memo.keep("/h/" + std::to_string(i), i, "second " + std::to_string(i));
    }
    const auto expect_all = [&] {
        for (int i = 0; i < FILES; ++i)
            ASSERT_EQ(memo.find("/h/" + std::to_string(i), i), (i % 2 ? "second " : "first ") + std::to_string(i));
        EXPECT_EQ(memo.size(), static_cast<size_t>(FILES));
    };
    expect_all();
    memo.compact();
    expect_all();
}

// A pass that changed a few entries of a large memo leaves the others where
// they lie; once the entries replaced or dropped add up to a sizeable share,
// the next compaction copies what stays, and every answer reads as kept.
TEST(PathMemo, CompactingWaitsUntilWhatWentIsASizeableShare) {
    constexpr int FILES = 4'000;
    const auto path = [](int i) { return "/h/" + std::to_string(i); };
    Memo memo;
    memo.start_pass();
    for (int i = 0; i < FILES; ++i) memo.keep(path(i), i, "first " + std::to_string(i));
    memo.compact();
    EXPECT_EQ(memo.compactions(), 0u);  // nothing replaced or dropped

    int replaced = 0;
    for (int pass = 1; memo.compactions() == 0; ++pass) {
        ASSERT_LT(pass, FILES / 2) << "never compacted";
        memo.keep(path(pass), pass, "again " + std::to_string(pass));  // one file of a watcher's pass
        replaced = pass;
        memo.compact();
    }
    // Not before a sizeable share was replaced.
    EXPECT_GT(replaced, FILES / 8);
    for (int i = 0; i < FILES; ++i)
        ASSERT_EQ(memo.find(path(i), i), (i >= 1 && i <= replaced ? "again " : "first ") + std::to_string(i));

    // A full pass that meets half the files drops the rest: compacted once.
    memo.start_pass();
    for (int i = 0; i < FILES; i += 2) ASSERT_TRUE(memo.find(path(i), i));
    memo.start_pass();
    ASSERT_TRUE(memo.find(path(0), 0));
    memo.compact();
    EXPECT_EQ(memo.compactions(), 2u);
    EXPECT_EQ(memo.size(), static_cast<size_t>(FILES / 2));
    memo.compact();
    EXPECT_EQ(memo.compactions(), 2u);
}

TEST(PathMemo, ThreadsOfOnePassShareIt) {
    Memo memo;
    memo.start_pass();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&memo, t] {
            for (int i = 0; i < 2'000; ++i) {
                const std::string path = "/h/" + std::to_string(t) + "/" + std::to_string(i);
                memo.keep(path, i, path);
                if (memo.find(path, i) != path) ADD_FAILURE() << path;
                if (i == 1'000 && t == 0) memo.start_pass();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(memo.size(), 8'000u);
}

}  // namespace
}  // namespace vantoli
