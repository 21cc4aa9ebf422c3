// Bills keep up with organizing: through the real loop, the real pass and
// the real store, a bill the watcher organizes is listed in Bills with its
// due date and amount, and a paid copy settles it, in the cycle that
// organized them; the half-hourly upkeep plays no part. Changes are recorded
// on the loop's clock as the watcher records them.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lifeadmin/dated_commands.h"
#include "lifeadmin/tax_years.h"
#include "loop_fixture.h"
#include "support/bill_table.h"
#include "watcher/background_pass.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using testing::set_age;
using testing::write_file;

class BillsFollow : public testing::LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        start_organizing_loop();
    }

    // Dropped in Downloads, finished downloading an hour ago, its change
    // recorded now.
    void drop(const std::string& name, const std::string& text) {
        const fs::path file = downloads() / name;
        write_file(file, text);
        set_age(file, hours(1));
        (*state().pending()->lock())[file] = m_clock.steady();
    }
    // The cycle once the changes have been quiet for the quiet time.
    void settle_and_cycle() {
        m_clock.advance(CHANGE_QUIET_TIME);
        m_loop->run_cycle();
    }
    // "name date kind amount" of every date Bills lists, paid ones marked.
    std::vector<std::string> bills() {
        std::vector<std::string> out;
        auto list = dated_documents(state());
        EXPECT_TRUE(list) << list.error().full();
        if (!list) return out;
        for (const Deadline& d : *list)
            out.push_back(fmt::format("{} {} {} {}{}", d.name, d.date, deadline_kind_key(d.kind),
                                      d.amount.value_or("-"), d.done ? " paid" : ""));
        std::ranges::sort(out);
        return out;
    }
    // Where the file named `name` went.
    fs::path organized(const std::string& stem) {
        for (const auto& entry : fs::recursive_directory_iterator(home() / "Documents"))
            if (entry.is_regular_file() && entry.path().filename().native().find(stem) != std::string::npos)
                return entry.path();
        return {};
    }
};

// Each row of the generated table a bill laid out its own way (labels,
// layout, written form, a number shaped like another date), dated in 2025 or
// 2026: at the cycle that organized them, each is filed under its own date's
// year, in Bills with its due date and amount, and in the tax packs of its
// own date's calendar and April-to-March years only.
TEST_F(BillsFollow, EachBillIsInEveryViewAtTheCycleThatOrganizedIt) {
    using namespace testing::bill_table;
    struct Bill {
        std::string name, own, due, amount;  // own and due "%Y-%m-%d"
        std::string text;
    };
    std::vector<Bill> table;
    for (size_t i = 0; i < 2 * std::size(BILL_LAYOUTS); ++i) {
        const bool later = i % 2 == 0;
        const size_t form = (i * 3) % 8;
        const std::vector<std::string> own_forms = later ? written_forms(2026, 10, 2) : written_forms(2025, 11, 14);
        // A day of its own: Bills shows the same bill on the same day once.
        const unsigned due_day = 1 + static_cast<unsigned>(i);
        const std::vector<std::string> due_forms =
            later ? written_forms(2026, 11, due_day) : written_forms(2025, 12, due_day);
        const Amount& amount = BILL_AMOUNTS[i % std::size(BILL_AMOUNTS)];
        table.push_back({.name = fmt::format("bill {:02}", i),
                         .own = later ? "2026-10-02" : "2025-11-14",
                         .due = fmt::format("{}-{:02}", later ? "2026-11" : "2025-12", due_day),
                         .amount = std::string(amount.read),
                         .text = bill_text(BILL_DISTRACTORS[i % std::size(BILL_DISTRACTORS)],
                                           BILL_LAYOUTS[i % std::size(BILL_LAYOUTS)],
                                           OWN_LABELS[(i + i / 9) % std::size(OWN_LABELS)], own_forms[form],
                                           DUE_LABELS[(i * 4 + i / 9) % std::size(DUE_LABELS)], due_forms[form],
                                           AMOUNT_LABELS[(i * 2) % std::size(AMOUNT_LABELS)], amount.written)});
    }
    table.push_back({.name = "council tax letter",
                     .own = "2026-01-18",
                     .due = "2026-02-14",
                     .amount = "£1,234.56",
                     .text = "Fenwick Borough Council\nYour reference 2024-11-03/77\nDate of this letter\n18 January "
                             "2026\nCouncil tax bill\nPayment due by\n14 February 2026\nBalance due\n£1,234.56"});
    for (const Bill& bill : table) drop(bill.name + ".txt", bill.text);
    settle_and_cycle();
    const std::string organizing = fmt::format("settled:{}@{}", table.size(), m_clock.elapsed());
    EXPECT_THAT(calls(), ElementsAre(organizing));

    const auto in_pack = [&](const fs::path& path, year_month_day from, year_month_day to) {
        auto db = state().lock_db();
        auto items = collect_tax_documents(*db, from, to);
        EXPECT_TRUE(items) << items.error().full();
        for (const TaxPreviewItem& item : *items)
            if (item.path == path.native()) return item.date;
        return std::string("left out");
    };
    std::vector<std::string> expected;
    for (const Bill& bill : table) {
        SCOPED_TRACE(bill.name + ": " + bill.text);
        const fs::path moved = organized(bill.name);
        ASSERT_FALSE(moved.empty()) << "still in Downloads";
        EXPECT_EQ(moved.parent_path().filename(), bill.own.substr(0, 4)) << moved;
        expected.push_back(fmt::format("{} {} due {}", moved.filename().native(), bill.due, bill.amount));

        const year_month_day own = *parse_day(bill.own);
        const year calendar = own.year();
        const year april = own.month() >= April ? calendar : calendar - years(1);
        EXPECT_EQ(in_pack(moved, calendar / January / 1, calendar / December / 31), bill.own);
        EXPECT_EQ(in_pack(moved, april / April / 1, (april + years(1)) / March / 31), bill.own);
        EXPECT_EQ(in_pack(moved, (calendar - years(1)) / January / 1, (calendar - years(1)) / December / 31),
                  "left out");
    }
    std::ranges::sort(expected);
    // Listed by Bills with no further cycle and no upkeep step.
    EXPECT_EQ(bills(), expected);
    EXPECT_THAT(calls(), ElementsAre(organizing));
}

// A paid copy that arrives later settles the bill in the cycle that organized
// the copy.
TEST_F(BillsFollow, APaidCopySettlesItsBillAtTheCycleThatOrganizedIt) {
    drop("Kestrel 20260311.txt",
         "Kestrel Energy\nStatement date 9 March 2026\nPay by 23 March 2027\nAmount due: £88.20");
    settle_and_cycle();
    ASSERT_EQ(bills().size(), 1u);
    EXPECT_THAT(bills().front(), ::testing::EndsWith("2027-03-23 due £88.20"));

    m_clock.advance(seconds(40));
    drop("Kestrel 20260311 paid.txt",
         "Kestrel Energy\nReceipt\nStatement date 9 March 2026\nPay by 23 March 2027\nPAID\nThank you.");
    settle_and_cycle();
    ASSERT_EQ(bills().size(), 1u);
    EXPECT_THAT(bills().front(), ::testing::EndsWith("2027-03-23 due £88.20 paid"));
    for (const std::string& call : calls()) EXPECT_FALSE(call.starts_with("deadlines")) << call;
}

}  // namespace
}  // namespace vantoli
