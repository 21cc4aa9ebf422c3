// The real executable making a tax pack while one of its documents is
// swapped for a pipe: the pack answers, naming the document, and a SIGTERM
// right after ends the program. What a pack cut short left is gone after
// the next start; the user's own packs stay. A SIGTERM while a large
// document is being packed ends the pack and the program, and no pack,
// whole or half-made, stays.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launch.h"
#include "app/running_app.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::exited_with;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

// Bytes that compress badly, so that packing them takes a while.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (char& c : bytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<char>(state >> 56);
    }
    return bytes;
}

// Whether a pack is being written in the folder: a hidden working entry of
// its own, other than the leftover the test planted.
bool pack_in_progress(const fs::path& folder, const fs::path& leftover) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().native().starts_with(".vantoli-pack-") && entry.path() != leftover) return true;
    return false;
}

class TaxPackProcess : public testing::TempHome {
protected:
    void store_invoices(const std::vector<fs::path>& documents) {
        ASSERT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(data_dir() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        for (const fs::path& document : documents)
            ASSERT_TRUE(
                db->execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                            "VALUES (?1, ?2, 'pdf', 'pdf', 'Invoice', 1, 1747180800, "
                            "'Tax Invoice. Invoice number 17. Amount due 100', 1)",
                            document.native(), document.filename().native()));
    }
};

TEST_F(TaxPackProcess, APipeSwappedInMidPackIsNamedAndTheProgramStillStops) {
    const fs::path packs = home() / "Documents" / "Tax packs";
    const fs::path leftover = packs / ".vantoli-pack-0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b.partial";
    write_file(leftover / "pack.zip", "half a pack of financial documents");
    write_file(packs / "Tax pack 2024.zip", "the user's pack");
    const fs::path big = home() / "Documents" / "invoice-acme.pdf";
    const fs::path small = home() / "Documents" / "invoice-globex.pdf";
    write_file(big, noise(48u << 20));
    write_file(small, "%PDF the second invoice");
    store_invoices({big, small});

    testing::RunningApp app(home(), "pack");
    ASSERT_TRUE(app.ready());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(read_file(packs / "Tax pack 2024.zip"), "the user's pack");

    OrderedJson answer;
    std::thread pack([&] {
        answer =
            app.call("make_tax_pack",
                     R"x({"from": "2025-01-01", "to": "2025-12-31", "label": "2025 (Jan – Dec)", "exclude": null})x");
    });
    // Once the pack is under way (both documents looked at), the second is
    // swapped for a pipe while the program stands still.
    const bool started = wait_for([&] { return pack_in_progress(packs, leftover); });
    EXPECT_TRUE(started);
    if (started) {
        app.launch().signal(SIGSTOP);
        fs::remove(small);
        EXPECT_EQ(::mkfifo(small.c_str(), 0600), 0);
        app.launch().signal(SIGCONT);
    }
    pack.join();

    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer.value("path", ""), (packs / "Tax pack 2025.zip").native());
    EXPECT_EQ(answer.value("packed", 0), 1);
    ASSERT_EQ(answer["skipped"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["skipped"][0].value("name", ""), "invoice-globex.pdf");
    EXPECT_EQ(answer["skipped"][0].value("reason", ""), "It is not a regular file");

    app.launch().signal(SIGTERM);
    const auto status = app.launch().wait_for_exit();
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status.value_or(-1) << app.launch().error_output();
}

TEST_F(TaxPackProcess, AQuitWhileALargeDocumentIsPackedEndsThePackAndKeepsNothing) {
    const fs::path packs = home() / "Documents" / "Tax packs";
    write_file(packs / "Tax pack 2024.zip", "the user's pack");
    const fs::path big = home() / "Documents" / "invoice-acme.pdf";
    write_file(big, noise(64u << 20));
    store_invoices({big});

    testing::RunningApp app(home(), "quit");
    ASSERT_TRUE(app.ready());
    std::pair<int, std::string> answer;
    std::thread pack([&] {
        answer =
            app.post("make_tax_pack", R"x({"from": "2025-01-01", "to": "2025-12-31", "label": "2025 (Jan – Dec)"})x");
    });
    EXPECT_TRUE(wait_for([&] { return pack_in_progress(packs, {}); }));
    app.launch().signal(SIGTERM);
    const auto status = app.launch().wait_for_exit();
    pack.join();
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status.value_or(-1) << app.launch().error_output();
    EXPECT_NE(answer.first, 200) << answer.second;

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(packs)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Tax pack 2024.zip"});
}

}  // namespace
}  // namespace vantoli
