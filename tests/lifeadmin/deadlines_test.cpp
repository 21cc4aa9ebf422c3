/*
 * Checks how stored deadlines are worded, selected, merged and counted. The first tests build
 * records in memory and need no database. The DeadlineStore tests insert rows with add, adjust
 * further columns with sql, and read them back through upcoming_deadlines, read_deadlines or
 * summarize_recent_actions. Their dates are relative to one value of noon(), which each test takes
 * once and passes on, so that rows and queries agree on what today is. Whether a deadline's file
 * still exists is read from disk, which is why add also writes a file.
 */
#include "lifeadmin/deadlines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "lifeadmin/tax_years.h"
#include "lifeadmin/week_summary.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using testing::write_file;

// Only the kind, the label and the days left are filled in. The date stays at its default, so the
// phrases tested with these records have to come from days_left alone.
Deadline record(DeadlineKind kind, std::string what, std::int64_t days_left) {
    Deadline d;
    d.kind = kind;
    d.what = std::move(what);
    d.days_left = days_left;
    return d;
}

// Zero and one day either way have words of their own; from two days on the number is given. The
// last three rows show that the word warranty is added unless the label is exactly "Warranty": the
// lower-case label still gets it a second time.
TEST(DeadlinePhrase, VerbByKindAndTenseAndWhenByDays) {
    using enum DeadlineKind;
    const std::vector<std::pair<Deadline, std::string>> cases = {
        {record(Expiry, "Passport", 12), "Passport expires in 12 days"},
        {record(Expiry, "Passport", -4), "Passport expired 4 days ago"},
        {record(Due, "Electricity bill", 0), "Electricity bill is due today"},
        {record(Due, "Electricity bill", -1), "Electricity bill was due yesterday"},
        {record(Due, "Electricity bill", -2), "Electricity bill was due 2 days ago"},
        {record(Renewal, "Domain", 1), "Domain renews tomorrow"},
        {record(Renewal, "Domain", 2), "Domain renews in 2 days"},
        {record(Renewal, "Domain", -3), "Domain was due for renewal 3 days ago"},
        {record(Warranty, "Warranty", 5), "Warranty ends in 5 days"},
        {record(Warranty, "Warranty", -3), "Warranty ended 3 days ago"},
        {record(Warranty, "Dishwasher", 5), "Dishwasher warranty ends in 5 days"},
        {record(Warranty, "warranty", 5), "warranty warranty ends in 5 days"},
    };
    for (const auto& [d, phrase] : cases) EXPECT_EQ(deadline_phrase(d), phrase);
}

// The sender is added as "from X" only where it tells the reader something new. When the label is
// just the end of the sender's name, the sender takes its place: "Insurance" from "Acme Insurance"
// reads as "Acme Insurance". A label that already has a "from" keeps it, even with a different
// sender, and an empty sender counts as none.
TEST(DeadlinePhrase, ABillOrRenewalNamesItsSender) {
    using enum DeadlineKind;
    const auto sent = [](DeadlineKind kind, std::string what, int days_left, std::string party) {
        Deadline d = record(kind, std::move(what), days_left);
        d.party = std::move(party);
        return d;
    };
    const std::vector<std::pair<Deadline, std::string>> cases = {
        {sent(Due, "Bill", -22, "Dalmoro Telecom"), "Bill from Dalmoro Telecom was due 22 days ago"},
        {sent(Renewal, "Car insurance", 3, "Harbor Mutual"), "Car insurance from Harbor Mutual renews in 3 days"},
        // Already named, a customer's own invoice, and dates that are no bills.
        {sent(Due, "Brightwell electricity bill", 1, "Brightwell"), "Brightwell electricity bill is due tomorrow"},
        {sent(Renewal, "Insurance", 4, "Acme Insurance"), "Acme Insurance renews in 4 days"},
        {sent(Due, "Payment from Acme Traders", 2, "Our Shop"), "Payment from Acme Traders is due in 2 days"},
        {sent(Expiry, "Passport", 12, "Passport Office"), "Passport expires in 12 days"},
        {sent(Due, "Bill", 0, ""), "Bill is due today"},
    };
    for (const auto& [d, phrase] : cases) EXPECT_EQ(deadline_phrase(d), phrase);
}

