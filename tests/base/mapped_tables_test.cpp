// The tables kept outside the heap: their contents survive every growth and
// shrink of their mappings, and a text pool names each text once.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/mapped_bytes.h"
#include "base/mapped_map.h"
#include "base/text_pool.h"

namespace vantoli {
namespace {

TEST(MappedBytes, KeepsItsBytesAsItGrowsAndShrinksAndZeroesWhatItAdds) {
    MappedBytes bytes;
    std::string expected;
    for (int i = 0; i < 20'000; ++i) {  // many times a page, so the mapping moves
        const std::string piece = std::to_string(i) + ",";
        EXPECT_EQ(bytes.append(piece), expected.size());
        expected += piece;
    }
    EXPECT_EQ(bytes.view(0, bytes.size()), expected);

    bytes.resize(10);
    bytes.shrink_to_fit();
    bytes.resize(5'000);  // over bytes written before the cut
    EXPECT_EQ(bytes.view(0, 10), expected.substr(0, 10));
    EXPECT_EQ(bytes.view(10, 4'990), std::string(4'990, '\0'));

    MappedBytes moved = std::move(bytes);
    EXPECT_EQ(moved.size(), 5'000u);
    EXPECT_EQ(bytes.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from one is empty
    moved.resize(0);
    moved.shrink_to_fit();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_EQ(moved.append("again"), 0u);
    EXPECT_EQ(moved.view(0, 5), "again");
}

struct Pair {
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Pair&) const = default;
};
// A poor hash on purpose: long runs of neighbours to probe past.
struct PoorHash {
    size_t operator()(const Pair& pair) const { return pair.a / 8; }
};

TEST(MappedMap, FindsWhatWasPutInAcrossGrowthsAndReplacesByKey) {
    MappedMap<Pair, uint32_t, PoorHash> map;
    EXPECT_EQ(map.find({1, 1}), std::nullopt);
    for (uint32_t i = 0; i < 5'000; ++i) EXPECT_TRUE(map.insert_or_assign({i, i + 1}, i * 3));
    EXPECT_FALSE(map.insert_or_assign({7, 8}, 99));
    EXPECT_EQ(map.size(), 5'000u);
    for (uint32_t i = 0; i < 5'000; ++i) {
        const auto value = map.find({i, i + 1});
        ASSERT_TRUE(value) << i;
        EXPECT_EQ(*value, i == 7 ? 99u : i * 3);
        EXPECT_FALSE(map.contains({i, i + 2}));  // same hash, another key
    }
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.contains({7, 8}));

    MappedSet<Pair, PoorHash> set;
    EXPECT_TRUE(set.insert({1, 2}));
    EXPECT_FALSE(set.insert({1, 2}));
    EXPECT_TRUE(set.contains({1, 2}));
    EXPECT_FALSE(set.contains({2, 1}));
}

TEST(TextPool, NamesEachTextOnceAndGivesItBack) {
    TextPool pool;
    std::vector<std::string> texts{"", "a", "Invoice", std::string("with\0nul", 8), std::string(300, 'x')};
    for (int i = 0; i < 3'000; ++i) texts.push_back("reason " + std::to_string(i));
    std::vector<uint64_t> ids;
    for (const std::string& text : texts) ids.push_back(pool.intern(text));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pool.intern(texts[i]), ids[i]);
        EXPECT_EQ(pool.text(ids[i]), texts[i]);
    }
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), texts.size());
    pool.shrink_to_fit();
    EXPECT_EQ(pool.text(ids.back()), texts.back());
}

}  // namespace
}  // namespace vantoli
