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
    start_memo_pass();
    memo.keep("/h/found", 1, "found");
    memo.keep("/h/kept-again", 1, "old");
    memo.keep("/h/changed", 1, "changed");
    memo.keep("/h/unused", 1, "unused");

    start_memo_pass();
    EXPECT_EQ(memo.find("/h/found", 1), "found");
    memo.keep("/h/kept-again", 1, "new");
    EXPECT_EQ(memo.find("/h/changed", 2), std::nullopt);  // other inputs: not a use
    EXPECT_EQ(memo.size(), 4u);                           // nothing goes during a pass

    start_memo_pass();
    EXPECT_EQ(memo.find("/h/found", 1), "found");
    EXPECT_EQ(memo.find("/h/kept-again", 1), "new");
    EXPECT_EQ(memo.find("/h/changed", 1), std::nullopt);
    EXPECT_EQ(memo.find("/h/unused", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 2u);

    // Passes in which the memo was not used at all leave nothing behind.
    start_memo_pass();
    start_memo_pass();
    EXPECT_EQ(memo.find("/h/found", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 0u);
}

TEST(PathMemo, CompactingKeepsEveryEntryAndWhenItWasLastUsed) {
    Memo memo;
    start_memo_pass();
    memo.keep("/h/used", 1, "used");
    memo.keep("/h/unused", 1, "unused");
    start_memo_pass();
    EXPECT_EQ(memo.find("/h/used", 1), "used");
    {
        Memo gone;  // a memo that no longer exists is not compacted
        gone.keep("/h/x", 1, "x");
    }
    compact_memos();
    EXPECT_EQ(memo.size(), 2u);
    start_memo_pass();
    EXPECT_EQ(memo.find("/h/used", 1), "used");
    EXPECT_EQ(memo.find("/h/unused", 1), std::nullopt);
    EXPECT_EQ(memo.size(), 1u);
}

TEST(PathMemo, AHomeOfAnySizeIsRememberedFromOnePassToTheNext) {
    constexpr int FILES = 120'000;
    Memo memo;
    start_memo_pass();
    for (int i = 0; i < FILES; ++i) memo.keep("/h/" + std::to_string(i), i, "answer");
    start_memo_pass();
    int found = 0;
    for (int i = 0; i < FILES; ++i) found += memo.find("/h/" + std::to_string(i), i).has_value();
    EXPECT_EQ(found, FILES);
}

TEST(PathMemo, ThreadsOfOnePassShareIt) {
    Memo memo;
    start_memo_pass();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&memo, t] {
            for (int i = 0; i < 2'000; ++i) {
                const std::string path = "/h/" + std::to_string(t) + "/" + std::to_string(i);
                memo.keep(path, i, path);
                if (memo.find(path, i) != path) ADD_FAILURE() << path;
                if (i == 1'000 && t == 0) start_memo_pass();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(memo.size(), 8'000u);
}

}  // namespace
}  // namespace vantoli
