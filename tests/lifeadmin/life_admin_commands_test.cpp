// Life admin's commands called by name through a real dispatcher: the
// overview's window and reading count, the calendar's import, list, clear and
// search before a meeting (query syntax and quotes in titles taken as words),
// the tax preview and pack with their refusals and a pack stopped by quitting,
// and the week summary.
#include "lifeadmin_commands/life_admin_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/command_fixture.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/tax_pack.h"
#include "lifeadmin_commands/status_commands.h"
#include "search/search_commands.h"
#include "search/search_result.h"
#include "search/zone_scope.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::write_file;

// Each test sets up its own files and rows in a test home, then calls a command by name and checks
// the reply. Setup goes through `dated` or direct SQL, so the tests choose exact ages and texts
// without a scan of the disk. Replies come back through `run` as one string starting with "ok" or
// "error", or through `answer` as JSON to look into. Tests that swap in a zone or a document-read
// hook must do so before the command runs, and the hook has to be taken out again before the
// test's locals go.
class LifeAdminCommands : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        // The life admin commands get their search as a callback, so the test passes in the real
        // one. The current time is taken inside the lambda, afresh at each call, and a failed
        // search leaves through VTL_TRY as the command's error.
        register_life_admin_commands(
            table, {.search_before = [](Database& db, std::string_view query, std::string_view title,
                                        std::int64_t starts) -> Result<OrderedJson> {
                return search_result_json(
                    VTL_TRY(search_before(db, query, title, starts, local_date_time(unix_now()))));
            }});
    }

    // A calendar date has no day arithmetic of its own, so the sum is made on a day count and
    // turned back. Month ends then come out right: one day before 1 March 2025 is 28 February
    // 2025. Negative values give past days.
    std::string day_from_today(int days) {
        return format_day(year_month_day{sys_days{local_date(unix_now())} + std::chrono::days{days}});
    }

    // `what` serves as both the file's name and the row's label. It goes into the SQL between
    // quotes as it stands, so it must hold no apostrophe.
    void dated(int days, const std::string& what, const std::string& kind, bool dismissed = false) {
        const fs::path path = home() / (what + ".pdf");
        write_file(path, "x");
        exec(
            fmt::format("INSERT INTO deadlines (path, kind, date, what, dismissed, created) VALUES ('{}', '{}', '{}', "
                        "'{}', {}, 0)",
                        path.native(), kind, day_from_today(days), what, dismissed ? 1 : 0));
    }

    // Keeps the order of the reply, so a caller's ElementsAre checks the order of the dates as
    // well as which ones are listed.
    std::vector<std::string> listed_whats() {
        std::vector<std::string> out;
        const OrderedJson overview = answer("life_admin", "{}");
        for (const auto& d : overview["dates"]) out.push_back(d["what"].get<std::string>());
        return out;
    }
};