// The match is case-sensitive, and text that isn't a known key becomes Expiry, not an error. A
// misspelt kind therefore goes through silently as an expiry.
TEST(DeadlineKindText, OnlyExactKeysChooseAKind) {
    EXPECT_EQ(parse_deadline_kind("renewal"), DeadlineKind::Renewal);
    EXPECT_EQ(parse_deadline_kind("warranty"), DeadlineKind::Warranty);
    EXPECT_EQ(parse_deadline_kind("due"), DeadlineKind::Due);
    EXPECT_EQ(parse_deadline_kind("Renewal"), DeadlineKind::Expiry);
    EXPECT_EQ(parse_deadline_kind("bill"), DeadlineKind::Expiry);
}

TEST(NextOverdueBill, PicksPastBillsInListOrder) {
    using enum DeadlineKind;
    // The list isn't sorted by date, so the order of the results shows that "a", two days late,
    // comes before "b", five days late, only because of its place. The warranty and the expiry are
    // past but are not bills, and "c" is due today, which is not yet overdue.
    const std::vector<Deadline> list = {record(Warranty, "w", -3), record(Due, "a", -2), record(Expiry, "e", -1),
                                        record(Renewal, "b", -5), record(Due, "c", 0)};
    // The cursor belongs to the caller and carries the position between calls. It has to start at
    // 0 and be passed back unchanged, or bills are repeated or skipped.
    std::size_t cursor = 0;
    EXPECT_EQ(next_overdue_bill(list, cursor)->what, "a");
    EXPECT_EQ(next_overdue_bill(list, cursor)->what, "b");
    EXPECT_FALSE(next_overdue_bill(list, cursor));
}

TEST(TaxYearRanges, AprilToMarchYearsThenCalendarYears) {
    const auto labels = [](year_month_day day) {
        std::vector<std::string> out;
        for (const TaxYear& y : tax_year_ranges(day)) out.push_back(y.label);
        return out;
    };
    // February still belongs to the year that began the April before, so 10 February 2026 falls in
    // FY 2025-26. The list holds three such years and then two calendar years, newest first in
    // each group.
    EXPECT_EQ(labels(2026y / February / 10),
              (std::vector<std::string>{"FY 2025-26 (Apr 2025 – Mar 2026)", "FY 2024-25 (Apr 2024 – Mar 2025)",
                                        "FY 2023-24 (Apr 2023 – Mar 2024)", "2026 (Jan – Dec)", "2025 (Jan – Dec)"}));
    // 31 March and 1 April are the two sides of the change of year.
    EXPECT_EQ(labels(2026y / March / 31)[0], "FY 2025-26 (Apr 2025 – Mar 2026)");
    EXPECT_EQ(labels(2026y / April / 1)[0], "FY 2026-27 (Apr 2026 – Mar 2027)");
    // The closing year is cut to two digits and padded, so 2100 becomes "00" and not "0".
    EXPECT_EQ(labels(2099y / June / 1)[0], "FY 2099-00 (Apr 2099 – Mar 2100)");
    // Index 1 is the year before the current one: on 14 May 2026 the current year began in April
    // 2026, so this one runs from 1 April 2025 to 31 March 2026, both days included.
    const TaxYear second = tax_year_ranges(2026y / May / 14)[1];
    EXPECT_EQ(second.from, 2025y / April / 1);
    EXPECT_EQ(second.to, 2026y / March / 31);
}

class DeadlineStore : public testing::StepTest {
protected:
    // Inserts one row and returns its id, with which a test can then set the columns that add
    // leaves alone. With present set to false no file is written, so the path points at nothing
    // and the deadline counts as missing.
    std::int64_t add(const std::string& date, const std::string& what, const std::string& kind = "due",
                     const std::string& name = "a.pdf", bool present = true) {
        const fs::path path = home() / name;
        if (present) write_file(path, "x");
        sql("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, ?2, ?3, ?4, 0)", path, kind, date,
            what);
        // SQLite returns the id of the connection's latest insert, so this has to be read before
        // another row goes in.
        return state().lock_db()->last_insert_rowid();
    }
    // A failed query is reported here and comes back as an empty list, so callers can compare
    // contents without checking for errors themselves. The database lock is a temporary and is
    // released once the query returns, before the caller runs its next statement.
    std::vector<Deadline> upcoming(std::int64_t now, int back) {
        auto list = upcoming_deadlines(*state().lock_db(), local_date(now), back);
        EXPECT_TRUE(list) << list.error().full();
        return list ? *list : std::vector<Deadline>{};
    }
};

