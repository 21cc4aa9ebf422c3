/*
 * Runs the deadlines step over rows of bills, dates and past actions, and checks which notices it
 * tells and what it writes back. A test inserts its rows, calls `step` with a time it chose, and
 * compares the notices that come out with the expected texts. Time passes only through that
 * argument, so a later day is simply another call with a later value. What was already told lives
 * in the `reminded` column and in the markers, which carry over from one step to the next; the
 * order of calls within a test therefore matters.
 */
#include "watcher/deadlines_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// In seconds, like the times given to `step`: 7 days of 86,400 seconds.
constexpr std::int64_t WEEK = 604'800;

// The columns a test may want to vary. The defaults make a plain bill of which nothing was shown
// yet, so a test names only the fields that differ.
struct Row {
    std::string kind = "due";
    std::string what = "Electricity bill";
    std::optional<std::string> amount{};
    std::optional<std::string> party{};
    std::optional<std::string> reference{};
    std::optional<std::string> file_name{};
    // The stages already shown, each followed by a comma: "30,7," means that two were shown, and
    // an empty string that none was.
    std::string reminded{};
};

class DeadlinesStep : public testing::StepTest {
protected:
    // Hands over only what this one step told; notices of earlier steps are gone from the
    // recorder, so a test can expect an empty list right after a step that told something.
    std::vector<Notice> step(std::int64_t now) {
        run_deadlines_step(state(), now);
        return notices().take();
    }
    // A deadline `days` days from the day of `now`; its document exists unless `present` is false.
    std::int64_t add_deadline(const std::string& name, std::int64_t now, int days, const Row& row = {},
                              bool present = true) {
        const fs::path path = home() / "Documents" / name;
        if (present) write_file(path, "bill " + name);
        // The row goes in even when no file was written, which is how a test gets a deadline whose
        // document is gone. A negative `days` gives a date already past.
        sql("INSERT INTO deadlines (path, kind, date, what, created, amount, party, reference, file_name, reminded) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, ?9)",
            path, row.kind, day_from(now, days), row.what, row.amount, row.party, row.reference, row.file_name,
            row.reminded);
        // The new row's id, which notices carry as their action value and `reminded` looks up.
        return state().lock_db()->last_insert_rowid();
    }
    std::string reminded(std::int64_t id) {
        auto rows = state().lock_db()->query("SELECT reminded FROM deadlines WHERE id = ?1", id);
        // The check also moves the query onto its row; without that step there would be nothing
        // for `text(0)` to read.
        EXPECT_TRUE(rows && *rows->step());
        return rows->text(0);
    }
    // Local noon `days` days after the day of `from`.
    static std::int64_t days_later(std::int64_t from, int days) { return noon(day_from(from, days)); }
};

// One row goes through all the days, and its stored stages decide what the next day shows, so the
// cases work only in this order.
TEST_F(DeadlinesStep, EachStageOnceAsTheDateComesAndGoes) {
    const std::int64_t t0 = noon();
    const std::int64_t id = add_deadline("bill.pdf", t0, 20);
    struct Case {
        int day;  // days after t0; the bill is due on day 20
        std::string title;
        std::string body;
        std::string reminded;
    };
    // On day 0 there are 20 days left, which is within 30 but not within 7, so stage 30 is shown.
    // Day 15 leaves 5 days and brings stage 7. After the date the stages are negative: day 23 is 3
    // days late and gives -1, day 30 is 10 days late and gives -7. Day 34 is 14 days late and adds
    // nothing.
    const std::vector<Case> cases = {
        {0, "Electricity bill is due in 20 days", "bill.pdf — click to see it", "30,"},
        {1, "", "", "30,"},
        {15, "Electricity bill is due in 5 days", "bill.pdf — click to see it", "30,7,"},
        {17, "", "", "30,7,"},
        {19, "Electricity bill is due tomorrow", "bill.pdf — click to see it", "30,7,1,"},
        {20, "Electricity bill is due today", "bill.pdf — click to see it", "30,7,1,0,"},
        {23, "Electricity bill was due 3 days ago", "bill.pdf — click to mark it paid or open it", "30,7,1,0,-1,"},
        {25, "", "", "30,7,1,0,-1,"},
        {30, "Electricity bill was due 10 days ago", "bill.pdf — click to mark it paid or open it", "30,7,1,0,-1,-7,"},
        {34, "", "", "30,7,1,0,-1,-7,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        const auto shown = step(days_later(t0, c.day));
        if (c.title.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, c.title);
            EXPECT_EQ(shown[0].body, c.body);
            EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::ShowDate);
            EXPECT_EQ(shown[0].action.value, std::to_string(id));
        }
        // Checked on silent days too: a step that shows nothing must leave the list as it was.
        EXPECT_EQ(reminded(id), c.reminded);
    }
}

