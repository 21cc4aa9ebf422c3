/*
 * Exercises the operations that hash, move, create and remove files on real file systems, and
 * holds them to one promise: nothing already there is replaced, and a failure leaves the source in
 * place and no debris behind. A TempDir serves for moves that are plain renames, ShmDir for a
 * second device, and ScratchMount for a disk that is full or read-only. Tests that need the last
 * two skip where the machine does not offer them. The tests therefore look at both ends after an
 * operation, using names_in to catch leftover temporaries as well as the expected files.
 */
#include "fsops/safe_file_ops.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hashing.h"
#include "support/scratch_mount.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Written out so that the empty file is checked against a fixed digest and not against blake3_hex,
// which the other sizes use.
constexpr std::string_view EMPTY_BLAKE3 = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Gives the same bytes for the same size on each call. The term i * 131 alone would repeat every
// 256 bytes; i / 977 shifts the pattern by one after each 977 bytes, so blocks swapped or copied
// twice are likely to show. The first bytes are 0, 131 and 6 (262 & 0xFF).
std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// Directory order is unspecified, so the names are sorted before they are compared. Sorting goes
// by byte, which puts "scan (2).pdf" before "scan.pdf". Names with a leading dot are listed too,
// so a hidden temporary cannot escape notice.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symbolic link is described itself and not its target. EXPECT is used because
// ASSERT needs a function returning void; after a failure the caller gets a zeroed struct.
struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A scratch folder on /dev/shm, which is usually a tmpfs on another device
// than the temporary folder: the way to reach a second file system without
// mounting anything.
class ShmDir {
public:
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real name
    // afterwards. On failure m_path stays empty, which is how tests learn that there is no folder.
    ShmDir() {
        std::string pattern = "/dev/shm/vantoli-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    ~ShmDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    // Each object removes its folder when it goes, so a copy would delete it while the other still
    // uses it.
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

using testing::ScratchMount;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave the helper while the test went on. Equal st_dev values mean that a move would be
// a rename, so the copying path would not be reached.
#define REQUIRE_OTHER_FILE_SYSTEM(a, b)                                                                   \
    do {                                                                                                  \
        if ((b).empty()) GTEST_SKIP() << "no scratch folder on /dev/shm";                                 \
        if (status_of(a).st_dev == status_of(b).st_dev)                                                   \
            GTEST_SKIP() << "/dev/shm is on the same file system as " << (a) << "; nothing crosses here"; \
    } while (0)

TEST(IdenticalExists, CarriesThePathAndIsToldApart) {
    const Error e = identical_exists("/home/u/Documents/a.pdf");
    EXPECT_EQ(e.full(), "An identical file already exists at /home/u/Documents/a.pdf");
    EXPECT_EQ(e.path, "/home/u/Documents/a.pdf");
    EXPECT_TRUE(is_identical_exists(e));
    EXPECT_TRUE(is_identical_exists(Error(e).context("Could not apply")));
    // The same words in an ordinary message are not enough, and neither is EEXIST. Callers that
    // rely on is_identical_exists must get their error from identical_exists; context added later
    // does no harm.
    EXPECT_FALSE(is_identical_exists(Error::message("An identical file already exists at /x")));
    EXPECT_FALSE(is_identical_exists(Error::from_errno("", EEXIST)));
}

TEST(HashFile, DigestsWholeFilesAcrossBlockBoundaries) {
    TempDir dir;
    // One byte below, at and above a block edge are the sizes at which a read loop drops or
    // repeats data. The last size ends with a short block after three full ones.
    const size_t sizes[] = {1, HASH_BLOCK_BYTES - 1, HASH_BLOCK_BYTES, HASH_BLOCK_BYTES + 1, 3 * HASH_BLOCK_BYTES + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = pattern_bytes(size);
        write_file(dir.path() / "f", bytes);
        auto digest = hash_file(dir.path() / "f");
        ASSERT_TRUE(digest) << digest.error().full();
        EXPECT_EQ(*digest, blake3_hex(bytes));
    }
    write_file(dir.path() / "empty", "");
    EXPECT_EQ(hash_file(dir.path() / "empty").value_or(""), EMPTY_BLAKE3);
}

TEST(HashFile, FailsOnWhatIsNotAReadableFile) {
    TempDir dir;
    auto missing = hash_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().sys_errno, ENOENT);
    EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");

    auto folder = hash_file(dir.path());
    ASSERT_FALSE(folder);
    // Linux lets a folder be opened for reading and refuses the read itself, so the error has to
    // be noticed there at the latest.
    EXPECT_EQ(folder.error().sys_errno, EISDIR);

    // A pipe with no writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    // If the open did block, this test would hang and not report a failure.
    EXPECT_FALSE(hash_file(dir.path() / "pipe"));
}

TEST(CreateMissingFolders, ListsWhatItCreatedOutermostFirst) {
    TempDir dir;
    auto none = create_missing_folders(dir.path());
    ASSERT_TRUE(none);
    // An empty list is a success: the folder was there already and there is nothing to undo.
    EXPECT_TRUE(none->empty());

    const fs::path deep = dir.path() / "a" / "b" / "c";
    auto created = create_missing_folders(deep);
    ASSERT_TRUE(created) << created.error().full();
    // With the outermost first, walking the list backwards removes each folder after those inside
    // it.
    EXPECT_EQ(*created, (std::vector<fs::path>{dir.path() / "a", dir.path() / "a" / "b", deep}));
    EXPECT_TRUE(fs::is_directory(deep));

    auto again = create_missing_folders(dir.path() / "a" / "b" / "d");
    ASSERT_TRUE(again);
    // a and a/b were there before, so they are not listed. Anyone undoing this call would
    // otherwise try to remove folders that it did not make.
    EXPECT_EQ(*again, std::vector<fs::path>{dir.path() / "a" / "b" / "d"});
}

TEST(CreateMissingFolders, FailsWithContextAndLeavesNothingHalfMade) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    auto under_file = create_missing_folders(dir.path() / "file" / "sub");
    ASSERT_FALSE(under_file);
    // The outermost context names the whole path asked for, while the error number keeps the
    // cause: "file" is no folder.
    EXPECT_EQ(under_file.error().outermost(), "Could not create " + (dir.path() / "file" / "sub").string());
    EXPECT_EQ(under_file.error().sys_errno, ENOTDIR);