TEST_F(DeadlineStore, TheUpcomingWindowAndItsRecords) {
    const std::int64_t now = noon();
    add(day_from(now, -1), "yesterday");
    add(day_from(now, -60), "sixty back");
    add(day_from(now, -61), "too far back");
    add(day_from(now, 366), "last day ahead");
    add(day_from(now, 367), "too far ahead");
    // As text, 2026-13-01 sorts between 2026-12-31 and 2027-01-01, so a comparison of strings
    // alone could let it into the window. The row has to be dropped without failing the whole
    // query.
    add("2026-13-01", "no such month");
    const std::int64_t dismissed = add(day_from(now, 3), "dismissed");
    sql("UPDATE deadlines SET dismissed = 1 WHERE id = ?1", dismissed);

    const auto whats = [](const std::vector<Deadline>& list) {
        std::vector<std::string> out;
        for (const Deadline& d : list) out.push_back(d.what);
        return out;
    };
    // With no days back the window starts today, so yesterday's row is out. The far end is 366
    // days ahead, that day included.
    EXPECT_EQ(whats(upcoming(now, 0)), (std::vector<std::string>{"last day ahead"}));
    const auto wide = upcoming(now, 60);
    // Day 60 back is still inside and day 61 is not. The result runs from the earliest date to the
    // latest, not in order of insertion.
    EXPECT_EQ(whats(wide), (std::vector<std::string>{"sixty back", "yesterday", "last day ahead"}));
    EXPECT_EQ(wide[0].days_left, -60);
    EXPECT_EQ(wide[2].days_left, 366);
    // The add helper stores no file name, so the name shown comes from the last part of the path.
    EXPECT_EQ(wide[0].name, "a.pdf");
}

