// The disk-space tools against a real home folder: what the scan finds and
// leaves out, the drill-down, clearing to the real Trash and undo bringing
// every byte back, and the refusals with their sentences.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/paths.h"
#include "core/child_process.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "fsops/trash.h"
#include "storage/clearing.h"
#include "storage/disk_overview.h"
#include "storage/disk_scan.h"
#include "storage/drill_down.h"
#include "storage/findings.h"
#include "support/scratch_mount.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchMount;
using testing::write_file;

// Sizes in these tests are whole MiB plus or minus a few exact bytes, so one byte over or under a
// limit stays visible in the sums.
constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::int64_t DAY = 86'400;

// A file of `bytes` apparent size that takes no room on the disk.
void sparse_file(const fs::path& path, std::uint64_t bytes) {
    // The parent folders are made here, so a test can name a deep path straight away. The ASSERTs
    // below return from this helper only: the calling test is marked failed but runs on.
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // ftruncate sets the length without writing any data, which is why 200 MiB files are
    // affordable here. The totals expected in the tests are these lengths, not blocks used on the
    // disk.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
}

// Sets the modification time of everything under `root` (root included)
// `days` back, links themselves rather than their targets.
void age_tree(const fs::path& root, std::int64_t days) {
    // With `days` 0 this is the present moment, which is how a test makes a tree look freshly
    // used.
    const timespec when{::time(nullptr) - days * DAY, 0};
    const timespec times[2] = {when, when};
    std::vector<fs::path> paths;
    // The paths are gathered before any time is changed. The iterator does not step into linked
    // folders by default, so a link's target is left alone.
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    // The iterator yields only what lies below `root`, so the root has to be added by hand.
    paths.push_back(root);
    // Deepest first, so setting a child's time does not touch its folder's again.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
    // A longer path sorts above its own prefix, so the descending order visits "a/b" before "a".
    // Without NOFOLLOW a link would pass the new time on to its target.
    for (const fs::path& path : paths) ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Takes seconds since 1970, unlike age_tree, which takes days back from now. A negative value
// gives a date before 1970.
void set_modified(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A bind mount of `from` at `at`, in the test process's own mount namespace.
class BindMount {
public:
    // Returns null and fills `why` when the mount is refused, so that the caller can skip the test
    // with a reason; on success `why` is left as it was. The namespace call has to come before the
    // mount, or the bind would land outside the test's own namespace.
    static std::unique_ptr<BindMount> make(const fs::path& from, const fs::path& at, std::string& why) {
        testing::use_private_mount_namespace();
        // `at` must already exist and be of the same kind as `from`: a folder over a folder, a
        // file over a file. A bind mount ignores the file system type and the data, hence the two
        // null arguments.
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("cannot bind-mount here (") + std::strerror(errno) + ")";
            return nullptr;
        }
        // The constructor is private, so make_unique could not call it.
        return std::unique_ptr<BindMount>(new BindMount(at));
    }
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds it open.
    // Mounts are locals of a test, so they go before the fixture is torn down, and in the reverse
    // of the order they were made.
    ~BindMount() { ::umount2(m_at.c_str(), MNT_DETACH); }

private:
    // Reached only after a successful mount, so the destructor has a mount to undo.
    explicit BindMount(fs::path at) : m_at(std::move(at)) {}
    fs::path m_at;
};

// The match is on the exact path. The result points into `list`, so it is valid only while that
// list lives and is not changed; a path that isn't there gives null.
const StorageFinding* finding_at(const std::vector<StorageFinding>& list, const fs::path& path) {
    for (const auto& finding : list)
        if (finding.path == path) return &finding;
    return nullptr;
}

// GoogleTest builds a new fixture object for each test, so m_scans starts without a last scan
// every time. As a member of the derived class it is also destroyed before the TempHome base.
class DiskSpaceTest : public testing::TempHome {
protected:
    // The fixture home: caches, an idle and a recent project, a Rust target,
    // a virtualenv, a big file, a never-touch file inside a cache, a symbolic
    // link loop and a folder whose name is not UTF-8.
    void build_home() {
        // Sizes of 21 MiB and more in this home are large enough to be reported, and the 2 MiB of
        // thumbnails are not. The exact edge is tested in ThresholdsHoldAtTheirEdges.
        sparse_file(home() / ".cache/pip/http/wheel-1", 25 * MIB);
        sparse_file(home() / ".cache/yarn/v6/pkg.tgz", 25 * MIB);
        // Does not stop the scan from reporting the Yarn cache, but makes clearing refuse the
        // whole folder with CLEAR_NEVER_TOUCH_INSIDE.
        write_file(home() / ".cache/yarn/v6/Thumbs.db", "keep me");
        sparse_file(home() / ".config/Code/Cache/data_1", 30 * MIB);
        sparse_file(home() / ".cache/thumbnails/large/a.png", 2 * MIB);  // below the finding size

        const fs::path old_app = home() / "code/oldapp";
        write_file(old_app / "package.json", "{}");
        write_file(old_app / "yarn.lock", "# lock");
        // These 20 bytes come back in the byte count of the clearing test, and the text is
        // compared again after undo.
        write_file(old_app / "node_modules/left-pad/index.js", "module.exports = 1;\n");
        sparse_file(old_app / "node_modules/big/blob.bin", 24 * MIB);
        // Ageing has to be the last step, because writing a file sets its time, and its folder's,
        // to now. The same holds for the two aged projects below.
        age_tree(old_app, 45);

        // Built like oldapp but not aged. Its node_modules is just as large, so recent use is what
        // keeps it out of the findings.
        const fs::path new_app = home() / "code/newapp";
        write_file(new_app / "package.json", "{}");
        write_file(new_app / "package-lock.json", "{}");
        sparse_file(new_app / "node_modules/big/blob.bin", 24 * MIB);

        const fs::path crate = home() / "code/crate";
        write_file(crate / "Cargo.toml", "[package]");
        write_file(crate / "target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
        sparse_file(crate / "target/debug/crate", 22 * MIB);
        age_tree(crate, 60);

        const fs::path py = home() / "code/py";
        // Both requirements.txt and pyproject.toml are present; the sentence expected for this
        // project names requirements.txt.
        write_file(py / "requirements.txt", "requests");
        write_file(py / "pyproject.toml", "[project]");
        write_file(py / ".venv/pyvenv.cfg", "home = /usr/bin");
        sparse_file(py / ".venv/lib/site.bin", 21 * MIB);
        age_tree(py, 40);

        // The upper-case ending checks that the kind is found whatever the letter case: it must
        // still come out as "video".
        sparse_file(home() / "Videos/holiday.MKV", 101 * MIB);
        sparse_file(home() / "Videos/almost.mkv", ScanThresholds::BIG_FILE_MIN_BYTES - 1);
        // Lies in the archive folder passed to the scan: its 200 MiB count in the home's total,
        // but it must not be listed as a big file.
        sparse_file(home() / "Documents/Vantoli Archive/old.iso", 200 * MIB);

        fs::create_directories(home() / "loop");
        // Leads from home/loop back to the home itself, so a walk that followed links would go
        // round without end.
        fs::create_directory_symlink("..", home() / "loop/up");
        // A link to itself, which cannot be resolved at all. The scan must neither fail on it nor
        // list it as not measured.
        fs::create_symlink("self", home() / "loop/self");
        sparse_file(home() / "linked.bin", 0);
        // Leads to the 101 MiB film. Following it would list the film twice and add its size
        // twice.
        fs::create_symlink(home() / "Videos/holiday.MKV", home() / "Videos/link.mkv");

        // The byte E9 on its own is not valid UTF-8. The name is set only here, so a test that
        // uses m_odd_name must call build_home() first.
        m_odd_name = std::string("caf\xe9");
        sparse_file(home() / "docs" / m_odd_name / "menu.pdf", 3 * MIB);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed scan
    // marks the test failed and gives an empty report. What comes back is a copy: later clearing
    // changes the last scan kept in m_scans, not this report.
    StorageReport scan() {
        auto report = run_disk_scan(m_scans, {.home = home(), .archive = home() / "Documents/Vantoli Archive"});
        EXPECT_TRUE(report) << (report ? "" : report.error().full());
        return report ? *report : StorageReport{};
    }

    // The Trash is switched on explicitly because clearing and emptying the archive refuse
    // outright without it. The archive tests also rely on the default archive folder being
    // Documents/Vantoli Archive.
    Settings settings() const {
        Settings settings = default_settings();
        settings.allow_trash = true;
        return settings;
    }

    // The database file lies in the home, so the tests that scan open it only afterwards;
    // otherwise its bytes would count in the measured totals.
    Database database() { return open_database(home() / "vantoli.db").value(); }

    std::string m_odd_name;

    // The disk scan's state, as the program's AppState holds it.
    DiskScanState m_scans;
};

TEST_F(DiskSpaceTest, TheScanFindsCachesIdleProjectsAndBigFilesAndNothingElse) {
    build_home();
    const StorageReport report = scan();
    ASSERT_FALSE(report.cancelled);

    struct Expected {
        const char* relative;
        const char* title;
        const char* detail;
        FindingGroup group;
    };
    // What is missing matters as much as what is listed: newapp's node_modules was used lately and
    // the thumbnails are too small.
    const Expected expected[] = {
        {".config/Code/Cache", "VS Code · Cache",
         "VS Code makes this again as you use it. Quit VS Code first if it's open.", FindingGroup::Caches},
        {".cache/pip", "pip download cache", "pip downloads packages again when it needs them.",
         FindingGroup::Developer},
        {".cache/yarn", "Yarn download cache", "Yarn downloads packages again when a project needs them.",
         FindingGroup::Developer},
        {"code/oldapp/node_modules", "oldapp · node_modules", "Run yarn install in the project to get them back.",
         FindingGroup::Projects},
        {"code/crate/target", "crate · target", "Rust build output. cargo build makes it again.",
         FindingGroup::Projects},
        {"code/py/.venv", "py · .venv", "Python environment. Make it again from requirements.txt.",
         FindingGroup::Projects},
    };
    // Together with the loop below this proves that nothing else was found: six findings, and each
    // of the six different paths is among them.
    ASSERT_EQ(report.findings.size(), std::size(expected));
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.relative);
        const StorageFinding* finding = finding_at(report.findings, home() / want.relative);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->title, want.title);
        EXPECT_EQ(finding->detail, want.detail);
        EXPECT_EQ(finding->group, want.group);
        // Only project findings carry a date; caches have none.
        EXPECT_EQ(finding->modified.has_value(), want.group == FindingGroup::Projects);
    }
    // Largest first. Equal sizes may stand in either order, since the comparison is strict.
    EXPECT_TRUE(std::is_sorted(report.findings.begin(), report.findings.end(),
                               [](const auto& a, const auto& b) { return a.bytes > b.bytes; }));

    // The big file counts once (not again through its link), the one a byte
    // short and the one in the archive are no big files.
    ASSERT_EQ(report.big_files.size(), 1u);
    EXPECT_EQ(report.big_files[0].path, home() / "Videos/holiday.MKV");
    EXPECT_EQ(report.big_files[0].kind, "video");
    EXPECT_EQ(report.big_files[0].title, "holiday.MKV");

    // The MiB figures add up to 477, and almost.mkv adds one byte less than the big file size. The
    // thumbnails and the archive are in the sum although neither is reported: the total covers the
    // home, not only the findings.
    const std::uint64_t expected_bytes =
        (25 + 25 + 30 + 2 + 24 + 24 + 22 + 21 + 101 + 200 + 3) * MIB + ScanThresholds::BIG_FILE_MIN_BYTES - 1;
    // Small text files add a few hundred bytes.
    EXPECT_GE(report.home_bytes, expected_bytes);
    // The upper bound is what catches double counting: following a link to the film would
    // overshoot it by 101 MiB.
    EXPECT_LT(report.home_bytes, expected_bytes + 4096);
    // Links, loops and a name that isn't UTF-8 are ordinary content and must not show up as places
    // the scan could not measure.
    EXPECT_TRUE(report.not_measured.empty());
}

