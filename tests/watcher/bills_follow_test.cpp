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
        // The pass reads the real wall clock: files are aged by their times.
        m_clock.keep_wall_clock_real();
        m_loop.emplace(shared_state(), m_clock, recording_steps([this](const PassPaths& paths) {
                           return run_organize_pass(shared_state(), paths);
                       }));
        // The first cycle runs the upkeep once and the full pass over an
        // empty Downloads; from then on the upkeep is half an hour away.
        m_clock.allow_sleeps(1);
        std::stop_source never;
        m_loop->run(never.get_token());
        clear_calls();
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

    std::optional<WatcherLoop> m_loop;
};

// Each row a bill laid out its own way (label, layout, written form) beside a
// number shaped like another date; each is filed under its own date's year, in Bills with its due date
// and amount, and in the tax pack of its own date's year, at the cycle that
// organized it.
TEST_F(BillsFollow, EachBillIsInEveryViewAtTheCycleThatOrganizedIt) {
    struct Bill {
        std::string name, own, due, amount;  // own and due "%Y-%m-%d"
        std::string text;
    };
    const std::vector<Bill> table = {
        {"northmoor-water", "2026-10-02", "2026-12-02", "£45",
         "Northmoor Water Services\nCustomer reference 2026-0412-88\nDate of bill: 2/10/2026\nDue 02.12.2026\n"
         "Amount due: £45.00\nWater supply charges for the period."},
        {"fenwick-council-tax", "2026-01-18", "2026-02-14", "£1,234.56",
         "Fenwick Borough Council\nYour reference 2024-11-03/77\nDate of this letter\n18 January 2026\n"
         "Council tax bill\nPayment due by\n14 February 2026\nBalance due\n£1,234.56"},
        {"harbour-broadband", "2026-04-02", "2026-04-30", "€120.50",
         "Harbour Broadband Ltd\nOrder number 20251103-88\n| Invoice date | 2.4.2026 |\n| Due date | 30.04.2026 |\n"
         "| Total amount due | EUR 120.50 |\nTel 0800 2025 1103"},
        {"kestrel-energy", "2026-03-09", "2026-03-23", "£88.20",
         "Kestrel Energy\nAccount 4471 2025 0311\nStatement date\t\t9 Mar 2026\nPay by\t\tMarch 23, 2026\n"
         "Amount payable ........ GBP 88.20\nWe last wrote to you on 3 November 2025."},
        {"larkspur-phone", "2025-11-14", "2025-11-28", "$99.99",
         "Larkspur Mobile\nInvoice no. LM-2026-0611\nBill date      Due\n2025-11-14      2025-11-28\n"
         "Total due: $99.99"},
    };
    for (const Bill& bill : table) drop(bill.name + ".txt", bill.text);
    settle_and_cycle();
    EXPECT_THAT(calls(), ElementsAre("settled:5@" + std::to_string(m_clock.elapsed())));

    std::vector<std::string> expected;
    for (const Bill& bill : table) {
        SCOPED_TRACE(bill.name);
        const fs::path moved = organized(bill.name);
        ASSERT_FALSE(moved.empty()) << "still in Downloads";
        // Filed under the year of the bill's own date.
        EXPECT_EQ(moved.parent_path().filename(), bill.own.substr(0, 4)) << moved;
        expected.push_back(fmt::format("{} {} due {}", moved.filename().native(), bill.due, bill.amount));

        // The tax pack of the own date's year takes it, the year before does not.
        const int year = std::stoi(bill.own.substr(0, 4));
        const auto in_pack = [&](int y) {
            auto db = state().lock_db();
            auto items =
                collect_tax_documents(*db, std::chrono::year{y} / January / 1, std::chrono::year{y} / December / 31);
            EXPECT_TRUE(items) << items.error().full();
            for (const TaxPreviewItem& item : *items)
                if (item.path == moved.native()) return item.date;
            return std::string("left out");
        };
        EXPECT_EQ(in_pack(year), bill.own);
        EXPECT_EQ(in_pack(year - 1), "left out");
    }
    std::ranges::sort(expected);
    // Listed by Bills with no further cycle and no upkeep step.
    EXPECT_EQ(bills(), expected);
    EXPECT_THAT(calls(), ElementsAre("settled:5@" + std::to_string(m_clock.elapsed())));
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