    // The last name is too long for the file system: the two folders made
    // before it are removed again.
    const fs::path too_long = dir.path() / "x" / "y" / std::string(300, 'n');
    auto failed = create_missing_folders(too_long);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "Could not create " + too_long.string() + ": File name too long (os error 36)");
    // If x is gone, y inside it is gone too, so one check covers both.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// Within one file system a move is a rename: the same inode arrives, nothing
// is copied, and a taken name is never replaced.
TEST(SafeMove, RenamesWithinOneFileSystemWithoutReplacing) {
    TempDir dir;
    const fs::path source = dir.path() / "Downloads" / "a.pdf";
    const fs::path target = dir.path() / "Documents";
    write_file(source, "new");
    write_file(target / "taken.pdf", "existing");
    fs::create_directories(target);
    ASSERT_EQ(::symlink("nowhere", (target / "dangling.pdf").c_str()), 0);

    const struct {
        std::string_view name;
        std::string wanted, arrived;
    } cases[] = {
        {"free name", "a.pdf", "a.pdf"},
        {"taken by a file", "taken.pdf", "taken (2).pdf"},
        {"taken by a dangling symbolic link", "dangling.pdf", "dangling (2).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row moved the source away, so it is written anew for each row.
        write_file(source, "new");
        // Taken before the move. A copy would have an inode of its own, as the source still exists
        // while it is made, so equal numbers prove a rename.
        const ino_t inode = status_of(source).st_ino;
        auto moved = safe_move(source, target / c.wanted);
        ASSERT_TRUE(moved) << moved.error().full();
        // The result says where the file really landed, which may not be the path asked for.
        // Callers have to go on with the returned path.
        EXPECT_EQ(*moved, target / c.arrived);
        EXPECT_EQ(status_of(*moved).st_ino, inode);
        EXPECT_EQ(read_file(*moved), "new");
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_EQ(read_file(target / "taken.pdf"), "existing");
    EXPECT_TRUE(fs::is_symlink(target / "dangling.pdf"));
    EXPECT_EQ(names_in(target),
              (std::vector<std::string>{"a.pdf", "dangling (2).pdf", "dangling.pdf", "taken (2).pdf", "taken.pdf"}));
}

TEST(SafeMove, MissingSourceFailsAndCreatesNothing) {
    TempDir dir;
    fs::create_directories(dir.path() / "to");
    auto moved = safe_move(dir.path() / "gone.pdf", dir.path() / "to" / "gone.pdf");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(), "Could not move to " + (dir.path() / "to" / "gone.pdf").string() +
                                        ": No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(dir.path() / "to").empty());

    // The same failure is tried towards the second device. Without one the test returns and does
    // not skip, because the first half has already been checked.
    ShmDir other;
    if (other.path().empty()) return;
    auto across = safe_move(dir.path() / "gone.pdf", other.path() / "gone.pdf");
    ASSERT_FALSE(across);
    EXPECT_EQ(across.error().sys_errno, ENOENT);
    EXPECT_TRUE(names_in(other.path()).empty());
}

TEST(SafeMove, CopiesVerifiesAndRemovesTheSourceAcrossFileSystems) {
    TempDir dir;
    ShmDir other;
    REQUIRE_OTHER_FILE_SYSTEM(dir.path(), other.path());

    // Two full blocks and a remainder, so the copy has to loop and finish with a short block.
    const std::string bytes = pattern_bytes(2 * HASH_BLOCK_BYTES + 12345);
    const fs::path source = dir.path() / "scan.pdf";
    write_file(source, bytes);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second sets a
    // modification time with nanoseconds, so a copy that keeps whole seconds is found out.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // Occupies the wanted name, so the numbering is tested on the copying path as well as on the
    // rename path.
    write_file(other.path() / "scan.pdf", "someone else's");

    auto moved = safe_move(source, other.path() / "scan.pdf");
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(*moved, other.path() / "scan (2).pdf");
    EXPECT_EQ(read_file(*moved), bytes);
    EXPECT_EQ(read_file(other.path() / "scan.pdf"), "someone else's");
    EXPECT_FALSE(fs::exists(source));
    const struct stat arrived = status_of(*moved);
    EXPECT_EQ(arrived.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(arrived.st_mtim.tv_nsec, 123'456'789);
    // The mask drops the file type bits. 0640 differs from the usual 0644 and 0600, so default
    // permissions would not pass by accident.
    EXPECT_EQ(arrived.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(other.path()), (std::vector<std::string>{"scan (2).pdf", "scan.pdf"}));
}

// The temporary's name follows from the target's, so that whoever recorded
// the target can remove what a kill left; something already under that name
// (a copy a kill left of a move nobody recorded, or anything else) is never
// touched and costs the move nothing.
TEST(SafeMove, ACopyAcrossFileSystemsGoesThroughTheTemporaryNamedAfterItsTarget) {
    TempDir dir;
    ShmDir other;
    REQUIRE_OTHER_FILE_SYSTEM(dir.path(), other.path());

    const fs::path target = other.path() / "scan.pdf";
    const fs::path temporary = partial_copy_path(target);
    EXPECT_EQ(temporary.parent_path(), other.path());
    const std::string name = temporary.filename().native();
    EXPECT_TRUE(name.starts_with(PARTIAL_COPY_PREFIX) && name.ends_with(PARTIAL_COPY_SUFFIX)) << name;
    EXPECT_EQ(partial_copy_path(target), temporary) << "the same target gives the same name";
    EXPECT_NE(partial_copy_path(other.path() / "scan (2).pdf"), temporary);

    // Takes the temporary's name before the move begins, which forces the move to find another one
    // for its own copy.
    write_file(temporary, "left by a kill");
    write_file(dir.path() / "scan.pdf", "scanned");
    auto moved = safe_move(dir.path() / "scan.pdf", target);
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(*moved, target);
    EXPECT_EQ(read_file(target), "scanned");
    EXPECT_EQ(read_file(temporary), "left by a kill");
    // The old leftover and the target are all that remains, so whatever other temporary the move
    // used is gone.
    EXPECT_EQ(names_in(other.path()), (std::vector<std::string>{name, "scan.pdf"}));

    // Removing it takes only a regular file under exactly that name.
    EXPECT_TRUE(remove_partial_copy(target));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(remove_partial_copy(target));
    // A folder under exactly the right name must be refused as well, since it cannot be a partial
    // copy.
    fs::create_directory(temporary);
    EXPECT_FALSE(remove_partial_copy(target));
    EXPECT_TRUE(fs::is_directory(temporary));
}

TEST(SafeMove, ReadOnlyDestinationKeepsTheSource) {
    TempDir dir;
    std::string why;
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "1m", why);
    // Mounting needs rights that a test run may not have; why then holds the reason to print.
    if (!mount) GTEST_SKIP() << why;
    if (!mount->make_read_only()) GTEST_SKIP() << "cannot remount the tmpfs read-only (" << std::strerror(errno) << ")";

    const fs::path source = dir.path() / "a.pdf";
    write_file(source, "keep me");
    auto moved = safe_move(source, dir.path() / "mnt" / "a.pdf");
    ASSERT_FALSE(moved);
    // The reason must come through as EROFS, so that the user is told about the read-only disk and
    // not of a missing file.
    EXPECT_EQ(moved.error().sys_errno, EROFS) << moved.error().full();
    EXPECT_EQ(read_file(source), "keep me");
    EXPECT_TRUE(names_in(dir.path() / "mnt").empty());
}

TEST(SafeMove, FullDestinationKeepsTheSourceAndLeavesNoPartialCopy) {
    TempDir dir;
    std::string why;
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "64k", why);
    if (!mount) GTEST_SKIP() << why;

    // The file has to be larger than the 64 KiB mount. Four blocks are, as long as
    // HASH_BLOCK_BYTES is above 16 KiB; a smaller block size would let the move succeed.
    const std::string bytes = pattern_bytes(4 * HASH_BLOCK_BYTES);
    const fs::path source = dir.path() / "big.iso";
    write_file(source, bytes);
    auto moved = safe_move(source, dir.path() / "mnt" / "big.iso");
    ASSERT_FALSE(moved);
    // The sentence names the file and the folder where it still is, not the destination, because
    // that is what the user needs to find it.
    EXPECT_EQ(moved.error().full(),
              "The disk is full, so “big.iso” stayed in " + dir.path().string() + " — nothing was lost.");
    EXPECT_EQ(moved.error().sys_errno, ENOSPC);
    EXPECT_EQ(read_file(source), bytes);
    EXPECT_TRUE(names_in(dir.path() / "mnt").empty());
}

// A disk with no room for one more folder: the move into a new folder there
// says so of the file, which stays.
TEST(SafeMove, NoRoomForTheFolderKeepsTheFileAndSaysTheDiskIsFull) {
    TempDir dir;
    std::string why;
    // One inode, the root's: not one folder more.
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "1m,nr_inodes=1", why);
    if (!mount) GTEST_SKIP() << why;
    const fs::path source = dir.path() / "From" / "scan 01.pdf";
    write_file(source, "scan");
    // The failure comes while folders are made, before a byte of the file is copied, and must
    // still read like a full disk met during the copy.
    auto outcome = move_file_into(source, dir.path() / "mnt" / "Scans" / "2026", "scan 01.pdf");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "The disk is full, so “scan 01.pdf” stayed in " + (dir.path() / "From").string() +
                                          " — nothing was lost.");
    EXPECT_EQ(read_file(source), "scan");
    EXPECT_TRUE(names_in(dir.path() / "mnt").empty());
}

