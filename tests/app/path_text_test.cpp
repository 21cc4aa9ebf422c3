// A path or a name that holds a NUL names one place to one system call and
// another to the next, and a folder's path that ends in a blank, with nothing
// there by that name, most likely names another folder than the one the user
// meant: every command refuses such an argument
// in one plain sentence before it reads anything, posted to the loopback
// bridge as the page posts it, and writes nothing. A row stored earlier that
// holds a NUL is never walked or moved: it waits, or fails, with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_services.h"
#include "base/json.h"
#include "bridge/bridge_dispatch.h"
#include "bridge/http_bridge.h"
#include "bridge/system_commands.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "engine/undo_commands.h"
#include "entities/company_list.h"
#include "entity_commands/business_commands.h"
#include "entity_commands/company_add.h"
#include "learn/inventory.h"
#include "learn_commands/learn_commands.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "storage/storage_commands.h"
#include "support/bridge_home.h"
#include "support/store_snapshot.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::write_file;

// Every file and folder below `root`, the program's data folder left out.
std::vector<std::string> home_entries(const fs::path& root) {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "data") {
            it.disable_recursion_pending();
            continue;
        }
        entries.push_back(it->path().native());
    }
    std::ranges::sort(entries);
    return entries;
}

class UnsafePathText : public testing::BridgeHome {
protected:
    void SetUp() override {
        BridgeHome::SetUp();
        m_baseline = testing::watching_downloads(home());
        open_state(home() / "data" / "vantoli.db", m_baseline);
        {
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, m_baseline));
        }
        write_file(downloads() / "invoice.pdf", "%PDF-1.4 an invoice");
        write_file(documents() / "letter.txt", "a letter");
        fs::create_directories(home() / "Work");
        const std::string pdf = (downloads() / "invoice.pdf").native();
        sql("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, "
            "status, size, created_at, pref_key) VALUES ('p1', 'organize', '" +
            pdf + "', 'invoice.pdf', '" + documents().native() +
            "', 'Invoice', 'pdf', '[]', 80, 'pending', 19, 1, 'invoice|');"
            "INSERT INTO companies (name, path, created_at) VALUES ('Acme', '" +
            (home() / "Work").native() + "', 1);");
        start_bridge_with_shell(every_command());
    }

    static CommandTable every_command() {
        CommandTable table;
        register_settings_commands(table, {});
        register_scan_commands(table, {});
        register_review_commands(table);
        register_undo_commands(table);
        register_learning_commands(table);
        register_business_commands(table);
        register_company_add_commands(table);
        register_company_list_commands(table, [](AppState& state, const fs::path& home, const fs::path& excluded) {
            return load_folder_inventory(state.folder_cache(), home, excluded);
        });
        register_life_admin_commands(table);
        register_storage_commands(table);
        register_system_commands(table);
        return table;
    }

    // The bridge as the program wires it, the shell's own requests
    // (check_folder, check_file) answered in front of the commands.
    void start_bridge_with_shell(CommandTable table) {
        start(std::move(table));
        auto bridge = HttpBridge::start({.invoke = app::with_shell_services(m_state, invoke_through(*m_dispatcher)),
                                         .assets = {},
                                         .log = [](std::string) {}});
        ASSERT_TRUE(bridge) << bridge.error().full();
        m_bridge = std::move(*bridge);
    }

    testing::BridgeAnswer post_args(const std::string& name, const OrderedJson& args) const {
        return post(name, dump_json(args), with_token());
    }

    std::string snapshot() { return testing::store_snapshot(*m_state->lock_db()); }

    // A refusal of what was given: 400, refused, one sentence, and neither
    // the store, the held settings nor a file changed.
    void expect_refused(const std::string& command, const OrderedJson& args, const std::string& sentence = {}) {
        const std::string before = snapshot();
        const std::vector<std::string> files = home_entries(home());
        const Settings held = current_settings(*m_state);
        const testing::BridgeAnswer reply = post_args(command, args);
        EXPECT_EQ(reply.status, 400) << reply.text;
        EXPECT_EQ(reply.code, "refused");
        EXPECT_THAT(reply.text, EndsWith(".\""));
        EXPECT_THAT(reply.text, Not(HasSubstr(". ")));
        if (!sentence.empty()) EXPECT_EQ(reply.text, dump_json(OrderedJson(sentence)));
        EXPECT_EQ(snapshot(), before) << "nothing written";
        EXPECT_EQ(current_settings(*m_state), held);
        EXPECT_EQ(home_entries(home()), files) << "no file or folder made, moved or removed";
    }

    Settings m_baseline;
};