// A linked work tree or a submodule keeps its history in the folder its
// ".git" file names: a commit logged there lately keeps its rebuildable
// folder from counting as idle, though every file of the project is old. A
// history as old as the files, or one outside the home, leaves it idle.
TEST_F(DiskSpaceTest, AProjectWhoseGitIsAFileIsIdleByTheHistoryItNames) {
    // A second temporary folder that is not below the home, for the history the scan must leave
    // out of account.
    testing::TempDir outside;
    struct Case {
        const char* name;
        fs::path git;  // the folder the ".git" file names
        int64_t history_days;
        bool idle;
    };
    // fresh-tree and old-tree keep their histories side by side under one .git. That shows a
    // project is judged by its own folder there, not by a sibling's activity.
    const Case cases[] = {
        {"fresh-tree", home() / "code/main/.git/worktrees/fresh-tree", 0, false},
        {"old-tree", home() / "code/main/.git/worktrees/old-tree", 45, true},
        {"fresh-module", home() / "code/super/.git/modules/fresh-module", 0, false},
        {"tree-elsewhere", outside.path() / "main/.git/worktrees/tree-elsewhere", 0, true},
    };
    for (const Case& c : cases) {
        const fs::path project = home() / "work" / c.name;
        write_file(project / "package.json", "{}");
        write_file(project / "yarn.lock", "# lock");
        // At 24 MiB the folder is well above the size that gets reported, so idleness alone
        // decides whether it is found.
        sparse_file(project / "node_modules/big/blob.bin", 24 * MIB);
        write_file(project / ".git", "gitdir: " + c.git.native() + "\n");
        // The ".git" file is written before this, so it is 45 days old as well, and only the
        // folder it names can make the project look recent.
        age_tree(project, 45);
        for (const char* file : {"HEAD", "index", "logs/HEAD"}) write_file(c.git / file, "x\n");
        // Has to follow the writes, which would otherwise leave the 45 day old history looking
        // new. For the cases with 0 days it simply sets the present time.
        age_tree(c.git, c.history_days);
    }
    const StorageReport report = scan();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A finding for node_modules means the project counted as idle, its absence that it did
        // not.
        EXPECT_EQ(finding_at(report.findings, home() / "work" / c.name / "node_modules") != nullptr, c.idle);
    }
}