// Out of room and out of quota read alike, whatever context was put around
// them; every other failure keeps its own words.
TEST(DiskFull, EitherErrorNumberSaysTheDiskIsFullAndWhichFileStayed) {
    const fs::path stayed = "/home/someone/Downloads/Q3 report.xlsx";
    const std::string full =
        "The disk is full, so “Q3 report.xlsx” stayed in /home/someone/Downloads — nothing was lost.";
    struct Case {
        Error error;
        std::string shown;
    };
    // The error number decides, not the text, so context around it changes nothing. An error that
    // already is a disk_full passes through with the same words, so applying unless_disk_full
    // twice is harmless.
    const std::vector<Case> cases{
        {Error::from_errno("", ENOSPC), full},
        {Error::from_errno("", EDQUOT).context("Could not create /mnt/Reports"), full},
        {Error::from_errno("write", EDQUOT).context("Could not move to /mnt/x"), full},
        {disk_full(stayed, ENOSPC), full},
        {Error::from_errno("", EROFS).context("Could not move to /mnt/x"),
         "Could not move to /mnt/x: Read-only file system (os error 30)"},
        {Error::from_errno("", EACCES), "Permission denied (os error 13)"},
        {Error::message("Copy verification failed — original kept"), "Copy verification failed — original kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.full());
        const Error shown = unless_disk_full(c.error, stayed);
        EXPECT_EQ(shown.full(), c.shown);
        EXPECT_EQ(is_disk_full(shown), c.shown == full);
        // Rewording may not lose the number: EDQUOT stays EDQUOT although its text is the same as
        // for ENOSPC.
        EXPECT_EQ(shown.sys_errno, c.error.sys_errno);
    }
}

// The copy arrives and verifies, but the source cannot be removed: the copy
// goes again, so the file never exists twice without a record.
TEST(SafeMove, SourceThatCannotBeRemovedStaysAndItsCopyGoes) {
    TempDir dir;
    std::string why;
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "1m", why);
    if (!mount) GTEST_SKIP() << why;
    const fs::path source = dir.path() / "mnt" / "a.pdf";
    // Written before the remount, as nothing can be created on the mount afterwards.
    write_file(source, "locked in place");
    if (!mount->make_read_only()) GTEST_SKIP() << "cannot remount the tmpfs read-only (" << std::strerror(errno) << ")";
    fs::create_directories(dir.path() / "to");

    // Reading from the read-only mount works, so the copy can be completed; removing the source is
    // the step that fails with EROFS.
    auto moved = safe_move(source, dir.path() / "to" / "a.pdf");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(),
              "Could not move to " + (dir.path() / "to" / "a.pdf").string() + ": Read-only file system (os error 30)");
    EXPECT_EQ(read_file(source), "locked in place");
    // Neither the copy nor a temporary may stay, or the file would exist in both places after a
    // move reported as failed.
    EXPECT_TRUE(names_in(dir.path() / "to").empty());
}

