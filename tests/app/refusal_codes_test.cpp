// What the page is told about a failed call, as it is told: posted to the
// loopback bridge, through the real dispatcher, to the subsystems' own
// commands. Input the user must mend (or a request the bridge turns down as
// sent) is "refused", so the page offers no problem report for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "bridge/bridge_dispatch.h"
#include "bridge/http_bridge.h"
#include "bridge/system_commands.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "entity_commands/company_add.h"
#include "entity_commands/company_details.h"
#include "entity_commands/file_insight.h"
#include "learn_commands/learn_commands.h"
#include "lifeadmin/dated_commands.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "service/reports.h"
#include "service/service_commands.h"
#include "storage/storage_commands.h"
#include "support/bridge_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::write_file;

using Answer = testing::BridgeAnswer;

// Each test starts with a fresh state and a bridge that serves the real commands. A test posts a
// raw body over HTTP and reads back a status, a code and a text. The answer therefore passes
// through the same steps as one the page would get, and a refusal lost between the command and the
// bridge shows up here.
class RefusalCodes : public testing::BridgeHome {
protected:
    void SetUp() override {
        BridgeHome::SetUp();
        open_state(home() / "data" / "vantoli.db", testing::watching_downloads(home()));
        CommandTable table;
        register_settings_commands(table, {});
        register_scan_commands(table, {});
        register_review_commands(table);
        register_storage_commands(table);
        register_life_admin_commands(table);
        register_learning_commands(table);
        register_service_commands(table);
        register_system_commands(table);
        register_company_add_commands(table);
        register_company_details_commands(table);
        register_file_insight_commands(table);
        register_dated_commands(table);
        // The table is moved into the bridge, so registration has to be finished by now. A command
        // used in a test but registered nowhere above couldn't give the refusal the test expects.
        start_bridge(std::move(table));
    }
};