// Two rows of table `deadlines`, varied in all that could tell one document
// from another: they show as one date when they are of one kind and day and
// have the same content, or name one sender with amounts that agree or
// where either was not read, and no number of one label that differs.
TEST_F(DeadlineStore, OnlyCopiesOfOneDocumentShowOnce) {
    const std::int64_t now = noon();
    struct Side {
        std::optional<std::string> party, amount, fingerprint, reference;
        std::string kind = "due";
        int days = 5;
    };
    // Each variation: the first row's value, the second row's, and whether
    // the two agree as copies of one document do.
    struct Pair {
        // The flag covers this one property. Whether two rows are one document is worked out below
        // from the flags of sender, amount and number together.
        std::optional<std::string> first, second;
        bool agree;
    };
    constexpr const char* SENDERS[] = {"Dalmoro Telecom", "Hexbury Water", "Orrin & Vale Insurance", "Kestrel Energy"};
    // The argument is the number of cases so far, which grows by five with each call: 0, 5, 10,
    // 15. Modulo four names that gives 0, 1, 2, 3, so each name takes its turn as the main one.
    const auto senders = [&](std::size_t n) {
        const std::string name = SENDERS[n % std::size(SENDERS)];
        const std::string other = SENDERS[(n + 1) % std::size(SENDERS)];
        // Case and outer spaces don't matter in a sender. A missing sender never agrees, not even
        // with another missing one, because two unknown senders say nothing about being the same.
        return std::vector<Pair>{{name, name, true},
                                 {name, " " + to_lower(name) + "  ", true},
                                 {name, other, false},
                                 {name, std::nullopt, false},
                                 {std::nullopt, std::nullopt, false}};
    };
    // Here a missing amount agrees with anything, unlike a missing sender, and a space after the
    // currency sign is ignored. A difference of one cent is enough to keep two bills apart.
    const std::vector<Pair> amounts = {{"€42.10", "€42.10", true},    {"₹ 1,250", "₹1,250", true},
                                       {"€42.10", "€42.11", false},   {std::nullopt, "€42.10", true},
                                       {"£9.99", std::nullopt, true}, {std::nullopt, std::nullopt, true}};
    // Numbers clash only under the same label: two policy numbers that differ are two documents,
    // while a policy number beside a customer number is no contradiction. Spaces inside a number
    // are ignored.
    const std::vector<Pair> numbers = {
        {"Policy No. HX-4471", "Policy No. HX-4471", true},  {"Account No. 7781 2290", "Account No. 77812290", true},
        {"Policy No. HX-4471", "Policy No. HX-4472", false}, {"Invoice No. INV-2231", std::nullopt, true},
        {"Policy No. HX-4471", "Customer No. C-0093", true}, {std::nullopt, std::nullopt, true}};
    // Where the two rows stand apart besides: nothing, their content is the
    // same, their kinds or their days differ.
    struct Apart {
        const char* trace;
        bool same_content, other_kind, other_day;
    };
    constexpr Apart APART[] = {{"other content", false, false, false},
                               {"the same content", true, false, false},
                               {"another kind", false, true, false},
                               {"another day", false, false, true}};
    // Every pair on days of its own, all read at once.
    struct Case {
        std::string trace;
        std::vector<std::int64_t> ids;
        bool one_document;
    };
    // Six numbers, six amounts, four ways to stand apart and five sender pairs make 720 cases, all
    // in the table before the single read.
    std::vector<Case> cases;
    for (const Pair& number : numbers)
        for (const Pair& amount : amounts)
            for (const Apart& apart : APART)
                for (const Pair& sender : senders(cases.size())) {
                    // Three days per case leave room for a second row one day later and a free day
                    // after it: case 0 uses days 0 and 1, case 1 days 3 and 4. Closer spacing
                    // would let rows of neighbouring cases be merged.
                    const int days = 3 * static_cast<int>(cases.size());
                    // The kind alternates, so that renewals are paired as bills are.
                    const std::string kind = cases.size() % 2 == 0 ? "due" : "renewal";
                    // All cases use the same fingerprint for their first row. Only the separate
                    // days keep those rows from being taken for copies of one another.
                    const Side first{sender.first, amount.first, "a1b2", number.first, kind, days};
                    const Side second{sender.second,
                                      amount.second,
                                      apart.same_content ? "a1b2" : "c3d4",
                                      number.second,
                                      apart.other_kind ? (kind == "due" ? "renewal" : "due") : kind,
                                      days + (apart.other_day ? 1 : 0)};
                    // The expected answer, worked out apart from the code under test. Kind and day
                    // must match in any case. After that, equal content is enough by itself, even
                    // when senders or amounts disagree; without it, sender, amount and number must
                    // all agree.
                    Case c{.trace = fmt::format(
                               "sender {} / {}, amount {} / {}, number {} / {}, {}, {}", sender.first.value_or("-"),
                               sender.second.value_or("-"), amount.first.value_or("-"), amount.second.value_or("-"),
                               number.first.value_or("-"), number.second.value_or("-"), kind, apart.trace),
                           .ids = {},
                           .one_document = !apart.other_kind && !apart.other_day &&
                                           (apart.same_content || (sender.agree && amount.agree && number.agree))};
                    for (const Side& side : {first, second}) {
                        // The same label on both: a label tells no document from another.
                        c.ids.push_back(add(day_from(now, side.days), "Bill", side.kind,
                                            fmt::format("bill {}-{}.pdf", cases.size(), c.ids.size())));
                        // The size is the same on both rows, so whether their content matches
                        // depends on the fingerprint alone.
                        sql("UPDATE deadlines SET party = ?2, amount = ?3, fingerprint = ?4, size = 10, reference = "
                            "?5 WHERE id = ?1",
                            c.ids.back(), side.party, side.amount, side.fingerprint, side.reference);
                    }
                    cases.push_back(std::move(c));
                }
    // The far end lies in 2200 because the last case sits 3 × 719 = 2157 days ahead, well beyond
    // the usual window of 366 days.
    const auto list = read_deadlines(*state().lock_db(), local_date(now), local_date(now), 2200y / January / 1, false);
    ASSERT_TRUE(list) << list.error().full();
    std::set<std::int64_t> listed;
    for (const Deadline& d : *list) listed.insert(d.id);
    int shown_once = 0, shown_apart = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_TRUE(listed.contains(c.ids[0])) << "the first copy stands for the document";
        EXPECT_EQ(listed.contains(c.ids[1]), !c.one_document);
        // The reminders and the buttons take the rows the list shows as one date.
        const auto copies = same_document_rows(*state().lock_db(), c.ids[0]);
        ASSERT_TRUE(copies) << copies.error().full();
        EXPECT_EQ(*copies, c.one_document ? c.ids : std::vector<std::int64_t>{c.ids[0]});
        (c.one_document ? shown_once : shown_apart) += 1;
    }
    // Guards the table itself: if every case came out alike, the checks above would prove little.
    // As it stands 230 cases are one document, 180 by content and 50 by sender, amount and number,
    // and 490 are two.
    EXPECT_GT(shown_once, 0);
    EXPECT_GT(shown_apart, 0);
}