TEST(MoveWholeFolder, RenamesToAFreeNameAndKeepsWhatIsThere) {
    TempDir dir;
    write_file(dir.path() / "Project" / "notes.txt", "mine");
    // The folder in the way is empty on purpose: a plain rename silently replaces an empty folder,
    // so a move that relied on rename refusing would pass with a full one and fail here.
    fs::create_directories(dir.path() / "Archive" / "Project");
    auto moved = move_whole_folder(dir.path() / "Project", dir.path() / "Archive" / "Project");
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(*moved, dir.path() / "Archive" / "Project (2)");
    EXPECT_EQ(read_file(*moved / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_empty(dir.path() / "Archive" / "Project"));
    EXPECT_FALSE(fs::exists(dir.path() / "Project"));
}

TEST(MoveWholeFolder, RefusesAnotherFileSystemAndLeavesTheFolder) {
    TempDir dir;
    ShmDir other;
    REQUIRE_OTHER_FILE_SYSTEM(dir.path(), other.path());
    write_file(dir.path() / "Project" / "notes.txt", "mine");

    // Unlike safe_move, this does not fall back to copying when the devices differ. It gives up
    // before anything appears on the other side.
    auto moved = move_whole_folder(dir.path() / "Project", other.path() / "Project");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(),
              "This folder is on a different drive — Vantoli only moves folders within the same drive");
    EXPECT_EQ(read_file(dir.path() / "Project" / "notes.txt"), "mine");
    EXPECT_TRUE(names_in(other.path()).empty());
}