// Each case is a single row seen by a single step at the same `now`, so the cases don't depend on
// one another.
TEST_F(DeadlinesStep, StagesByKindAndWhatWasAlreadyShown) {
    const std::int64_t now = noon();
    struct Case {
        const char* name;
        std::string kind;
        int days;
        std::string reminded_before;
        std::string reminded_after;  // equal to before: nothing shown
    };
    // Only bills and renewals are told of after their date; a warranty or expiry 3 days past stays
    // silent. A date first seen late gets just the stage it is in: 13 days past records "-7,"
    // without "-1,". Once 7 was shown, 20 days left doesn't bring back stage 30. Pieces of the
    // list that are no numbers are passed over but kept, so ",x," becomes ",x,7,".
    const std::vector<Case> cases = {
        {"warranty past", "warranty", -3, "", ""},
        {"expiry past", "expiry", -3, "", ""},
        {"renewal past", "renewal", -3, "", "-1,"},
        {"renewal long past", "renewal", -13, "", "-7,"},
        {"due past the last stage", "due", -14, "", ""},
        {"beyond 30 days", "expiry", 31, "", ""},
        {"first seen the day before", "expiry", 1, "", "1,"},
        {"a closer stage was shown", "due", 20, "7,", "7,"},
        {"pieces that are no numbers", "due", 5, "7,,x,", "7,,x,"},
        {"only garbage", "due", 5, ",x,", ",x,7,"},
        {"an overdue stage needs its own value", "due", -8, "-1,0,", "-1,0,-7,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row left from the case before could give a notice of its own and spoil the count.
        sql("DELETE FROM deadlines");
        const std::int64_t id = add_deadline("doc.pdf", now, c.days, {.kind = c.kind, .reminded = c.reminded_before});
        const auto shown = step(now);
        EXPECT_EQ(shown.size(), c.reminded_after == c.reminded_before ? 0u : 1u);
        EXPECT_EQ(reminded(id), c.reminded_after);
    }
}

TEST_F(DeadlinesStep, CopiesOfOneBillShareTheirStagesWhicheverStandsForThem) {
    const std::int64_t t0 = noon();
    // The copy was read first; the stage was shown while the original alone
    // stood for the bill (the copy arrived later, or was found again). The
    // copy is another file of the same sender and amount; the other bill of
    // that day, with the same label and amount, is another sender's.
    const Row bill{.amount = "€61.00", .party = "Northgrid Power"};
    const std::int64_t copy = add_deadline("bill (1).pdf", t0, 5, bill);
    const std::int64_t original =
        add_deadline("bill.pdf", t0, 5, {.amount = "€61.00", .party = "Northgrid Power", .reminded = "7,"});
    const std::int64_t other = add_deadline("other.pdf", t0, 5, {.amount = "€61.00", .party = "Kestrel Energy"});
    // The 7 stored on the original silences the copy as well, although the copy has the lower id
    // and an empty list. Only the other sender's bill is left to tell of.
    const auto first = step(t0);
    ASSERT_EQ(first.size(), 1u) << "another sender's bill of the day is reminded of";
    EXPECT_EQ(first[0].title, "Electricity bill from Kestrel Energy is due in 5 days · €61.00");
    // A stage known through the other copy isn't written over to this one; its list grows only
    // when a notice is shown.
    EXPECT_EQ(reminded(copy), "");
    EXPECT_EQ(reminded(other), "7,");

    // The next stage is shown once per bill and recorded on both copies.
    const auto shown = step(days_later(t0, 4));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Electricity bill from Northgrid Power is due tomorrow · €61.00");
    EXPECT_EQ(shown[1].title, "Electricity bill from Kestrel Energy is due tomorrow · €61.00");
    // The new stage is appended to each copy's own list, so the two lists may differ: this one
    // never held the 7.
    EXPECT_EQ(reminded(copy), "1,");
    EXPECT_EQ(reminded(original), "7,1,");
    EXPECT_EQ(reminded(other), "7,1,");
    EXPECT_TRUE(step(days_later(t0, 4)).empty());
}

// Letters of one insurer about one renewal (one policy, no amount) are one
// renewal: one reminder for each stage, recorded on every letter; the
// letter of its other policy is reminded of apart.
TEST_F(DeadlinesStep, LettersOfOneRenewalAreRemindedOfOnce) {
    const std::int64_t t0 = noon();
    const Row letter{.kind = "renewal",
                     .what = "Home insurance",
                     .party = "Orrin Vale Insurance",
                     .reference = "Policy No. OV-118-2207"};
    std::vector<std::int64_t> letters;
    for (const char* name : {"renewal.pdf", "reminder.pdf", "wording.pdf"})
        letters.push_back(add_deadline(name, t0, 6, letter));
    // Differs from the letters in its policy number alone, so that number is what keeps the two
    // renewals apart.
    Row other = letter;
    other.reference = "Policy No. OV-907-1145";
    const std::int64_t second = add_deadline("second home.pdf", t0, 6, other);
    const auto shown = step(t0);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Home insurance from Orrin Vale Insurance renews in 6 days");
    // The first letter inserted stands for the three, and a click leads to its row.
    EXPECT_EQ(shown[0].action.value, std::to_string(letters[0]));
    EXPECT_EQ(shown[1].action.value, std::to_string(second));
    for (const std::int64_t id : letters) EXPECT_EQ(reminded(id), "7,");
    EXPECT_EQ(reminded(second), "7,");
    EXPECT_TRUE(step(t0).empty());
}

TEST_F(DeadlinesStep, ReminderTextsForAmountsAndGoneDocuments) {
    const std::int64_t now = noon();
    // The amount goes at the end of the title; the document exists, so the body names the file.
    add_deadline("a.pdf", now, 3, {.what = "Phone bill", .amount = "€42.10"});
    add_deadline("b.pdf", now, 4,
                 {.kind = "renewal", .what = "Insurance", .party = "Acme Insurance", .reference = "Policy No. 1234"},
                 false);
    add_deadline("c.pdf", now, 5, {.kind = "expiry", .what = "Passport", .file_name = "passport scan.pdf"}, false);
    add_deadline("d.pdf", now, 6, {.what = "Water bill", .party = "City Water"}, false);
    const auto shown = step(now);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, "Phone bill is due in 3 days · €42.10");
    EXPECT_EQ(shown[0].body, "a.pdf — click to see it");
    // The label "Insurance" is already part of the sender's name, so the title has the name alone
    // and not "Insurance from Acme Insurance". "Water bill" below isn't part of "City Water", and
    // both are named.
    EXPECT_EQ(shown[1].title, "Acme Insurance renews in 4 days");
    EXPECT_EQ(shown[1].body,
              "Acme Insurance · Policy No. 1234 — the document is gone, but Vantoli kept its details. Click to see "
              "them.");
    // With no sender or reference to show, the body falls back to the stored file name, which here
    // differs from the name in the path.
    EXPECT_EQ(shown[2].body, "passport scan.pdf is no longer there — Vantoli kept its details. Click to see them.");
    EXPECT_EQ(shown[3].title, "Water bill from City Water is due in 6 days");
    EXPECT_EQ(shown[3].body, "City Water — the document is gone, but Vantoli kept its details. Click to see them.");
}

