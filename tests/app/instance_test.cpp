// One running instance: later launches of the real executable hand their
// arguments to it and end; the desktop shell starts and stops under Xvfb.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/launch.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::count_of;
using testing::exited_with;
using testing::Launch;
using testing::LaunchSpec;
using testing::read_file;
using testing::TempDir;
using testing::wait_for;

// Fixture whose launches all share one temporary folder as home, data parent and log folder.
// Because the folder is shared, launches within a test meet at the same socket and append to the
// same log, while googletest builds a new fixture, and so a new folder, for each test.
class Instance : public ::testing::Test {
protected:
    // The name keeps the launches of one test apart: standard error of the one named "second" is
    // read back from second.stderr.
    LaunchSpec spec(std::string name, std::vector<std::string> args) const {
        return {.home = m_dir.path(),
                .data = m_dir.path() / "data",
                .logs = m_dir.path(),
                .args = std::move(args),
                .name = std::move(name)};
    }
    fs::path log() const { return m_dir.path() / "data" / "com.vantoli.app" / "vantoli.log"; }
    // Must match the path the executable binds, effective user id included: one test plants a
    // stale socket here and others check whether the file exists after the instance ends.
    fs::path socket() const { return m_dir.path() / fmt::format("vantoli-{}.sock", geteuid()); }
    bool log_has(std::string_view text) const { return read_file(log()).find(text) != std::string::npos; }

    // Starts the first instance and waits until it is up.
    void start_first(Launch& first) {
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(wait_for([&] { return log_has(" started ["); })) << first.error_output();
    }

    // SIGTERM has to end in an ordinary exit with status 0, not in death by the signal. A printed
    // -1 means that no wait status was obtained.
    void stop(Launch& launch) {
        launch.signal(SIGTERM);
        const auto status = launch.wait_for_exit();
        EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status.value_or(-1) << launch.error_output();
    }

    // As a fixture member it outlives the Launch objects, which are locals of the test bodies.
    TempDir m_dir;
};

TEST_F(Instance, ALaterLaunchHandsItsArgumentsOverAndEnds) {
    // The space in the name shows that a path is handed over as one argument and not split.
    const fs::path file = m_dir.path() / "Invoice 12.pdf";
    testing::write_file(file, "%PDF");
    Launch first(spec("first", {"--headless"}));
    start_first(first);

    Launch second(spec("second", {"--organize", file.native(), "--hidden"}));
    ASSERT_TRUE(second.started());
    EXPECT_TRUE(exited_with(second.wait_for_exit(), 0)) << second.error_output();

    // The handed list is the whole argument vector, program path first, each entry quoted.
    const std::string handed = fmt::format(
        " second launch handed over: [\"{}\", \"--organize\", \"{}\", \"--hidden\"]\n", VANTOLI_BINARY, file.native());
    // This is the last line awaited, so the single reading below can check the earlier lines
    // without polling. One file was given and none was moved or put in review, hence left 1.
    ASSERT_TRUE(wait_for([&] { return log_has(" organize from menu: moved 0, review 0, left 1\n"); }))
        << read_file(log());
    const std::string text = read_file(log());
    EXPECT_NE(text.find(handed), std::string::npos) << text;
    EXPECT_NE(text.find(" organize from menu: 1 item(s) → 1 target(s)\n"), std::string::npos) << text;
    // The later launch wrote nothing of its own.
    EXPECT_EQ(count_of(text, " started ["), 1u) << text;
    EXPECT_EQ(read_file(m_dir.path() / "second.stderr"), "");

    // Without paths it only brings the window forward: the line and nothing more.
    Launch third(spec("third", {}));
    EXPECT_TRUE(exited_with(third.wait_for_exit(), 0)) << third.error_output();
    // Polled because the third process may be gone before the first has written its line.
    ASSERT_TRUE(wait_for([&] {
        return log_has(fmt::format(" second launch handed over: [\"{}\"]\n", VANTOLI_BINARY));
    })) << read_file(log());
    stop(first);
    EXPECT_FALSE(fs::exists(socket())) << "the socket outlived the instance";
}