TEST(RemoveEmptyFolder, RemovesOnlyFoldersHoldingNothingButJunk) {
    // Junk names are compared with their case, so "thumbs.db" counts as a user's file. They also
    // have to be files: a folder called "Thumbs.db" may hold anything.
    const struct {
        std::string_view name;
        std::vector<std::string> files, folders;
        bool removed;
    } cases[] = {
        {"empty", {}, {}, true},
        {"Thumbs.db and desktop.ini", {"Thumbs.db", "desktop.ini"}, {}, true},
        {"all four junk names", {".DS_Store", "Thumbs.db", "desktop.ini", "._.DS_Store"}, {}, true},
        {"thumbs.db in lower case", {"thumbs.db"}, {}, false},
        {"junk and a real file", {"Thumbs.db", "a.pdf"}, {}, false},
        {"an empty sub-folder", {}, {"sub"}, false},
        {"a folder with a junk name", {}, {"Thumbs.db"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TempDir for each row, because every row builds the same folder "f" and the refused
        // ones leave it filled.
        TempDir dir;
        const fs::path folder = dir.path() / "f";
        fs::create_directories(folder);
        for (const auto& f : c.files) write_file(folder / f, "x");
        for (const auto& d : c.folders) fs::create_directories(folder / d);
        const auto before = names_in(folder);

        EXPECT_EQ(remove_empty_folder(folder), c.removed);
        EXPECT_EQ(fs::exists(folder), !c.removed);
        if (!c.removed) {
            // A refusal must come before the first deletion. In the row with junk and a real file,
            // removing Thumbs.db first and then giving up would change the folder.
            EXPECT_EQ(names_in(folder), before);
        }
    }
}

TEST(RemoveEmptyFolder, NeverFollowsALinkOrFailsLoudly) {
    TempDir dir;
    write_file(dir.path() / "real" / "Thumbs.db", "x");
    ASSERT_EQ(::symlink((dir.path() / "real").c_str(), (dir.path() / "link").c_str()), 0);
    // Behind the link is a folder holding nothing but junk, so following it would both delete that
    // file and report success.
    EXPECT_FALSE(remove_empty_folder(dir.path() / "link"));
    EXPECT_TRUE(fs::exists(dir.path() / "real" / "Thumbs.db"));
    EXPECT_FALSE(remove_empty_folder(dir.path() / "missing"));
}

TEST(MoveFileInto, CreatesFoldersAndCleansTheName) {
    TempDir dir;
    const fs::path source = dir.path() / "Downloads" / "x.pdf";
    write_file(source, "bill");
    const fs::path folder = dir.path() / "Documents" / "Bills" / "2024";

    auto outcome = move_file_into(source, folder, "report:final?.pdf");
    ASSERT_TRUE(outcome) << outcome.error().full();
    // The name is cleaned as in safe_file_name: ":" and "?" each become "-".
    EXPECT_EQ(outcome->final_path, folder / "report-final-.pdf");
    // The created folders are reported with the outermost first, so a caller can take back just
    // those and leave older ones alone.
    EXPECT_EQ(outcome->created_folders,
              (std::vector<fs::path>{dir.path() / "Documents", dir.path() / "Documents" / "Bills", folder}));
    EXPECT_FALSE(outcome->note);
    EXPECT_EQ(read_file(folder / "report-final-.pdf"), "bill");
}

TEST(MoveFileInto, MissingSourceCreatesNoFolder) {
    TempDir dir;
    auto outcome = move_file_into(dir.path() / "gone.pdf", dir.path() / "New", "gone.pdf");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "File no longer exists at its original location");
    // The source is checked before any folder is made; otherwise a failed move would leave an
    // empty "New" behind.
    EXPECT_FALSE(fs::exists(dir.path() / "New"));

    // A folder given as the source is refused with the same words, since this function moves
    // files.
    fs::create_directories(dir.path() / "folder");
    EXPECT_EQ(move_file_into(dir.path() / "folder", dir.path() / "New", "f").error().full(),
              "File no longer exists at its original location");
}

TEST(MoveFileInto, RemovesTheFoldersItCreatedWhenTheMoveFails) {
    TempDir dir;
    std::string why;
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "64k", why);
    if (!mount) GTEST_SKIP() << why;

    const std::string bytes = pattern_bytes(4 * HASH_BLOCK_BYTES);
    const fs::path source = dir.path() / "big.iso";
    write_file(source, bytes);
    // "Kept" exists before the move and holds a file, so the test can tell folders the move made
    // from one it found.
    write_file(dir.path() / "mnt" / "Kept" / "other.txt", "x");
    auto outcome = move_file_into(source, dir.path() / "mnt" / "Kept" / "New" / "Deeper", "big.iso");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().sys_errno, ENOSPC);
    EXPECT_EQ(read_file(source), bytes);
    // "New" and "Deeper" are gone while "Kept" and its file stay: undoing reaches just the folders
    // this move created.
    EXPECT_EQ(names_in(dir.path() / "mnt" / "Kept"), std::vector<std::string>{"other.txt"});
}

