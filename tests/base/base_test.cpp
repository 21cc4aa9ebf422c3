/*
 * Small checks of the base helpers: error chains, JSON, local dates, ids and hashing. The tests
 * share no state and can run in any order. Most compare with literal values, while the hash test
 * runs an outside program and compares with its output.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "base/error.h"
#include "base/hashing.h"
#include "base/json.h"
#include "base/time.h"
#include "base/uuid.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

Result<int> half(int n) {
    if (n % 2) return fail(fmt::format("{} is odd", n));
    return n / 2;
}

// Only the first step gets context. From 6 the first half is 3 and the second step fails with the
// bare "3 is odd"; from 5 the first step fails and reads "first half: 5 is odd".
Result<int> quarter(int n) {
    int h = VTL_TRY(with_context(half(n), "first half"));
    return VTL_TRY(half(h));
}

TEST(Error, ChainsJoinOutermostFirst) {
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "3 is odd");
    auto r2 = quarter(5);
    EXPECT_EQ(r2.error().full(), "first half: 5 is odd");
    EXPECT_EQ(r2.error().outermost(), "first half");
    EXPECT_EQ(*quarter(8), 2);
    auto sys = Error::from_errno("open", ENOENT);
    EXPECT_EQ(sys.sys_errno, ENOENT);
    EXPECT_NE(sys.full().find("No such file"), std::string::npos);
}

TEST(Json, RefusesDuplicateKeysOnlyWhenAsked) {
    EXPECT_TRUE(parse_json(R"({"a":1,"a":2})"));
    // Keys count as duplicates only within one object: the "a" inside "b" is fine, the second
    // outer "a" is refused.
    auto refused = parse_json(R"({"a":1,"b":{"a":1},"a":2})", DuplicateKeys::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full().find("`a`"), std::string::npos);
    EXPECT_TRUE(parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", DuplicateKeys::Refuse));
    EXPECT_FALSE(parse_json("{} x"));
    EXPECT_TRUE(parse_json("{} \n "));
}

TEST(Json, DumpsCompactInInsertionOrder) {
    OrderedJson j;
    j["zeta"] = 1;
    j["alpha"] = "C:\\x";
    EXPECT_EQ(dump_json(j), R"({"zeta":1,"alpha":"C:\\x"})");
}

TEST(Time, LocalDayRoundTrips) {
    // 2024 is a leap year and 2023 is not, so the same day parses here and is refused below.
    auto t = parse_local_day("2024-02-29");
    ASSERT_TRUE(t);
    EXPECT_EQ(local_day(*t), "2024-02-29");
    EXPECT_EQ(local_timestamp(*t), "2024-02-29 00:00:00");
    EXPECT_FALSE(parse_local_day("2023-02-29"));
    EXPECT_FALSE(parse_local_day("2024-13-01"));
    EXPECT_FALSE(parse_local_day("2024-01-01x"));
}

TEST(Uuid, IsVersionFourLowerCase) {
    auto a = new_uuid();
    auto b = new_uuid();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // Index 14 follows eight digits, a dash, four digits and a dash, where a UUID keeps its
    // version.
    EXPECT_EQ(a[14], '4');
    for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

// b3sum is the reference implementation's own command-line tool.
TEST(Blake3, MatchesB3sum) {
    testing::TempDir dir;
    std::string data(1'000'003, '\0');
    // Without the i / 251 term the bytes would repeat every 256, making all full 1024-byte BLAKE3
    // chunks alike and hiding a mix-up between them.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    for (const std::string& bytes : {std::string(), std::string("abc"), data}) {
        testing::write_file(dir.path() / "f", bytes);
        std::string cmd = "b3sum --no-names '" + (dir.path() / "f").string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        // Room for 64 hex digits, the newline and the closing zero; the comparison takes just the
        // digits.
        char out[80] = {};
        ASSERT_NE(fgets(out, sizeof out, p), nullptr) << "b3sum missing: run scripts/install-deps";
        pclose(p);
        EXPECT_EQ(blake3_hex(bytes), std::string(out, 64));
    }
}

}  // namespace
}  // namespace vantoli