TEST_F(Instance, ASocketLeftByAnInstanceThatDiedDoesNotBlockTheNextOne) {
    // What a killed instance leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so copying at most size minus one bytes leaves the path terminated.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // Closing the descriptor does not unlink the path, and listen was never called, so a
    // connection to the file is refused.
    close(fd);

    Launch first(spec("first", {"--headless"}));
    start_first(first);
    // A successful handover shows that the new instance really listens at the path the stale file
    // occupied.
    Launch second(spec("second", {}));
    EXPECT_TRUE(exited_with(second.wait_for_exit(), 0)) << second.error_output();
    EXPECT_TRUE(wait_for([&] { return log_has(" second launch handed over: ["); })) << read_file(log());
    stop(first);
}

TEST_F(Instance, AnInstanceKilledOutrightIsReplacedByTheNextLaunch) {
    Launch first(spec("first", {"--headless"}));
    start_first(first);
    // SIGKILL cannot be caught, so the instance gets no chance to remove its socket. Waiting for
    // its end keeps the next launch from finding it still alive.
    first.signal(SIGKILL);
    first.wait_for_exit();
    ASSERT_TRUE(fs::exists(socket()));

    Launch next(spec("next", {"--headless"}));
    ASSERT_TRUE(next.started());
    // The log survives the kill and already holds one such line, so start_first would return at
    // once here; only a count of 2 shows the new start.
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(log()), " started [") == 2; })) << next.error_output();
    stop(next);
}

// The desktop shell needs a display: Xvfb gives one, dbus-run-session a
// session bus for the tray and the notifications. The shell saves the main
// window's page as a PNG once the window is shown and its page loaded.
TEST(Desktop, ShowsTheMainWindowAndStopsOnRequest) {
    if (!VANTOLI_BINARY_HAS_DESKTOP) GTEST_SKIP() << "built without the desktop shell";
    if (testing::find_program("xvfb-run").empty() || testing::find_program("dbus-run-session").empty())
        GTEST_SKIP() << "xvfb-run or dbus-run-session is missing";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool later_launch;  // a later launch brings the window forward
    };
    const Case cases[] = {
        {"shown at start", {}, false},
        {"started hidden, shown by a later launch", {"--hidden"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / "data" / "com.vantoli.app";
        const fs::path snapshot = dir.path() / "main.png";
        Launch launch({.home = dir.path(),
                       .data = dir.path() / "data",
                       .logs = dir.path(),
                       .args = c.args,
                       .wrapper = {"xvfb-run", "-a", "dbus-run-session", "--"},
                       .env = {"VANTOLI_TEST_SNAPSHOT=" + snapshot.native()}});
        ASSERT_TRUE(launch.started());
        // A duration given to each wait separately, not one limit for the whole case.
        const auto deadline = std::chrono::seconds(90);
        if (c.later_launch) {
            // The hidden instance must be up first, or the later launch could become the running
            // instance itself.
            ASSERT_TRUE(wait_for(
                [&] { return read_file(folder / "vantoli.log").find(" started [") != std::string::npos; }, deadline))
                << launch.error_output();
            Launch later(
                {.home = dir.path(), .data = dir.path() / "data", .logs = dir.path(), .args = {}, .name = "later"});
            EXPECT_TRUE(exited_with(later.wait_for_exit(), 0)) << later.error_output();
        }

        ASSERT_TRUE(wait_for([&] { return fs::exists(snapshot); }, deadline))
            << launch.error_output() << read_file(folder / "vantoli.log");
        // The eight-byte PNG signature; a shorter file yields a shorter string and fails the
        // comparison.
        EXPECT_EQ(read_file(snapshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_GT(fs::file_size(snapshot), 1000u);
        EXPECT_TRUE(fs::exists(folder / "icons" / "vantoli.png"));

        // xvfb-run stands between: the instance's pid is in its lock file.
        const std::string pid_text = read_file(dir.path() / fmt::format("vantoli-{}.lock", geteuid()));
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        // Guards the kill below: pid 0 would signal the test's own process group, -1 every process
        // it may signal, and 1 is init.
        ASSERT_GT(pid, 1);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        // This is the wrapper's exit status; xvfb-run and dbus-run-session pass on that of the
        // command they ran.
        const auto status = launch.wait_for_exit(deadline);
        EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status.value_or(-1) << launch.error_output();
        const std::string log = read_file(folder / "vantoli.log");
        EXPECT_EQ(count_of(log, " started ["), 1u) << log;
        EXPECT_EQ(count_of(log, " second launch handed over: "), c.later_launch ? 1u : 0u) << log;
        EXPECT_FALSE(fs::exists(folder / "last-crash.txt"));
    }
}

}  // namespace
}  // namespace vantoli
