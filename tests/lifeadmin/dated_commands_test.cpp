/*
 * Runs the dated-document commands inside the test process, over a temporary home with its own
 * database. Dates get there in two ways: bills written to Downloads are scanned and then
 * reconciled into the deadlines table, or rows are inserted directly where only order and state
 * matter. The tests then read the dates through the list command and, for copies of one bill,
 * through the other readers of the same table, which must agree on the number. A scan has to come
 * before the list or the reconciling that is to find its bills.
 */
#include "lifeadmin/dated_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>

#include "base/time.h"
#include "engine/scan_commands.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/week_summary.h"
#include "lifeadmin_commands/status_commands.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::write_file;

class DatedCommands : public testing::AppStateHome {
protected:
    // The Downloads folder is made before the state that watches it is opened, and both sets of
    // commands are registered before the table is moved into start(), after which it can take no
    // more.
    void SetUp() override {
        AppStateHome::SetUp();
        fs::create_directories(home() / "Downloads");
        open_state(data_dir() / "vantoli.db", testing::watching_downloads(home()));
        CommandTable table;
        register_scan_commands(table, {});
        register_dated_commands(table);
        start(std::move(table));
        forget_reconcile_memory();
    }
    // Adds a due date without a document behind it: every row names the same path, where no file
    // exists. The database is locked for this one statement, so a test can send a command straight
    // afterwards.
    void dated(const std::string& day, const std::string& what) {
        auto done = m_state->lock_db()->execute(
            "INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, 'due', ?2, ?3, 1)",
            (home() / "gone.pdf").string(), day, what);
        ASSERT_TRUE(done);
    }
    // A calendar date has no addition of days, so it is turned into a day count first; the offset
    // then passes month and year ends correctly.
    static std::string day_from_today(int offset) {
        return format_day(std::chrono::sys_days{local_date(unix_now())} + std::chrono::days{offset});
    }
};

TEST_F(DatedCommands, ABillAnOrganizingPassRecordedIsListedWithItsRecord) {
    write_file(
        home() / "Downloads" / "Northgrid electricity bill.txt",
        "NORTHGRID POWER\nElectricity bill\nInvoice No. 55210098\nDue date: 20/03/2026\nAmount due Rs. 1,200.00");
    testing::set_age(home() / "Downloads" / "Northgrid electricity bill.txt", std::chrono::hours(2));
    // Nothing is applied, so the file stays under its own name, which the check of the name below
    // relies on.
    answer("scan", R"({"apply": false})");
    ASSERT_TRUE(reconcile_deadlines(*m_state));

    const OrderedJson list = answer("dated_documents");
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const OrderedJson& bill = list[0];
    // OrderedJson keeps the order in which keys were added, so this fixes the order of the fields
    // as well as their names. A new field has to be added here too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : bill.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "kind", "date", "what", "daysLeft", "missing",
                                              "amount", "done", "party", "reference", "paidBy", "details", "label"}));
    EXPECT_EQ(bill["kind"], "due");
    // Read day first: 20 can't be a month. The amount below changes its form as well, from "Rs.
    // 1,200.00" to the currency sign without the empty decimals.
    EXPECT_EQ(bill["date"], "2026-03-20");
    EXPECT_EQ(bill["what"], "Electricity bill");
    EXPECT_EQ(bill["amount"], "₹1,200");
    EXPECT_EQ(bill["reference"], "Invoice No. 55210098");
    EXPECT_EQ(bill["name"], "Northgrid electricity bill.txt");
    // The key is there with a null value, as the list of keys above requires.
    EXPECT_EQ(bill["paidBy"], nullptr);
    // The sender at the head of the bill names it; the bill's title is not part of the name.
    EXPECT_EQ(bill["party"], "Northgrid Power");
    EXPECT_EQ(bill["label"], "Electricity bill from Northgrid Power");
}