TEST_F(LifeAdminCommands, TheOverviewKeepsItsWindowAndCountsWhatIsLeftToRead) {
    // The first two rows stand on either side of the window's past edge: 60 days ago is still
    // listed, 61 is not. Ahead, a date 200 days off is still shown.
    dated(-61, "Expiry 61 past", "expiry");
    dated(-60, "Expiry 60 past", "expiry");
    dated(-30, "Renewal 30 past", "renewal");
    dated(-8, "Bill 8 overdue", "due");
    dated(0, "Bill today", "due");
    dated(3, "Dismissed bill", "due", /*dismissed=*/true);
    dated(200, "Passport", "expiry");
    EXPECT_THAT(listed_whats(),
                ElementsAre("Expiry 60 past", "Renewal 30 past", "Bill 8 overdue", "Bill today", "Passport"));

    const OrderedJson overview = answer("life_admin", "{}");
    std::vector<std::string> keys;
    for (const auto& [key, value] : overview.items()) keys.push_back(key);
    // OrderedJson keeps its keys in the order they were added, so this fixes their order in the
    // reply and not just their presence.
    EXPECT_THAT(keys, ElementsAre("dates", "years", "readingLeft"));
    EXPECT_EQ(overview["years"].size(), 5u);
    // A field added to or dropped from a date's JSON changes this count, so the number has to move
    // together with the command's reply.
    EXPECT_EQ(overview["dates"][0].size(), 15u);

    // One leading plus is accepted and a negative count passes through unclamped, while "+-5" and
    // plain words count as 0. With reading of existing documents switched off, a stored 12 is
    // answered as 0.
    const struct {
        bool read_existing;
        const char* stored;  // null: no row
        std::int64_t left;
    } cases[] = {{true, nullptr, 0}, {true, "12", 12},    {true, "+5", 5}, {true, "-3", -3},
                 {true, "+-5", 0},   {true, "twelve", 0}, {false, "12", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no row");
        state().lock_settings()->read_existing_dates = c.read_existing;
        // Clearing the row first lets the null case meet a missing key, and keeps the insert below
        // from colliding with the previous case's row.
        exec("DELETE FROM settings WHERE key = 'dated_docs_left'");
        if (c.stored) exec(fmt::format("INSERT INTO settings (key, value) VALUES ('dated_docs_left', '{}')", c.stored));
        EXPECT_EQ(answer("life_admin", "{}")["readingLeft"], c.left);
    }
}

// The panel's "Needs you" and Home take life_admin's dates with an urgency
// (an overdue bill or renewal, or anything in the coming week); the tray menu
// takes dates_due and the status counts them. All name the same dates.
TEST_F(LifeAdminCommands, TheTrayThePanelAndTheStatusNameTheSameDates) {
    dated(-70, "Bill long gone", "due");
    dated(-30, "Renewal 30 past", "renewal");
    dated(-22, "Bill 22 overdue", "due");
    dated(-5, "Bill 5 overdue", "due");
    dated(-3, "Passport 3 past", "expiry");
    dated(0, "Bill today", "due");
    dated(7, "Warranty in a week", "warranty");
    dated(8, "Insurance in 8 days", "renewal");
    dated(2, "Dismissed bill", "due", /*dismissed=*/true);

    std::vector<std::string> panel;
    const OrderedJson overview = answer("life_admin", "{}");
    for (const auto& d : overview["dates"]) {
        const std::int64_t left = d["daysLeft"];
        const bool bill = d["kind"] == "due" || d["kind"] == "renewal";
        // The panel's rule spelled out: a bill or renewal 1 to 60 days late, or anything due from
        // today through day 7. The passport 3 days past fails because an expiry is no bill, the
        // bill 70 days past is too old, and the insurance at 8 days is one day too far.
        if ((bill && left >= -60 && left <= -1) || (left >= 0 && left <= 7)) panel.push_back(d["what"]);
    }
    std::vector<std::string> tray;
    const auto dates = dates_due(*state().lock_db(), local_date(unix_now()));
    ASSERT_TRUE(dates) << dates.error().full();
    // Overdue dates go in before the coming ones. Each of them lies before today, so the joined
    // list follows the same date order as the panel's.
    for (const Deadline& d : dates->overdue) tray.push_back(d.what);
    for (const Deadline& d : dates->soon) tray.push_back(d.what);
    EXPECT_THAT(
        panel, ElementsAre("Renewal 30 past", "Bill 22 overdue", "Bill 5 overdue", "Bill today", "Warranty in a week"));
    EXPECT_EQ(tray, panel);

    const auto counted = dated_counts(*state().lock_db(), format_day(local_date(unix_now())));
    ASSERT_TRUE(counted) << counted.error().full();
    // Three overdue and two soon make up the five names in the panel's list.
    EXPECT_EQ(counted->overdue, 3u);
    EXPECT_EQ(counted->soon, 2u);
}

TEST_F(LifeAdminCommands, CalendarEventsAreImportedListedClearedAndSearchedBefore) {
    // A fixed zone keeps the meeting time shown in the search's explanation the same on any
    // machine.
    testing::ZoneScope zone("UTC");
    std::string file = "BEGIN:VCALENDAR\r\n";
    // Days run from 1 to 28, so each date exists in its month, and dates rise with `i`. Event 51
    // falls on 24 February 2024 (51 / 28 = 1, 51 % 28 = 23) and event 149 on 10 June 2024.
    for (int i = 0; i < 150; ++i)
        file += fmt::format(
            "BEGIN:VEVENT\r\nUID:e{}\r\nDTSTART:2024{:02}{:02}T090000Z\r\nSUMMARY:Meeting {}\r\nEND:VEVENT\r\n", i,
            1 + i / 28, 1 + i % 28, i);
    // This meeting is later than the 150 above, so it heads the list and makes 151 imported. The
    // event with a repeat rule and no start is the one counted as skipped.
    file +=
        "BEGIN:VEVENT\r\nUID:acme\r\nDTSTART:20250301T100000Z\r\nSUMMARY:Design \"review\" OR NEAR(acme*\r\n"
        "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:rec\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    write_file(home() / "work.ics", file);

    EXPECT_EQ(run("calendar_events", "{}"), "ok []");
    EXPECT_EQ(run("search_before_event", R"({"query": "", "id": "acme"})"),
              "error That event is no longer in the imported calendar.");
    const OrderedJson path = (home() / "work.ics").native();
    EXPECT_EQ(run("import_calendar", OrderedJson{{"path", path}}.dump()), R"(ok {"imported":151,"skipped":1})");

    const OrderedJson events = answer("calendar_events", "{}");
    // The list stops at 100 of the 151 events, latest first: acme, then e149 down to e51, which
    // are 99 more.
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events[0].dump(), R"({"id":"acme","title":"Design \"review\" OR NEAR(acme*","starts":1740823200})");
    EXPECT_EQ(events[1]["id"], "e149");
    EXPECT_EQ(events[99]["id"], "e51");

    // Files modified before the meeting only; the title's quotes and
    // operators, and the query's, are words, never search syntax.
    constexpr std::int64_t BEFORE = 1740000000, AFTER = 1741000000;
    // The meeting starts at 1740823200, between these two times, so only the first file may be
    // found.
    for (const auto& [name, modified] : {std::pair{"acme-before.pdf", BEFORE}, std::pair{"acme-after.pdf", AFTER}}) {
        const fs::path file_path = home() / name;
        write_file(file_path, "Acme");
        exec(
            fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
                        "('{}', '{}', 'pdf', 'pdf', 'Invoice', 4, {}, 'Acme design', 1)",
                        file_path.native(), name, modified));
        // The search index row must carry the id of the file row inserted just above. Another
        // insert between the two statements would tie the text to the wrong file.
        exec(
            fmt::format("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) VALUES "
                        "(last_insert_rowid(), '{}', 'Invoice', '', '', 'Acme design', '{}')",
                        name, file_path.native()));
    }
    // Passed raw to the full-text engine, the unclosed quote would be a syntax error and OR, NOT
    // and the star would act as operators. The empty query must still give the same single file.
    for (const char* query : {"acme", "\"acme", "acme OR NOT design*", ""}) {
        SCOPED_TRACE(query);
        const OrderedJson result = answer("search_before_event", OrderedJson{{"query", query}, {"id", "acme"}}.dump());
        ASSERT_EQ(result["hits"].size(), 1u);
        EXPECT_EQ(result["hits"][0]["name"], "acme-before.pdf");
        EXPECT_THAT(result["interpreted"].back().get<std::string>(),
                    HasSubstr("Modified before Design \"review\" OR NEAR(acme* · 01 Mar 2025 10:00"));
    }
    // Event ids are matched with their case, so "ACME" does not find "acme".
    EXPECT_EQ(run("search_before_event", R"({"query": "", "id": "ACME"})"),
              "error That event is no longer in the imported calendar.");

    EXPECT_EQ(run("clear_calendar", "{}"), "ok null");
    EXPECT_EQ(run("calendar_events", "{}"), "ok []");
    // Clearing a calendar that is already empty succeeds as well.
    EXPECT_EQ(run("clear_calendar", "{}"), "ok null");
    EXPECT_EQ(run("import_calendar", OrderedJson{{"path", (home() / "none.ics").native()}}.dump()),
              "error That file isn't there anymore.");
}