TEST_F(DiskSpaceTest, AnotherFileSystemInsideHomeIsNeitherWalkedNorCounted) {
    sparse_file(home() / "Music/song.flac", 5 * MIB);
    std::string why;
    auto mount = ScratchMount::tmpfs(home() / "mnt", "64m", why);
    // Mounting may not be permitted where the tests run; that is a reason to skip, not a failure.
    if (!mount) GTEST_SKIP() << why;
    // Written after the mount, so these files live on the tmpfs and not in the home's own folder
    // beneath it.
    sparse_file(home() / "mnt/elsewhere.bin", 40 * MIB);
    write_file(home() / "mnt/a/b.txt", "b");

    const StorageReport report = scan();
    // Exact, not a range: none of the 40 MiB from the other file system may leak into the total.
    EXPECT_EQ(report.home_bytes, 5 * MIB);
    EXPECT_EQ(report.files, 1u);
    // The returned object holds the lock on the last scan as long as it lives, and pointers into
    // the tree are to be used only while it is held.
    auto last = lock_last_scan(m_scans);
    ASSERT_TRUE(last.scan);
    EXPECT_EQ(find_folder_node(last.scan->root, "mnt"), nullptr);
}

// A bind mount of the same file system has the same device number as the home, so comparing device
// numbers would not notice it. Walking it would count the song twice.
TEST_F(DiskSpaceTest, ABindMountOfHomesOwnFileSystemIsNeitherWalkedNorCounted) {
    sparse_file(home() / "Music/song.flac", 5 * MIB);
    // An empty file to serve as the mount point, since a file can be mounted only over a file.
    sparse_file(home() / "Music/cover.flac", 0);
    fs::create_directories(home() / "again");
    std::string why;
    auto folder = BindMount::make(home() / "Music", home() / "again", why);
    if (!folder) GTEST_SKIP() << why;
    // A file mounted over another one is that other file's content no more.
    auto file = BindMount::make(home() / "Music/song.flac", home() / "Music/cover.flac", why);
    // An assertion instead of a skip: the first bind mount worked, so permission is not the
    // question any more.
    ASSERT_TRUE(file) << why;

    const StorageReport report = scan();
    EXPECT_EQ(report.home_bytes, 5 * MIB);
    // Only song.flac counts. The covered cover.flac is left out of the number of files as well as
    // the bytes.
    EXPECT_EQ(report.files, 1u);
    auto last = lock_last_scan(m_scans);
    ASSERT_TRUE(last.scan);
    EXPECT_EQ(find_folder_node(last.scan->root, "again"), nullptr);
}

// The thresholds hold at their edges, and a time before 1970 is no date:
// the big file shows none and clearing compares none with none.
TEST_F(DiskSpaceTest, ThresholdsHoldAtTheirEdges) {
    // The limit is inclusive: a cache of exactly this size is reported, while the Yarn cache one
    // byte smaller is not.
    sparse_file(home() / ".cache/pip/wheel", ScanThresholds::FINDING_MIN_BYTES);
    sparse_file(home() / ".cache/yarn/pkg.tgz", ScanThresholds::FINDING_MIN_BYTES - 1);
    sparse_file(home() / "Videos/exact.mkv", ScanThresholds::BIG_FILE_MIN_BYTES);
    sparse_file(home() / "Videos/old.iso", ScanThresholds::BIG_FILE_MIN_BYTES + 1);
    // One day before 1970, so the time is negative.
    set_modified(home() / "Videos/old.iso", -DAY);
    const StorageReport report = scan();

    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].path, home() / ".cache/pip");
    ASSERT_EQ(report.big_files.size(), 2u);
    // old.iso is one byte larger than exact.mkv, which fixes its place as the first of the two.
    EXPECT_EQ(report.big_files[0].path, home() / "Videos/old.iso");
    EXPECT_FALSE(report.big_files[0].modified);
    EXPECT_TRUE(OrderedJson(report.big_files[0])["modified"].is_null());
    EXPECT_EQ(report.big_files[1].path, home() / "Videos/exact.mkv");
    EXPECT_TRUE(report.big_files[1].modified);

    Database db = database();
    // Clearing refuses a file whose date changed since the scan. Here neither side has a date, and
    // that must count as unchanged.
    const ClearResult result = clear_to_trash(m_scans, db, settings(), {(home() / "Videos/old.iso").native()}).value();
    EXPECT_EQ(result.done, 1u);
    EXPECT_TRUE(result.failed.empty());
}

// On a file system of 1,000 MiB, an item of one twenty-fifth of it may go to
// the Trash and one byte more may not.
TEST_F(DiskSpaceTest, AnItemTooBigForTheTrashStaysPut) {
    // This folder is the home for the scan below, so the caches are found relative to it and the
    // size limit follows from the small file system.
    const fs::path small = home() / "small";
    std::string why;
    auto mount = ScratchMount::tmpfs(small, "1000m", why);
    if (!mount) GTEST_SKIP() << why;
    const auto space = disk_space(small);
    ASSERT_TRUE(space);
    // The limit is worked out from the total, 1000 / 25 = 40 MiB, so the sizes below are only
    // right if the total is exact.
    ASSERT_EQ(space->total, 1000 * MIB);
    sparse_file(small / ".cache/pip/wheel", 40 * MIB);
    // A single byte above the limit, to show that 40 MiB itself is still allowed.
    sparse_file(small / ".cache/yarn/pkg.tgz", 40 * MIB + 1);
    ASSERT_TRUE(run_disk_scan(m_scans, {.home = small, .archive = {}}));

    Database db = database();
    const ClearResult result =
        clear_to_trash(m_scans, db, settings(), {(small / ".cache/pip").native(), (small / ".cache/yarn").native()})
            .value();
    EXPECT_EQ(result.done, 1u);
    // The refused item is named by its last path component. One refusal does not hold up the other
    // item, which has already been counted in `done`.
    EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"yarn", std::string(CLEAR_TOO_BIG)}}));
    EXPECT_FALSE(fs::exists(small / ".cache/pip"));
    EXPECT_EQ(fs::file_size(small / ".cache/yarn/pkg.tgz"), 40 * MIB + 1);
    // Pins the sentence the user reads, so a change of wording has to be made here too.
    EXPECT_EQ(CLEAR_TOO_BIG,
              "It's too big to keep in the Trash. If you're sure, delete it yourself in the file manager.");
}

TEST_F(DiskSpaceTest, AHomeThatCannotBeResolvedIsNeverMeasured) {
    // Empty, the root, a relative path and a folder that doesn't exist: all four are refused with
    // the same sentence and before anything is measured.
    const fs::path cases[] = {"", "/", "relative/home", home() / "missing"};
    for (const fs::path& home_path : cases) {
        SCOPED_TRACE(home_path);
        auto report = run_disk_scan(m_scans, {.home = home_path, .archive = {}});
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().full(), HOME_NOT_FOUND);
    }
    // A refused start must not leave the state marked as running, or with an empty scan that later
    // calls would take for a real one.
    EXPECT_FALSE(disk_scan_running(m_scans));
    auto last = lock_last_scan(m_scans);
    EXPECT_FALSE(last.scan);
}