// A bill a command's pass organized after the last reading is in the list at
// the next one, with no upkeep run between.
TEST_F(DatedCommands, ABillOrganizedSinceTheLastReadingIsListed) {
    // Reconciling once on an empty store makes this a true second reading: the bill arrives after
    // it, and the list command alone has to pick it up.
    ASSERT_TRUE(reconcile_deadlines(*m_state));
    EXPECT_EQ(answer("dated_documents").size(), 0u);
    write_file(home() / "Downloads" / "kestrel.txt",
               "Kestrel Energy\nCustomer reference 2026-0412-88\nDate of bill: 2/10/2026\nDue 02.12.2026\n"
               "| Amount due | £45.00 |");
    testing::set_age(home() / "Downloads" / "kestrel.txt", std::chrono::hours(2));
    answer("scan", R"({"apply": true})");
    // The second reading must find the same single bill, not add it again.
    for (int reading = 0; reading < 2; ++reading) {
        const OrderedJson list = answer("dated_documents");
        ASSERT_EQ(list.size(), 1u) << list.dump();
        // 02.12.2026 is 2 December with the day first; month first, it would be 12 February. The
        // date of the bill above it, 2 October, must not be taken for the due date.
        EXPECT_EQ(list[0]["date"], "2026-12-02");
        EXPECT_EQ(list[0]["amount"], "£45");
    }
}

// Two bills of different senders due the same day, and a copy of one of
// them saved again (other bytes, the same sender, amount and day): every
// reader of the dates lists two bills, and the counts match the lists.
TEST_F(DatedCommands, SameDayBillsOfTwoSendersAreTwoBillsAndACopyShowsOnce) {
    // Three days ahead falls within what the counts call soon, so each reader below has to include
    // these bills.
    const auto due = std::chrono::sys_days{local_date(unix_now())} + std::chrono::days{3};
    const std::chrono::year_month_day day{due};
    // Day first and padded to two digits, so 5 March 2026 is written 05/03/2026.
    const std::string written = fmt::format("{:02}/{:02}/{}", static_cast<unsigned>(day.day()),
                                            static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
    const auto bill = [&](const std::string& name, const std::string& text) {
        write_file(home() / "Downloads" / name, text);
        testing::set_age(home() / "Downloads" / name, std::chrono::hours(2));
    };
    const std::string phone =
        "DALMORO TELECOM\nMobile phone bill\nAccount No. 7781 2290\nDue date: " + written + "\nAmount due Rs. 649.00\n";
    bill("dalmoro phone bill.txt", phone);
    // Read with the same label as the phone bill ("Bill").
    bill("hexbury-2026.txt", "HEXBURY WATER\nSupply and sewerage charges\nInvoice No. 44019\nDue date: " + written +
                                 "\nAmount due Rs. 1,310.00\n");
    bill("dalmoro phone bill saved again.txt", phone + "Thank you for your custom.\n");
    answer("scan", R"({"apply": false})");
    ASSERT_TRUE(reconcile_deadlines(*m_state));

    const OrderedJson list = answer("dated_documents");
    std::vector<std::string> labels;
    for (const OrderedJson& d : list) labels.push_back(d["label"]);
    // Both bills are due on the same day, so the test sorts them and does not rely on the order
    // the list gives them.
    std::ranges::sort(labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"Bill from Dalmoro Telecom", "Bill from Hexbury Water"}))
        << list.dump();

    // The lock is held from here to the end of the test, so the commands have all been answered
    // before it is taken.
    auto db = m_state->lock_db();
    auto upcoming = upcoming_deadlines(*db, local_date(unix_now()), OPEN_DATES_DAYS_BACK);
    ASSERT_TRUE(upcoming) << upcoming.error().full();
    // Each reader is compared with the list, and the labels above have already fixed its size at
    // two: three files, one of them a copy.
    EXPECT_EQ(upcoming->size(), list.size());
    auto due_soon = dates_due(*db, local_date(unix_now()));
    ASSERT_TRUE(due_soon) << due_soon.error().full();
    EXPECT_EQ(due_soon->soon.size(), list.size());
    auto counted = dated_counts(*db, format_day(local_date(unix_now())));
    ASSERT_TRUE(counted) << counted.error().full();
    EXPECT_EQ(counted->soon, list.size());
    auto week = summarize_recent_actions(*db, unix_now());
    ASSERT_TRUE(week) << week.error().full();
    EXPECT_EQ(week->dates_soon, list.size());
}