TEST_F(LifeAdminCommands, TheTaxPackIsPreviewedAndWrittenOrRefused) {
    testing::ZoneScope zone("UTC");
    const fs::path invoice = home() / "Documents" / "invoice-acme.pdf";
    write_file(invoice, "%PDF invoice");
    // The modified time is 14 May 2025 at midnight UTC, inside the period asked for below.
    exec(
        fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
                    "('{}', 'invoice-acme.pdf', 'pdf', 'pdf', 'Invoice', 4, 1747180800, "
                    "'Tax Invoice from Acme. Invoice number 17. Amount due 100', 1)",
                    invoice.native()));
    // A piece of a JSON object without its braces, to be joined with other fields in the requests
    // below.
    const std::string range = R"("from": "2025-01-01", "to": "2025-12-31")";
    const OrderedJson preview = answer("tax_preview", "{" + range + "}");
    ASSERT_EQ(preview.size(), 1u);
    EXPECT_EQ(preview[0]["path"], invoice.native());
    EXPECT_EQ(preview[0]["group"], "Invoices");
    EXPECT_EQ(run("tax_preview", R"({"from": "2025-01-01", "to": "2025-13-01"})"),
              "error “2025-01-01” to “2025-13-01” isn't a period of days.");

    // Leaving out the only matching document leaves nothing to pack, which is an error and not an
    // empty pack. The raw string needs the x delimiter because the label itself contains a bracket
    // followed by a quote, which would end a plain one.
    EXPECT_EQ(run("make_tax_pack",
                  "{" + range + R"x(, "label": "2025 (Jan – Dec)", "exclude": [")x" + invoice.native() + "\"]}"),
              "error No financial documents found for 2025 (Jan – Dec).");
    const OrderedJson pack =
        answer("make_tax_pack", "{" + range + R"x(, "label": "2025 (Jan – Dec)", "exclude": null})x");
    // The months in brackets are not carried from the label into the file's name.
    const std::string zip = (home() / "Documents" / "Tax packs" / "Tax pack 2025.zip").native();
    EXPECT_EQ(pack.dump(), OrderedJson({{"path", zip}, {"packed", 1}, {"skipped", OrderedJson::array()}}).dump());
    EXPECT_TRUE(fs::is_regular_file(zip));

    // A document that becomes a link to a private file as the pack is made is
    // left out and named.
    write_file(home() / ".ssh" / "id_ed25519", "PRIVATE KEY");
    // The hook runs as a document is about to be read, after the pack has chosen it. The symlink
    // check makes the swap happen once, so a later call for the same path leaves the link alone.
    set_before_tax_document_read([&](const std::string& path) {
        if (path != invoice.native() || fs::is_symlink(invoice)) return;
        fs::remove(invoice);
        fs::create_symlink(home() / ".ssh" / "id_ed25519", invoice);
    });
    // A second document that can be read shows that the pack goes on after a refusal: one packed,
    // one skipped.
    exec(
        fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
                    "('{}', 'receipt.pdf', 'pdf', 'pdf', 'Receipt', 4, 1747180800, "
                    "'Payment receipt. Thank you for your payment. Total paid 20', 1)",
                    (home() / "Documents" / "receipt.pdf").native()));
    write_file(home() / "Documents" / "receipt.pdf", "%PDF receipt");
    const OrderedJson second =
        answer("make_tax_pack", "{" + range + R"x(, "label": "2025 (Jan – Dec)", "exclude": null})x");
    set_before_tax_document_read(nullptr);
    EXPECT_EQ(second["packed"], 1);
    ASSERT_EQ(second["skipped"].size(), 1u);
    // The skipped entry names the link's own path and never the file it points at.
    EXPECT_EQ(second["skipped"][0].dump(), OrderedJson({{"path", invoice.native()},
                                                        {"name", "invoice-acme.pdf"},
                                                        {"reason", "It is a link to another file"}})
                                               .dump());

    // Now a link before the pack starts: the preview names it as the pack does.
    const OrderedJson after = answer("tax_preview", "{" + range + "}");
    // The preview keeps the refused document in its list with a reason, and the receipt carries no
    // reason key at all.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["name"], "invoice-acme.pdf");
    EXPECT_EQ(after[0]["reason"], "It is a link to another file");
    EXPECT_FALSE(after[1].contains("reason"));
    const OrderedJson third =
        answer("make_tax_pack", "{" + range + R"x(, "label": "2025 (Jan – Dec)", "exclude": null})x");
    EXPECT_EQ(third["skipped"], second["skipped"]);
}

