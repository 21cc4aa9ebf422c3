/*
 * Pins what callers may rely on when a file is written whole or renamed without replacing
 * anything. The write tests look at contents, mode and the number of entries in the folder, which
 * exposes a forgotten temporary. The rename tests compare both ends before and after each call,
 * first directly and then in child processes. Each of those children first installs a system call
 * filter for the kind of file system it stands for, runs the whole case table and leaves a text
 * report for the parent to compare.
 */
#include "base/atomic_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <vector>

#include "core/child_process.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// Counts the direct entries only, hidden ones included, and does not descend into subfolders. A
// leftover temporary raises the count whatever its name.
size_t entries_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, ReplacesTheFileWholeWithItsModeWhateverTheUmask) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "bridge.json";
    testing::write_file(file, "old contents");
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        // This mask strips owner write and all group and other bits, so a file merely created with
        // 0644 would end up as 0400. The old mask is put back before the first ASSERT, because a
        // failing ASSERT leaves the function and the mask belongs to the whole process.
        const mode_t old_mask = ::umask(0277);
        const auto written = write_file_atomically(file, "new", mode);
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error().full();
        EXPECT_EQ(testing::read_file(file), "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary left behind
    }
}

// A failure leaves what was there and no temporary beside it.
TEST(WriteFileAtomically, AFailureLeavesNothingBehind) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "report";
    fs::create_directory(folder);
    testing::write_file(folder / "kept.txt", "kept");

    // The target is a folder with a file in it, which a rename cannot replace with a file. A
    // temporary made beside the target would lie in the outer folder, where the count of 1 is
    // "report" itself.
    const auto over_folder = write_file_atomically(folder, "x");
    ASSERT_FALSE(over_folder);
    EXPECT_TRUE(over_folder.error().sys_errno.has_value()) << over_folder.error().full();
    EXPECT_EQ(testing::read_file(folder / "kept.txt"), "kept");
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // The parent folder does not exist, and the unchanged count shows that it is not created on
    // the way.
    EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "a.txt", "x"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A name is taken only while it is free; a taken one leaves both files as
// they were, and a link moves as a link.
TEST(RenameFileNoReplace, TakesOnlyAFreeName) {
    testing::TempDir dir;
    const fs::path from = dir.path() / "from.txt", taken = dir.path() / "taken.txt";
    testing::write_file(from, "moving");
    testing::write_file(taken, "staying");
    // The answer is the error number itself, with 0 for success, and not -1 with errno set.
    EXPECT_EQ(rename_file_no_replace(from, taken), EEXIST);
    EXPECT_EQ(testing::read_file(from), "moving");
    EXPECT_EQ(testing::read_file(taken), "staying");

    EXPECT_EQ(rename_file_no_replace(from, dir.path() / "free.txt"), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(testing::read_file(dir.path() / "free.txt"), "moving");

    // The link points at a file that exists, so a rename that followed it would carry off
    // taken.txt instead of the link.
    fs::create_symlink(taken, dir.path() / "link");
    EXPECT_EQ(rename_file_no_replace(dir.path() / "link", dir.path() / "moved-link"), 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "moved-link"));
    EXPECT_EQ(testing::read_file(taken), "staying");

    EXPECT_EQ(rename_file_no_replace(dir.path() / "missing.txt", dir.path() / "other.txt"), ENOENT);
}

// The file systems the rename meets: one with the no-replace rename, one
// without it (NFS, many FUSE ones), and one without hard links either (FAT,
// exFAT). A child pretends to be on the last two by a seccomp filter that
// fails those calls as such a file system does.
enum class FileSystem { Full, NoNoReplaceRename, NoHardLinks };

// Returns false when the filter cannot be installed. A seccomp filter cannot be taken off again
// and would hold for the rest of the process, so call this with a restricted kind only in a child
// that is about to end.
bool pretend_to_be_on(FileSystem kind) {
    if (kind == FileSystem::Full) return true;
    // Jump counts are instructions to skip. Any call other than renameat2 skips three and lands
    // behind this block. For renameat2 the filter loads the fifth argument, the flags: with
    // RENAME_NOREPLACE set it answers EINVAL, otherwise it skips that return. A plain rename thus
    // still works. Adding an instruction here means recounting the jumps.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    if (kind == FileSystem::NoHardLinks) {
        // The accumulator may still hold the flags from the renameat2 check, so the call number is
        // loaded again before it is compared.
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // Some architectures have linkat but no link call, hence the guard.
        for (const unsigned call : {
#ifdef __NR_link
                 unsigned{__NR_link},
#endif
                 unsigned{__NR_linkat}}) {
            // Each call gets a pair: a match falls through to the EPERM return, anything else
            // skips that one instruction and reaches the next pair.
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        }
    }
    // This must stay last: the skips above land on it, and the kernel refuses a filter that does
    // not end in a return.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without special privileges the kernel accepts a filter only after no-new-privs is set, so
    // the order of the two calls matters. The filter struct points into the vector, which must
    // live until the second call returns.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

