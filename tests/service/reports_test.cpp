/*
 * Checks what leaves the machine in reports and usage pings, and when nothing may leave. The pure
 * text functions are called directly; send_report and usage_ping_cycle run against a local HTTPS
 * server that records each request, so the tests compare the exact bodies received. Both use the
 * database row "install_id", while the pings also keep their last day in "last_ping". The tests
 * read these rows back to show that a refused or failed call left no trace where it must not.
 */
#include "service/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "core/child_process.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "service/service_fixture.h"
#include "service/usage_ping.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Counts pieces, not bytes: 20'000 times a two-byte letter gives 40'000 bytes.
std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ReportLog, TheTailHasTheHomeAndTheMountFoldersMasked) {
    struct Case {
        const char *name, *line, *sent;
    };
    // Under /media and /run/media two names are masked, the user's and the disk's; under /mnt just
    // one, so /mnt/nas/share/a.txt keeps "share". The roots count only at the start of a path, as
    // the mnt folder inside home shows.
    constexpr Case CASES[] = {
        {"home", "moved /home/ann/Downloads/a.pdf -> /home/ann/Documents", "moved ~/Downloads/a.pdf -> ~/Documents"},
        {"removable disk", "moved \"/media/ann/Ann's Disk/x.pdf\"", "moved \"/media/*/*/x.pdf\""},
        {"run media", "watching /run/media/ann/BACKUP/Photos", "watching /run/media/*/*/Photos"},
        {"mnt", "scan /mnt/nas/share/a.txt", "scan /mnt/*/share/a.txt"},
        {"mount point alone", "unreachable: /media/ann/USB", "unreachable: /media/*/*"},
        {"a folder named like one, inside home", "saw /home/ann/mnt/x", "saw ~/mnt/x"},
        {"nothing private", "update check failed: no answer", "update check failed: no answer"},
        // The home folder only where it stands as a whole folder.
        {"home alone", "HOME is /home/ann", "HOME is ~"},
        {"home ending a sentence", "nothing to scan in /home/ann.", "nothing to scan in ~."},
        {"home in quotes and brackets", "'/home/ann' (/home/ann/a b.pdf)", "'~' (~/a b.pdf)"},
        {"home as a file address", "open file:///home/ann/x.pdf", "open file://~/x.pdf"},
        {"a sibling whose name starts alike", "moved /home/ann2/secret and /home/ann-old/x",
         "moved /home/ann2/secret and /home/ann-old/x"},
        {"a longer name", "saw /home/anne/x.pdf and /home/ann.bak", "saw /home/anne/x.pdf and /home/ann.bak"},
        {"the same names deeper elsewhere", "copied /backup/home/ann/x to /home/ann/x",
         "copied /backup/home/ann/x to ~/x"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_private_paths(c.line, "/home/ann"), c.sent);
        // Both spellings of the home must give the same text. Replacing "/home/ann/" as it stands
        // would turn /home/ann/Downloads into ~Downloads and would miss /home/ann at the end of a
        // line.
        EXPECT_EQ(mask_private_paths(c.line, "/home/ann/"), c.sent) << "HOME written with a final slash";
    }
}

TEST(ReportLog, TheLast300LinesWithoutCarriageReturns) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "vantoli.log";
    std::string text;
    for (int i = 1; i <= 1000; ++i) text += fmt::format("line {}\r\n", i);
    write_file(log, text);
    const std::string tail = log_tail(log, "/home/ann");
    EXPECT_TRUE(tail.starts_with("line 701\nline 702\n"));
    EXPECT_TRUE(tail.ends_with("line 999\nline 1000"));
    EXPECT_EQ(tail.find('\r'), std::string::npos);

    // The bytes 0xff and 0xfe never occur in UTF-8. One such line empties the whole tail, the
    // readable "ok" before it included.
    write_file(log, "ok\n\xff\xfe\n");
    EXPECT_EQ(log_tail(log, "/home/ann"), "") << "a log that is not UTF-8 is left out";
    EXPECT_EQ(log_tail(dir.path() / "missing.log", "/home/ann"), "");
    EXPECT_EQ(log_tail(std::nullopt, "/home/ann"), "");
}