TEST_F(DiskSpaceTest, AHomeReachedThroughALinkIsMeasured) {
    sparse_file(home() / "real/Music/song.flac", 2 * MIB);
    // The home is given as a link to a folder; the link at the start is followed, though links met
    // during the walk are not.
    fs::create_directory_symlink(home() / "real", home() / "via");
    auto report = run_disk_scan(m_scans, {.home = home() / "via", .archive = {}});
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_EQ(report->home_bytes, 2 * MIB);
    // The report keeps the path as it was given, not the one the link resolves to.
    EXPECT_EQ(report->home, home() / "via");
}

TEST_F(DiskSpaceTest, NoProgressIsReportedWhenNoScanRuns) {
    int events = 0;
    report_scan_progress(m_scans, [&](const StorageProgress&) { ++events; });
    EXPECT_EQ(events, 0);
}

TEST_F(DiskSpaceTest, ACancelSentBeforeTheScanDoesNotCancelIt) {
    sparse_file(home() / "Music/song.flac", 2 * MIB);
    // Stands for a cancel that arrived when nothing was running. Starting a scan has to reset the
    // flag, or this scan would end at once as cancelled.
    m_scans.cancel = true;
    const StorageReport report = scan();
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(report.home_bytes, 2 * MIB);
}

TEST_F(DiskSpaceTest, TheTreeKeepsLargeFoldersAndSumsTheRest) {
    // One hundred folders of equal size: 80 keep a node of their own, and the other 20 are summed
    // as 20 * 2 = 40 MiB.
    for (int i = 0; i < 100; ++i) sparse_file(home() / "many" / ("sub-" + std::to_string(i)) / "f", 2 * MIB);
    // At 900 KiB this folder is too small for a node, so it should appear only in its parent's
    // sums.
    sparse_file(home() / "small/tiny/f", 900 * 1024);
    sparse_file(home() / "small/own", MIB);
    fs::path deep = home() / "deep";
    // "deep" lies at depth 1, so the file's folder ends up at depth 21, well below where the nodes
    // stop.
    for (int i = 0; i < 20; ++i) deep /= "d";
    sparse_file(deep / "f", 3 * MIB);
    sparse_file(home() / "repo/.git/objects/pack", 5 * MIB);
    // Sizes run from 20000 to 20099 bytes, so no two are equal and the order by size is certain.
    // Their sum is 100 * 20000 + 4950.
    for (int i = 0; i < 100; ++i) sparse_file(home() / "files" / ("f-" + std::to_string(i)), 20000 + i);
    const StorageReport report = scan();

    auto last = lock_last_scan(m_scans);
    const FolderNode& root = last.scan->root;
    const FolderNode* many = find_folder_node(root, "many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->children.size(), 80u);
    EXPECT_EQ(many->other_count, 20u);
    EXPECT_EQ(many->other_bytes, 40 * MIB);
    EXPECT_EQ(many->bytes, 200 * MIB);

    const FolderNode* small = find_folder_node(root, "small");
    ASSERT_NE(small, nullptr);  // its folded subfolder still counts in it
    EXPECT_EQ(small->bytes, MIB + 900 * 1024);
    EXPECT_TRUE(small->children.empty());
    EXPECT_EQ(small->other_count, 1u);

    // Nodes stop at depth 14; the size counts all the way up.
    std::string path = "deep";
    // "deep" is depth 1 and the thirteen further levels make it 14, the last depth with a node.
    // One more "/d" finds nothing.
    for (int i = 0; i < 13; ++i) path += "/d";
    ASSERT_NE(find_folder_node(root, path), nullptr);
    EXPECT_EQ(find_folder_node(root, path)->bytes, 3 * MIB);
    EXPECT_EQ(find_folder_node(root, path + "/d"), nullptr);

    const FolderNode* git = find_folder_node(root, "repo/.git");
    ASSERT_NE(git, nullptr);
    // A .git folder is measured as one piece: its size counts, but it has no children to open.
    EXPECT_EQ(git->note, FolderNote::Whole);
    EXPECT_TRUE(git->children.empty());
    // In MiB: 200 from "many", 3 from "deep", 5 from the .git and 1 from small/own; then the 900
    // KiB folder and the hundred files.
    EXPECT_EQ(report.home_bytes, (200 + 3 + 5 + 1) * MIB + 900 * 1024 + 100 * 20000 + 4950);
    // The lock is released here, before the same scan state is handed to storage_folder. `root`
    // and the node pointers are not used after this.
    last.lock.unlock();

    // 100 files in one folder: 60 shown, largest first, the rest summed.
    const OrderedJson files = storage_folder(m_scans, home().native() + "/files").value();
    ASSERT_EQ(files["entries"].size(), 60u);
    // f-99 is the largest, with 20099 bytes. The 60 shown are f-40 to f-99, which leaves f-0 to
    // f-39 to be summed.
    EXPECT_EQ(files["entries"][0]["name"], "f-99");
    EXPECT_EQ(files["otherCount"], 40u);
    std::uint64_t shown = 0;
    for (const auto& entry : files["entries"]) shown += entry["bytes"].get<std::uint64_t>();
    // What is shown and what is summed must make up the whole folder: 2,004,950 - 1,204,170 =
    // 800,780 bytes.
    EXPECT_EQ(files["otherBytes"].get<std::uint64_t>(), 100 * 20000 + 4950 - shown);
}

TEST_F(DiskSpaceTest, TheDrillDownReachesEveryScannedFolderAndOnlyThose) {
    build_home();
    // No path means the top of the home. Without a scan there is no tree to show, which is an
    // error and not an empty folder.
    ASSERT_FALSE(storage_folder(m_scans, std::nullopt));  // before any scan
    EXPECT_EQ(storage_folder(m_scans, std::nullopt).error().full(), SCAN_FIRST);
    scan();

    const OrderedJson top = storage_folder(m_scans, std::nullopt).value();
    EXPECT_EQ(top["path"], home().native());
    ASSERT_EQ(top["crumbs"].size(), 1u);
    // The first crumb is called "Home" whatever the folder's real name is.
    EXPECT_EQ(top["crumbs"][0]["name"], "Home");

    // A folder whose name is not UTF-8 is shown with U+FFFD and found again
    // by that text; its file comes from the real folder.
    const std::string shown = home().native() + "/docs/caf\xEF\xBF\xBD";
    const OrderedJson odd = storage_folder(m_scans, shown).value();
    // Home, docs and the folder itself.
    ASSERT_EQ(odd["crumbs"].size(), 3u);
    EXPECT_EQ(odd["crumbs"][2]["name"], "caf\xEF\xBF\xBD");
    ASSERT_EQ(odd["entries"].size(), 1u);
    EXPECT_EQ(odd["entries"][0]["name"], "menu.pdf");
    EXPECT_EQ(odd["entries"][0]["bytes"], 3 * MIB);
    EXPECT_EQ(odd["entries"][0]["kind"], "pdf");

    // A folder that became a link since the scan keeps its subfolders from
    // the tree, but nothing from where the link leads is listed.
    write_file(home() / "elsewhere/secret.txt", "not home");
    // Changes the disk but not the scan: the tree still has a Videos node, while the real folder
    // of that name is now a link.
    fs::rename(home() / "Videos", home() / "Videos-moved");
    fs::create_directory_symlink(home() / "elsewhere", home() / "Videos");
    // Videos had no subfolders, so with its files unread the view is empty; secret.txt must not
    // appear.
    EXPECT_TRUE(storage_folder(m_scans, home().native() + "/Videos").value()["entries"].empty());
    // Removes the link and not the folder it leads to. The real Videos then goes back, because a
    // later row asks for the film inside it.
    fs::remove(home() / "Videos");
    fs::rename(home() / "Videos-moved", home() / "Videos");

    // The measured-whole folder is listed closed.
    const OrderedJson code = storage_folder(m_scans, home().native() + "/code/oldapp").value();
    const auto& entries = code["entries"];
    const auto modules =
        std::find_if(entries.begin(), entries.end(), [](const OrderedJson& e) { return e["name"] == "node_modules"; });
    ASSERT_NE(modules, entries.end());
    EXPECT_EQ((*modules)["note"], "whole");
    // A folder measured as a whole has no nodes below it, so it is shown as one that can't be
    // opened.
    EXPECT_EQ((*modules)["open"], false);

    struct Refused {
        const char* name;
        std::string path;
        std::string_view sentence;
    };
    // Two different refusals: a path outside the home is not in the scan at all, while one inside
    // the home without a folder node is not in the last scan. The texts are compared whole, so
    // each row also checks which of the two applies.
    const Refused refused[] = {
        {"a sibling sharing the home's text prefix", home().native() + "x/Videos", FOLDER_NOT_IN_SCAN},
        {"a parent of home", home().parent_path().native(), FOLDER_NOT_IN_SCAN},
        {"home written in upper case",
         home().parent_path().native() + "/" +
             [&] {
                 // Differs from the real name only if that contains a lower-case letter. Paths are
                 // compared with their letter case, so the result counts as a place outside the
                 // home.
                 std::string name = home().filename().native();
                 for (char& c : name) c = static_cast<char>(std::toupper(c));
                 return name;
             }(),
         FOLDER_NOT_IN_SCAN},
        {"a backslash is part of a name", home().native() + "/code\\oldapp", FOLDER_NOT_IN_LAST_SCAN},
        {"a file", home().native() + "/Videos/holiday.MKV", FOLDER_NOT_IN_LAST_SCAN},
        {"a folder inside a whole region", home().native() + "/code/oldapp/node_modules/big", FOLDER_NOT_IN_LAST_SCAN},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.name);
        auto view = storage_folder(m_scans, row.path);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().full(), row.sentence);
    }
}

