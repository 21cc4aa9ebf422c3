// The shell's own requests that share the bridge with the core's commands:
// the home folder and the native choosers.
#include "app/shell_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/recording_shell.h"
#include "support/app_state_home.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"
#include "tray/notice_actions.h"

namespace vantoli {
namespace {

using testing::ChoosingShell;

// What came of one request. The reply stays empty if the handler never answered, which the tests
// can tell apart from an answer that is an error.
struct Call {
    std::optional<InvokeReply> reply;
    std::vector<std::string> passed_on;  // "name body" of each call the core received
};

Call call(const std::shared_ptr<AppState>& state, const std::string& name, const std::string& body) {
    Call result;
    auto handler = app::with_shell_services(state, [&result](std::string n, std::string b, InvokeAnswer answer) {
        result.passed_on.push_back(n + " " + b);
        answer(InvokeOk{"\"core\""});
    });
    handler(name, body, [&result](InvokeReply reply) { result.reply = std::move(reply); });
    return result;
}

// Covers a missing reply as well as one of another kind. The placeholder isn't valid JSON, so it
// can't be mistaken for a real answer in a comparison.
std::string ok_json(const Call& c) {
    if (!c.reply || !std::holds_alternative<InvokeOk>(*c.reply)) return "<not ok>";
    return std::get<InvokeOk>(*c.reply).json;
}

class ShellServicesTest : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", Settings{});
    }
    // The member hides the free function of the same name, so the namespace is spelled out.
    // Without it the call would look for a member taking three arguments.
    Call call(const std::string& name, const std::string& body) { return vantoli::call(m_state, name, body); }
};

TEST_F(ShellServicesTest, HomeFolderAndOtherCallsPassedToTheCore) {
    const Call home = call("home_dir", "{}");
    // The local variable hides the fixture's home(), which is why it is reached through this. The
    // expected text is the path in plain quotes, which matches as long as the path has nothing to
    // escape in JSON.
    EXPECT_EQ(ok_json(home), "\"" + this->home().string() + "\"");
    EXPECT_TRUE(home.passed_on.empty());

    const Call other = call("get_status", R"({"x":1})");
    EXPECT_EQ(ok_json(other), "\"core\"");
    // The body must reach the core character for character, as the shell has no business with its
    // contents.
    EXPECT_EQ(other.passed_on, std::vector<std::string>{R"(get_status {"x":1})"});
}