// `{"a":` followed by arrays nested so that the whole is `depth` deep.
std::string nested_arguments(std::size_t depth) {
    // The object itself counts as one level and the arrays make up the rest: a depth of 3 gives
    // {"a":[[]]}. The depth must be at least 2, since 1 leaves no value after the colon and 0
    // wraps around in the unsigned subtraction.
    return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// The cases share one home and one set of settings and run in the order listed. What one of them
// arranges stays in force for those after it, so moving a case can change what it tests.
TEST_F(RefusalCodes, InputTheUserMustMendIsRefusedNotAFault) {
    // A socket named like a calendar, a mail given for one, and an archive
    // whose item the Trash can't take (the Trash is a file here).
    const fs::path socket_path = home() / "meeting.ics";
    // The socket stays open until the loop is done, but nothing ever connects to it. It is there
    // only for the entry it leaves in the file system.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket address holds only a short path, so a very long temporary folder stops the test
    // here instead of overrunning the copy below. The strict comparison also leaves room for a
    // closing zero, which the zeroed address already holds.
    ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
    socket_path.native().copy(address.sun_path, socket_path.native().size());
    // Binding is what creates meeting.ics on disk, so no call to listen is needed. The name ends
    // like a calendar's, which leaves the kind of file as the thing to refuse.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The length is given because the bytes contain zeros. Built from the literal alone, the
    // string would stop at the first zero and hold 8 bytes, not 10.
    write_file(home() / "invite.msg", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10));
    write_file(home() / "Documents" / "Vantoli Archive" / "old.pdf", "old");
    write_file(home() / ".local" / "share" / "Trash", "not a folder");
    // Spelled out, this path lies inside the home folder, yet it leads to /etc. A check that
    // compared only the text of the path would accept it.
    fs::create_directory_symlink("/etc", home() / "etc link");

    // The body starts from the settings in force and changes one field, so the archive folder is
    // the only thing in it that differs.
    OrderedJson refused_archive = to_json(current_settings(*m_state));
    refused_archive["archiveDir"] = "/";
    // The setting stays as it was last put. It is turned off for the second case, is still off for
    // the clearing in the third, and is turned on again in the fourth, where the Trash itself has
    // to be what fails.
    const auto trash = [this](bool allowed) { change_held([&](Settings& s) { s.allow_trash = allowed; }); };
    // This path is never created. It serves as a folder to organize, a file to preview and a new
    // place for a date.
    const std::string gone = (home() / "Scans").native();

    const struct Case {
        const char* what;
        std::string command;
        // The body is kept as text and not as a JSON value, so a case can also send arguments that
        // are missing or of the wrong type exactly as written.
        std::string body;
        // It is looked for in the raw JSON answer, quotes included. A text with an escaped quote
        // at both ends therefore pins down the whole answer, which is how "That folder doesn't
        // exist." is told apart from "That folder doesn't exist anymore."
        std::string text;  // a part of the answer
        // Runs just before the case's request and is not undone afterwards. Most cases leave it
        // empty, and the loop checks for that before calling it.
        std::function<void()> arrange = {};
    } cases[] = {
        {"an archive folder refused", "save_settings", dump_json(OrderedJson{{"settings", refused_archive}}),
         "Vantoli doesn't organize the system's own folders, and / is one of them."},
        {"the Trash off, for the archive", "trash_archive", "{}", "Moving to Trash is turned off",
         [&] { trash(false); }},
        {"the Trash off, for a clearing", "storage_clear", R"({"paths": []})",
         "Moving things to the Trash is turned off"},
        {"an archive item the Trash won't take", "trash_archive", "{}", "1 item stayed in the archive: old.pdf",
         [&] { trash(true); }},
        {"a folder that never was, to organize", "scan_folder", dump_json(OrderedJson{{"path", gone}}),
         "\"That folder doesn't exist.\""},
        {"a watched folder since removed, to organize", "scan_folder",
         dump_json(OrderedJson{{"path", (home() / "Old").native()}}), "\"That folder doesn't exist anymore.\"",
         [&] { change_held([&](Settings& s) { s.watched.push_back("~/Old"); }); }},
        {"a file to organize as a folder", "scan_folder",
         dump_json(OrderedJson{{"path", (home() / "invite.msg").native()}}), "That's a file, not a folder."},
        {"a relative folder to organize", "scan_folder", R"({"path": "."})",
         "Choose the folder by its full path: “.” isn't one."},
        {"a folder of the system to organize", "scan_folder", R"({"path": "/etc"})",
         "Vantoli doesn't organize the system's own folders, and /etc is one of them."},
        {"a correction of a proposal that is gone", "correct", R"({"id": "gone", "destDir": "~/Documents"})",
         "Proposal not found."},
        {"a correction out of home", "correct", R"({"id": "gone", "destDir": "/etc"})", "inside your home folder"},
        {"a missing argument", "scan_folder", "{}", "invalid args `path` for command `scan_folder`"},
        {"an argument of the wrong type", "correct", R"({"id": 7, "destDir": "~"})", "\"“id” should be text.\""},
        {"a socket for a calendar", "import_calendar", dump_json(OrderedJson{{"path", socket_path.native()}}),
         "\"That isn't a file. Choose a .ics calendar export.\""},
        {"a mail for a calendar", "import_calendar", dump_json(OrderedJson{{"path", (home() / "invite.msg").native()}}),
         "\"Choose a valid .ics calendar export.\""},
        {"installed software to organize", "scan_folder", R"({"path": "/opt"})",
         "Vantoli doesn't organize the system's own folders"},
        {"an empty report to save", "save_report", R"({"text": "  \n "})", "nothing to save"},
        {"a report too long to save", "save_report",
         dump_json(OrderedJson{{"text", std::string(REPORT_FILE_MAX_BYTES + 1, 'x')}}), "too long to save"},
        {"a report saying nothing to send", "send_report",
         R"({"report": {"kind": "feedback", "message": " ", "includeLog": false}})", "Please write a few words"},
        {"a folder choice of the system", "set_folder_choice", R"({"path": "/etc", "choice": "keep"})",
         "\"Choose a folder inside your home folder.\""},
        {"a folder choice out of home through a link", "set_folder_choice",
         dump_json(OrderedJson{{"path", (home() / "etc link").native()}, {"choice", "keep"}}),
         "\"Choose a folder inside your home folder.\""},
        {"a destination that is no folder", "confirm_destination",
         dump_json(OrderedJson{{"key", "pdf"}, {"dest", (home() / "invite.msg").native()}}),
         "Choose an existing destination folder"},
        {"a destination with too few files", "confirm_destination",
         dump_json(OrderedJson{{"key", "pdf"}, {"dest", (home() / "Documents").native()}}), "files"},
        {"a preview of files gone", "preview_files", dump_json(OrderedJson{{"paths", {gone}}}),
         "The file is no longer there"},
        {"the files of an unknown company", "gather_company", R"({"name": "Nobody Ltd"})", "Unknown company"},
        {"the details of an unknown company", "entity_details", R"({"name": "Nobody Ltd"})", "Unknown name"},
        {"the insight of a suggestion gone", "file_insight", R"({"id": "gone"})", "Suggestion no longer exists"},
        {"a tax period that is no days", "tax_preview", R"({"from": "2025-13-01", "to": "someday"})",
         "isn't a period of days"},
        {"a tax pack with nothing in it", "make_tax_pack", R"({"from": "2001-01-01", "to": "2001-12-31",
         "label": "2001"})",
         "No financial documents found for 2001"},
        {"a search before an event gone", "search_before_event", R"({"query": "", "id": "gone"})",
         "That event is no longer in the imported calendar."},
        {"a date moved to a file gone", "relink_date", dump_json(OrderedJson{{"id", 1}, {"path", gone}}),
         "That file isn't there any more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.arrange) c.arrange();
        const Answer answer = post(c.command, c.body, with_token());
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.code, "refused");
        EXPECT_THAT(answer.text, HasSubstr(c.text));
        // Each is told as a finished sentence.
        EXPECT_THAT(answer.text, EndsWith(".\""));
    }
    ::close(listening);
    // Two cases asked to empty the archive, one with the Trash off and one with a Trash that can't
    // take anything. The file must have outlived both, since a refusal that had already deleted it
    // would be worse than none.
    EXPECT_TRUE(fs::exists(home() / "Documents" / "Vantoli Archive" / "old.pdf"));
}