// Each way a path or a name comes in, as the arguments it sends.
struct ArgumentWay {
    const char* what;
    std::function<std::pair<std::string, OrderedJson>(const std::string&)> args;
};

std::vector<ArgumentWay> folder_ways_in(const Settings& baseline) {
    return {
        {"complete_onboarding",
         [](const std::string& t) {
             return std::pair{"complete_onboarding"s, OrderedJson{{"watched", {t}}, {"mode", "review"}}};
         }},
        {"scan's own list",
         [](const std::string& t) {
             return std::pair{"scan"s, OrderedJson{{"apply", false}, {"watched", {"~/Downloads", t}}}};
         }},
        {"scan_folder",
         [](const std::string& t) {
             return std::pair{"scan_folder"s, OrderedJson{{"path", t}}};
         }},
        {"set_folder_choice",
         [](const std::string& t) {
             return std::pair{"set_folder_choice"s, OrderedJson{{"path", t}, {"choice", "keep"}}};
         }},
        {"save_settings watched",
         [baseline](const std::string& t) {
             OrderedJson settings = to_json(baseline);
             settings["watched"].push_back(t);
             return std::pair{"save_settings"s, OrderedJson{{"settings", settings}}};
         }},
        {"save_settings archiveDir",
         [baseline](const std::string& t) {
             OrderedJson settings = to_json(baseline);
             settings["archiveDir"] = t;
             return std::pair{"save_settings"s, OrderedJson{{"settings", settings}}};
         }},
        {"confirm_destination",
         [](const std::string& t) {
             return std::pair{"confirm_destination"s, OrderedJson{{"key", "invoice|"}, {"dest", t}}};
         }},
        {"add_company's folder",
         [](const std::string& t) {
             return std::pair{"add_company"s, OrderedJson{{"name", "Globex"}, {"path", t}}};
         }},
    };
}

// Paths of files and of folders the program listed, taken as the commands
// take them (trimmed, or as listed).
std::vector<ArgumentWay> path_ways_in() {
    return {
        {"check_folder",
         [](const std::string& t) {
             return std::pair{"check_folder"s, OrderedJson{{"path", t}}};
         }},
        {"check_file",
         [](const std::string& t) {
             return std::pair{"check_file"s, OrderedJson{{"path", t}}};
         }},
        {"correct's destination",
         [](const std::string& t) {
             return std::pair{"correct"s, OrderedJson{{"id", "p1"}, {"destDir", t}}};
         }},
        {"storage_clear",
         [](const std::string& t) {
             return std::pair{"storage_clear"s, OrderedJson{{"paths", {t}}}};
         }},
        {"preview_files",
         [](const std::string& t) {
             return std::pair{"preview_files"s, OrderedJson{{"paths", {t}}}};
         }},
        {"open_file",
         [](const std::string& t) {
             return std::pair{"open_file"s, OrderedJson{{"path", t}}};
         }},
        {"reveal",
         [](const std::string& t) {
             return std::pair{"reveal"s, OrderedJson{{"path", t}}};
         }},
        {"import_calendar",
         [](const std::string& t) {
             return std::pair{"import_calendar"s, OrderedJson{{"path", t}}};
         }},
        {"a tax pack leaving a file out",
         [](const std::string& t) {
             return std::pair{
                 "make_tax_pack"s,
                 OrderedJson{{"from", "2001-01-01"}, {"to", "2001-12-31"}, {"label", "2001"}, {"exclude", {t}}}};
         }},
    };
}