// More rows of one sender and day than two: a row joins the first document
// it may be a copy of, and that document then holds the amount and numbers
// read from all its copies, which it shows. Letters of one renewal without
// an amount are one renewal; a letter of another policy of the same insurer
// is another.
TEST_F(DeadlineStore, ARowJoinsTheFirstDocumentItMayBeACopyOf) {
    const std::int64_t now = noon();
    struct Row {
        std::string name;
        std::string kind;
        std::optional<std::string> party, amount, reference;
    };
    const std::string day = day_from(now, 9);
    // The order of the rows is part of the test. The reprint joins phone.pdf, which had no amount,
    // and fixes that document at €42.10, so the June bill for €39.00 no longer fits although its
    // account number is the same. Had June come before the reprint, it would have joined phone.pdf
    // instead. No fingerprint is set, so content plays no part here.
    const std::vector<Row> rows = {
        // Read without an amount first, then with one, then with another.
        {"phone.pdf", "due", "Dalmoro Telecom", std::nullopt, "Account No. 7781"},
        {"phone reprint.pdf", "due", "Dalmoro Telecom", "€42.10", std::nullopt},
        {"phone june.pdf", "due", "Dalmoro Telecom", "€39.00", "Account No. 7781"},
        {"phone saved again.pdf", "due", "dalmoro telecom", "€42.10", "Account No. 7781"},
        // Four letters of one renewal, one of another policy.
        {"renewal.pdf", "renewal", "Orrin Vale Insurance", std::nullopt, "Policy No. OV-118"},
        {"renewal reminder.pdf", "renewal", "Orrin Vale Insurance", std::nullopt, "Policy No. OV-118"},
        {"renewal car.pdf", "renewal", "Orrin Vale Insurance", std::nullopt, "Policy No. OV-907"},
        {"renewal wording.pdf", "renewal", "Orrin Vale Insurance", std::nullopt, "Customer No. 5521"},
        {"renewal last.pdf", "renewal", "Orrin Vale Insurance", std::nullopt, "Policy No. OV-118"},
    };
    for (const Row& row : rows) {
        const std::int64_t id = add(day, "Bill", row.kind, row.name);
        sql("UPDATE deadlines SET party = ?2, amount = ?3, reference = ?4 WHERE id = ?1", id, row.party, row.amount,
            row.reference);
    }
    std::vector<std::string> shown;
    for (const Deadline& d : upcoming(now, 0))
        shown.push_back(fmt::format("{} {} {}", d.name, d.amount.value_or("-"), d.reference.value_or("-")));
    // The first line combines two rows: the name and account number come from phone.pdf and the
    // amount from its reprint. The letter with only a customer number could belong to either
    // policy and goes to the earlier one, whose policy number stays the one shown.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"phone.pdf €42.10 Account No. 7781", "phone june.pdf €39.00 Account No. 7781",
                                        "renewal.pdf - Policy No. OV-118", "renewal car.pdf - Policy No. OV-907"}));
}