// Quitting while a pack is made ends it at once: the answer says it was
// stopped and nothing of it stays in the packs' folder.
TEST_F(LifeAdminCommands, APackUnderWayWhenTheProgramQuitsIsStoppedAndRemoved) {
    testing::ZoneScope zone("UTC");
    const fs::path packs = home() / "Documents" / "Tax packs";
    // An earlier pack in the same folder shows that the clean-up takes away only what the stopped
    // run made.
    write_file(packs / "Tax pack 2024.zip", "the user's pack");
    for (const char* name : {"invoice-acme.pdf", "invoice-globex.pdf"}) {
        const fs::path invoice = home() / "Documents" / name;
        write_file(invoice, std::string(1 << 20, 'x'));
        exec(
            fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
                        "('{}', '{}', 'pdf', 'pdf', 'Invoice', 4, 1747180800, "
                        "'Tax Invoice. Invoice number 17. Amount due 100', 1)",
                        invoice.native(), name));
    }
    int read = 0;
    set_before_tax_document_read([&](const std::string&) {
        // Quitting starts just before the second read, when the first document has already been
        // handled, so the pack is stopped partway and not before it began.
        if (++read == 2) state().begin_quit();
    });
    const std::string reply =
        run("make_tax_pack",
            R"x({"from": "2025-01-01", "to": "2025-12-31", "label": "2025 (Jan – Dec)", "exclude": null})x");
    // The hook refers to the local `read`, so it must be gone before the test returns.
    set_before_tax_document_read(nullptr);
    EXPECT_EQ(reply, "error " + std::string(TAX_PACK_STOPPED));
    EXPECT_EQ(read, 2);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(packs)) left.push_back(entry.path().filename());
    EXPECT_THAT(left, ElementsAre("Tax pack 2024.zip"));
}