std::vector<ArgumentWay> name_ways_in() {
    return {
        {"correct's new name",
         [](const std::string& t) {
             return std::pair{"correct"s, OrderedJson{{"id", "p1"}, {"destDir", "~/Documents"}, {"newName", t}}};
         }},
        {"add_company",
         [](const std::string& t) {
             return std::pair{"add_company"s, OrderedJson{{"name", t}}};
         }},
        {"add_company's aliases",
         [](const std::string& t) {
             return std::pair{"add_company"s, OrderedJson{{"name", "Globex"}, {"aliases", {"GX", t}}}};
         }},
        {"remove_company",
         [](const std::string& t) {
             return std::pair{"remove_company"s, OrderedJson{{"name", t}}};
         }},
        {"set_business",
         [](const std::string& t) {
             return std::pair{"set_business"s, OrderedJson{{"name", t}, {"own", true}}};
         }},
        {"a tax pack's label",
         [](const std::string& t) {
             return std::pair{"make_tax_pack"s,
                              OrderedJson{{"from", "2001-01-01"}, {"to", "2001-12-31"}, {"label", t}}};
         }},
        {"approve's label",
         [](const std::string& t) {
             return std::pair{"approve"s, OrderedJson{{"ids", {"p1"}}, {"label", t}}};
         }},
    };
}

TEST_F(UnsafePathText, APathOrANameHoldingANulIsRefusedOnEveryWayIn) {
    const std::string real = downloads().native();
    const std::vector<std::string> paths = {
        real + "\0/x"s,                     // in the middle, the rest deeper
        real + "\0"s,                       // at the end
        "\0"s + real,                       // at the start
        "~/Downloads\0/x"s,                 // behind the home folder's sign
        home().native() + "/Down\0loads"s,  // inside a name
        real + "/\0"s,                      // a name of its own
    };
    std::vector<ArgumentWay> ways = folder_ways_in(m_baseline);
    for (ArgumentWay& way : path_ways_in()) ways.push_back(std::move(way));
    for (const ArgumentWay& way : ways)
        for (const std::string& path : paths) {
            SCOPED_TRACE(std::string(way.what) + " × " + ::testing::PrintToString(path));
            const auto [command, args] = way.args(path);
            expect_refused(command, args, "A file or folder path can't hold a NUL character.");
        }
    for (const ArgumentWay& way : name_ways_in())
        for (const std::string& name : {"Acme\0 Ltd"s, "\0Acme"s, "invoice.pdf\0.exe"s, "\0"s}) {
            SCOPED_TRACE(std::string(way.what) + " × " + ::testing::PrintToString(name));
            const auto [command, args] = way.args(name);
            expect_refused(command, args, "A name can't hold a NUL character.");
        }
}

TEST_F(UnsafePathText, AFoldersPathEndingInABlankThatNamesNothingIsRefusedWhereTheFolderIsTakenAsWritten) {
    const std::string real = downloads().native();
    const std::vector<std::string> paths = {
        "/etc ", real + " ", real + "\t", real + "\n", real + " \t ", real + "\u00A0", "~/Work ", "~/Work/\t",
    };
    for (const ArgumentWay& way : folder_ways_in(m_baseline))
        for (const std::string& path : paths) {
            SCOPED_TRACE(std::string(way.what) + " × " + ::testing::PrintToString(path));
            const auto [command, args] = way.args(path);
            expect_refused(command, args, "“" + path + "” ends in a blank: a folder's path can't end in one.");
        }
}

