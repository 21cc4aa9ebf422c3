// A headless run of the real executable loads no toolkit: the desktop shell is
// a module it loads only for windows, and when that module cannot be loaded
// the program says so in one log line and serves the page on loopback instead.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::count_of;
using testing::exited_with;
using testing::Launch;
using testing::read_file;
using testing::TempDir;
using testing::wait_for;

constexpr std::array<std::string_view, 7> TOOLKIT_FILES = {
    "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana", "libnotify", "vantoli-desktop.so"};

// The toolkit files among the shared objects the process has mapped.
std::vector<std::string> toolkit_mapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::string_view file = std::string_view(line).substr(line.rfind('/') + 1);
        for (const auto name : TOOLKIT_FILES)
            if (file.starts_with(name) && std::find(found.begin(), found.end(), file) == found.end())
                found.emplace_back(file);
    }
    return found;
}

fs::path bridge_file(const fs::path& data) { return data / "com.vantoli.app" / "bridge.json"; }

void stop(Launch& launch) {
    launch.signal(SIGTERM);
    const auto status = launch.wait_for_exit();
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status.value_or(-1) << launch.error_output();
}

TEST(Headless, MapsNoToolkitLibrary) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"--headless", {"--headless"}}, {"no display to open", {}},  // Launch passes no DISPLAY or WAYLAND_DISPLAY
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        Launch launch({.home = dir.path(), .data = data, .logs = dir.path(), .args = c.args});
        ASSERT_TRUE(launch.started());
        // bridge.json is written once setup is done and the shell is chosen.
        ASSERT_TRUE(wait_for([&] { return fs::exists(bridge_file(data)); })) << launch.error_output();

        // The same reading sees the libraries the program does load.
        const std::string maps = read_file(fs::path("/proc") / std::to_string(launch.pid()) / "maps");
        ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
        EXPECT_EQ(toolkit_mapped(launch.pid()), std::vector<std::string>{});
        // The HTTPS client's library, and Kerberos and LDAP behind it, wait
        // for the first update check or report.
        for (const char* lazy : {"/libcurl", "/libgssapi_krb5", "/libldap"})
            EXPECT_EQ(maps.find(lazy), std::string::npos) << lazy;
        stop(launch);
    }
}

TEST(Headless, RunsHeadlessWithOneLogLineWhenTheDesktopShellCannotStart) {
    struct Case {
        const char* name;
        bool own_copy;                            // the executable copied into a folder of its own
        std::optional<std::string> module_bytes;  // beside the copy
        std::string line;                         // the log line; "{dir}" is the copy's folder
        bool toolkit_free;
    };
    const Case cases[] = {
        {"no module beside the executable", true, std::nullopt,
         "desktop: Could not load the desktop shell {dir}/vantoli-desktop.so: no such file; running headless", true},
        {"a module that is not a shared object", true, "not an ELF file",
         "desktop: Could not load the desktop shell {dir}/vantoli-desktop.so: ", true},
        {"the module loads but no display opens", false, std::nullopt,
         "desktop: no display could be opened; running headless", false},
    };
    if (!VANTOLI_BINARY_HAS_DESKTOP) GTEST_SKIP() << "built without the desktop shell";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path folder = dir.path() / "bin";
        fs::path program;
        if (c.own_copy) {
            fs::create_directories(folder);
            program = folder / "vantoli";
            fs::copy_file(VANTOLI_BINARY, program);
            if (c.module_bytes) testing::write_file(folder / "vantoli-desktop.so", *c.module_bytes);
        }
        // A display named but not there: the shell is wanted and cannot open.
        Launch launch({.home = dir.path(),
                       .data = data,
                       .logs = dir.path(),
                       .args = {},
                       .env = {"DISPLAY=:" + std::to_string(9000 + getpid() % 1000)},
                       .program = program});
        ASSERT_TRUE(launch.started());
        ASSERT_TRUE(wait_for([&] { return fs::exists(bridge_file(data)); })) << launch.error_output();

        const std::string log = read_file(data / "com.vantoli.app" / "vantoli.log");
        ASSERT_EQ(count_of(log, " desktop: "), 1u) << log;
        const size_t from = log.find(" desktop: ") + 1;
        const std::string line = log.substr(from, log.find('\n', from) - from);
        std::string expected = c.line;
        if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, folder.native());
        EXPECT_TRUE(line.starts_with(expected)) << line;
        EXPECT_TRUE(line.ends_with("; running headless")) << line;
        if (c.toolkit_free) {
            EXPECT_EQ(toolkit_mapped(launch.pid()), std::vector<std::string>{});
        }
        stop(launch);
    }
}

}  // namespace
}  // namespace vantoli
