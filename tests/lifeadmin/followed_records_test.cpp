// A document's records go with the file, not with its name: after the user
// renames or moves a document the program put back, its dates show under the
// new name in every view, "Paid" ends the reminder in every view, and the
// tax pack takes it once, under its new name. Real store, real files, the
// organizing pass and the commands called by name.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/command_fixture.h"
#include "engine/organize_pass.h"
#include "engine/undo_commands.h"
#include "lifeadmin/dated_commands.h"
#include "lifeadmin/dated_docs_pass.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/tax_pack.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "lifeadmin_commands/status_commands.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::write_settled_file;

// "dd/mm/yyyy" of the day `offset` days from today.
std::string text_day(int offset) {
    const year_month_day day{sys_days{local_date(unix_now())} + days{offset}};
    return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                       static_cast<int>(day.year()));
}

class FollowedRecords : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_undo_commands(table);
        register_dated_commands(table);
        register_life_admin_commands(table);
        register_status_commands(table);
    }

    fs::path desktop() const { return home() / "Desktop"; }

    void pass(AutoApply apply = AutoApply::Allowed) {
        const auto stats = organize_pass(state(), current_settings(state()), home(), std::nullopt, apply);
        ASSERT_TRUE(stats) << stats.error().full();
    }

    // What every view is told, one line per view: the file names of the
    // dates it lists as open, a "!" after a name it shows as missing.
    struct Views {
        std::vector<std::string> home;   // life_admin, Home and the panel
        std::vector<std::string> bills;  // dated_documents, not done
        std::vector<std::string> tray;   // dates_due, overdue and soon
        std::int64_t overdue = -1;       // get_status
    };
    static std::string shown(const OrderedJson& d) {
        return d["name"].get<std::string>() + (d["missing"].get<bool>() ? "!" : "");
    }
    Views views() {
        Views v;
        const OrderedJson overview = answer("life_admin", "{}");
        for (const auto& d : overview["dates"]) v.home.push_back(shown(d));
        const OrderedJson listed = answer("dated_documents", "{}");
        for (const auto& d : listed)
            if (!d["done"].get<bool>()) v.bills.push_back(shown(d));
        {
            auto db = state().lock_db();
            const auto due = dates_due(*db, local_date(unix_now()));
            EXPECT_TRUE(due) << due.error().full();
            if (due)
                for (const auto& list : {due->overdue, due->soon})
                    for (const Deadline& d : list) v.tray.push_back(d.name + (d.missing ? "!" : ""));
        }
        v.overdue = answer("get_status", "{}").value("datesOverdue", -1);
        return v;
    }
    std::int64_t open_id(const std::string& name) {
        const OrderedJson listed = answer("dated_documents", "{}");
        for (const auto& d : listed)
            if (d["name"] == name && !d["done"].get<bool>()) return d["id"].get<std::int64_t>();
        ADD_FAILURE() << "no open date of " << name;
        return -1;
    }
};

TEST_F(FollowedRecords, ARenamedAndAMovedPutBackBillArePaidInEveryView) {
    const fs::path bill = write_settled_file(
        downloads() / "bill-northgrid-0311.txt",
        fmt::format("NORTHGRID POWER\nElectricity bill\nInvoice No. 55210098\nBill Date: {}\nDue date: {}\n"
                    "Amount due Rs. 1,200.00\n",
                    text_day(-20), text_day(-4)));
    const fs::path invoice = write_settled_file(
        downloads() / "invoice_TW-2026-0311.txt",
        fmt::format("TAX INVOICE\nTenwick Supplies Ltd\nInvoice No. TW-2026-0311\nInvoice date: {}\nDue date: {}\n"
                    "Total due Rs. 4,500.00\n",
                    text_day(-30), text_day(-2)));
    fs::create_directories(desktop());
    pass();
    ASSERT_FALSE(fs::exists(bill)) << "the first tidy-up files the bill";
    answer("life_admin", "{}");
    ASSERT_EQ(answer("undo_all", "{}")["restored"], 2);
    ASSERT_TRUE(fs::exists(bill));
    ASSERT_TRUE(db().execute("UPDATE actions SET reverted_at = reverted_at - 3600"));
    EXPECT_THAT(views().tray, ElementsAre("bill-northgrid-0311.txt", "invoice_TW-2026-0311.txt"));

    const fs::path renamed = downloads() / "electricity march.txt";
    const fs::path moved = desktop() / invoice.filename();
    fs::rename(bill, renamed);
    fs::rename(invoice, moved);
    pass();
    ASSERT_TRUE(fs::exists(renamed)) << "the put-back protection follows the file";
    ASSERT_TRUE(fs::exists(moved));

    const Views before = views();
    EXPECT_THAT(before.home, ElementsAre("electricity march.txt", "invoice_TW-2026-0311.txt"));
    EXPECT_THAT(before.bills, ElementsAre("invoice_TW-2026-0311.txt", "electricity march.txt"));
    EXPECT_THAT(before.tray, ElementsAre("electricity march.txt", "invoice_TW-2026-0311.txt"));
    EXPECT_EQ(before.overdue, 2);

    answer("dismiss_date", fmt::format("{{\"id\": {}}}", open_id("electricity march.txt")));
    // Another round of readings meanwhile, as the watcher runs them.
    answer("life_admin", "{}");
    const Views after = views();
    EXPECT_THAT(after.home, ElementsAre("invoice_TW-2026-0311.txt"));
    EXPECT_THAT(after.bills, ElementsAre("invoice_TW-2026-0311.txt"));
    EXPECT_THAT(after.tray, ElementsAre("invoice_TW-2026-0311.txt"));
    EXPECT_EQ(after.overdue, 1);
}