// A folder the user made with white space at the end of its name ("Old
// Scans ") is a folder like any other on every way a folder comes in: each
// way answers for it as for a folder without the blank, and for a file so
// named as for any file; only where nothing is there by that name is the
// blank taken for a slip of the keyboard and refused. Nothing is ever made,
// kept or looked for under the name without its blank.
TEST_F(UnsafePathText, AFolderWhoseNameEndsInABlankIsTheUsersWhereItIsThere) {
    enum class There { Folder, File, Nothing };
    const std::vector<std::string> endings = {" ", "   ", "\t", " \t", "\u00A0"};
    const auto reset = [&] {
        change_held([&](Settings& s) { s = m_baseline; });
        {
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, m_baseline));
        }
        sql("DELETE FROM companies WHERE name = 'Globex'");
    };
    const auto make = [&](const std::string& name, There there) {
        if (there == There::Folder) write_file(home() / name / "invoice.pdf", "%PDF-1.4 an invoice");
        if (there == There::File) write_file(home() / name, "a note");
    };
    const auto message = [](const testing::BridgeAnswer& reply) {
        return reply.status == 200 ? std::string() : OrderedJson::parse(reply.text).get<std::string>();
    };
    const std::vector<ArgumentWay> ways = folder_ways_in(m_baseline);
    int made = 0;
    for (size_t w = 0; w < ways.size(); ++w)
        for (size_t e = 0; e < endings.size(); ++e)
            for (const There there : {There::Folder, There::File, There::Nothing}) {
                // Each way meets a folder and a file with two of the endings
                // (every ending over the ways), and nothing with all of them.
                if (there != There::Nothing && (w + e) % endings.size() > 1) continue;
                const ArgumentWay& way = ways[w];
                const std::string n = std::to_string(made++);
                const std::string name = "Old Scans " + n + endings[e];
                const std::string plain = "Plain " + n;
                // Written in full and by "~", in turn.
                const auto text = [&](const std::string& each) {
                    return e % 2 == 0 ? (home() / each).native() : "~/" + each;
                };
                SCOPED_TRACE(std::string(way.what) + " × " + ::testing::PrintToString(text(name)) + " × " +
                             (there == There::Folder ? "a folder"
                              : there == There::File ? "a file"
                                                     : "nothing"));
                make(name, there);
                make(plain, there);
                reset();
                const auto [command, args] = way.args(text(name));
                if (there == There::Nothing) {
                    expect_refused(command, args,
                                   "“" + text(name) + "” ends in a blank: a folder's path can't end in one.");
                    continue;
                }
                const testing::BridgeAnswer blank = post_args(command, args);
                const std::string kept = dump_json(to_json(stored()));
                reset();
                const auto [plain_command, plain_args] = way.args(text(plain));
                const testing::BridgeAnswer usual = post_args(plain_command, plain_args);
                EXPECT_EQ(blank.status, usual.status) << blank.text << " against " << usual.text;
                EXPECT_EQ(blank.code, usual.code);
                std::string expected = message(usual);
                for (size_t at; (at = expected.find(plain)) != std::string::npos;)
                    expected.replace(at, plain.size(), name);
                EXPECT_EQ(message(blank), expected);
                if (there == There::Folder && (command == "complete_onboarding" || command == "save_settings")) {
                    EXPECT_EQ(blank.status, 200) << blank.text;
                    EXPECT_THAT(kept, HasSubstr(dump_json(OrderedJson(text(name))))) << "kept as written";
                }
                EXPECT_FALSE(fs::exists(home() / ("Old Scans " + n))) << "nothing by the name without its blank";
            }
}