class ReportService : public testing::ServiceTest {
protected:
    // Answers `status` at /api/v1/report of the fake.
    void answer_reports(int status) {
        // The status is captured by value because the handler runs later, when answer_reports has
        // already returned.
        m_fake->on_post("/api/v1/report",
                        [status](const httplib::Request&, httplib::Response& response) { response.status = status; });
    }
};

TEST_F(ReportService, TheBodyIsSentByteForByte) {
    answer_reports(200);
    const fs::path log = m_work->path() / "vantoli.log";
    write_file(log, fmt::format("2026-01-01 10:00:00 moved {0}/Downloads/a.pdf\r\n2026-01-01 10:00:01 scan "
                                "/media/ann/Disk/b.pdf\n",
                                home().native()));
    const fs::path out = m_work->path() / "answer.txt";
    // The log path is set for the whole process, so the sending runs in a child and the other
    // tests keep theirs. The child's result comes back through a file, while the fake server stays
    // in the parent and its list of requests can be read there.
    const auto end = testing::run_in_child(m_work->path() / "stderr.txt", [&] {
        log_file_path.set(log);
        {
            // The inner block gives the database back before send_report, which needs the stored
            // id for the body.
            auto db = state().lock_db();
            (void)set_setting_value(*db, "install_id", "00000000-1111-4222-8333-444444444444");
        }
        // Each field has a value that must change on the way: "bug" becomes "problem", the blank
        // message "(no message)", the address loses its spaces, the mood becomes null, and the
        // 25'000 letters of the details are cut to 20'000.
        auto sent = send_report(config("1.2.0"), state(),
                                {.kind = "bug",
                                 .message = "  ",
                                 .email = "  ann@example.org ",
                                 .include_log = true,
                                 .mood = "meh",
                                 .details = repeat("\xc3\xa9", 25'000)});
        write_file(out, sent ? "ok" : sent.error().full());
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(read_file(out), "ok");
    const auto seen = m_fake->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/v1/report");
    EXPECT_EQ(seen[0].content_type, "application/json");
    // Compared as text and not as parsed JSON, so the order of the keys counts too. The doubled
    // braces are fmt's way to write one brace. The details keep 20'000 two-byte letters, 40'000
    // bytes, so their limit counts characters; a cut by bytes could split a letter.
    const std::string expected = fmt::format(
        R"j({{"id":"00000000-1111-4222-8333-444444444444","version":"1.2.0","os":"linux","osVersion":"{}","arch":"x86_64","email":"ann@example.org","message":"(no message)","log":"2026-01-01 10:00:00 moved ~/Downloads/a.pdf\n2026-01-01 10:00:01 scan /media/*/*/b.pdf","kind":"problem","mood":null,"details":"{}"}})j",
        os_version(), repeat("\xc3\xa9", 20'000));
    EXPECT_EQ(seen[0].body, expected);
    // The log says it was sent, after the tail was read.
    EXPECT_TRUE(read_file(log).ends_with(" report sent\n"));
}

// A crash prefill puts the crash report in the details: they leave the
// machine masked as the log's tail is.
TEST_F(ReportService, TheDetailsAreMaskedLikeTheLog) {
    answer_reports(200);
    // With a home of /home/ann, "{0}2/secret" is /home/ann2/secret: another folder that merely
    // starts alike, so it must arrive unmasked.
    const std::string details = fmt::format(
        "Part of Vantoli stopped unexpectedly\nError: can't open {0}/Documents/tax 2025.pdf\n"
        "Home: {0}\nNot home: {0}2/secret\nDisk: /media/ann/Backup/x.pdf",
        home().native());
    auto sent = send_report(config(), state(), {.kind = "crash", .message = "", .details = details});
    ASSERT_TRUE(sent) << sent.error().full();
    const auto seen = m_fake->seen();
    ASSERT_EQ(seen.size(), 1u);
    const OrderedJson body = OrderedJson::parse(seen[0].body);
    EXPECT_EQ(body["details"], fmt::format("Part of Vantoli stopped unexpectedly\nError: can't open ~/Documents/tax "
                                           "2025.pdf\nHome: ~\nNot home: {}2/secret\nDisk: /media/*/*/x.pdf",
                                           home().native()));
}

TEST_F(ReportService, ChecksAndFailuresAnswerTheirTexts) {
    struct Case {
        const char* name;
        ReportInput input;
        const char* error;
    };
    // The kind is compared letter by letter: "Feedback" is not "feedback" and gets the general
    // text. Neither case has details, unlike the crash report above, which is sent with an empty
    // message.
    const Case CASES[] = {
        {"feedback saying nothing", {.kind = "feedback", .message = "   "}, "Please write a few words."},
        {"exact kind only", {.kind = "Feedback", .message = ""}, "Please describe what happened."},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        auto sent = send_report(config(), state(), c.input);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().full(), c.error);
    }
    // Input is checked before any connection is made, so the refused reports never reach the
    // server.
    EXPECT_TRUE(m_fake->seen().empty());

    // No address: nothing is sent and no installation id is made.
    ServiceConfig none = config();
    none.bases.clear();
    auto disabled = send_report(none, state(), {.kind = "feedback", .message = "hi"});
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().full(), "This copy of Vantoli can't send reports");
    // The first value() belongs to the read, the optional inside it to the row, so a failed read
    // is not taken for a missing id. This must stay before the next send, which has an address to
    // go to.
    EXPECT_FALSE(get_setting(*state().lock_db(), "install_id").value().has_value());

    answer_reports(404);
    auto refused = send_report(config(), state(), {.kind = "feedback", .message = "hi", .mood = "love"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "Couldn't reach the report server (the server answered 404 Not Found)");
}

TEST_F(ReportService, TheNextEndpointIsTriedAfterARefusal) {
    testing::TempDir second_dir;
    testing::HttpsFake second(second_dir.path());
    ASSERT_TRUE(second.running());
    m_fake->on_post("/api/v1/report",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    second.on_post("/api/v1/report",
                   [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    // Both servers' CAs in one bundle.
    const fs::path bundle = m_work->path() / "bundle.pem";
    // The client gets a single CA file. With just the first server's CA in it, the TLS handshake
    // with the second would fail and the second attempt could not succeed.
    write_file(bundle, read_file(m_fake->ca_file()) + read_file(second.ca_file()));
    ServiceConfig two = config();
    // The second base ends in a slash on purpose: the path seen below must still be
    // /api/v1/report, without a doubled slash.
    two.bases = {m_fake->base(), second.base() + "/"};
    two.ca_file = bundle;
    auto sent = send_report(two, state(), {.kind = "problem", .message = "it broke"});
    ASSERT_TRUE(sent) << sent.error().full();
    // One request shows that the first server is not asked again after its 500.
    EXPECT_EQ(m_fake->seen().size(), 1u);
    ASSERT_EQ(second.seen().size(), 1u);
    EXPECT_EQ(second.seen()[0].path, "/api/v1/report");
}

// A clock whose day the test sets; waits are never used here.
class DayClock final : public TaskClock {
public:
    // Written as year-month-day, the same text that a successful ping stores in "last_ping".
    std::string day = "2026-03-01";
    std::string today() override { return day; }
    bool wait(std::int64_t) override { return false; }
    void stop() override {}
};

class PingService : public testing::ServiceTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because the route below is added to its server.
        ServiceTest::SetUp();
        m_fake->on_post("/api/v1/ping", [this](const httplib::Request&, httplib::Response& response) {
            // Read through this at each request, so a test can change m_ping_status between two
            // cycles without adding the route again.
            response.status = m_ping_status;
        });
    }
    std::vector<std::string> pings() const {
        std::vector<std::string> bodies;
        for (const auto& seen : m_fake->seen()) bodies.push_back(seen.body);
        return bodies;
    }
    int m_ping_status = 204;
};

TEST_F(PingService, OncePerDayInstallThenActive) {
    DayClock clock;
    const std::string os = os_version();
    usage_ping_cycle(config(), state(), clock);
    usage_ping_cycle(config(), state(), clock);  // the same day: nothing
    // The first cycle found no "last_ping", sent "install" and stored 2026-03-01; the second found
    // that same day and sent nothing. A new day with a stored one before it makes the event
    // "active".
    clock.day = "2026-03-02";
    usage_ping_cycle(config(), state(), clock);
    const auto id = get_setting(*state().lock_db(), "install_id").value();
    ASSERT_TRUE(id.has_value());
    // A UUID as text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id->size(), 36u);
    const auto body = [&](const char* event) {
        return fmt::format(
            R"({{"id":"{}","event":"{}","version":"1.2.0","os":"linux","osVersion":"{}","arch":"x86_64"}})", *id, event,
            os);
    };
    // The list must match as a whole, so a ping from the second cycle would fail here as a third
    // body.
    EXPECT_EQ(pings(), (std::vector<std::string>{body("install"), body("active")}));
    EXPECT_EQ(get_setting(*state().lock_db(), "last_ping").value(), "2026-03-02");
}

TEST_F(PingService, AFailedPingIsRetriedAndStoresNothing) {
    DayClock clock;
    m_ping_status = 503;
    usage_ping_cycle(config(), state(), clock);
    // The day is stored only after a successful answer; stored earlier, it would make the next
    // cycle of the same day skip the retry.
    EXPECT_FALSE(get_setting(*state().lock_db(), "last_ping").value().has_value());
    m_ping_status = 200;
    usage_ping_cycle(config(), state(), clock);
    ASSERT_EQ(pings().size(), 2u);
    // Equal bodies also show that the id made for the failed ping was kept and used again.
    EXPECT_EQ(pings()[0], pings()[1]) << "the same id, still \"install\"";
    EXPECT_NE(pings()[1].find(R"("event":"install")"), std::string::npos);
}

TEST_F(PingService, NothingWithoutAcceptedTermsOrWithSharingOff) {
    DayClock clock;
    struct Case {
        const char* name;
        std::optional<std::string> terms;
        bool share;
    };
    // Each case breaks one condition and leaves the other met: sharing is on in the first two, and
    // the terms are current in the third.
    const Case CASES[] = {
        {"terms never accepted", std::nullopt, true},
        {"older terms", "2025-01-01", true},
        {"sharing off", std::string(CURRENT_TERMS_VERSION), false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        {
            // The settings are held only inside this block, so they are free again when the cycle
            // needs them.
            auto held = state().lock_settings();
            held->accepted_terms = c.terms;
            held->share_usage = c.share;
        }
        usage_ping_cycle(config(), state(), clock);
    }
    // One check after the loop is enough, since a request from any of the cases would still be in
    // the list.
    EXPECT_TRUE(m_fake->seen().empty());
    auto db = state().lock_db();
    EXPECT_FALSE(get_setting(*db, "install_id").value().has_value());
    EXPECT_FALSE(get_setting(*db, "last_ping").value().has_value());
}

TEST(UsagePing, AddressesAndSystemVersion) {
    // Items are trimmed and empty ones dropped, so stray commas and spaces add no address.
    EXPECT_EQ(split_address_list(" , https://a.example ,, "), std::vector<std::string>{"https://a.example"});
    EXPECT_EQ(ping_endpoints({.bases = {"https://a.example/"}}),
              std::vector<std::string>{"https://a.example/api/v1/ping"});
    EXPECT_EQ(report_address("https://a.example/api/v1/ping"), "https://a.example/api/v1/report");
    // Every "/ping" at the end goes, not just the last one, before "/report" is added.
    EXPECT_EQ(report_address("https://a.example/ping/ping"), "https://a.example/report");
    // Takes the first run of digits and dots: the hyphen ends 6.1.0 here, the bracket ends the
    // next one. Text without a number comes back trimmed.
    EXPECT_EQ(version_from("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(version_from("Microsoft Windows [Version 10.0.19045.3803]"), "10.0.19045.3803");
    EXPECT_EQ(version_from("  no numbers here \n"), "no numbers here");
}

}  // namespace
}  // namespace vantoli
