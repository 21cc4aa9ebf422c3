// A bill that arrives twice is one bill: its reminder, its row in Bills and
// its place in the tax pack follow the copy that stays, not the one on its
// way to the archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/organize_pass.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/tax_years.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using testing::write_settled_file;

constexpr const char* DECEMBER_BILL =
    "BRIGHTWELL ENERGY\nTax Invoice\nElectricity bill\nInvoice No. BE-20261201\nInvoice date: 01/12/2026\n"
    "Due date: 20/12/2026\nAmount due € 39.90";

class KeptCopy : public testing::StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        forget_reconcile_memory();
    }
    void pass() {
        auto stats = organize_pass(state(), current_settings(state()), home(), std::nullopt, AutoApply::Never);
        ASSERT_TRUE(stats) << stats.error().full();
    }
    std::vector<std::string> bills() {
        auto db = state().lock_db();
        auto rows = read_deadlines(*db, 2026y / December / 1, 2026y / January / 1, 2027y / December / 31, true);
        EXPECT_TRUE(rows) << rows.error().full();
        std::vector<std::string> out;
        for (const Deadline& d : rows.value_or(std::vector<Deadline>{})) out.push_back(d.name + " " + d.path);
        return out;
    }
    std::vector<std::string> tax_pack() {
        auto db = state().lock_db();
        auto items = collect_tax_documents(*db, 2026y / January / 1, 2027y / December / 31);
        EXPECT_TRUE(items) << items.error().full();
        std::vector<std::string> out;
        for (const TaxPreviewItem& item : items.value_or(std::vector<TaxPreviewItem>{}))
            out.push_back(item.name + " " + item.path);
        return out;
    }
};

TEST_F(KeptCopy, BillsAndTheTaxPackFollowTheOriginalNotItsWaitingCopy) {
    // The copy lands on the Desktop, which the pass records first.
    const fs::path copy =
        write_settled_file(home() / "Desktop" / "invoice-brightwell-energy-dec (1).txt", DECEMBER_BILL);
    const fs::path original =
        write_settled_file(home() / "Downloads" / "invoice-brightwell-energy-dec.txt", DECEMBER_BILL);
    pass();
    {
        auto db = state().lock_db();
        auto q = db->query("SELECT other FROM waiting WHERE path = ?1 AND kind = 'duplicate'", copy.native());
        ASSERT_TRUE(q && *q->step()) << "the copy waits a day before it is set aside";
        ASSERT_EQ(q->text(0), original.native());
    }

    const std::string kept = "invoice-brightwell-energy-dec.txt " + original.native();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto done = reconcile_deadlines(state());
        ASSERT_TRUE(done) << done.error().full();
        EXPECT_THAT(bills(), ::testing::ElementsAre(kept));
        EXPECT_THAT(tax_pack(), ::testing::ElementsAre(kept));
        // The next pass finds the same pair and changes nothing.
        pass();
    }
}

}  // namespace
}  // namespace vantoli
