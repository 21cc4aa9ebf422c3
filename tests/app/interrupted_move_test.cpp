// The real executable started after an approval was killed in the middle of
// a move to another file system: start-up settles what the kill left, so no
// temporary copy stays behind and the file, the history and the proposal
// agree.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/launch.h"
#include "core/action.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "engine/proposals.h"
#include "fsops/safe_file_ops.h"
#include "support/scratch_mount.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::exited_with;
using testing::Launch;
using testing::TempDir;
using testing::wait_for;

// Large enough that copying, syncing and verifying it take a while.
constexpr size_t FILE_BYTES = 48u << 20;

dev_t device_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool something_at(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(PARTIAL_COPY_PREFIX) && name.ends_with(PARTIAL_COPY_SUFFIX)) found.push_back(name);
    }
    return found;
}

std::string query_text(Database& db, const std::string& sql) {
    auto rows = db.query(sql);
    if (!rows || !rows->step().value_or(false)) return "none";
    return rows->is_null(0) ? "NULL" : rows->text(0);
}

TEST(Executable, StartUpSettlesAnApprovalKilledWhileCopyingToAnotherFileSystem) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    // The second disk is mounted in the home folder: one under /tmp or
    // /dev/shm lies in the system's own folders, where nothing is moved.
    std::string why;
    const fs::path other_disk = home / "External";
    auto mount = testing::ScratchMount::tmpfs(other_disk, "128m", why);
    if (!mount) GTEST_SKIP() << "no second file system: " << why;
    if (device_of(other_disk) == device_of(home)) GTEST_SKIP() << "no second file system";
    // The approvals move inside this home folder.
    struct HomeFor {
        std::string saved;
        explicit HomeFor(const fs::path& home) : saved(std::getenv("HOME") ? std::getenv("HOME") : "") {
            ::setenv("HOME", home.c_str(), 1);
        }
        ~HomeFor() { saved.empty() ? ::unsetenv("HOME") : ::setenv("HOME", saved.c_str(), 1); }
    } home_for(home);

    const fs::path source = home / "Downloads" / "film.mkv";
    const fs::path backup = other_disk / "Backup";
    const fs::path destination = backup / "film.mkv";
    std::string bytes(FILE_BYTES, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    testing::write_file(source, bytes);
    const std::string digest = hash_file(source).value();
    fs::create_directories(backup);

    const fs::path data = dir.path() / "data";
    const fs::path folder = data / "com.vantoli.app";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path database = folder / "vantoli.db";
    Proposal p;
    p.id = "p-film";
    p.src = source.native();
    p.name = "film.mkv";
    p.dest_dir = backup.native();
    p.category = "Video";
    p.confidence = 80;
    p.size = FILE_BYTES;
    p.pref_key = "video";
    {
        auto db = open_database(database).value();
        ASSERT_TRUE(insert_proposal(db, p));
    }

    Settings approving = default_settings();
    approving.stability_secs = 0;

    // The approval runs in a child that is killed once its copy is being
    // written beside the destination.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto db = open_database(database);
        if (!db) _exit(10);
        _exit(apply_proposals(*db, approving, {p.id}, SESSION_REVIEW, "Approved") ? 0 : 11);
    }
    const bool copying = wait_for([&] { return !temporaries_in(backup).empty(); });
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(copying) << "the copy never began";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the approval ended before the kill";

    Launch launch({.home = home, .data = data, .logs = dir.path(), .args = {"--headless"}});
    ASSERT_TRUE(launch.started());
    // bridge.json is written once start-up is done.
    ASSERT_TRUE(wait_for([&] { return fs::exists(folder / "bridge.json"); })) << launch.error_output();
    launch.signal(SIGTERM);
    EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0)) << launch.error_output();

    EXPECT_EQ(temporaries_in(backup), std::vector<std::string>{});
    const bool at_source = something_at(source);
    const bool at_destination = something_at(destination);
    ASSERT_NE(at_source, at_destination) << "the file is in both places or in neither";
    EXPECT_EQ(hash_file(at_source ? source : destination).value_or(""), digest);

    auto db = open_database(database).value();
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM actions_in_flight"), "0");
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM actions WHERE reverted_at IS NULL"), at_destination ? "1" : "0");
    EXPECT_EQ(query_text(db, "SELECT status FROM proposals WHERE id = 'p-film'"), at_destination ? "done" : "pending");

    // Approving it again, where it did not move, carries it out.
    if (at_source) {
        const auto again = apply_proposals(db, approving, {p.id}, SESSION_REVIEW, "Approved");
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_EQ(again->done, 1u);
        EXPECT_EQ(hash_file(destination).value_or(""), digest);
        EXPECT_FALSE(something_at(source));
    }
}

}  // namespace
}  // namespace vantoli