TEST(WriteNewFile, TakesTheFirstFreeNameAndReplacesNothing) {
    TempDir dir;
    write_file(dir.path() / "notes.txt", "the user's own");
    write_file(dir.path() / "notes (2).txt", "another of theirs");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "notes (3).txt");  // a dangling link is taken too

    auto written = write_new_file(dir.path(), "notes.txt", "new text\n");
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(*written, dir.path() / "notes (4).txt");
    EXPECT_EQ(read_file(*written), "new text\n");
    EXPECT_EQ(read_file(dir.path() / "notes.txt"), "the user's own");
    EXPECT_EQ(read_file(dir.path() / "notes (2).txt"), "another of theirs");
    // Writing through the dangling link would have created its target, so the missing "nowhere"
    // shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"notes (2).txt", "notes (3).txt", "notes (4).txt", "notes.txt"}));

    // The name is cleaned: it cannot reach outside the folder.
    auto cleaned = write_new_file(dir.path(), "../up.txt", "x");
    ASSERT_TRUE(cleaned) << cleaned.error().full();
    // With the slash replaced, ".." is merely the beginning of a file name and no longer a step to
    // the parent folder.
    EXPECT_EQ(cleaned->parent_path(), dir.path());
}

TEST(WriteNewFile, AFailedWriteLeavesNothingBehind) {
    TempDir dir;
    write_file(dir.path() / "blocked", "a file where the folder would be");
    // "blocked" is a file, so the folder below it cannot be made and the call must report that.
    EXPECT_FALSE(write_new_file(dir.path() / "blocked" / "sub", "x.txt", "bytes"));

    std::string why;
    auto mount = ScratchMount::tmpfs(dir.path() / "mnt", "64k", why);
    if (!mount) GTEST_SKIP() << why;
    auto full = write_new_file(dir.path() / "mnt", "big.txt", pattern_bytes(4 * HASH_BLOCK_BYTES));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().sys_errno, ENOSPC);
    // The space runs out in the middle of writing, so a half-written file or temporary would show
    // up in this listing.
    EXPECT_TRUE(names_in(dir.path() / "mnt").empty());
}

TEST(WriteNewFile, WritersRacingForOneNameEachGetTheirOwn) {
    TempDir dir;
    // Sized before the threads begin and not resized after, so each thread writes to its own
    // element and no lock is needed.
    std::vector<fs::path> written(8);
    {
        // The inner block ends before the results are read: destroying the jthreads joins them, so
        // all the writes to written are finished by then.
        std::vector<std::jthread> racers;
        for (size_t i = 0; i < written.size(); ++i)
            racers.emplace_back(
                [&, i] { written[i] = write_new_file(dir.path(), "race.txt", std::to_string(i)).value(); });
    }
    // Each file holds its writer's number. Two writers given the same path would leave one of them
    // reading the other's text.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(read_file(written[i]), std::to_string(i));
    // Eight files for eight writers also means that no two shared a name.
    EXPECT_EQ(names_in(dir.path()).size(), written.size());  // no temporary left
}

}  // namespace
}  // namespace vantoli