// Only a calendar import or clear that succeeded tells the windows to reload.
TEST_F(LifeAdminCommands, OnlyChangesToTheCalendarAreAnnounced) {
    // A calendar without events is still a successful import and is announced, whereas the one
    // below, whose event is never closed, fails and stays silent.
    write_file(home() / "empty.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
    write_file(home() / "broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n");
    const auto path = [&](const char* file) { return OrderedJson{{"path", (home() / file).native()}}.dump(); };
    // An announcement is printed ahead of the result line of the command that sent it. The clear
    // is announced although the import before it held no events.
    EXPECT_EQ(announced({{"empty calendar", "import_calendar", path("empty.ics")},
                         {"broken calendar", "import_calendar", path("broken.ics")},
                         {"missing calendar", "import_calendar", path("none.ics")},
                         {"list", "calendar_events", "{}"},
                         {"search", "search_before_event", R"({"query": "", "id": "none"})"},
                         {"clear", "clear_calendar", "{}"},
                         {"overview", "life_admin", "{}"},
                         {"week", "week_summary", "{}"},
                         {"preview", "tax_preview", R"({"from": "2025-01-01", "to": "2025-12-31"})"}}),
              "vantoli://updated\nempty calendar ok\n"
              "broken calendar failed\n"
              "missing calendar failed\n"
              "list ok\n"
              "search failed\n"
              "vantoli://updated\nclear ok\n"
              "overview ok\n"
              "week ok\n"
              "preview ok\n");
}

TEST_F(LifeAdminCommands, TheWeekSummaryIsAnswered) {
    // With nothing organized, the counts are answered as zeros and the top list as an empty array;
    // no field is left out.
    EXPECT_EQ(run("week_summary", "{}"),
              R"(ok {"organized":0,"setAside":0,"setAsideBytes":0,"images":0,"top":[],"datesSoon":0})");
}

}  // namespace
}  // namespace vantoli