// A folder typed by hand (a correction's destination, the typed chooser) is
// read trimmed, as typed text is, but for white space that ends the name of
// something there: a correction to "~/Old Scans " files into that folder,
// and one to "~/Kept " where no such folder is goes to "~/Kept".
TEST_F(UnsafePathText, AFolderTypedByHandKeepsTheBlanksThatEndItsName) {
    write_file(home() / "Old Scans \t" / "receipt.pdf", "%PDF-1.4 a receipt");
    write_file(home() / "Old Scans  " / "receipt.pdf", "%PDF-1.4 a receipt");
    write_file(home() / "Note ", "a note");
    fs::create_directory_symlink(home() / "Work", home() / "Linked ");
    const struct Case {
        std::string typed;
        std::optional<std::string> dest;  // where a correction files, none when not asked here
        std::string typed_problem;        // what the typed chooser answers, none when it takes it
    } cases[] = {
        {"~/Old Scans \t", (home() / "Old Scans \t").native(), ""},
        {" ~/Old Scans  ", (home() / "Old Scans  ").native(), ""},
        {(home() / "Old Scans  ").native(), (home() / "Old Scans  ").native(), ""},
        {"~/Linked ", (home() / "Linked ").native(), ""},
        {"~/Old Scans ", (home() / "Old Scans").native(), "There's no folder at ~/Old Scans."},
        {"~/Kept  \n", (home() / "Kept").native(), "There's no folder at ~/Kept."},
        {"~/Note ", std::nullopt, "~/Note  is a file, not a folder."},
        {"~/Note", std::nullopt, "There's no folder at ~/Note."},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        const std::string id = "c" + std::to_string(made++);
        sql("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, "
            "status, size, created_at, pref_key) VALUES ('" +
            id + "', 'organize', '" + (downloads() / "invoice.pdf").native() + "', 'invoice.pdf', '" +
            documents().native() + "', 'Invoice', 'pdf', '[]', 80, 'pending', 19, 1, 'invoice|');");
        const testing::BridgeAnswer corrected = post_args("correct", {{"id", id}, {"destDir", c.typed}});
        if (c.dest) {
            ASSERT_EQ(corrected.status, 200) << corrected.text;
            EXPECT_EQ(OrderedJson::parse(corrected.text)["destDir"], *c.dest);
        }
        const testing::BridgeAnswer checked = post_args("check_folder", {{"path", c.typed}});
        if (c.typed_problem.empty()) {
            EXPECT_EQ(checked.status, 200) << checked.text;
        } else {
            EXPECT_EQ(checked.text, dump_json(OrderedJson(c.typed_problem)));
        }
    }
}

// What the refusals above leave alone: a blank inside a name, text that only
// spells a NUL out, a correction's destination typed with blanks around it
// (taken trimmed), a typed folder checked before the page trims it.
TEST_F(UnsafePathText, WhatOnlyLooksLikeItIsTaken) {
    fs::create_directories(home() / "Tax 2024 %00 \\0");
    fs::create_directories(home() / "Tab\there");
    const struct Case {
        const char* what;
        std::string command;
        OrderedJson args;
    } cases[] = {
        {"a folder whose name spells a NUL out", "scan_folder", {{"path", (home() / "Tax 2024 %00 \\0").native()}}},
        {"a tab inside a folder's name", "scan_folder", {{"path", (home() / "Tab\there").native()}}},
        {"a folder choice with blanks inside",
         "set_folder_choice",
         {{"path", (home() / "Tax 2024 %00 \\0").native()}, {"choice", "keep"}}},
        {"a typed folder with a blank after it", "check_folder", {{"path", "~/Work "}}},
        {"a correction typed with blanks around it", "correct", {{"id", "p1"}, {"destDir", "  ~/Work \n"}}},
        {"a company named with a blank after it", "remove_company", {{"name", "Acme "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::BridgeAnswer reply = post_args(c.command, c.args);
        EXPECT_EQ(reply.status, 200) << reply.text;
    }
}

// A raw NUL (or another control character) inside a text of the body is not
// JSON: it is told as what it is, not as the end of the text.
TEST_F(UnsafePathText, ARawControlCharacterInABodysTextIsToldAsWhatItIs) {
    const std::string real = downloads().native();
    const struct Case {
        std::string body;
        std::string sentence;
    } cases[] = {
        {R"({"path":")" + real + "\0/x\"}"s,
         "A text in the arguments holds a raw NUL character, which JSON doesn't allow."},
        {"{\"path\":\"\0\"}"s, "A text in the arguments holds a raw NUL character, which JSON doesn't allow."},
        {R"({"path":")" + real + "\x01\"}",
         "A text in the arguments holds a raw control character, which JSON doesn't allow."},
        {R"({"path":")" + real + "\n\"}",
         "A text in the arguments holds a raw control character, which JSON doesn't allow."},
        {"{\"pa\0th\":\"x\"}"s, "A text in the arguments holds a raw NUL character, which JSON doesn't allow."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.body));
        const std::string before = snapshot();
        const testing::BridgeAnswer reply = post("scan_folder", c.body, with_token());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.code, "refused");
        EXPECT_EQ(reply.text, dump_json(OrderedJson(c.sentence)));
        EXPECT_EQ(snapshot(), before);
    }
}