// A bill printed again with a line more below, its amount written where
// none is read, beside another sender's bill of that day read alike; letters of one
// insurer about one renewal (one policy, no amount) beside a letter of its
// other policy: every reader lists each bill and renewal once, and marking
// one paid or done marks its copies too.
TEST_F(DatedCommands, CopiesWhoseAmountIsNotReadShowOnceAndAreMarkedDoneTogether) {
    // Four days ahead, so that all the dates of this test count as soon and each number below is a
    // number of open dates.
    const auto due = std::chrono::sys_days{local_date(unix_now())} + std::chrono::days{4};
    const std::chrono::year_month_day day{due};
    const std::string written = fmt::format("{:02}/{:02}/{}", static_cast<unsigned>(day.day()),
                                            static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
    const auto file = [&](const std::string& name, const std::string& text) {
        write_file(home() / "Downloads" / name, text);
        testing::set_age(home() / "Downloads" / name, std::chrono::hours(2));
    };
    const std::string bill =
        "WRENHOLT BROADBAND\nFibre broadband bill\nAccount number: WB-66120-4\nDue date: " + written +
        "\nTotal to pay GBP 42.10\n";
    file("wrenholt.txt", bill);
    file("wrenholt reprint.txt", bill + "Duplicate printed 3 September 2025\n");
    file("pellham.txt", "PELLHAM TELEPHONE\nTelephone bill\nAccount number: PT-20931\nDue date: " + written +
                            "\nTotal to pay GBP 42.10\n");
    // Two letters about one policy differ in their last line alone, so sender, policy and day are
    // what they have in common.
    const auto letter = [&](const std::string& policy, const std::string& line) {
        return "ORRIN VALE INSURANCE\nHome insurance renewal\nPolicy number: " + policy + "\nRenewal date: " + written +
               "\n" + line + "\n";
    };
    file("orrin renewal.txt", letter("OV-118-2207", "Your renewal documents are enclosed."));
    file("orrin reminder.txt", letter("OV-118-2207", "A reminder that your policy renews soon."));
    file("orrin wording.txt", letter("OV-118-2207", "Changes to your policy wording are explained overleaf."));
    file("orrin second home.txt", letter("OV-907-1145", "Your renewal documents are enclosed."));
    answer("scan", R"({"apply": false})");
    ASSERT_TRUE(reconcile_deadlines(*m_state));

    // Turns each entry into one line of kind, label and reference, with "done" at the end when it
    // is marked, and sorts them, as the dates all fall on one day. An entry without a reference
    // shows "-" in its place.
    const auto listed = [&] {
        std::vector<std::string> out;
        for (const OrderedJson& d : answer("dated_documents"))
            out.push_back(fmt::format("{} {} {}{}", d["kind"].get<std::string>(), d["label"].get<std::string>(),
                                      d["reference"].is_string() ? d["reference"].get<std::string>() : "-",
                                      d["done"].get<bool>() ? " done" : ""));
        std::ranges::sort(out);
        return out;
    };
    // Seven files give four entries: the two Wrenholt prints are one bill, the three letters on
    // policy OV-118-2207 are one renewal, and the Pellham bill and the second policy stand alone.
    const std::vector<std::string> open = {"due Bill from Pellham Telephone Account No. PT-20931",
                                           "due Internet bill from Wrenholt Broadband Account No. WB-66120-4",
                                           "renewal Orrin Vale Insurance Policy No. OV-118-2207",
                                           "renewal Orrin Vale Insurance Policy No. OV-907-1145"};
    ASSERT_EQ(listed(), open);
    // Asks the four other readers under one lock, which ends with the lambda and so is free again
    // for the next command. A reader that fails counts as 0, so its error is reported without its
    // value being used.
    const auto open_counts = [&] {
        auto db = m_state->lock_db();
        const auto today = local_date(unix_now());
        auto upcoming = upcoming_deadlines(*db, today, OPEN_DATES_DAYS_BACK);
        auto due_soon = dates_due(*db, today);
        auto counted = dated_counts(*db, format_day(today));
        auto week = summarize_recent_actions(*db, unix_now());
        EXPECT_TRUE(upcoming && due_soon && counted && week);
        return std::vector<std::size_t>{upcoming ? upcoming->size() : 0u, due_soon ? due_soon->soon.size() : 0u,
                                        counted ? static_cast<std::size_t>(counted->soon) : 0u,
                                        week ? static_cast<std::size_t>(week->dates_soon) : 0u};
    };
    // Round brackets make this four elements of value 4, one for each reader.
    EXPECT_EQ(open_counts(), std::vector<std::size_t>(4, 4u));

    // Marked paid and done as the list shows them: no copy stays open; brought back, all are.
    std::vector<std::int64_t> shown;
    for (const OrderedJson& d : answer("dated_documents"))
        if (d["party"] == "Wrenholt Broadband" || d["reference"] == "Policy No. OV-118-2207") shown.push_back(d["id"]);
    // One entry for each group of copies, so the commands below name a single id and the other
    // copies have to follow by themselves.
    ASSERT_EQ(shown.size(), 2u);
    // Doubled braces are how the format string writes a single one, so id 7 is sent as {"id": 7}.
    for (const std::int64_t id : shown) answer("dismiss_date", fmt::format(R"({{"id": {}}})", id));
    // Dates marked done stay in the list and carry the mark; they leave only the counts of open
    // ones.
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"due Bill from Pellham Telephone Account No. PT-20931",
                                        "due Internet bill from Wrenholt Broadband Account No. WB-66120-4 done",
                                        "renewal Orrin Vale Insurance Policy No. OV-118-2207 done",
                                        "renewal Orrin Vale Insurance Policy No. OV-907-1145"}));
    // Two of the four are left. A copy still open would take the place of its marked one and keep
    // the number higher.
    EXPECT_EQ(open_counts(), std::vector<std::size_t>(4, 2u));
    for (const std::int64_t id : shown) answer("restore_date", fmt::format(R"({{"id": {}}})", id));
    EXPECT_EQ(listed(), open);
    EXPECT_EQ(open_counts(), std::vector<std::size_t>(4, 4u));
}

