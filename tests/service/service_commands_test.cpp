/*
 * Drives the update, report and menu commands through a real dispatcher and compares the text of
 * their replies. The fixture's set-up writes an old program, packs and signs a new one as 1.3.0,
 * and lets the HTTPS fake announce it; a test picks the bytes to deliver through m_served and the
 * version through the config it passes to run(). run() builds a new command table for each call,
 * while the application state, the program file and the restart counter carry over between the
 * calls of one test.
 */
#include "service/service_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/child_process.h"
#include "core/events.h"
#include "service/reports.h"
#include "service/service_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ServiceCommands : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        m_exe = m_work->path() / "installed" / "vantoli";
        write_file(m_exe, "old");
        m_package = testing::make_package(m_work->path(), {{"vantoli", "#!/bin/sh\necho new\n", 0100755},
                                                           {"vantoli-extract", "new worker", 0100755}});
        // The signature covers m_package and not m_served, so a test that serves other bytes gets
        // a signature that doesn't match them.
        const std::string signature = m_key.sign(m_package, "1.3.0");
        // Announces 1.3.0 whatever running version the path ends in; whether that counts as an
        // update is left to the code under test.
        m_fake->on_get(R"(/api/v1/update/linux/x86_64/([^/]+))", [this, signature](const httplib::Request&,
                                                                                   httplib::Response& response) {
            response.set_content(R"({"version":"1.3.0","url":")" + m_fake->base() + R"(/download","signature":)" +
                                     dump_json(OrderedJson(signature)) + "}",
                                 "application/json");
        });
        m_fake->on_get("/download", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_served, "application/octet-stream");
        });
    }

    // The reply, as "ok <json>" or "error <text>", from a table built with `service`.
    std::string run(const ServiceConfig& service, std::string_view name, std::string args) {
        CommandTable table;
        // The hooks replace the two things a test must not do for real: the executable is the one
        // in the work folder, and a restart is only counted, or refused once m_restart_fails is
        // set.
        register_service_commands(table, service,
                                  {.executable = [this]() -> Result<fs::path> { return m_exe; },
                                   .restart = [this](const fs::path&) -> Result<void> {
                                       ++m_restarts;
                                       if (m_restart_fails) return fail("execv: Permission denied");
                                       return {};
                                   }});
        Dispatcher dispatcher(std::move(table), m_state);
        // Shared with the callback, so the promise is still there when an answer arrives after the
        // wait below has given up.
        auto reply = std::make_shared<std::promise<Reply>>();
        auto answered = reply->get_future();
        if (!dispatcher.invoke(name, std::move(args), [reply](Reply r) { reply->set_value(std::move(r)); }))
            return "not found";
        if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
        const Reply r = answered.get();
        return (r.kind == Reply::Kind::Ok ? "ok " : "error ") + r.text;
    }

    fs::path m_exe;
    std::string m_package, m_served;
    int m_restarts = 0;
    bool m_restart_fails = false;
};