TEST_F(DiskSpaceTest, ClearingMovesToTheTrashAndUndoPutsEveryByteBack) {
    build_home();
    scan();
    Database db = database();
    // Kept from before the clearing, so that the totals after undo can be compared to the byte.
    std::uint64_t scanned_bytes = 0, scanned_files = 0;
    {
        // The inner block ends the lock before clearing works on the same state.
        auto last = lock_last_scan(m_scans);
        scanned_bytes = last.scan->report.home_bytes;
        scanned_files = last.scan->report.files;
    }
    const fs::path modules = home() / "code/oldapp/node_modules";
    const fs::path pip = home() / ".cache/pip";
    const fs::path movie = home() / "Videos/holiday.MKV";
    const fs::path crate_target = home() / "code/crate/target";
    // Still in the scan but no longer on the disk, which has to give CLEAR_GONE and not stop the
    // rest.
    fs::remove_all(crate_target);  // gone since the scan

    const std::vector<std::string> paths = {modules.native(), home().native() + "/.cache/yarn", crate_target.native(),
                                            pip.native(),     home().native() + "/not/scanned", movie.native()};
    const ClearResult result =
        clear_to_trash(m_scans, db, settings(), paths, look_inside_requested(m_scans, settings(), paths)).value();
    EXPECT_EQ(result.done, 3u);
    // node_modules is 24 MiB and the 20 bytes of index.js, pip 25 MiB and the film 101 MiB. The
    // three refused items add nothing.
    EXPECT_EQ(result.bytes, 24 * MIB + 20 + 25 * MIB + 101 * MIB);
    // Failures come in the order of the request, each under the last component of its path.
    const std::vector<NamedReason> failed = {
        {"yarn", std::string(CLEAR_NEVER_TOUCH_INSIDE)},
        {"target", std::string(CLEAR_GONE)},
        {"scanned", std::string(CLEAR_NOT_IN_SCAN)},
    };
    EXPECT_EQ(result.failed, failed);
    ASSERT_TRUE(result.session_id);

    // symlink_status looks at the name itself, so even a dangling link left behind would be
    // noticed.
    for (const fs::path& gone : {modules, pip, movie}) EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    EXPECT_TRUE(fs::exists(home() / ".cache/yarn/v6/Thumbs.db"));

    // Each action names the item's place in the Trash.
    const auto actions = load_session_actions(db, *result.session_id).value();
    ASSERT_EQ(actions.size(), 3u);
    for (const Action& action : actions) {
        EXPECT_EQ(action.kind, "trash");
        EXPECT_TRUE(is_inside(home_trash_path() / "files", action.dst)) << action.dst;
        EXPECT_TRUE(fs::exists(fs::symlink_status(action.dst)));
    }
    auto label = db.query("SELECT label FROM sessions WHERE id = ?1", *result.session_id).value();
    ASSERT_TRUE(label.step().value());
    // The label counts the three items moved, not the six asked for.
    EXPECT_EQ(label.text(0), "Moved 3 items to the Trash");

    // The last scan forgets what went.
    {
        auto last = lock_last_scan(m_scans);
        EXPECT_EQ(finding_at(last.scan->report.findings, pip), nullptr);
        EXPECT_TRUE(last.scan->report.big_files.empty());
        const FolderNode* videos = find_folder_node(last.scan->root, "Videos");
        ASSERT_NE(videos, nullptr);
        // Only almost.mkv is left in the folder's size. The link beside it adds nothing, although
        // the film it leads to has gone.
        EXPECT_EQ(videos->bytes, ScanThresholds::BIG_FILE_MIN_BYTES - 1);
        // The report's total and the tree are reduced together and must not drift apart.
        EXPECT_EQ(last.scan->report.home_bytes, last.scan->root.bytes);
    }
    const OrderedJson overview = storage_overview(m_scans, db, home());
    EXPECT_EQ(overview["inTrash"]["items"], 3u);

    // Something else now stands where the movie was: the movie comes back
    // beside it, nothing is replaced, and everything comes back whole.
    write_file(movie, "a new file");
    const UndoResult undone = undo_session_actions(db, *result.session_id).value();
    EXPECT_EQ(undone.restored, 3u);
    EXPECT_TRUE(undone.failed.empty());
    std::vector<std::uint64_t> video_sizes;
    for (const auto& entry : fs::directory_iterator(home() / "Videos"))
        if (!entry.is_symlink()) video_sizes.push_back(entry.file_size());
    std::sort(video_sizes.begin(), video_sizes.end());
    EXPECT_EQ(video_sizes, (std::vector<std::uint64_t>{10, ScanThresholds::BIG_FILE_MIN_BYTES - 1, 101 * MIB}));
    EXPECT_EQ(read_file(modules / "left-pad/index.js"), "module.exports = 1;\n");
    EXPECT_EQ(fs::file_size(modules / "big/blob.bin"), 24 * MIB);
    EXPECT_EQ(fs::file_size(pip / "http/wheel-1"), 25 * MIB);
    EXPECT_EQ(read_file(movie), "a new file");
    const OrderedJson after = storage_overview(m_scans, db, home());
    EXPECT_EQ(after["inTrash"]["items"], 0u);
    // The totals have what came back again (its findings wait for a new scan).
    EXPECT_EQ(after["report"]["homeBytes"], scanned_bytes);
    EXPECT_EQ(after["report"]["files"], scanned_files);
    EXPECT_EQ(storage_overview(m_scans, db, home())["report"]["homeBytes"], scanned_bytes) << "given back once";
    EXPECT_TRUE(list_trash().value().empty());
}

