// The program's own data folder (its database, its log and the demo's
// sandbox) is never where the user's files go nor a folder it watches: every
// way a folder comes in, given every spelling of a place in it (the folder
// itself, the sandbox, a folder inside, a link in home to it or into it, a
// climb with "..", a trailing separator), refuses it in one sentence and
// stores nothing, and takes the folders beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ask/ask.h"
#include "base/paths.h"
#include "core/skip_rules.h"
#include "engine/move_destination.h"
#include "engine/proposals.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "learn/learnable.h"
#include "learn_commands/learn_commands.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"
#include "support/store_snapshot.h"

// A namespace of its own: the file shares a unity-build unit with others.
namespace vantoli::data_folder_ways {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::write_file;

// The data folder's refusal; the archive's own rule says it in its words
// ("it holds Vantoli's own data or lies inside it").
constexpr std::string_view OWN_DATA = "Vantoli doesn't organize its own data folder";
constexpr std::string_view ARCHIVE_OWN_DATA = "Vantoli's own data";

enum class WayIn { Correct, Rule, AskRule, AskMove, Confirm, Onboarding, Watched, Archive, ScanList, ScanFolder };

const char* way_in_name(WayIn way) {
    switch (way) {
        case WayIn::Correct:
            return "correct";
        case WayIn::Rule:
            return "add_rule";
        case WayIn::AskRule:
            return "ask (a rule)";
        case WayIn::AskMove:
            return "ask (a move)";
        case WayIn::Confirm:
            return "confirm_destination";
        case WayIn::Onboarding:
            return "complete_onboarding";
        case WayIn::Watched:
            return "save_settings watched";
        case WayIn::Archive:
            return "save_settings archiveDir";
        case WayIn::ScanList:
            return "scan watched";
        case WayIn::ScanFolder:
            return "scan_folder";
    }
    return "";
}

constexpr WayIn EVERY_WAY_IN[] = {WayIn::Correct,  WayIn::Rule,       WayIn::AskRule, WayIn::AskMove,
                                  WayIn::Confirm,  WayIn::Onboarding, WayIn::Watched, WayIn::Archive,
                                  WayIn::ScanList, WayIn::ScanFolder};

struct Place {
    std::string what;
    std::string path;  // as the user gives it
    bool in_data = false;
};

class DataFolder : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        m_data = data_dir();
        m_baseline = testing::watching_downloads(home());
        // Nothing is ever moved by a pass here, whatever a faulty rule let through.
        m_baseline.mode = OrganizeMode::Review;
        m_baseline.auto_threshold = REVIEW_AUTO_THRESHOLD;
        open_state(m_data / "vantoli.db", m_baseline);
        {
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, m_baseline));
        }
        CommandTable table;
        register_review_commands(table);
        register_learning_commands(table);
        register_ask_commands(table, AskServices{});
        register_settings_commands(table, {});
        register_scan_commands(table, {});
        start(std::move(table));

        fs::create_directories(m_data / "demo-sandbox" / "Documents");
        fs::create_directories(m_data.parent_path() / "com.vantoli.app-old" / "Documents");
        fs::create_directories(home() / ".ssh");
        fs::create_directories(home() / "Documents" / "Finance");
        fs::create_directory_symlink(m_data, home() / "Vantoli data");
        fs::create_directory_symlink(m_data / "demo-sandbox" / "Documents", home() / "Sandbox docs");
        fs::create_directory_symlink(home() / "Documents" / "Finance", home() / "Finance link");
        write_file(home() / "Downloads" / "orvane invoice.pdf", "Orvane Ltd invoice");
    }

    std::vector<Place> places() const {
        const fs::path sandbox = m_data / "demo-sandbox";
        return {
            {"the data folder", m_data.native(), true},
            {"the sandbox", sandbox.native(), true},
            {"a folder in the sandbox", (sandbox / "Documents").native(), true},
            {"a folder still to be made in the sandbox", (sandbox / "Documents" / "Bills 2025").native(), true},
            {"the sandbox's folder by ~", "~/.local/share/com.vantoli.app/demo-sandbox/Documents", true},
            {"a trailing separator", (sandbox / "Documents").native() + "/", true},
            {"a link in home to the data folder", (home() / "Vantoli data").native(), true},
            {"through a link in home into the sandbox", (home() / "Vantoli data" / "demo-sandbox").native(), true},
            {"a link in home into the sandbox", (home() / "Sandbox docs").native(), true},
            {"a climb with ..", (home() / "Documents" / ".." / ".local/share/com.vantoli.app/demo-sandbox").native(),
             true},
            {"a folder beside it named alike", (m_data.parent_path() / "com.vantoli.app-old" / "Documents").native(),
             false},
            {"~/.ssh", (home() / ".ssh").native(), false},
            {"an ordinary folder", (home() / "Documents" / "Finance").native(), false},
            {"a link to an ordinary folder", (home() / "Finance link").native(), false},
        };
    }

    std::string arrive(WayIn way, const std::string& folder) {
        OrderedJson settings = to_json(m_baseline);
        switch (way) {
            case WayIn::Correct:
                return run("correct", dump_json(OrderedJson{{"id", m_proposal.id}, {"destDir", folder}}));
            case WayIn::Rule:
                return run("add_rule", dump_json(OrderedJson{{"text", "Anything about Orvane goes into " + folder}}));
            case WayIn::AskRule:
                return run("ask", dump_json(OrderedJson{{"text", "Anything about Orvane goes into " + folder}}));
            case WayIn::AskMove:
                return run("ask", dump_json(OrderedJson{{"text", "put pdfs in " + folder}}));
            case WayIn::Confirm:
                return run("confirm_destination",
                           dump_json(OrderedJson{{"key", "invoice|orvane"}, {"dest", expand_home(folder).native()}}));
            case WayIn::Onboarding:
                return run("complete_onboarding", dump_json(OrderedJson{{"watched", {folder}}, {"mode", "balanced"}}));
            case WayIn::Watched:
                settings["watched"].push_back(folder);
                return run("save_settings", dump_json(OrderedJson{{"settings", settings}}));
            case WayIn::Archive:
                settings["archiveDir"] = folder;
                return run("save_settings", dump_json(OrderedJson{{"settings", settings}}));
            case WayIn::ScanList:
                return run("scan", dump_json(OrderedJson{{"apply", false}, {"watched", {folder}}}));
            case WayIn::ScanFolder:
                return run("scan_folder", dump_json(OrderedJson{{"path", folder}}));
        }
        return "";
    }

    void store_proposal() {
        Proposal p;
        p.id = "orvane-invoice";
        p.src = (home() / "Downloads" / "orvane invoice.pdf").native();
        p.name = "orvane invoice.pdf";
        p.dest_dir = (home() / "Documents" / "Invoices").native();
        p.category = "Invoice";
        p.file_kind = FileKind::Pdf;
        p.reasons = {"Looks like an invoice"};
        p.confidence = 80;
        p.size = 18;
        p.created_at = 1'700'000'000;
        p.pref_key = "invoice|orvane";
        auto db = m_state->lock_db();
        ASSERT_TRUE(insert_proposal(*db, p));
        m_proposal = p;
    }

    std::string snapshot() { return testing::store_snapshot(*m_state->lock_db()); }

    fs::path m_data;
    Settings m_baseline;
    Proposal m_proposal;
};