// These requests are turned down for how they are sent, before the arguments matter to the
// command. The HTTP status tells the reasons apart (401, 403, 413 or 400), while the code is
// "refused" throughout.
TEST_F(RefusalCodes, ARequestTurnedDownAsSentIsRefused) {
    const std::string other_site = "http://example.com";
    const struct Case {
        const char* what;
        // Two bodies sit just past a limit. The large one has MAX_INVOKE_BODY filler characters
        // plus the 11 characters of JSON around them, and the nested one is a single level deeper
        // than MAX_ARGUMENT_DEPTH.
        std::string body;
        // The headers are part of the case because the token itself is under test in the first
        // two. The others carry a valid one, so that they get past that check and fail for their
        // own reason.
        httplib::Headers headers;
        int status;
        std::string text;
    } cases[] = {
        {"no token", "{}", {}, 401, "needs Vantoli's token"},
        {"a wrong token", "{}", {{"Authorization", "Bearer 00"}}, 401, "needs Vantoli's token"},
        {"another site", "{}",
         [&] {
             // Starting from a valid token leaves the foreign origin as the only thing wrong, so
             // the answer must be 403 and not 401.
             auto headers = with_token();
             headers.emplace("Origin", other_site);
             return headers;
         }(),
         403, "other sites"},
        {"too large", R"({"path":")" + std::string(MAX_INVOKE_BODY, 'x') + R"("})", with_token(), 413,
         "The request is too large"},
        {"nested too deeply", nested_arguments(MAX_ARGUMENT_DEPTH + 1), with_token(), 400, "nested too deeply"},
        {"no arguments object", "[]", with_token(), 400, "must be a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The command is one that the table holds, so none of these answers can be put down to an
        // unknown name.
        const Answer answer = post("scan_folder", c.body, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.code, "refused");
        EXPECT_THAT(answer.text, HasSubstr(c.text));
    }
}

}  // namespace
}  // namespace vantoli