// A day's rows are folded by document whatever their order: a copy stored
// after another bill of the day, a copy known by its content to one copy and
// by its sender and amount to another, and a copy that is done beside an open
// one (both show, so every view tells which is still open).
TEST_F(DeadlineStore, CopiesFoldWhereverTheySitAmongTheDaysRows) {
    const std::int64_t now = noon();
    const std::string day = day_from(now, 3);
    struct Row {
        std::string name, what;
        std::optional<std::string> party, amount, fingerprint;
        bool dismissed = false;
    };
    // The scan has no sender or amount and shares nothing with phone.pdf directly. It joins
    // through phone copy.pdf, which has the scan's fingerprint on one side and phone.pdf's sender
    // and amount on the other. The gas row has nothing but a label like the water bill's, and a
    // label alone never joins two rows.
    const std::vector<Row> rows = {
        {"phone.pdf", "Phone bill", "Dalmoro Telecom", "€42.10", "f1"},
        {"water.pdf", "Water bill", "Hexbury Water", "€42.10", "f2"},
        {"phone copy.pdf", "Phone bill", "Dalmoro Telecom", "€42.10", "f3"},
        {"phone scan.pdf", "Bill", std::nullopt, std::nullopt, "f3"},
        {"water paid.pdf", "Water bill", "Hexbury Water", "€42.10", "f2", true},
        {"gas.pdf", "Water bill", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const std::int64_t id = add(day, row.what, "due", row.name);
        sql("UPDATE deadlines SET party = ?2, amount = ?3, fingerprint = ?4, size = 10, dismissed = ?5 WHERE id = ?1",
            id, row.party, row.amount, row.fingerprint, row.dismissed ? 1 : 0);
    }
    const auto names = [](const std::vector<Deadline>& list) {
        std::vector<std::string> out;
        for (const Deadline& d : list) out.push_back(d.name);
        return out;
    };
    EXPECT_EQ(names(upcoming(now, 0)), (std::vector<std::string>{"phone.pdf", "water.pdf", "gas.pdf"}));
    // The final true brings in dismissed rows. The paid water bill then appears beside the open
    // one despite equal content, because a done row and an open row are never folded together.
    auto all = read_deadlines(*state().lock_db(), local_date(now), local_date(now), 2100y / January / 1, true);
    ASSERT_TRUE(all) << all.error().full();
    EXPECT_EQ(names(*all), (std::vector<std::string>{"phone.pdf", "water.pdf", "water paid.pdf", "gas.pdf"}));
}

TEST_F(DeadlineStore, AGoneDocumentIsMissingAndStampedOnce) {
    const std::int64_t now = noon();
    const std::int64_t id = add(day_from(now, 5), "Passport", "expiry", "passport.pdf", false);
    // An empty file name is stored on purpose, to tell "empty" from "not stored", and paid_by gets
    // a full path, of which only the last part should come back.
    sql("UPDATE deadlines SET file_name = '', paid_by = '/x/receipt.pdf' WHERE id = ?1", id);
    auto list = upcoming(now, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].missing);
    EXPECT_EQ(list[0].name, "") << "a stored file name wins, even when empty";
    EXPECT_EQ(list[0].paid_by, "receipt.pdf");
    // Reads the column straight from the table, because the stamp is written as a side effect of
    // listing the deadlines and isn't taken from the returned record.
    const auto missing_since = [&] {
        auto rows = state().lock_db()->query("SELECT missing_since FROM deadlines WHERE id = ?1", id);
        EXPECT_TRUE(rows && *rows->step());
        return rows->optional_int64(0);
    };
    EXPECT_TRUE(missing_since());
    // 42 can't be mistaken for a current time, so if a later listing stamped the row again, it
    // would show.
    sql("UPDATE deadlines SET missing_since = 42 WHERE id = ?1", id);
    EXPECT_TRUE(upcoming(now, 0)[0].missing);
    EXPECT_EQ(missing_since(), 42) << "the first stamp stays";
    // Whether a document is missing is decided from the disk at each listing, so it clears once
    // the file is back. The old stamp stays in the row, so a set missing_since doesn't by itself
    // mean that the file is gone.
    write_file(home() / "passport.pdf", "back");
    list = upcoming(now, 0);
    EXPECT_FALSE(list[0].missing);
    EXPECT_EQ(missing_since(), 42);
}