TEST_F(DataFolder, EveryWayInRefusesItInOneSentenceAndStoresNothingButTakesItsNeighbours) {
    for (const Place& place : places()) {
        for (const WayIn way : EVERY_WAY_IN) {
            SCOPED_TRACE(std::string(way_in_name(way)) + " × " + place.what);
            sql("DELETE FROM proposals; DELETE FROM preferences; DELETE FROM rules;");
            store_proposal();
            change_held([&](Settings& s) { s = m_baseline; });
            {
                auto db = m_state->lock_db();
                ASSERT_TRUE(save_settings_row(*db, m_baseline));
            }
            const std::string before = snapshot();
            const std::string reply = arrive(way, place.path);
            if (!place.in_data) {
                // Beside the data folder: nothing of its rule speaks, and
                // the ways that take any folder of the user's take it.
                EXPECT_THAT(reply, ::testing::Not(HasSubstr(OWN_DATA))) << reply;
                EXPECT_THAT(reply, ::testing::Not(HasSubstr(ARCHIVE_OWN_DATA))) << reply;
                if (way == WayIn::Correct || way == WayIn::Rule || way == WayIn::Watched) {
                    EXPECT_THAT(reply, StartsWith("ok ")) << reply;
                }
                continue;
            }
            const bool asked = way == WayIn::AskRule || way == WayIn::AskMove;
            // Ask answers in words: its refusal is an answer, not an error.
            if (!asked) {
                EXPECT_THAT(reply, StartsWith("error ")) << reply;
            }
            // Some ways refuse first in their own words: a ".." where no
            // climb is taken, and where a folder must be there already (and
            // given by its full path) one that is not.
            const bool climbs = place.what.find("..") != std::string::npos;
            const bool must_exist = way == WayIn::Confirm || way == WayIn::ScanFolder;
            const bool missing = !fs::exists(place.path) || !fs::path(place.path).is_absolute();
            if (!climbs && !(must_exist && missing)) {
                EXPECT_THAT(reply, HasSubstr(way == WayIn::Archive ? ARCHIVE_OWN_DATA : OWN_DATA)) << reply;
            }
            EXPECT_THAT(reply, ::testing::Not(HasSubstr(". "))) << "one sentence: " << reply;
            EXPECT_EQ(snapshot(), before) << "nothing stored";
            EXPECT_EQ(current_settings(*m_state), m_baseline);
            EXPECT_TRUE(fs::exists(home() / "Downloads" / "orvane invoice.pdf"));
        }
    }
}