TEST_F(DeadlinesStep, AFailedStageWriteRecordsNoStageOfTheStep) {
    const std::int64_t now = noon();
    const std::int64_t first = add_deadline("first.pdf", now, 3);
    const std::int64_t second = add_deadline("second.pdf", now, 4);
    // Makes SQLite refuse the stage of the second row only. The first row's stage could be
    // written, and must still not remain.
    sql(
        fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF reminded ON deadlines WHEN NEW.id = {} "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                    second));
    EXPECT_TRUE(step(now).empty());
    EXPECT_EQ(reminded(first), "") << "a stage is recorded only with its notice";

    sql("DROP TRIGGER refuse");
    // Since nothing was recorded, the next step tells of both bills; a stage kept from the failed
    // step would have lost its reminder for good.
    const auto shown = step(now);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(reminded(first), "7,");
    EXPECT_EQ(reminded(second), "7,");
}

TEST_F(DeadlinesStep, PaidCopiesAreAnnouncedOnce) {
    const std::int64_t now = noon();
    // Marks a bill as settled by the file `paid_by` at the time `at`, which the step compares with
    // its marker.
    const auto settle = [&](std::int64_t id, const std::string& paid_by, std::int64_t at) {
        sql("UPDATE deadlines SET dismissed = 1, paid_by = ?2, paid_at = ?3 WHERE id = ?1", id, paid_by, at);
    };
    const std::int64_t own = add_deadline("own.pdf", now, -40);
    // Settled by its own document, so no separate copy arrived and there is nothing to announce.
    settle(own, (home() / "Documents" / "own.pdf").native(), now - 100);
    const std::int64_t invoice =
        add_deadline("inv.pdf", now, -40, {.what = "Payment from Acme Ltd", .amount = "£1,200.00"});
    settle(invoice, (home() / "Bank" / "receipt 7.pdf").native(), now - 50);

    // With no marker yet every bill ever settled by a separate copy counts.
    auto shown = step(now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Marked received: Payment from Acme Ltd · £1,200.00");
    EXPECT_EQ(shown[0].body,
              "A paid copy arrived (receipt 7.pdf), so there are no more reminders for it. Click to see it.");
    EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::ShowDate);
    EXPECT_EQ(shown[0].action.value, std::to_string(invoice));
    // The marker takes the time of the step, so the payment 50 seconds before it isn't announced
    // again half an hour later.
    EXPECT_EQ(marker("paid_notice_last"), std::to_string(now));
    EXPECT_TRUE(step(now + 1800).empty());

    const std::int64_t gas = add_deadline("gas.pdf", now, -30, {.what = "Gas bill"});
    const std::int64_t tax = add_deadline("tax.pdf", now, -30, {.what = "Council tax"});
    // Both times lie after the last step and before the next one, so the two payments fall into
    // one notice, which opens the list of bills instead of a single date.
    settle(gas, "/elsewhere/paid gas.pdf", now + 2000);
    settle(tax, "/elsewhere/paid tax.pdf", now + 2100);
    shown = step(now + 3600);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Marked 2 bills paid");
    EXPECT_EQ(shown[0].body,
              "Paid copies of them arrived, so there are no more reminders for those. Click to see them.");
    EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::Navigate);
    EXPECT_EQ(shown[0].action.value, "bills");
}