// Rows stored earlier (by hand, or by a version that took such a text) are
// held to the same rule: a watched entry holding a NUL is never walked and
// waits with the reason; a proposal naming one is never carried out, nor is
// the undo of a move that names one, and each answers at once.
TEST_F(UnsafePathText, AStoredRowHoldingANulIsNeverWalkedOrMoved) {
    const std::string entry = downloads().native() + "\0/x"s;
    Settings crafted = m_baseline;
    crafted.watched = {fs::path(entry)};
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(save_settings_row(*db, crafted));
    }
    m_bridge.reset();
    m_dispatcher.reset();
    m_state.reset();
    open_state_with_stored_settings(home() / "data" / "vantoli.db");
    start_bridge_with_shell(every_command());
    ASSERT_EQ(current_settings(*m_state).watched, crafted.watched) << "kept for the user to see and remove";

    const testing::BridgeAnswer scanned = post_args("scan", {{"apply", false}});
    ASSERT_EQ(scanned.status, 200) << scanned.text;
    EXPECT_TRUE(column("SELECT path FROM files").empty()) << "nothing walked";
    EXPECT_EQ(column("SELECT reason FROM waiting WHERE kind = 'never'"),
              std::vector<std::string>{"A file or folder path can't hold a NUL character."});

    // Proposals: a destination, a source (whose first part is a real folder)
    // and a name holding a NUL; an undo whose moved item is named so.
    const std::string pdf = (downloads() / "invoice.pdf").native();
    const auto nul_in = [](const fs::path& before, const std::string& after) {
        return "'" + before.native() + "' || char(0) || '" + after + "'";
    };
    sql("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, "
        "size, created_at, pref_key) VALUES "
        "('to', 'organize', '" +
        pdf + "', 'invoice.pdf', " + nul_in(documents(), "/x") +
        ", 'Invoice', 'pdf', '[]', 80, 'pending', 19, 1, 'invoice|'),"
        "('from', 'organize', " +
        nul_in(downloads(), "/invoice.pdf") + ", 'invoice.pdf', '" + documents().native() +
        "', 'Invoice', 'pdf', '[]', 80, 'pending', 19, 1, 'invoice|'),"
        "('named', 'organize', '" +
        pdf + "', 'invoice' || char(0) || '.pdf', '" + documents().native() +
        "', 'Invoice', 'pdf', '[]', 80, 'pending', 19, 1, 'invoice|');"
        "INSERT INTO sessions (id, kind, label, started_at) VALUES ('s1', 'review', 'Approved', 1);"
        "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES "
        "('s1', 'move', '" +
        (home() / "Work" / "letter.txt").native() + "', " + nul_in(documents(), "/letter.txt") +
        ", 'Letter', 8, '[]', 1);");
    const std::vector<std::string> files = home_entries(home());

    const testing::BridgeAnswer approved = post_args("approve", {{"ids", {"to", "from", "named"}}});
    ASSERT_EQ(approved.status, 200) << approved.text;
    const OrderedJson result = OrderedJson::parse(approved.text);
    EXPECT_EQ(result["done"], 0);
    ASSERT_EQ(result["failed"].size(), 3u);
    for (const OrderedJson& failed : result["failed"])
        EXPECT_THAT(failed["reason"].get<std::string>(), HasSubstr("can't hold a NUL character"));
    EXPECT_EQ(column("SELECT status FROM proposals WHERE id IN ('to', 'from', 'named')"),
              (std::vector<std::string>{"failed", "failed", "failed"}));

    const std::string action = column("SELECT id FROM actions").front();
    const testing::BridgeAnswer undone = post_args("undo_action", {{"id", std::stoll(action)}});
    EXPECT_THAT(undone.text, HasSubstr("can't hold a NUL character")) << undone.status;
    EXPECT_EQ(column("SELECT reverted_at IS NULL FROM actions"), std::vector<std::string>{"1"});
    EXPECT_EQ(home_entries(home()), files) << "nothing moved";
}

}  // namespace
}  // namespace vantoli