// Every way a user moves a document, for every kind of dated document: the
// dates show under the new name in every view, never as gone, and marking
// each done ends it in every view, also after the documents are read again.
TEST_F(FollowedRecords, EveryMoveOfEveryDatedDocumentKeepsItsDatesInEveryView) {
    enum class Move { Rename, ToDesktop, IntoSubfolder };
    struct Kind {
        std::string_view name;
        std::string (*text)(int);
        bool overdue;
    };
    const Kind kinds[] = {
        {"bill",
         [](int i) {
             return fmt::format(
                 "NORTHGRID POWER\nElectricity bill\nInvoice No. 552100{}\nDue date: {}\n"
                 "Amount due Rs. 1,20{}.00\n",
                 i, text_day(-3 - i), i);
         },
         true},
        {"invoice",
         [](int i) {
             return fmt::format(
                 "TAX INVOICE\nTenwick Supplies Ltd\nInvoice No. TW-2026-03{}\nDue date: {}\n"
                 "Total due Rs. 4,50{}.00\n",
                 i, text_day(-10 - i), i);
         },
         true},
        {"passport",
         [](int i) { return fmt::format("REPUBLIC OF TESTLAND\nPassport\nDate of expiry: {}\n", text_day(i % 3)); },
         false},
    };
    struct Case {
        std::string label;
        fs::path from, to;
        bool overdue;
    };
    fs::create_directories(desktop());
    fs::create_directories(downloads() / "Paperwork");
    std::vector<Case> cases;
    int i = 0;
    for (const Kind& kind : kinds)
        for (const Move move : {Move::Rename, Move::ToDesktop, Move::IntoSubfolder}) {
            const std::string name = fmt::format("{} {}.txt", kind.name, i);
            const fs::path from = write_settled_file(downloads() / name, kind.text(i));
            const fs::path to = move == Move::Rename      ? downloads() / fmt::format("renamed {} {}.txt", kind.name, i)
                                : move == Move::ToDesktop ? desktop() / name
                                                          : downloads() / "Paperwork" / name;
            cases.push_back({.label = name + (move == Move::Rename      ? " renamed"
                                              : move == Move::ToDesktop ? " to the Desktop"
                                                                        : " into a subfolder"),
                             .from = from,
                             .to = to,
                             .overdue = kind.overdue});
            ++i;
        }
    pass(AutoApply::Never);
    answer("life_admin", "{}");
    for (const Case& c : cases) fs::rename(c.from, c.to);
    // The watcher's cycle: a pass, then the look for dated documents that went
    // missing (a new folder is a unit to the pass, which lists no file in it).
    pass(AutoApply::Never);
    RecognitionBudget budget;
    run_dated_docs_pass(state(), budget);

    const auto names = [](const std::vector<std::string>& shown) { return std::set(shown.begin(), shown.end()); };
    std::set<std::string> wanted;
    for (const Case& c : cases) wanted.insert(c.to.filename().string());
    const Views moved = views();
    EXPECT_EQ(names(moved.home), wanted);
    EXPECT_EQ(names(moved.bills), wanted);
    EXPECT_EQ(names(moved.tray), wanted);
    EXPECT_EQ(moved.bills.size(), cases.size()) << "one record per document";
    EXPECT_EQ(moved.overdue, 6);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        answer("dismiss_date", fmt::format("{{\"id\": {}}}", open_id(c.to.filename().string())));
    }
    answer("life_admin", "{}");
    const Views done = views();
    EXPECT_THAT(done.home, IsEmpty());
    EXPECT_THAT(done.bills, IsEmpty());
    EXPECT_THAT(done.tray, IsEmpty());
    EXPECT_EQ(done.overdue, 0);
}