TEST_F(DeadlineStore, WeekSummaryCounts) {
    const std::int64_t now = noon();
    // The age is in seconds before now. Every action starts from '/a', which is no destination in
    // this test, so none of them is taken for a further move of a file already counted.
    const auto action = [&](const std::string& kind, const std::string& dst, std::int64_t age,
                            const std::string& category = "Documents", std::int64_t size = 10, bool undone = false) {
        sql("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, reverted_at) VALUES "
            "('s', ?1, '/a', ?2, ?3, ?4, '[]', ?5, ?6)",
            kind, dst, category, size, now - age, undone ? std::optional<std::int64_t>(now) : std::nullopt);
    };
    for (int i = 0; i < 5; ++i) action("move", "/h/Invoices/a.pdf", 10);
    for (int i = 0; i < 3; ++i) action("move_rename", "/h/Beta/a.pdf", 10);
    for (int i = 0; i < 3; ++i) action("move_folder", "/h/Alpha/a", 10);
    action("move", "/h/Zeta/a.pdf", 10);
    action("move", "/a.pdf", 10);                                 // no named parent: organized, not in top
    // 604,800 seconds are seven days of 86,400. An action exactly that old still counts, and one a
    // second older does not.
    action("move", "/h/Old/a.pdf", 604'800);                      // the window's first second
    action("move", "/h/Older/a.pdf", 604'801);                    // outside
    action("move", "/h/Undone/a.pdf", 10, "Documents", 1, true);  // undone
    action("archive", "/h/Archive/a", 10, "Duplicate", 300);
    // The negative size checks that such a value adds nothing to the total; it must not lower it
    // to 295.
    action("archive", "/h/Archive/b", 10, "Old download", -5);
    action("archive", "/h/Archive/c", 10, "Image (original)", 700);
    action("image_output", "/h/Pictures/a.webp", 10);
    action("trash", "", 10);
    add(day_from(now, 0), "today", "warranty", "t.pdf");
    add(day_from(now, 30), "thirty", "warranty", "u.pdf");
    add(day_from(now, 31), "thirty-one", "warranty", "v.pdf");
    add(day_from(now, -1), "yesterday", "due", "w.pdf");
    sql("UPDATE deadlines SET dismissed = 1 WHERE id = ?1", add(day_from(now, 5), "dismissed", "due", "x.pdf"));

    auto summary = summarize_recent_actions(*state().lock_db(), now);
    ASSERT_TRUE(summary) << summary.error().full();
    // 5 + 3 + 3 for the first three folders, then one each for Zeta, the file without a named
    // parent and the one on the edge of the window. The trashed file is in none of the counts.
    EXPECT_EQ(summary->organized, 14u);
    // Two of the three archived items count: the original of a converted image isn't something set
    // aside, so its 700 bytes are left out as well.
    EXPECT_EQ(summary->set_aside, 2u);
    EXPECT_EQ(summary->set_aside_bytes, 300u);
    EXPECT_EQ(summary->images, 1u);
    // Three folders at most, by count and then by name: Beta was inserted before Alpha, yet Alpha
    // comes first at three each. Old and Zeta, with one file each, are cut off.
    EXPECT_EQ(summary->top,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Invoices", 5}, {"Alpha", 3}, {"Beta", 3}}));
    // Today and day 30 are both inside the window. Day 31, yesterday and the dismissed row are
    // not.
    EXPECT_EQ(summary->dates_soon, 2u);
    OrderedJson json;
    to_json(json, *summary);
    // The comparison is with the exact text, so key names, key order and the pairs written as
    // arrays are all fixed. Renaming or reordering a field breaks this test.
    EXPECT_EQ(
        dump_json(json),
        R"({"organized":14,"setAside":2,"setAsideBytes":300,"images":1,"top":[["Invoices",5],["Alpha",3],["Beta",3]],"datesSoon":2})");
}

TEST_F(DeadlineStore, AFileMovedTwiceInTheWeekIsOneFileOrganized) {
    const std::int64_t now = noon();
    const auto move = [&](const std::string& src, const std::string& dst, std::int64_t age) {
        sql("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES "
            "('s', 'move', ?1, ?2, 'Documents', 1, '[]', ?3)",
            src, dst, now - age);
    };
    // Tidied, then gathered into a company's folder; another file once.
    move("/h/Downloads/bill.pdf", "/h/Documents/Finance/bill.pdf", 60);
    move("/h/Downloads/photo.jpg", "/h/Pictures/photo.jpg", 50);
    move("/h/Documents/Finance/bill.pdf", "/h/Documents/Telecom/bill.pdf", 40);
    // The same name in a folder no move of the week left a file in.
    move("/h/Desktop/bill.pdf", "/h/Documents/Finance/bill (1).pdf", 30);

    auto summary = summarize_recent_actions(*state().lock_db(), now);
    ASSERT_TRUE(summary) << summary.error().full();
    // Four moves but three files: the third move starts where the first one ended, so the two are
    // steps of one file.
    EXPECT_EQ(summary->organized, 3u);
    // A file counts only for the folder it ended in, so the bill moved twice is Telecom's. Finance
    // has its one from the Desktop file, whose source is no earlier destination.
    EXPECT_EQ(summary->top,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Finance", 1}, {"Pictures", 1}, {"Telecom", 1}}));
}

TEST_F(DeadlineStore, AnEmptyWeek) {
    auto summary = summarize_recent_actions(*state().lock_db(), noon());
    ASSERT_TRUE(summary);
    // An empty table is a valid week, not an error: every count must equal its default and the
    // folder list must be empty.
    EXPECT_EQ(*summary, WeekSummary{});
}

}  // namespace
}  // namespace vantoli