// A rule and a learned destination stored before the data folder was
// refused to them (by an earlier version, or by hand) send nothing there: a
// pass in balanced mode leaves the matching files where they are or files
// them elsewhere.
TEST_F(DataFolder, WhatWasStoredEarlierSendsNoFileThere) {
    Settings balanced = m_baseline;
    balanced.mode = OrganizeMode::Balanced;
    balanced.auto_threshold = 0;
    change_held([&](Settings& s) { s = balanced; });
    for (int i = 0; i < 3; ++i)
        write_file(home() / "Downloads" / ("orvane letter " + std::to_string(i) + ".txt"),
                   "Orvane Ltd\nDear customer, your order " + std::to_string(i) + " has shipped.\n");
    const fs::path aimed = home() / "Sandbox docs";
    sql("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('Anything about Orvane goes into the sandbox', "
        "'orvane', '" +
        (m_data / "demo-sandbox" / "Documents").native() + "', 1)");
    // Learned through a link in home that leads into the sandbox, for every key the letters have.
    ASSERT_THAT(run("scan", R"({"apply": false})"), StartsWith("ok "));
    for (const std::string& key : column("SELECT DISTINCT pref_key FROM proposals WHERE pref_key != ''"))
        sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('" + key + "', '" + aimed.native() +
            "', 9, 1)");
    ASSERT_THAT(run("scan", R"({"apply": true})"), StartsWith("ok "));
    for (const std::string& dest : column("SELECT dest_dir FROM proposals"))
        EXPECT_FALSE(lies_in_data_folder(dest, home(), m_data)) << dest;
    for (const auto& entry : fs::recursive_directory_iterator(m_data))
        EXPECT_THAT(entry.path().filename().native(), ::testing::Not(StartsWith("orvane letter"))) << entry.path();
}

// The one rule, below every way in: by where a path leads, component-wise.
TEST_F(DataFolder, ThePlaceIsJudgedByWhereItLeads) {
    for (const Place& place : places()) {
        SCOPED_TRACE(place.what);
        const fs::path path = expand_home(place.path);
        EXPECT_EQ(data_folder_refusal(path, home()).has_value(), place.in_data);
        EXPECT_EQ(learnable_destination(path), !place.in_data);
        EXPECT_EQ(watched_entry_refusal(place.path).has_value(), place.in_data);
        Settings watching = m_baseline;
        watching.watched = {place.path};
        EXPECT_EQ(watched_folders(watching).empty(), place.in_data);
        // The last look before a move, whatever named the destination.
        const MovePlaces moves(home(), m_baseline);
        const auto refused = moves.refusal(path);
        EXPECT_EQ(refused.has_value(), place.in_data) << refused.value_or("");
        // The demo's own passes still move inside its sandbox.
        const MovePlaces demo(home(), m_baseline, m_data / "demo-sandbox");
        const bool in_sandbox = is_inside(m_data / "demo-sandbox", normal_folder(path)) ||
                                is_inside(m_data / "demo-sandbox", real_place(path).value_or(""));
        EXPECT_EQ(demo.refusal(path).has_value(), place.in_data && !in_sandbox) << place.path;
    }
    // A home inside the data folder (the demo's sandbox as its home) keeps its own folders.
    const fs::path sandbox = m_data / "demo-sandbox";
    EXPECT_FALSE(data_folder_refusal(sandbox / "Documents", sandbox).has_value());
    EXPECT_TRUE(data_folder_refusal(m_data / "logs", sandbox).has_value());
}

}  // namespace
}  // namespace vantoli::data_folder_ways