TEST_F(ServiceCommands, AnswersAndErrorTexts) {
    ServiceConfig none = config();
    none.bases.clear();
    ServiceConfig unreachable = config();
    // Port 1 on the loopback address is expected to refuse the connection, so this config fails
    // without leaving the machine.
    unreachable.bases = {"https://127.0.0.1:1"};
    m_served = m_package + "tampered";

    struct Case {
        const char* name;
        // A reference may bind to the config() temporaries below because brace initialization of
        // an aggregate extends their life to that of the array. Building a Case through a function
        // would leave it dangling.
        const ServiceConfig& service;
        const char* command;
        std::string args;
        std::string reply;  // whole, or the start of it when it ends in "…"
    };
    const Case CASES[] = {
        {"an update", config(), "check_update", "{}",
         R"(ok {"version":"1.3.0","current":"1.2.0","notes":null,"date":null})"},
        {"no update", config("1.3.0"), "check_update", "{}", "ok null"},
        {"no answer", unreachable, "check_update", "{}", "error Couldn't check for updates: …"},
        {"up to date", config("1.3.0"), "install_update", "{}",
         "error The update couldn't be installed: Vantoli is already up to date"},
        {"tampered", config(), "install_update", "{}",
         "error The update couldn't be installed: the update's signature does not match the downloaded file"},
        {"blank feedback", config(), "send_report",
         R"({"report":{"kind":"feedback","message":" ","includeLog":false}})", "error Please write a few words."},
        {"no address", none, "send_report", R"({"report":{"kind":"feedback","message":"hi","includeLog":false}})",
         "error This copy of Vantoli can't send reports"},
        {"menu on", config(), "set_finder_menu", R"({"on":true})", "ok true"},
        {"menu off", config(), "set_finder_menu", R"({"on":false})", "ok false"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string reply = run(c.service, c.command, c.args);
        // “…” takes three bytes in UTF-8, hence the 3: for the update check that fails, the reply
        // must begin with the text up to and including the space after the colon.
        if (c.reply.ends_with("…"))
            EXPECT_TRUE(reply.starts_with(c.reply.substr(0, c.reply.size() - 3))) << reply;
        else
            EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(read_file(m_exe), "old");
    EXPECT_EQ(m_restarts, 0);
}

// A copy that can't send saves the report in Downloads instead: under a name
// of its own each time, never over a file that is there, and only a save
// that happened answers a path.
TEST_F(ServiceCommands, SaveReportWritesANewFileInDownloads) {
    // Takes the plain name, so the first save has to move on to “(2)” and the next one to “(3)”.
    write_file(downloads() / "vantoli-report.txt", "the user's own file");
    const std::string first =
        run(config(), "save_report", R"({"text":"Problem report — Vantoli 1.2.0\n\nIt broke\n"})");
    EXPECT_EQ(first, "ok " + dump_json(OrderedJson((downloads() / "vantoli-report (2).txt").native())));
    EXPECT_EQ(read_file(downloads() / "vantoli-report (2).txt"), "Problem report — Vantoli 1.2.0\n\nIt broke\n");
    EXPECT_EQ(read_file(downloads() / "vantoli-report.txt"), "the user's own file");
    EXPECT_EQ(run(config(), "save_report", R"({"text":"again"})"),
              "ok " + dump_json(OrderedJson((downloads() / "vantoli-report (3).txt").native())));

    struct Case {
        const char* name;
        std::string args;
        std::string reply;
    };
    // Text of spaces and line breaks alone counts as empty, and the long text is a single byte
    // past the limit.
    const Case cases[] = {
        {"blank", R"({"text":" \n "})", "error The report is empty, so there is nothing to save."},
        {"too long", dump_json(OrderedJson{{"text", std::string(REPORT_FILE_MAX_BYTES + 1, 'x')}}),
         "error The report is too long to save as a file."},
        {"not a text", R"({"text":5})", "error “text” should be text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(config(), "save_report", c.args), c.reply);
    }

    // A Downloads that can't take a file: the reason, and nothing written.
    fs::remove_all(downloads());
    // A plain file under the folder's name makes saving fail whatever the user's rights are, root
    // included, which taking away write permission would not.
    write_file(downloads(), "a file where the folder would be");
    const std::string refused = run(config(), "save_report", R"({"text":"hi"})");
    EXPECT_TRUE(refused.starts_with("error The report couldn't be saved in " + downloads().native() + ": ")) << refused;
    EXPECT_EQ(read_file(downloads()), "a file where the folder would be");
}

TEST_F(ServiceCommands, AnInstallReportsItsProgressAndRestarts) {
    m_served = m_package;
    const fs::path out = m_work->path() / "events.txt";
    // The event emitter is set for the whole process, so it is set in a child and ends with it.
    // m_restarts and m_restart_fails change only in the child's copy; the text written to `out` is
    // what reaches the assertions.
    const auto end = testing::run_in_child(m_work->path() / "stderr.txt", [&] {
        std::mutex mutex;
        std::string events;
        set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
            std::lock_guard lock(mutex);
            events += fmt::format("{} {}\n", name, dump_json(payload));
        });
        const std::string reply = run(config(), "install_update", "{}");
        // A restart that fails is told as such, not as a failed install.
        m_restart_fails = true;
        // config() still says 1.2.0, so the second install isn't turned away as up to date and
        // runs through to the restart, which brings the count to 2.
        const std::string second = run(config(), "install_update", "{}");
        std::lock_guard lock(mutex);
        write_file(out, fmt::format("{}\n{}\nrestarts {}\n{}", reply, second, m_restarts, events));
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(read_file(out),
              "ok null\nerror Vantoli 1.3.0 is in place, but restarting failed (execv: Permission denied). Quit "
              "Vantoli and open it again\nrestarts 2\nvantoli://update-progress 100\nvantoli://update-progress 100\n");
    // The files are shared with the child, so the install can be checked from here. The second
    // run's failed restart didn't take the new version back.
    EXPECT_EQ(read_file(m_exe), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(m_exe.parent_path() / "vantoli-extract"), "new worker");
}

}  // namespace
}  // namespace vantoli