TEST_F(DiskSpaceTest, ARequestThatMovesNothingLeavesNoSession) {
    build_home();
    // Large enough to be listed as a big file, but lying directly in the home, where clearing
    // refuses it.
    sparse_file(home() / "disk.img", 150 * MIB);
    const fs::path odd_file = home() / "docs" / m_odd_name / "film\xff.bin";
    sparse_file(odd_file, 120 * MIB);
    scan();
    Database db = database();
    // The settings are changed after the scan, so these refusals are decided when clearing is
    // asked for, not when the scan ran.
    Settings guarded = settings();
    guarded.protected_paths = {"~/code"};
    // The watched folder is inside the cache; moving the cache would take it along, so the parent
    // is refused. The archive set two lines below protects Code/Cache in the same way.
    guarded.watched.push_back(home() / ".cache/pip/http");
    // The pattern is in lower case and the file ends in .MKV, so the match must not depend on
    // letter case.
    guarded.never_touch.push_back("*.mkv");
    guarded.archive_dir = "~/.config/Code/Cache/Kept";

    struct Case {
        std::string path;
        std::string_view reason;
    };
    // Every row names something that differs from the others in the reason or in how the path is
    // written. A backslash or another letter case makes it a different path, which the scan
    // doesn't know.
    const Case cases[] = {
        {(home() / "code/oldapp/node_modules").native(), CLEAR_PROTECTED},
        {(home() / ".cache/pip").native(), CLEAR_WATCHED},
        {(home() / "Videos/holiday.MKV").native(), CLEAR_NEVER_TOUCH},
        {(home() / ".cache/yarn").native(), CLEAR_NEVER_TOUCH_INSIDE},
        {(home() / ".cache\\pip").native(), CLEAR_NOT_IN_SCAN},
        {(home() / ".CACHE/pip").native(), CLEAR_NOT_IN_SCAN},
        {(home() / "disk.img").native(), CLEAR_TOP_OF_HOME},
        {(home() / ".config/Code/Cache").native(), CLEAR_ARCHIVE},
        {odd_file.native(), CLEAR_NOT_TEXT},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(c.path);
    // The project folder became a link to a copy elsewhere since the scan.
    fs::rename(home() / "code/crate", home() / "crate-moved");
    // The path to target still leads to the same files, but now through a link. The project is
    // below the protected ~/code too, and CLEAR_LINK is the reason given.
    fs::create_directory_symlink(home() / "crate-moved", home() / "code/crate");
    paths.push_back((home() / "code/crate/target").native());
    ClearResult result = clear_to_trash(m_scans, db, guarded, paths).value();
    ASSERT_EQ(result.failed.size(), std::size(cases) + 1);
    EXPECT_EQ(result.failed.back().reason, CLEAR_LINK);
    EXPECT_TRUE(fs::exists(home() / "crate-moved/target/CACHEDIR.TAG"));
    // The linked project was appended after the table, so it is taken off the end and the rest
    // lines up with `cases` by index.
    result.failed.pop_back();
    EXPECT_EQ(result.done, 0u);
    EXPECT_FALSE(result.session_id);
    ASSERT_EQ(result.failed.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(result.failed[i].reason, cases[i].reason) << cases[i].path;
    auto sessions = db.query("SELECT COUNT(*) FROM sessions").value();
    ASSERT_TRUE(sessions.step().value());
    // Checks the table itself: a request that moved nothing must not leave an empty session to be
    // undone.
    EXPECT_EQ(sessions.int64(0), 0);

    Settings off = settings();
    off.allow_trash = false;
    // With the Trash switched off the whole request fails with one error, not with a reason for
    // each item.
    auto refused = clear_to_trash(m_scans, db, off, paths);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), TRASH_TURNED_OFF);
}

// Emptying the Trash would delete what lives on a disk mounted inside a
// cleared folder, so such a folder stays, whatever is mounted there.
TEST_F(DiskSpaceTest, AFolderWithADiskMountedInsideStaysPut) {
    build_home();
    scan();
    std::string why;
    // Mounted after the scan, so the scan can't know of it; the check has to be made when
    // clearing.
    auto disk = ScratchMount::tmpfs(home() / ".cache/pip/http/share", "1m", why);
    if (!disk) GTEST_SKIP() << why;
    write_file(home() / ".cache/pip/http/share/notes.txt", "mine");
    fs::create_directories(home() / "code/oldapp/node_modules/again");
    // Documents belongs to the same file system as node_modules, so this mount can't be told by
    // its device number. Both kinds must give the same refusal.
    auto bound = BindMount::make(home() / "Documents", home() / "code/oldapp/node_modules/again", why);
    ASSERT_TRUE(bound) << why;

    Database db = database();
    const std::vector<std::string> paths = {(home() / ".cache/pip").native(),
                                            (home() / "code/oldapp/node_modules").native()};
    const ClearResult result =
        clear_to_trash(m_scans, db, settings(), paths, look_inside_requested(m_scans, settings(), paths)).value();
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"pip", std::string(CLEAR_MOUNT_INSIDE)},
                                                       {"node_modules", std::string(CLEAR_MOUNT_INSIDE)}}));
    EXPECT_EQ(read_file(home() / ".cache/pip/http/share/notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(home() / "code/oldapp/node_modules/left-pad/index.js"));
}

// Some sandboxes answer statx with EPERM; a plain folder must still be
// clearable there, and a disk mounted inside still seen. Runs in a child,
// which the filter confines for the rest of its life.
TEST_F(DiskSpaceTest, TheMountCheckWorksWhereStatxIsRefused) {
    write_file(home() / "plain/sub/deeper/file.txt", "x");
    std::string why;
    auto disk = ScratchMount::tmpfs(home() / "holder/sub/share", "1m", why);
    if (!disk) GTEST_SKIP() << why;
    // A seccomp filter can't be taken off again, so it would also affect the tests that follow if
    // it were set in this process. Each failing step returns its own number, which the parent
    // shows.
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        // Loads the system call's number. If it is statx the next instruction returns EPERM;
        // otherwise one instruction is skipped and the call is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without privileges the kernel accepts a filter only from a process that has given up
        // gaining new ones, so this has to come first.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 10;
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return 11;
        struct statx stx {};
        // Makes sure statx really is refused. Without this the test could pass without trying the
        // other way of looking for mounts.
        if (::statx(AT_FDCWD, "/", 0, STATX_TYPE, &stx) == 0 || errno != EPERM) return 12;
        const UniqueFd folder(::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return 15;
        if (holds_mount_point(folder.get(), "plain")) return 13;
        // The mount is two levels below "holder", so looking only at the folder itself or its
        // direct children would miss it.
        if (!holds_mount_point(folder.get(), "holder")) return 14;
        return 0;
    });
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
}