// Coming dates run from the nearest to the farthest, then past ones from the latest back. Month 13
// is no date, so that row is left out and five of the six appear.
TEST_F(DatedCommands, TheListPutsComingDatesFirstAndKeepsDismissedOnes) {
    dated(day_from_today(3), "in three");
    dated(day_from_today(0), "today");
    dated(day_from_today(-2), "two ago");
    dated(day_from_today(-40), "forty ago");
    dated(day_from_today(400), "far ahead");
    dated("2026-13-01", "no such day");
    const OrderedJson list = answer("dated_documents");
    std::vector<std::string> order;
    for (const OrderedJson& d : list) order.push_back(d["what"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"today", "in three", "far ahead", "two ago", "forty ago"}));

    // Taken from the second place, "in three". The entry is looked up there again after each
    // command, so marking it done must not move it in the list.
    const std::int64_t id = list[1]["id"].get<std::int64_t>();
    EXPECT_EQ(run("dismiss_date", fmt::format(R"({{"id": {}}})", id)), "ok null");
    EXPECT_EQ(answer("dated_documents")[1]["done"], true);
    EXPECT_EQ(run("restore_date", fmt::format(R"({{"id": {}}})", id)), "ok null");
    EXPECT_EQ(answer("dated_documents")[1]["done"], false);
    // An id that no row has is answered like any other, without an error.
    EXPECT_EQ(run("dismiss_date", R"({"id": 9999})"), "ok null");
}

// The row is the first in a new table, so its id is 1, which the requests below use directly.
TEST_F(DatedCommands, LocateAndRelinkThroughTheBridge) {
    dated(day_from_today(5), "bill");
    EXPECT_EQ(run("locate_date", R"({"id": 1})"), "ok null");
    // A path with nothing there is refused with a message; the next request, for a file that was
    // just written, is accepted.
    EXPECT_EQ(run("relink_date", fmt::format(R"({{"id": 1, "path": "{}"}})", (home() / "nothing.pdf").string())),
              "error That file isn't there any more.");
    write_file(home() / "Documents" / "found.pdf", "found");
    EXPECT_EQ(
        run("relink_date", fmt::format(R"({{"id": 1, "path": "{}"}})", (home() / "Documents" / "found.pdf").string())),
        "ok null");
    // The list gives the new path, which shows that the link was stored and not merely accepted.
    EXPECT_EQ(answer("dated_documents")[0]["path"], (home() / "Documents" / "found.pdf").string());
}

}  // namespace
}  // namespace vantoli
