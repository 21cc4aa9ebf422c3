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

std::vector<fs::path> all_subfolders(const fs::path& folder) {
    SubfolderListing listing(folder);
    std::vector<fs::path> found;
    while (auto next = listing.next_subfolder()) {
        found.push_back(*next);
    }
    // Once used up it stays used up.
    EXPECT_EQ(listing.next_subfolder(), std::nullopt);
    return found;
}

TEST(FolderHelpers, NextSubfolderYieldsFoldersInListingOrder) {
    TempDir dir;
    const fs::path root = dir.path() / "project";
    write_file(root / "a.txt", "a");
    write_file(root / "b.txt", "b");
    fs::create_directories(root / "src");
    fs::create_directories(root / "docs");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
    fs::create_symlink(root / "a.txt", root / "file-link");
    fs::create_directory_symlink(dir.path() / "gone", root / "dangling");

    std::vector<fs::path> listed;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (fs::is_directory(entry.path())) {
            listed.push_back(entry.path());
        }
    }
    std::vector<fs::path> found = all_subfolders(root);
    EXPECT_EQ(found, listed);
    std::vector<fs::path> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<fs::path>{root / "docs", root / "linked", root / "src"}));
}

TEST(FolderHelpers, NextSubfolderOfWhatCannotBeListed) {
    TempDir dir;
    write_file(dir.path() / "plain.txt", "x");
    EXPECT_TRUE(all_subfolders(dir.path() / "missing").empty());
    EXPECT_TRUE(all_subfolders(dir.path() / "plain.txt").empty());
}

}  // namespace
}  // namespace vantoli