TEST_F(DiskSpaceTest, AMoveThatCannotBeRecordedIsReportedNotCounted) {
    build_home();
    scan();
    Database db = database();
    // Refuses each insert into `actions`, so the move itself works and only recording it fails.
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER refuse_actions BEFORE INSERT ON actions "
                "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    const fs::path pip = home() / ".cache/pip";
    const ClearResult result = clear_to_trash(m_scans, db, settings(), {pip.native()}).value();
    // What can't be recorded can't be undone from a session, so it is reported as failed and left
    // out of the counts.
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_FALSE(result.session_id);
    EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"pip", std::string(CLEAR_NOT_RECORDED)}}));
    // It went to the Trash all the same, where the user can find it.
    const auto trashed = list_trash().value();
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0].original, pip);
    auto sessions = db.query("SELECT COUNT(*) FROM sessions").value();
    ASSERT_TRUE(sessions.step().value());
    // The session the action would have belonged to must not stay behind either.
    EXPECT_EQ(sessions.int64(0), 0);
}

TEST_F(DiskSpaceTest, TheOverviewCountsWhatIsStillInTheTrashByExactPaths) {
    Database db = database();
    const fs::path report = home() / "Documents/Report.pdf";
    write_file(report, "twelve bytes");
    // Moved directly, without an action being recorded, so the rows below are the only records and
    // can be chosen freely.
    ASSERT_TRUE(move_to_trash(report));
    const std::string session = create_session(db, SESSION_TRASH, "Moved to the Trash").value();
    struct Row {
        std::string src;
        std::int64_t size;
    };
    // Rows without a Trash place are found by where they came from, letter
    // case and all; a size of 0 or less adds nothing.
    const Row rows[] = {{report.native(), 12},
                        {report.native(), -5},
                        {(home() / "Documents/report.pdf").native(), 100},
                        {(home() / "Documents/Other.pdf").native(), 100}};
    for (const Row& row : rows)
        ASSERT_TRUE(record_action(db, ActionToRecord{.session_id = session,
                                                     .kind = "trash",
                                                     .src = row.src,
                                                     .dst = "",
                                                     .category = "Large file",
                                                     .size = row.size}));
    const OrderedJson overview = storage_overview(m_scans, db, home());
    // Two rows match, so there are two items, but -5 adds nothing to the 12 bytes.
    EXPECT_EQ(overview["inTrash"], (OrderedJson{{"items", 2}, {"bytes", 12}}));
    // The report needs a scan and is null without one; the state of the disk is given anyway.
    EXPECT_TRUE(overview["report"].is_null());
    EXPECT_FALSE(overview["disk"].is_null());
}

TEST_F(DiskSpaceTest, AFileChangedSinceTheScanStaysPut) {
    build_home();
    scan();
    Database db = database();
    const fs::path movie = home() / "Videos/holiday.MKV";
    // Five seconds ahead gives a different whole second for certain. The content and the size stay
    // the same, so the time alone is enough for the refusal.
    const timespec later[2] = {{::time(nullptr) + 5, 0}, {::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, movie.c_str(), later, 0), 0);
    const ClearResult result = clear_to_trash(m_scans, db, settings(), {movie.native()}).value();
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].reason, CLEAR_CHANGED);
    EXPECT_TRUE(fs::exists(movie));
}

TEST_F(DiskSpaceTest, EmptyingTheArchiveRefusesFoldersThatHoldMoreThanTheArchive) {
    write_file(home() / "Documents/letter.txt", "Dear");
    write_file(home() / "Shared/Protected/deed.pdf", "deed");
    write_file(home() / "Inbox/Sorted/a.txt", "a");
    struct Case {
        const char* name;
        fs::path archive;
    };
    // Each of these holds, or leads to, something other than archived files. The last two look
    // harmless by name and show that links are resolved before the folder is judged.
    const Case cases[] = {
        {"root", "/"},
        {"home", home()},
        {"above home", home().parent_path()},
        {"a user folder", home() / "Documents"},
        {"a watched folder", home() / "Inbox/Sorted"},
        {"above a watched folder", home() / "Inbox"},
        {"above a protected folder", home() / "Shared"},
        {"relative", "Archive"},
        {"a link to home", home() / "Linked"},
        {"a link to a user folder", home() / "Docs link"},
    };
    fs::create_directory_symlink(home(), home() / "Linked");
    fs::create_directory_symlink(home() / "Documents", home() / "Docs link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = settings();
        s.archive_dir = c.archive;
        // The same watched and protected folders apply to all the cases, so a row differs from the
        // others only in its archive.
        s.watched = {home() / "Inbox/Sorted"};
        s.protected_paths = {"~/Shared/Protected"};
        auto emptied = trash_archive(s, home());
        ASSERT_FALSE(emptied);
        EXPECT_TRUE(emptied.error().full().starts_with("Vantoli won't empty")) << emptied.error().full();
    }
    EXPECT_EQ(read_file(home() / "Documents/letter.txt"), "Dear");
    EXPECT_EQ(read_file(home() / "Shared/Protected/deed.pdf"), "deed");

    // The archive of its own is emptied, and stays.
    Settings s = settings();
    const fs::path archive = home() / "Documents/Vantoli Archive";
    write_file(archive / "2024-01/dup.pdf", "dup");
    write_file(archive / "stale.zip", "zip");
    ASSERT_TRUE(trash_archive(s, home())) << "the archive of its own";
    EXPECT_TRUE(fs::is_directory(archive));
    EXPECT_TRUE(fs::is_empty(archive));
    // Two and not three: each direct entry of the archive goes as one item, so 2024-01 takes
    // dup.pdf with it.
    EXPECT_EQ(list_trash().value().size(), 2u);

    s.allow_trash = false;
    auto off = trash_archive(s, home());
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().full(), ARCHIVE_TRASH_TURNED_OFF);
}