enum class Entry { Nothing, File, Link, EmptyFolder, FullFolder };

// The mark goes into the file's text or the link's target, so the entry being moved can be told
// from the one in its way. An empty folder carries no mark.
void make(const fs::path& path, Entry entry, const std::string& mark) {
    switch (entry) {
        case Entry::Nothing:
            return;
        case Entry::File:
            testing::write_file(path, mark);
            return;
        case Entry::Link:
            // The target is never created, so the link dangles: a check that follows links would
            // take its name for free.
            fs::create_symlink("target-" + mark, path);
            return;
        case Entry::EmptyFolder:
            fs::create_directory(path);
            return;
        case Entry::FullFolder:
            fs::create_directory(path);
            testing::write_file(path / "inside.txt", mark);
            return;
    }
}

// What stands at a path, for comparing before and after.
std::string describe(const fs::path& path) {
    // The status of the entry itself is needed here; following a dangling link would report it as
    // nothing.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_regular_file(status)) return "file " + testing::read_file(path);
    if (!fs::is_directory(status)) return "nothing";
    // A full folder made with the mark "moving" reads "folder inside.txt=moving". Entries come in
    // directory order, which is stable enough to compare only because make puts a single file
    // inside.
    std::string names = "folder";
    for (const auto& entry : fs::directory_iterator(path))
        names += " " + entry.path().filename().string() + "=" + testing::read_file(entry.path());
    return names;
}

// Files, links and folders take a free name, and only a free one, on every
// kind of file system: a taken name (an empty folder too) leaves both ends as
// they were.
TEST(RenameFileNoReplace, FilesLinksAndFoldersTakeOnlyAFreeNameOnEveryFileSystem) {
    struct Case {
        const char* name;
        Entry from;
        Entry to;
        int answer;
    };
    // An ordinary rename would replace a file or link, and a folder may replace an empty folder,
    // so these rows tell a refusal from an overwrite. A clash of kinds must answer EEXIST too,
    // where a plain rename gives EISDIR or ENOTDIR.
    const Case cases[] = {
        {"a file to a free name", Entry::File, Entry::Nothing, 0},
        {"a file to a taken one", Entry::File, Entry::File, EEXIST},
        {"a file onto an empty folder", Entry::File, Entry::EmptyFolder, EEXIST},
        {"a link to a free name", Entry::Link, Entry::Nothing, 0},
        {"a file onto a dangling link", Entry::File, Entry::Link, EEXIST},
        {"a folder to a free name", Entry::FullFolder, Entry::Nothing, 0},
        {"a folder onto an empty folder", Entry::FullFolder, Entry::EmptyFolder, EEXIST},
        {"a folder onto a folder with files", Entry::FullFolder, Entry::FullFolder, EEXIST},
        {"a folder onto a file", Entry::FullFolder, Entry::File, EEXIST},
        {"nothing", Entry::Nothing, Entry::Nothing, ENOENT},
    };
    // Each kind needs a child of its own, because the filter stays with the process that installed
    // it.
    for (const FileSystem kind : {FileSystem::Full, FileSystem::NoNoReplaceRename, FileSystem::NoHardLinks}) {
        SCOPED_TRACE(static_cast<int>(kind));
        testing::TempDir dir;
        // The child writes one line per case; the parent checks them.
        const fs::path report = dir.path() / "report.txt";
        const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
            // Exit code 2 means the filter was not installed; the parent then stops instead of
            // judging results from an unrestricted run.
            if (!pretend_to_be_on(kind)) return 2;
            std::string lines;
            for (size_t i = 0; i < std::size(cases); ++i) {
                const Case& c = cases[i];
                // The index in the names keeps the cases apart, as they share one folder.
                const fs::path from = dir.path() / fmt::format("from-{}", i), to = dir.path() / fmt::format("to-{}", i);
                make(from, c.from, "moving");
                make(to, c.to, "staying");
                const std::string before_from = describe(from), before_to = describe(to);
                const int answer = rename_file_no_replace(from, to);
                const bool moved = answer == 0;
                // After a move the old name must be empty and the new one must hold exactly what
                // stood at the old. After any error both descriptions must be unchanged, so a
                // half-done fallback that leaves both names or neither shows as "lost".
                const bool as_expected = describe(from) == (moved ? "nothing" : before_from) &&
                                         describe(to) == (moved ? before_from : before_to);
                lines += fmt::format("{}: {} {}\n", c.name, answer, as_expected ? "kept" : "lost");
            }
            testing::write_file(report, lines);
            return 0;
        });
        ASSERT_TRUE(end.exited_with(0)) << end.describe() << " " << testing::read_file(dir.path() / "stderr.txt");
        std::string expected;
        // On Linux EEXIST is 17, so one line reads "a file to a taken one: 17 kept". Comparing the
        // whole text also catches missing lines.
        for (const Case& c : cases) expected += fmt::format("{}: {} kept\n", c.name, c.answer);
        EXPECT_EQ(testing::read_file(report), expected);
    }
}

}  // namespace
}  // namespace vantoli
