#include "understand/folder_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(FolderHelpers, CountPhraseMatches) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view phrase;
        size_t count;
    };
    const Case cases[] = {
        {"two words", "acme corp invoice 2024", "acmecorp", 1},
        {"twice", "acme corp and acme corp", "acmecorp", 2},
        {"single word", "acme invoice", "acme", 1},
        {"part of a word", "acmecorp", "acme", 0},
        {"word runs past the phrase", "my acmecorporation", "acmecorp", 0},
        {"matches do not overlap", "aa aa aa", "aaaa", 1},
        {"two spaces", "acme  corp", "acmecorp", 1},
        {"a tab stays inside a word", "acme\tcorp", "acmecorp", 0},
        {"two-byte phrase", "ab", "ab", 0},
        {"case-sensitive", "Acme Corp", "acmecorp", 0},
        {"failed start, match at the next word", "acme acme corp", "acmecorp", 1},
        {"leading and trailing spaces", " acme corp ", "acmecorp", 1},
        {"empty text", "", "acme", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_phrase_matches(c.text, c.phrase), c.count);
    }
}

}  // namespace
}  // namespace vantoli
