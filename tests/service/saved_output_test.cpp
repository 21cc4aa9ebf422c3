// What the program writes into the user's folders when asked (a report saved
// as a file) stays where the answer said it was, through the automatic
// passes that follow, and never reads as a company of the user's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "core/settings.h"
#include "engine/command_fixture.h"
#include "engine/scan_commands.h"
#include "entities/company_suggestions.h"
#include "learn/inventory.h"
#include "service/reports.h"
#include "service/service_commands.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_settled_file;

// A problem report as the page saves it: the program's name throughout.
std::string report_text(int number) {
    return fmt::format(
        "Problem report — Vantoli 1.4.0\n\nVantoli moved a file I wanted to keep ({}).\n\n"
        "Vantoli version: 1.4.0\nSystem: Debian GNU/Linux 12\nLog: Vantoli started, Vantoli organized 3 files\n",
        number);
}

class SavedOutput : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_scan_commands(table, {});
        register_service_commands(table);
        register_company_suggestion_commands(table,
                                             [](AppState& state, const fs::path& home, const fs::path& excluded) {
                                                 state.folder_cache().forget();
                                                 return load_folder_inventory(state.folder_cache(), home, excluded);
                                             });
    }
    void SetUp() override {
        CommandTest::SetUp();
        auto held = state().lock_settings();
        held->onboarded = true;
        held->mode = OrganizeMode::Automatic;
        held->auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        held->watched = {downloads()};
    }

    fs::path save(int number) {
        const OrderedJson saved = answer("save_report", OrderedJson{{"text", report_text(number)}}.dump());
        return fs::path(saved.get<std::string>());
    }
    void automatic_pass() { ASSERT_TRUE(run("scan", R"({"apply": true})").starts_with("ok ")) << "scan"; }
};

TEST_F(SavedOutput, ASavedReportStaysThroughTheAutomaticPassesUnderAnyName) {
    // A report the user kept from before under the program's name, reports
    // saved now (one renamed by the user), and a report of the user's own.
    const fs::path kept = downloads() / "vantoli-report.txt";
    write_settled_file(kept, report_text(0));
    const fs::path own = downloads() / "quarterly report 2026.txt";
    write_settled_file(own, "Quarterly report of the sales team, 2026.");
    const fs::path first = save(1);
    const fs::path second = save(2);
    const fs::path renamed = downloads() / "report for support.txt";
    fs::rename(second, renamed);
    const fs::path third = save(3);
    EXPECT_EQ(third.parent_path(), downloads());

    automatic_pass();
    automatic_pass();

    EXPECT_EQ(first, downloads() / "vantoli-report (2).txt");
    for (const fs::path& stays : {kept, first, renamed, third}) {
        SCOPED_TRACE(stays.native());
        EXPECT_TRUE(fs::is_regular_file(stays));
    }
    // The passes did organize: the user's own report went as any file does.
    EXPECT_FALSE(fs::exists(own));
    // The program's name in them is no company to suggest.
    const OrderedJson suggestions = answer("company_suggestions", "{}");
    for (const auto& suggestion : suggestions)
        EXPECT_EQ(to_lower(suggestion["name"].get<std::string>()).find("vantoli"), std::string::npos);
}

}  // namespace
}  // namespace vantoli