// The tax pack over documents renamed, moved, left out by the user and then
// moved, and moved while the pack is made: each is listed and packed once,
// under its new name, what the user left out stays out, and a pack that
// could read nothing names what it could not read.
TEST_F(FollowedRecords, TheTaxPackTakesEachMovedDocumentOnceAndKeepsWhatTheUserLeftOut) {
    fs::create_directories(desktop() / "Accounts");
    const auto invoice = [&](int n) {
        return write_settled_file(downloads() / fmt::format("invoice_TW-2026-041{}.txt", n),
                                  fmt::format("TAX INVOICE\nTenwick Supplies Ltd\nInvoice No. TW-2026-041{}\n"
                                              "Invoice date: 1{}/03/2026\nTotal Rs. 1,00{}.00\n",
                                              n, n, n));
    };
    const fs::path renamed = invoice(1), moved = invoice(2), excluded = invoice(3), stays = invoice(4);
    pass(AutoApply::Never);
    const std::string range = R"("from": "2026-01-01", "to": "2026-12-31")";
    const auto listed = [&] {
        std::vector<std::string> out;
        const OrderedJson preview = answer("tax_preview", "{" + range + "}");
        for (const auto& item : preview)
            out.push_back(item["name"].get<std::string>() + (item.contains("reason") ? " left out" : ""));
        std::ranges::sort(out);
        return out;
    };
    ASSERT_THAT(listed(), ElementsAre("invoice_TW-2026-0411.txt", "invoice_TW-2026-0412.txt",
                                      "invoice_TW-2026-0413.txt", "invoice_TW-2026-0414.txt"));

    // The user leaves one out in the preview, then moves it and two others.
    fs::rename(renamed, downloads() / "Tenwick March.txt");
    fs::rename(moved, desktop() / moved.filename());
    fs::rename(excluded, desktop() / "Accounts" / "tenwick 0413.txt");
    pass(AutoApply::Never);
    EXPECT_THAT(listed(), ElementsAre("Tenwick March.txt", "invoice_TW-2026-0412.txt", "invoice_TW-2026-0414.txt",
                                      "tenwick 0413.txt"));

    const OrderedJson pack =
        answer("make_tax_pack",
               fmt::format(R"x({{{}, "label": "2026 (Jan – Dec)", "exclude": ["{}"]}})x", range, excluded.native()));
    EXPECT_EQ(pack["packed"], 3);
    EXPECT_THAT(pack["skipped"], IsEmpty());
    std::vector<std::string> entries;
    {
        int code = 0;
        zip_t* archive = zip_open(pack["path"].get<std::string>().c_str(), ZIP_RDONLY, &code);
        ASSERT_NE(archive, nullptr) << "libzip error " << code;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
            entries.push_back(zip_get_name(archive, i, 0));
        zip_close(archive);
    }
    std::ranges::sort(entries);
    EXPECT_THAT(entries, ElementsAre("Index.csv", "Invoices/Tenwick March.txt", "Invoices/invoice_TW-2026-0412.txt",
                                     "Invoices/invoice_TW-2026-0414.txt"));

    // Every document moved away as the pack comes to read it.
    set_before_tax_document_read([](const std::string& path) { fs::rename(path, path + ".moving"); });
    const std::string reply =
        run("make_tax_pack", fmt::format(R"x({{{}, "label": "2026 (Jan – Dec)", "exclude": null}})x", range));
    set_before_tax_document_read(nullptr);
    EXPECT_THAT(reply, StartsWith(std::string("error ") + std::string(TAX_PACK_NOTHING_READ) + ": "));
    for (const char* name :
         {"Tenwick March.txt", "invoice_TW-2026-0412.txt", "tenwick 0413.txt", "invoice_TW-2026-0414.txt"})
        EXPECT_THAT(reply, HasSubstr(std::string(name) + " (it was moved or deleted)"));
    EXPECT_TRUE(fs::exists(stays.native() + ".moving"));
}

}  // namespace
}  // namespace vantoli