TEST_F(DeadlinesStep, WithoutRemindDatesTheTrayAndTheWeekStillCome) {
    const std::int64_t now = noon();
    change_settings([](Settings& s) { s.remind_dates = false; });
    const std::int64_t id = add_deadline("bill.pdf", now, 3);
    const std::int64_t paid = add_deadline("old.pdf", now, -40);
    sql("UPDATE deadlines SET dismissed = 1, paid_by = '/x/receipt.pdf', paid_at = ?2 WHERE id = ?1", paid, now - 5);
    // Exactly one week back, the earliest moment at which the summary is due.
    set_marker("last_weekly", std::to_string(now - WEEK));
    sql("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES "
        "('s', 'move', '/a', '/h/Documents/a.pdf', 'Documents', 1, '[]', ?1)",
        now - 10);

    const auto shown = step(now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Your week with Vantoli");
    // Neither the stage nor the marker for paid copies is used up while reminders are off.
    EXPECT_EQ(reminded(id), "");
    EXPECT_EQ(marker("paid_notice_last"), std::nullopt);
    EXPECT_EQ(notices().tray_refreshes(), 1);
}

TEST_F(DeadlinesStep, TheWeeklySummary) {
    const std::int64_t now = noon();
    // Reminders are off so that the summary is the only notice these steps can give.
    change_settings([](Settings& s) { s.remind_dates = false; });
    const auto action = [&](const std::string& kind, std::int64_t at, const std::string& category = "Documents") {
        sql("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES "
            "('s', ?1, '/a', '/h/Documents/a.pdf', ?3, 1, '[]', ?2)",
            kind, at, category);
    };

    // The first due step only starts the rhythm.
    action("move", now - 10);
    EXPECT_TRUE(step(now).empty());
    EXPECT_EQ(marker("last_weekly"), std::to_string(now));
    // One second short of the week is still too early.
    EXPECT_TRUE(step(now + WEEK - 1).empty());

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> actions;  // kind, category
        int dates_soon;
        std::string body;  // empty: no summary
    };
    // Something must have been done in the week for a summary to come: dates alone give none,
    // while a lone image output gives one even with 0 files organized. In the mixed case the two
    // moves count as organized, and of the two archives and the trash just one counts as set
    // aside.
    const std::vector<Case> cases = {
        {"one file and two dates", {{"move", "Documents"}}, 2, "1 file organized · 2 dates coming up"},
        {"dates only", {}, 2, ""},
        {"set aside and trash",
         {{"move_rename", "Documents"},
          {"move", "Images"},
          {"archive", "Duplicate"},
          {"archive", "Image (original)"},
          {"trash", "Clutter"}},
         1,
         "2 files organized · 1 duplicate or old file set aside · 1 date coming up"},
        {"images only", {{"image_output", "Images"}}, 0, "0 files organized"},
    };
    std::int64_t at = now + WEEK;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM actions");
        sql("DELETE FROM deadlines");
        for (const auto& [kind, category] : c.actions) action(kind, at - 100, category);
        for (int i = 0; i < c.dates_soon; ++i)
            add_deadline(fmt::format("d{}.pdf", i), at, 10 + i, {.kind = "warranty"});
        // One day beyond the 30 that count as coming up; if it were counted, the number of dates
        // in each body would be one higher.
        add_deadline("far.pdf", at, 31, {.kind = "warranty"});
        const auto shown = step(at);
        // The marker moves on even in a week without a summary, so the next one is due a full week
        // later.
        EXPECT_EQ(marker("last_weekly"), std::to_string(at));
        if (c.body.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Your week with Vantoli");
            EXPECT_EQ(shown[0].body, c.body);
            EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::Navigate);
            EXPECT_EQ(shown[0].action.value, "home");
        }
        // The marker now holds the old `at`, so each case has to run a week after the one before.
        at += WEEK;
    }
}

TEST_F(DeadlinesStep, NoWeeklySummaryWithoutNotifyMoves) {
    const std::int64_t now = noon();
    change_settings([](Settings& s) { s.notify_moves = false; });
    set_marker("last_weekly", "1");
    EXPECT_TRUE(step(now).empty());
    // There are no actions, so silence alone would prove little. The untouched marker shows that
    // the summary was passed over, since a merely quiet week would have moved it.
    EXPECT_EQ(marker("last_weekly"), "1");
    EXPECT_EQ(notices().tray_refreshes(), 1);
}

}  // namespace
}  // namespace vantoli
