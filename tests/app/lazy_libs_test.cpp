// libgit2 and Exiv2 are loaded by the running program only when a pass first
// asks a repository's state or an image's EXIF data (vantoli-inspect.so);
// without the module the pass still runs, and says so once in the log.
#include <fmt/format.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"
#include "understand/facts_image_bytes.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::count_of;
using testing::exited_with;
using testing::jpeg;
using testing::Launch;
using testing::read_file;
using testing::tiff_ascii;
using testing::tiff_le;
using testing::wait_for;
using testing::write_file;

constexpr std::array<std::string_view, 3> LAZY_FILES = {"libgit2", "libexiv2", "vantoli-inspect.so"};

// Which of LAZY_FILES the process has mapped.
std::vector<std::string> lazy_mapped(pid_t pid) {
    const std::string maps = read_file(fs::path("/proc") / std::to_string(pid) / "maps");
    std::vector<std::string> found;
    for (const auto name : LAZY_FILES)
        if (maps.find(fmt::format("/{}", name)) != std::string::npos) found.emplace_back(name);
    return found;
}

// Everything under `root` dated three days ago, so that the pass takes it as settled.
void settle(const fs::path& root) {
    const auto when =
        std::chrono::time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::now() - 72h);
    for (const auto& entry : fs::recursive_directory_iterator(root)) fs::last_write_time(entry.path(), when);
    fs::last_write_time(root, when);
}

class LazyLibs : public testing::TempHome {
protected:
    // Onboarded, watching an empty Downloads: a start and its first pass
    // meet no repository and no image.
    fs::path prepare_home() {
        const fs::path downloads = home() / "Downloads";
        fs::create_directories(downloads);
        EXPECT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(data_dir() / "vantoli.db");
        EXPECT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {downloads};
        EXPECT_TRUE(save_settings_row(*db, settings));
        return downloads;
    }

    // A code project with its own repository and a photo with EXIF data.
    static void add_repository_and_photo(const fs::path& downloads) {
        const fs::path project = downloads / "shop-app";
        write_file(project / "package.json", R"({"dependencies": {"react": "18"}})");
        git_libgit2_init();
        git_repository* repository = nullptr;
        ASSERT_EQ(git_repository_init(&repository, project.c_str(), 0), 0);
        git_repository_free(repository);
        git_libgit2_shutdown();
        write_file(downloads / "IMG_0001.jpg",
                   jpeg(640, 480, tiff_le({tiff_ascii(0x010F, "Canon"), tiff_ascii(0x0110, "Canon EOS 80D")})));
        settle(downloads);
    }
};

TEST_F(LazyLibs, LoadedByTheFirstPassThatNeedsThem) {
    struct Case {
        const char* name;
        bool own_copy;  // the executable copied into a folder without the module
    };
    const Case cases[] = {{"built", false}, {"copy-without-module", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        fs::remove_all(home() / "Downloads");
        const fs::path downloads = prepare_home();
        fs::path program;
        if (c.own_copy) {
            fs::create_directories(home() / "bin");
            program = home() / "bin" / "vantoli";
            fs::copy_file(VANTOLI_BINARY, program, fs::copy_options::overwrite_existing);
        }
        const fs::path bridge = data_dir() / "bridge.json";
        Launch launch({.home = home(),
                       .data = data_dir().parent_path(),
                       .logs = home(),
                       .args = {"--headless"},
                       .name = c.name,
                       // The workers from the build tree: only the module is missing.
                       .env = {std::string("VANTOLI_WORKER_DIR=") + VANTOLI_WORKER_DIR},
                       .program = program});
        ASSERT_TRUE(launch.started());
        ASSERT_TRUE(wait_for([&] { return fs::exists(bridge); })) << launch.error_output();
        EXPECT_EQ(lazy_mapped(launch.pid()), std::vector<std::string>{});

        add_repository_and_photo(downloads);
        const OrderedJson published = parse_json(read_file(bridge)).value_or(OrderedJson());
        const std::string url = published.value("url", "");
        const std::string token = published.value("token", "");
        httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
        client.set_read_timeout(120s);
        const auto res = client.Post("/invoke/scan", {{"Authorization", "Bearer " + token}}, R"({"apply":false})",
                                     "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;

        const std::string log = read_file(data_dir() / "vantoli.log");
        if (c.own_copy) {
            EXPECT_EQ(lazy_mapped(launch.pid()), std::vector<std::string>{});
            EXPECT_EQ(count_of(log, " understand: Could not load "), 1u) << log;
            EXPECT_NE(log.find(" understand: Could not load " + (home() / "bin" / "vantoli-inspect.so").native() +
                               ": no such file;"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(lazy_mapped(launch.pid()), (std::vector<std::string>{LAZY_FILES.begin(), LAZY_FILES.end()}));
            EXPECT_EQ(count_of(log, " understand: "), 0u) << log;
        }
        launch.signal(SIGTERM);
        EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0)) << launch.error_output();
    }
}

}  // namespace
}  // namespace vantoli
