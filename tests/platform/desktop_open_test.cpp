/*
 * Checks how files and folders are opened on the desktop by starting other programs. Fake programs
 * are installed under the real names and record each call, so a test installs what may be found,
 * calls the function and then reads the recorded arguments, signals and descriptors. Revealing a
 * file asks the file manager through gdbus and falls back to opening its folder with xdg-open.
 * Leaving a program out makes its start fail, which is how the fallbacks and errors are reached.
 */
#include "platform/desktop_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::RecordedCall;

using Args = std::vector<std::string>;

// The line as /proc shows it for a process, with one hexadecimal digit for four signals; all zeros
// means none is blocked.
const std::string NO_SIGNALS_BLOCKED = "SigBlk:\t0000000000000000\n";

// gdbus parses the bracketed argument as a list of quoted strings, so a single quote in the
// address would end it early. That holds only because file_uri writes the quote as %27. The empty
// last argument is the startup id that ShowItems takes.
Args show_items_args(const std::string& uri) {
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + uri + "']",
            ""};
}

class DesktopOpenTest : public ::testing::Test {
protected:
    // The child runs on its own and may not have recorded anything when the tested function
    // returns, hence the wait. Without a call an empty record is returned, so the test fails on
    // its checks instead of reading the front of an empty list.
    RecordedCall only_call(const std::string& program) {
        EXPECT_TRUE(m_fakes.wait_for_calls(program, 1)) << program << " was not called";
        auto calls = m_fakes.calls(program);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? RecordedCall{} : calls.front();
    }

    testing::TempDir m_dir;
    FakePrograms m_fakes;
};

