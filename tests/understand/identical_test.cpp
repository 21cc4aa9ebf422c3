/*
 * Checks the comparisons that decide whether a file or a folder is a copy of another. Every test
 * builds small trees in its own temporary directory and compares them there. same_file_contents
 * can answer yes, no or with an error, so same() is used where an answer is expected and the
 * direct call where a failure is. same_folder_contents has no error to give: a missing folder or
 * one beyond the limits simply counts as different, so doubt never makes a duplicate.
 */
#include "understand/identical.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using vantoli::testing::TempDir;
using vantoli::testing::write_file;

class IdenticalTest : public ::testing::Test {
protected:
    fs::path at(const std::string& relative) const { return m_dir.path() / relative; }
    fs::path file(const std::string& relative, const std::string& bytes) {
        write_file(at(relative), bytes);
        return at(relative);
    }
    // An error fails the test here and then counts as false, so an EXPECT_FALSE around this call
    // cannot pass unnoticed because of a read error. The message is built only on failure, when
    // there is an error to ask for.
    bool same(const fs::path& a, const fs::path& b) {
        auto answer = same_file_contents(a, b);
        EXPECT_TRUE(answer) << answer.error().full();
        return answer.value_or(false);
    }
    TempDir m_dir;
};

TEST_F(IdenticalTest, FilesBySizeDigestAndBytes) {
    EXPECT_TRUE(same(file("e1", ""), file("e2", "")));
    const std::string text(300'000, 'a');
    EXPECT_TRUE(same(file("a", text), file("b", text)));
    std::string changed = text;
    // The last of 300,000 bytes differs and the length stays the same, so a comparison that
    // stopped early would miss it.
    changed[299'999] = 'b';
    EXPECT_FALSE(same(at("a"), file("c", changed)));
    EXPECT_FALSE(same(at("a"), file("short", text.substr(1))));
}

TEST_F(IdenticalTest, DifferentLengthsAreNotRead) {
    const fs::path unreadable = file("locked", "secret stuff");
    fs::permissions(unreadable, fs::perms::none);
    // Only sizes are compared, so no read error shows.
    EXPECT_FALSE(same(unreadable, file("other", "x")));
    // Root can read the file in spite of its permissions, so the error is expected only when
    // access is really denied. The twin has the same 12 bytes, which forces a read that the sizes
    // alone would have avoided.
    if (::access(unreadable.c_str(), R_OK) != 0) {
        const auto blocked = same_file_contents(unreadable, file("twin", "secret stuff"));
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error().sys_errno, EACCES);
    }
}

TEST_F(IdenticalTest, ErrorsAreNotAnswers) {
    const auto missing = same_file_contents(at("missing"), file("x", "1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().sys_errno, ENOENT);
    EXPECT_FALSE(same_file_contents(at("x"), at("missing")));

    // A pipe is compared by reading, which is refused rather than waited on.
    ASSERT_EQ(::mkfifo(at("p1").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(at("p2").c_str(), 0600), 0);
    EXPECT_FALSE(same_file_contents(at("p1"), at("p2")));
}

// If a file counted as a copy of itself, setting the duplicate aside would take away the only one.
// Other names for the same file, by hard link or symlink, have to be recognised too.
TEST_F(IdenticalTest, AFileIsNeverACopyOfItself) {
    const fs::path original = file("original.pdf", "%PDF-1.4 contents");
    fs::create_hard_link(original, at("hard-link.pdf"));
    fs::create_symlink(original, at("symlink.pdf"));
    EXPECT_FALSE(same(original, original));
    EXPECT_FALSE(same(original, at("hard-link.pdf")));
    EXPECT_FALSE(same(at("symlink.pdf"), original));
    EXPECT_TRUE(same(at("symlink.pdf"), file("copy.pdf", "%PDF-1.4 contents"))) << "links are followed";
}

TEST_F(IdenticalTest, FolderListsSortedByComponentsLinksNotFollowed) {
    file("root/b.txt", "bb");
    file("root/a/z.txt", "z");
    // As plain strings this path would sort before "a/z.txt", because a space comes before a
    // slash.
    file("root/a b/y.txt", "yy");
    file("root/.DS_Store", "junk");
    file("root/a/.DS_Store", "junk");
    file("root/.hidden", "h");
    fs::create_directories(at("root/empty"));
    fs::create_directory_symlink(at("root/a"), at("root/link-to-a"));
    const auto list = folder_file_list(at("root"));
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& f : *list) names.push_back(f.relative.string() + (f.is_link ? " (link)" : ""));
    // "a/z.txt" before "a b/y.txt": component "a" sorts before "a b".
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a/z.txt", "a b/y.txt", "b.txt", "link-to-a (link)"}));
    // Index 1 is a/z.txt, which holds the single byte "z".
    EXPECT_EQ((*list)[1].size, 1u);

    // A folder that cannot be listed gives no list at all, which is different from the empty list
    // of a folder without files.
    EXPECT_EQ(folder_file_list(at("missing")), std::nullopt);
    ASSERT_TRUE(folder_file_list(at("root/empty")));
    EXPECT_TRUE(folder_file_list(at("root/empty"))->empty());
}

TEST_F(IdenticalTest, FoldersWithTheSameFiles) {
    for (const char* root : {"one", "two"}) {
        file(std::string(root) + "/report.pdf", "%PDF report");
        file(std::string(root) + "/photos/a.jpg", "jpeg bytes");
        fs::create_directories(at(std::string(root) + "/empty"));
    }
    file("one/.DS_Store", "finder junk");
    EXPECT_TRUE(same_folder_contents(at("one"), at("two"))) << "differing only by .DS_Store";

    // Only files are compared, so a subfolder that holds none makes no difference.
    fs::create_directories(at("nothing1/sub"));
    fs::create_directories(at("nothing2"));
    EXPECT_TRUE(same_folder_contents(at("nothing1"), at("nothing2"))) << "no files on either side";

    // The new text is as long as the old one, so sizes alone would still call the folders equal.
    file("two/photos/a.jpg", "jpeg byteZ");
    EXPECT_FALSE(same_folder_contents(at("one"), at("two"))) << "one changed byte";
}

TEST_F(IdenticalTest, FoldersThatDiffer) {
    file("x/a.txt", "same");
    file("y/b.txt", "same");
    EXPECT_FALSE(same_folder_contents(at("x"), at("y"))) << "same bytes, other names";

    file("p/sub1/a.txt", "same");
    file("q/sub2/a.txt", "same");
    EXPECT_FALSE(same_folder_contents(at("p"), at("q"))) << "same name, other folder";

    // A link where the other holds the real file, even of the same length.
    file("r/data", "target");
    file("s/target", "target");
    // Followed, this link would give data the same six bytes as in r, and its own text is six
    // characters long as well. Only its being a link tells the two folders apart.
    fs::create_symlink("target", at("s/data"));
    file("r/target", "target");
    EXPECT_FALSE(same_folder_contents(at("r"), at("s")));

    EXPECT_FALSE(same_folder_contents(at("x"), at("missing")));
}

TEST_F(IdenticalTest, LinksCompareByWhereTheyPoint) {
    file("big-elsewhere", std::string(1000, 'x'));
    for (const char* root : {"l1", "l2"}) {
        file(std::string(root) + "/a.txt", "a");
        fs::create_symlink("a.txt", at(std::string(root) + "/latest"));
    }
    EXPECT_TRUE(same_folder_contents(at("l1"), at("l2")));
    fs::remove(at("l2/latest"));
    // Both folders still hold a.txt and latest, so the target of the link is the only difference.
    fs::create_symlink("../big-elsewhere", at("l2/latest"));
    EXPECT_FALSE(same_folder_contents(at("l1"), at("l2")));
}

TEST_F(IdenticalTest, AFolderReachedTwiceIsNotACopyOfItself) {
    file("docs/a.txt", "a");
    fs::create_directory_symlink(at("docs"), at("docs-link"));
    EXPECT_FALSE(same_folder_contents(at("docs"), at("docs")));
    EXPECT_FALSE(same_folder_contents(at("docs"), at("docs-link")));

    // Hard links inside: the files are the same files, not copies.
    fs::create_directories(at("linked"));
    fs::create_hard_link(at("docs/a.txt"), at("linked/a.txt"));
    EXPECT_FALSE(same_folder_contents(at("docs"), at("linked")));
}

TEST_F(IdenticalTest, LimitsOnFilesAndBytes) {
    // A folder with exactly the limit is still listed; one more file gives no list rather than a
    // shortened one.
    for (size_t i = 0; i < MAX_COMPARED_FILES; ++i) file("many/f" + std::to_string(i), "");
    ASSERT_TRUE(folder_file_list(at("many")));
    EXPECT_EQ(folder_file_list(at("many"))->size(), MAX_COMPARED_FILES);
    file("many/one-more", "");
    EXPECT_EQ(folder_file_list(at("many")), std::nullopt);
    // The copy is identical, so the limit is the only thing that can make the answer false.
    fs::copy(at("many"), at("many2"));
    EXPECT_FALSE(same_folder_contents(at("many"), at("many2")));

    // Sizes beyond the limit: sparse files, so no gigabyte is written; equal
    // contents, so only the limit can tell them apart.
    for (const char* root : {"huge1", "huge2"}) {
        fs::create_directories(at(root));
        for (int i = 0; i < 2; ++i) {
            const fs::path big = at(std::string(root) + "/part" + std::to_string(i));
            // file() puts the temporary directory in front of its argument, so that part is taken
            // off the full path first.
            file(big.lexically_relative(m_dir.path()).string(), "");
            // Two such files come to 1,200,000,000 bytes in each folder.
            fs::resize_file(big, 600'000'000);
        }
    }
    EXPECT_FALSE(same_folder_contents(at("huge1"), at("huge2")));
}

}  // namespace
}  // namespace vantoli