TEST_F(DiskSpaceTest, AnArchiveItemThatCannotMoveDoesNotStopTheOthers) {
    const fs::path archive = home() / "Documents/Vantoli Archive";
    write_file(archive / "a.pdf", "a");
    write_file(archive / "z.pdf", "z");
    std::string why;
    auto mount = ScratchMount::tmpfs(archive / "mounted", "1m", why);
    if (!mount) GTEST_SKIP() << why;
    write_file(archive / "mounted/inside.txt", "inside");

    // An ordinary folder with a mount deeper inside. It stays as a whole, so b.pdf stays too,
    // although nothing is wrong with that file itself.
    write_file(archive / "2024-05/b.pdf", "b");
    auto deeper = ScratchMount::tmpfs(archive / "2024-05/share", "1m", why);
    ASSERT_TRUE(deeper) << why;
    write_file(archive / "2024-05/share/theirs.txt", "theirs");

    auto emptied = trash_archive(settings(), home());
    ASSERT_FALSE(emptied);
    EXPECT_TRUE(emptied.error().full().starts_with("2 items stayed in the archive: "));
    // Only the name and the opening bracket are checked, because the reason for a mount point that
    // can't be moved isn't fixed here. The next check does fix the reason.
    EXPECT_NE(emptied.error().full().find("mounted ("), std::string::npos) << emptied.error().full();
    EXPECT_NE(emptied.error().full().find(fmt::format("2024-05 ({})", CLEAR_MOUNT_INSIDE)), std::string::npos)
        << emptied.error().full();
    // By name, a.pdf sorts before "mounted" and z.pdf after it, so the run has to go on past the
    // failure.
    EXPECT_FALSE(fs::exists(archive / "a.pdf"));
    EXPECT_FALSE(fs::exists(archive / "z.pdf"));
    EXPECT_EQ(read_file(archive / "mounted/inside.txt"), "inside");
    EXPECT_EQ(read_file(archive / "2024-05/share/theirs.txt"), "theirs");
    EXPECT_EQ(read_file(archive / "2024-05/b.pdf"), "b");
}

// Once two entries have gone, the archive is renamed and a link to the
// user's keys put in its place, with names alike. What was listed still goes,
// from the folder opened at the start (under its new name now), and nothing
// of the keys is touched.
TEST_F(DiskSpaceTest, EmptyingTheArchiveMovesOnlyWhatItListedWhateverIsSwappedIn) {
    const fs::path archive = home() / "Documents/Vantoli Archive";
    const fs::path renamed = home() / "Documents/Moved away";
    const fs::path keys = home() / ".ssh";
    const std::vector<std::string> files = {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "id_ed25519", "known_hosts"};
    for (const std::string& name : files) {
        // The same names in both places, with different contents, so any file taken from the wrong
        // folder is given away by its text.
        write_file(archive / name, "archived " + name);
        write_file(keys / name, "key " + name);
    }
    write_file(archive / "2024-05/old.pdf", "archived old");
    write_file(keys / "2024-05/old.pdf", "key old");

    std::size_t calls = 0;
    // The hook runs before an entry is moved, so at the third call two entries have gone and the
    // swap hits the middle of the run. The setter returns the hook that was there before.
    const auto earlier = set_before_archive_entry_trashed([&](const std::string&) {
        if (++calls != 3) return;
        fs::rename(archive, renamed);
        fs::create_directory_symlink(keys, archive);
    });
    auto emptied = trash_archive(settings(), home());
    // Put back before the first assertion: an early return would otherwise leave a hook that
    // refers to locals of this test.
    set_before_archive_entry_trashed(earlier);
    ASSERT_TRUE(emptied) << emptied.error().full();
    // Six files and the folder 2024-05. The number doesn't change with the swap, so the list was
    // not read again from the new folder.
    EXPECT_EQ(calls, files.size() + 1);

    for (const std::string& name : files) EXPECT_EQ(read_file(keys / name), "key " + name);
    EXPECT_EQ(read_file(keys / "2024-05/old.pdf"), "key old");
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_TRUE(fs::is_empty(renamed));
    const std::vector<TrashItem> trashed = list_trash().value();
    ASSERT_EQ(trashed.size(), files.size() + 1);
    for (const TrashItem& item : trashed) {
        SCOPED_TRACE(item.original);
        // Entries moved after the rename still record the archive's path from the start as their
        // origin.
        EXPECT_EQ(item.original.parent_path(), archive);
        // The folder can't be read as a file, so its old.pdf is read in its place.
        const fs::path file = item.original.filename() == "2024-05" ? item.trashed / "old.pdf" : item.trashed;
        EXPECT_TRUE(read_file(file).starts_with("archived ")) << read_file(file);
    }
}

TEST(DiskSpacePaths, FindingsAndNodesCompareWholeComponentsExactly) {
    FolderNode root;
    root.name = "Home";
    // emplace_back returns the new child, which lets the name be set in the same statement.
    root.children.emplace_back().name = "Docs";
    root.children[0].children.emplace_back().name = "a\\b";
    struct Case {
        const char* relative;
        bool found;
    };
    // The empty path is the root itself, and empty components from doubled or trailing slashes are
    // skipped. A backslash doesn't separate anything, so "Docs\a\b" is one unknown name.
    const Case cases[] = {{"", true},           {"Docs", true},        {"Docs/a\\b", true},
                          {"docs", false},      {"Docs\\a\\b", false}, {"Docs/a", false},
                          {"Docs//a\\b/", true}};
    for (const Case& c : cases) EXPECT_EQ(find_folder_node(root, c.relative) != nullptr, c.found) << c.relative;

    std::vector<fs::path> claimed;
    // An accepted path is remembered in `claimed`, so the order of these calls matters. A path
    // inside a claimed one, or one that contains it, is refused, which keeps the same bytes from
    // being reported twice.
    EXPECT_TRUE(claim_finding_path(claimed, "/h/.cache/pip"));
    EXPECT_FALSE(claim_finding_path(claimed, "/h/.cache/pip/http"));
    EXPECT_FALSE(claim_finding_path(claimed, "/h/.cache"));
    // Shares its beginning with the claimed path as text, but "pip2" is a different component. The
    // two paths below likewise differ in a whole component.
    EXPECT_TRUE(claim_finding_path(claimed, "/h/.cache/pip2"));
    EXPECT_TRUE(claim_finding_path(claimed, "/h/.cache\\pip/x"));
    EXPECT_TRUE(claim_finding_path(claimed, "/h/.Cache/pip"));
}

TEST(DiskSpaceNames, ApplicationNamesReadAsPeopleKnowThem) {
    struct Case {
        std::vector<std::string> stack;
        const char* name;
    };
    // The stack holds folder names from the outside in. Profile names such as "Default" and
    // "Profile 1" are dropped, and so are the "com" in front and the "desktop" at the end of a
    // dotted name: "com.example.notes.desktop" becomes "Example Notes".
    const Case cases[] = {{{"google-chrome", "Default"}, "google-chrome"},
                          {{"Code"}, "VS Code"},
                          {{"Code - Insiders"}, "VS Code Insiders"},
                          {{"com.example.notes.desktop"}, "Example Notes"},
                          {{"Microsoft", "Teams"}, "Microsoft Teams"},
                          {{"Slack", "Profile 1"}, "Slack"},
                          // Letters beyond ASCII: the full upper-case mapping, and a word
                          // repeated in another case is taken once.
                          {{"com.\xc3\x9ftudio.notes"}, "SStudio Notes"},
                          {{"org.\xc3\xa9mile.\xc3\x89MILE"}, "\xc3\x89mile"}};
    for (const Case& c : cases) EXPECT_EQ(app_display_name(c.stack), c.name);
}

}  // namespace
}  // namespace vantoli