TEST(FileUri, PercentEncodesAllButUnreservedAndSlashes) {
    struct Case {
        const char* name;
        const char* path;
        const char* uri;
    };
    // Encoding works on bytes, not characters: Ü is C3 9C in UTF-8 and becomes %C3%9C. Slashes
    // stay, since they separate the components.
    const Case cases[] = {
        {"plain", "/home/u/a.pdf", "file:///home/u/a.pdf"},
        {"space, quote, hash, percent", "/a b/c'd#e%f", "file:///a%20b/c%27d%23e%25f"},
        {"shell and variant syntax", "/x/$(rm)`[\"]`", "file:///x/%24%28rm%29%60%5B%22%5D%60"},
        {"UTF-8 bytes", "/Dokumente/Übersicht.txt", "file:///Dokumente/%C3%9Cbersicht.txt"},
        {"unreserved kept", "/a-b_c.d~e", "file:///a-b_c.d~e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_uri(c.path), c.uri);
    }
}

TEST_F(DesktopOpenTest, OpenPassesThePathAsOneArgumentWithoutAShell) {
    m_fakes.install("xdg-open");
    const fs::path marker = m_dir.path() / "pwned";
    // A shell would run the touch in this name, leaving a file in its working folder, and would
    // replace $HOME. Both the quotes and the blanks must arrive as they are.
    const std::string path = (m_dir.path() / "My \"report\" 'final' $(touch pwned) `touch pwned`; $HOME.pdf").native();

    // The executable blocks these on every thread; the child must not inherit that.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The old mask is kept so that it can be put back and later tests start as before.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // A descriptor without close-on-exec, as a library might leave one.
    const int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    // The fake program looks for this fixed number. dup2 gives a copy without close-on-exec, so
    // the child has to close it by itself.
    ASSERT_EQ(dup2(probe, FakePrograms::PROBE_DESCRIPTOR), FakePrograms::PROBE_DESCRIPTOR);
    close(probe);

    auto opened = shell_open(path);

    // Undone before the ASSERT below, which leaves the function on failure and would skip it.
    close(FakePrograms::PROBE_DESCRIPTOR);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(opened) << opened.error().full();

    const RecordedCall call = only_call("xdg-open");
    EXPECT_EQ(call.args, Args{path});
    EXPECT_EQ(call.blocked_signals, NO_SIGNALS_BLOCKED);
    EXPECT_TRUE(call.stdin_is_null);
    EXPECT_TRUE(call.stdout_is_null);
    EXPECT_FALSE(call.saw_descriptor_57);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_TRUE(testing::wait_until_reaped(call.pid)) << "the ended child was left a zombie";
}

TEST_F(DesktopOpenTest, OpenKeepsALeadingDashFromReadingAsAnOption) {
    m_fakes.install("xdg-open");
    ASSERT_TRUE(shell_open("--help"));
    // The name still means the same file, but no longer starts with a dash.
    EXPECT_EQ(only_call("xdg-open").args, Args{"./--help"});
}

TEST_F(DesktopOpenTest, AStartFailureGivesTheSystemsMessage) {
    auto opened = shell_open("/some/file.pdf");  // no xdg-open on PATH
    ASSERT_FALSE(opened);
    // The missing program is reported by the call itself, not just by a child that ends early.
    EXPECT_EQ(opened.error().outermost(), "Could not start xdg-open: No such file or directory (os error 2)");
}

TEST_F(DesktopOpenTest, TrashOpensTheTrashAddress) {
    m_fakes.install("xdg-open");
    ASSERT_TRUE(open_trash_folder());
    // An address goes out unchanged, without the "./" that a name with a leading dash gets.
    EXPECT_EQ(only_call("xdg-open").args, Args{"trash:///"});
}

TEST_F(DesktopOpenTest, RevealAsksTheFileManagerToShowTheItem) {
    m_fakes.install("gdbus");  // no xdg-open: a fallback would fail the call
    const fs::path file = m_dir.path() / "a b's.pdf";
    // The file has to exist, because for a missing one the folder is shown instead.
    testing::write_file(file, "x");

    auto shown = reveal_in_file_manager(file);
    ASSERT_TRUE(shown) << shown.error().full();
    const RecordedCall call = only_call("gdbus");
    EXPECT_EQ(call.args, show_items_args(file_uri(file)));
    EXPECT_EQ(call.blocked_signals, NO_SIGNALS_BLOCKED);
    EXPECT_TRUE(testing::wait_until_reaped(call.pid));
}

TEST_F(DesktopOpenTest, RevealOfADeletedFileShowsItsFolder) {
    m_fakes.install("gdbus");
    // Invoices was not created either: the parent is taken from the path even when it is missing
    // itself.
    const fs::path gone = m_dir.path() / "Invoices" / "gone.pdf";
    ASSERT_TRUE(reveal_in_file_manager(gone));
    EXPECT_EQ(only_call("gdbus").args, show_items_args(file_uri(m_dir.path() / "Invoices")));
}

TEST_F(DesktopOpenTest, RevealFallsBackToOpeningTheFolderQuietlyWithoutAFileManagerService) {
    // What gdbus answers on a desktop whose file manager offers no such service.
    m_fakes.install("gdbus", 1,
                    "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
                    "The name org.freedesktop.FileManager1 was not provided by any .service files");
    m_fakes.install("xdg-open");
    const fs::path file = m_dir.path() / "Taxes" / "2024.pdf";
    testing::write_file(file, "x");

    ::testing::internal::CaptureStderr();
    const auto shown = reveal_in_file_manager(file);
    // Waits for the fake gdbus while stderr is still captured, so that anything it printed would
    // be in the text read next.
    const RecordedCall gdbus = only_call("gdbus");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown);
    EXPECT_EQ(gdbus.args, show_items_args(file_uri(file)));
    EXPECT_TRUE(gdbus.stderr_is_null);
    EXPECT_EQ(printed, "");
    // The exit code 1 of gdbus leads here: the folder is opened, not the file, which might start a
    // viewer.
    EXPECT_EQ(only_call("xdg-open").args, Args{(m_dir.path() / "Taxes").native()});
}

TEST_F(DesktopOpenTest, RevealWithoutGdbusOpensTheFolder) {
    m_fakes.install("xdg-open");
    const fs::path file = m_dir.path() / "a.pdf";
    testing::write_file(file, "x");
    // A gdbus that cannot be started is no error as long as xdg-open can open the folder.
    ASSERT_TRUE(reveal_in_file_manager(file));
    EXPECT_EQ(only_call("xdg-open").args, Args{m_dir.path().native()});
}

TEST_F(DesktopOpenTest, RevealFailsOnlyWhenNothingCanBeStarted) {
    auto shown = reveal_in_file_manager(m_dir.path() / "a.pdf");
    ASSERT_FALSE(shown);
    // Neither program is installed; the error names xdg-open, the last one tried.
    EXPECT_EQ(shown.error().outermost(), "Could not start xdg-open: No such file or directory (os error 2)");
}

TEST_F(DesktopOpenTest, RunWithLimitAnswersTheExitCode) {
    m_fakes.install("probe", 3);
    const std::array<std::string, 2> argv{"probe", "x"};
    // A non-zero exit code is a result, not an error. The limit is far above what the fake needs,
    // so a slow machine does not fail the test.
    auto code = run_with_limit(argv, std::chrono::seconds(30));
    ASSERT_TRUE(code) << code.error().full();
    EXPECT_EQ(*code, 3);
    const RecordedCall call = only_call("probe");
    EXPECT_TRUE(testing::wait_until_reaped(call.pid));
}

}  // namespace
}  // namespace vantoli