TEST_F(ShellServicesTest, ChoosersAnswerThePathOrNullAndTakeTitleAndStart) {
    struct Case {
        const char* name;
        std::string command;
        std::string body;
        // What the user picks in the chooser. An empty value stands for cancelling, which the page
        // gets as null and not as an error.
        std::optional<std::string> chosen;
        std::string expected_json;
        // What the chooser should have been asked. A title that is null and one that is left out
        // both arrive as empty text.
        PathRequest expected_request;
    };
    const Case cases[] = {
        {"a folder with title and start",
         "pick_folder",
         R"({"title":"Add a folder","start":"/media/a b"})",
         "/media/a b/Reports",
         "\"/media/a b/Reports\"",
         {.folder = true, .title = "Add a folder", .start = "/media/a b"}},
        {"cancelled",
         "pick_folder",
         R"({"title":null})",
         std::nullopt,
         "null",
         {.folder = true, .title = "", .start = ""}},
        {"a file, no arguments",
         "pick_file",
         "{}",
         "/srv/cal.ics",
         "\"/srv/cal.ics\"",
         {.folder = false, .title = "", .start = ""}},
        {"a calendar file",
         "pick_file",
         R"({"extensions":["ics"]})",
         "/srv/cal.ics",
         "\"/srv/cal.ics\"",
         {.folder = false, .title = "", .start = "", .extensions = {"ics"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = std::make_shared<ChoosingShell>(c.chosen);
        m_state->set_shell(shell);
        const Call result = call(c.command, c.body);
        // The shell is taken out before the checks, so a failed assertion can't leave it installed
        // in the state.
        m_state->set_shell(nullptr);
        EXPECT_EQ(ok_json(result), c.expected_json);
        EXPECT_TRUE(result.passed_on.empty());
        // Exactly one request is expected. This has to be an assertion that stops the test, since
        // the lines below read the first element.
        ASSERT_EQ(shell->requests.size(), 1u);
        EXPECT_EQ(shell->requests[0].folder, c.expected_request.folder);
        EXPECT_EQ(shell->requests[0].title, c.expected_request.title);
        EXPECT_EQ(shell->requests[0].start, c.expected_request.start);
        EXPECT_EQ(shell->requests[0].extensions, c.expected_request.extensions);
    }
}

// The reply is "not found" and not an error, and the request isn't handed to the core either,
// although the shell couldn't serve it.
TEST_F(ShellServicesTest, WithoutAChooserThePageIsToldTheRequestIsUnknown) {
    testing::ShellScope headless(*m_state);  // a shell with no chooser
    const Call result = call("pick_folder", "{}");
    ASSERT_TRUE(result.reply.has_value());
    EXPECT_TRUE(std::holds_alternative<InvokeNotFound>(*result.reply));
    EXPECT_TRUE(result.passed_on.empty());
}

// A typed path the user must mend is a refusal, and so is a call without one;
// one that will do is answered as the text the page takes, trimmed but for
// blanks that end the name of what is there.
TEST_F(ShellServicesTest, ATypedFolderOrFileIsCheckedWithoutTheCore) {
    std::filesystem::create_directories(home() / "Work");
    // The blank at the end belongs to the folder's name. Typed as "~/Old Scans " the path must
    // keep it, whereas " ~/Work \t" is cut down to "~/Work" because no blank ends that name.
    std::filesystem::create_directories(home() / "Old Scans ");
    testing::write_file(home() / "Work" / "cal.ics", "BEGIN:VCALENDAR\r\n");
    struct Case {
        const char* name;
        std::string command;
        std::string body;
        std::optional<std::string> error;  // none: answered with `taken`; else a part of the error
        bool refusal;
        // The path comes back as it was typed, with ~ left in place and not replaced by the home
        // folder.
        std::string taken = {};
    };
    const Case cases[] = {
        {"an existing folder", "check_folder", R"({"path":"~/Work"})", std::nullopt, false, "~/Work"},
        {"an existing folder typed with blanks around it", "check_folder", R"({"path":" ~/Work \t"})", std::nullopt,
         false, "~/Work"},
        {"a folder named with a blank at its end", "check_folder", R"({"path":"~/Old Scans "})", std::nullopt, false,
         "~/Old Scans "},
        {"a missing folder", "check_folder", R"({"path":"~/NoSuchFolder"})", "There's no folder at ~/NoSuchFolder.",
         true},
        {"a file for a folder", "check_folder", R"({"path":"~/Work/cal.ics"})", "is a file, not a folder.", true},
        {"no folder path", "check_folder", "{}", "missing required key path", true},
        {"an existing file", "check_file", R"({"path":"~/Work/cal.ics"})", std::nullopt, false, "~/Work/cal.ics"},
        {"a missing file", "check_file", R"({"path":"~/Work/none.ics"})", "There's no file at ~/Work/none.ics.", true},
        {"a folder for a file", "check_file", R"({"path":"~/Work"})", "~/Work is a folder, not a file.", true},
        {"a relative file path", "check_file", R"({"path":"cal.ics"})",
         "Type the whole path of the file, starting with ~/ or /.", true},
        {"no file path", "check_file", "{}", "missing required key path", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call result = call(c.command, c.body);
        // Holds for accepted and refused paths alike: the core isn't asked in either case.
        EXPECT_TRUE(result.passed_on.empty());
        ASSERT_TRUE(result.reply.has_value());
        if (!c.error) {
            EXPECT_EQ(ok_json(result), dump_json(OrderedJson(c.taken)));
            // An accepted path has no error to look at, and the assertion below would fail on it.
            continue;
        }
        // The kind is asserted first because std::get throws when the reply holds something else.
        ASSERT_TRUE(std::holds_alternative<InvokeError>(*result.reply));
        EXPECT_THAT(std::get<InvokeError>(*result.reply).message, ::testing::HasSubstr(*c.error));
        EXPECT_EQ(std::get<InvokeError>(*result.reply).refusal, c.refusal);
    }
}

TEST_F(ShellServicesTest, AWrongArgumentTypeIsRefusedBeforeAnyChooserShows) {
    // The shell is ready to answer with a path, so if the type were checked too late, a request
    // would be recorded and a path returned.
    auto shell = std::make_shared<ChoosingShell>("/never");
    m_state->set_shell(shell);
    const Call result = call("pick_folder", R"({"title":5})");
    m_state->set_shell(nullptr);
    ASSERT_TRUE(result.reply.has_value());
    ASSERT_TRUE(std::holds_alternative<InvokeError>(*result.reply));
    EXPECT_EQ(std::get<InvokeError>(*result.reply).message, "“title” should be text.");
    EXPECT_TRUE(shell->requests.empty());
}

// A click that arrives as a request (a page's toast, headless) runs the
// notice's kept action; a key that is unknown or pushed out does nothing.
TEST_F(ShellServicesTest, ANoticeClickRunsTheKeptActionOnce) {
    testing::ShellScope shell(*m_state);
    // The key is made when the action is stored, so the test has to use the one returned here in
    // its click.
    const std::string key = notice_actions().add({.kind = NoticeAction::Kind::OpenPreferences, .value = "general"});
    const Call clicked = call("notice_click", R"({"key":")" + key + R"("})");
    EXPECT_EQ(ok_json(clicked), "null");
    EXPECT_TRUE(clicked.passed_on.empty());
    // Opening the preferences shows the main window, and the shell counts how often that happens.
    EXPECT_EQ(shell->main_window_shown(), 1);

    // An unknown key gets the same null as a good one, so only the unchanged count shows that
    // nothing ran.
    EXPECT_EQ(ok_json(call("notice_click", R"({"key":"not-a-kept-key"})")), "null");
    EXPECT_EQ(shell->main_window_shown(), 1);
    // A click with no key at all is a malformed request and does get an error, unlike a key that
    // is merely unknown.
    const Call no_key = call("notice_click", "{}");
    ASSERT_TRUE(no_key.reply.has_value());
    EXPECT_TRUE(std::holds_alternative<InvokeError>(*no_key.reply));
}

// A "show it" notice clicked on a desktop whose file manager offers no D-Bus
// service opens the folder instead, and the refusal is not printed.
TEST_F(ShellServicesTest, ARevealClickWithoutAFileManagerServiceOpensTheFolder) {
    testing::ShellScope shell(*m_state);
    testing::FakePrograms fakes;
    // These fakes take the place of the real programs. The first fails the way a desktop without
    // the service would, which forces the fallback, and the second records how it was called.
    fakes.install("gdbus", 1, "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no FileManager1");
    fakes.install("xdg-open");
    const std::filesystem::path file = home() / "Invoices" / "a.pdf";
    testing::write_file(file, "x");
    const std::string key = notice_actions().add({.kind = NoticeAction::Kind::Reveal, .value = file.native()});

    ::testing::internal::CaptureStderr();
    const Call clicked = call("notice_click", R"({"key":")" + key + R"("})");
    // The program is started separately and may run a little after the reply, so the test waits
    // for it. Waiting before the captured output is read also lets a late message be caught.
    ASSERT_TRUE(fakes.wait_for_calls("xdg-open", 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ok_json(clicked), "null");
    // The fallback opens the folder that holds the file: for Invoices/a.pdf the only argument is
    // the path of Invoices.
    EXPECT_EQ(fakes.calls("xdg-open").front().args, std::vector<std::string>{file.parent_path().native()});
}

}  // namespace
}  // namespace vantoli
