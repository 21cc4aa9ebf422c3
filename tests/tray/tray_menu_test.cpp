#include "tray/tray_menu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/database.h"
#include "core/settings_rows.h"
#include "engine/sessions.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;
using testing::write_file;

Deadline deadline(int64_t id, DeadlineKind kind, std::string what, int64_t days_left,
                  std::optional<std::string> amount = std::nullopt) {
    Deadline d;
    d.id = id;
    d.kind = kind;
    d.what = std::move(what);
    d.days_left = days_left;
    d.amount = std::move(amount);
    return d;
}

// The fixed tail every menu ends with, from "All recent moves…" on.
std::string tail(bool paused = false, bool has_undo = false) {
    return fmt::format(
        "history | All recent moves…\n"
        "---\n"
        "open | Open Vantoli\n"
        "scan | Tidy up now\n"
        "pause | {}\n"
        "undo | Undo last batch{}\n"
        "---\n"
        "feedback | Send feedback…\n"
        "report | Report a problem…\n"
        "quit | Quit Vantoli\n",
        paused ? "Resume organizing" : "Pause organizing", has_undo ? "" : " (off)");
}

TEST(TrayMenu, IsBuiltFromTheStateAsTheTablesSay) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* name;
        TrayState state;
        std::string tooltip;
        std::string menu;
    };
    const Case cases[] = {
        {"an empty store: no dates section and no separator above the review item",
         {},
         "Vantoli — 0 to review",
         "pending | Nothing to review\n---\nrecent-title | Recently moved (off)\nrecent-none |    Nothing yet (off)\n" +
             tail()},
        {"one pending proposal of any kind counts; paused reads Resume and hides the count",
         {.paused = true, .pending = {.organize = 0, .other = 1, .other_bytes = 10}, .has_undo = true},
         "Vantoli — paused",
         "pending | 1 item to review…\n---\nrecent-title | Recently moved (off)\nrecent-none |    Nothing yet (off)\n" +
             tail(true, true)},
        {"two pending: the plural",
         {.pending = {.organize = 2}},
         "Vantoli — 2 to review",
         "pending | 2 items to review…\n---\nrecent-title | Recently moved (off)\nrecent-none |    Nothing yet "
         "(off)\n" +
             tail()},
        {"two overdue bills and three this week: three items, then all five",
         {.dates = {.overdue = {deadline(1, DeadlineKind::Due, "Electricity bill", -3, "€84.20"),
                                deadline(2, DeadlineKind::Renewal, "Car insurance", -1)},
                    .soon = {deadline(3, DeadlineKind::Expiry, "Passport", 0),
                             deadline(4, DeadlineKind::Warranty, "Warranty", 2),
                             deadline(5, DeadlineKind::Due, "Rent", 7, "£900")}},
          .pending = {.organize = 12, .other = 3}},
         "Vantoli — 15 to review",
         "date:1 | ⚠︎ Electricity bill was due 3 days ago · €84.20\n"
         "date:2 | ⚠︎ Car insurance was due for renewal yesterday\n"
         "date:3 | • Passport expires today\n"
         "bills | All 5 bills & renewals due…\n"
         "---\n"
         "pending | 15 items to review…\n---\nrecent-title | Recently moved (off)\nrecent-none |    Nothing yet "
         "(off)\n" +
             tail()},
        {"exactly three dates: all three and the short bills item",
         {.dates = {.soon = {deadline(7, DeadlineKind::Warranty, "Warranty", 1),
                             deadline(8, DeadlineKind::Renewal, "Gym", 5, "30"),
                             deadline(-9, DeadlineKind::Due, "Tax", 6)}}},
         "Vantoli — 0 to review",
         "date:7 | • Warranty ends tomorrow\n"
         "date:8 | • Gym renews in 5 days · 30\n"
         "date:-9 | • Tax is due in 6 days\n"
         "bills | Bills & renewals…\n"
         "---\n"
         "pending | Nothing to review\n---\nrecent-title | Recently moved (off)\nrecent-none |    Nothing yet (off)\n" +
             tail()},
        {"recent moves: a submenu each, named by file and the last two folders below home",
         {.has_undo = true,
          .moves = {{.action_id = 41, .dst = home / "Documents" / "Invoices" / "2024" / "Bill_03.pdf"},
                    {.action_id = 40, .dst = home / "notes.txt"},
                    {.action_id = 7, .dst = "/media/usb/Scans/scan.png"}}},
         "Vantoli — 0 to review",
         "pending | Nothing to review\n---\nrecent-title | Recently moved (off)\n"
         "[Bill_03.pdf  →  Invoices › 2024]\n"
         "  reveal:41 | Show in Files\n  open:41 | Open\n  ---\n  undo:41 | Undo this move\n"
         "[notes.txt  →  ]\n"
         "  reveal:40 | Show in Files\n  open:40 | Open\n  ---\n  undo:40 | Undo this move\n"
         "[scan.png  →  usb › Scans]\n"
         "  reveal:7 | Show in Files\n  open:7 | Open\n  ---\n  undo:7 | Undo this move\n" +
             tail(false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrayMenu menu = tray_menu_from(c.state, home);
        EXPECT_EQ(menu.tooltip, c.tooltip);
        EXPECT_EQ(describe(menu), c.menu);
    }
}

// The queries behind the menu, on a real store: which dates, moves and
// counts make it in.
class TrayStore : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", default_settings());
        m_today = local_date(unix_now());
    }
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto done = m_state->lock_db()->execute(text, args...);
        ASSERT_TRUE(done) << done.error().full();
    }
    void add_deadline(std::string what, std::string kind, int days_from_today) {
        const fs::path path = home() / "Documents" / (what + ".pdf");
        write_file(path, "pdf");
        sql("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, ?2, ?3, ?4, 0)", path.native(), kind,
            format_day(sys_days{m_today} + days{days_from_today}), what);
    }
    // A move into Documents/Moved; its file exists unless `present` is false.
    int64_t add_move(std::string session, std::string name, std::string kind = "move", bool reverted = false,
                     bool present = true) {
        const fs::path dst = home() / "Documents" / "Moved" / name;
        if (present) write_file(dst, "x");
        sql("INSERT OR IGNORE INTO sessions (id, kind, label, started_at) VALUES (?1, 'auto', 'Organized', 0)",
            session);
        sql("INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, at, "
            "reverted_at) VALUES (?1, NULL, ?2, ?3, ?4, 'Invoice', 1, '[]', 0, ?5)",
            session, kind, (home() / "Downloads" / name).native(), dst.native(),
            reverted ? std::optional<int64_t>(5) : std::nullopt);
        return m_state->lock_db()->last_insert_rowid();
    }
    std::vector<std::string> whats(const std::vector<Deadline>& list) {
        std::vector<std::string> out;
        for (const Deadline& d : list) out.push_back(d.what);
        return out;
    }

    std::chrono::year_month_day m_today;
};

TEST_F(TrayStore, DatesAreOverdueBillsAndRenewalsAndAnythingDueThisWeek) {
    add_deadline("Passport", "expiry", -3);     // overdue, but not a bill: neither list
    add_deadline("Water bill", "due", -3);      // overdue bill
    add_deadline("Insurance", "renewal", -70);  // older than 60 days: not read
    add_deadline("Laptop", "warranty", -1);     // ended yesterday: neither
    add_deadline("Gas bill", "due", 0);         // today
    add_deadline("Phone", "renewal", 7);        // last day of the week
    add_deadline("Licence", "expiry", 8);       // too far
    add_deadline("Council tax", "due", 9);

    const TrayState tray = read_tray_state(*m_state, m_today);
    EXPECT_EQ(whats(tray.dates.overdue), std::vector<std::string>({"Water bill"}));
    EXPECT_EQ(whats(tray.dates.soon), std::vector<std::string>({"Gas bill", "Phone"}));
}

TEST_F(TrayStore, MovesAreTheNewestEightThatStandAndStillExist) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 10; ++i) {
        const bool reverted = i >= 8;  // the newest two were undone
        const bool present = i != 6;   // and one destination was deleted
        ids.push_back(add_move("s1", fmt::format("f{}.pdf", i), "move", reverted, present));
    }
    add_move("s2", "thrown.tmp", "trash");

    const TrayState tray = read_tray_state(*m_state, m_today);
    std::vector<int64_t> listed;
    for (const TrayMove& move : tray.moves) listed.push_back(move.action_id);
    EXPECT_EQ(listed, std::vector<int64_t>({ids[7], ids[5], ids[4], ids[3], ids[2], ids[1], ids[0]}));
    EXPECT_EQ(tray.moves.front().dst, home() / "Documents" / "Moved" / "f7.pdf");

    for (int i = 0; i < 3; ++i) add_move("s3", fmt::format("g{}.pdf", i));
    EXPECT_EQ(read_tray_state(*m_state, m_today).moves.size(), TRAY_RECENT_ITEMS);
}

TEST_F(TrayStore, UndoFindsTheSessionOfTheNewestMoveThatStands) {
    const auto session = [&] {
        auto found = last_undoable_session(*m_state->lock_db());
        EXPECT_TRUE(found) << found.error().full();
        return found ? found->value_or("none") : "error";
    };
    EXPECT_EQ(session(), "none");
    EXPECT_FALSE(read_tray_state(*m_state, m_today).has_undo);
    add_move("older", "a.pdf");
    add_move("undone", "b.pdf", "move", true);
    add_move("trash", "c.tmp", "trash");
    EXPECT_EQ(session(), "older");
    EXPECT_TRUE(read_tray_state(*m_state, m_today).has_undo);
}

TEST_F(TrayStore, CountsEveryPendingKindAndReadsThePauseFromTheSettings) {
    sql(R"(INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status,
           size, created_at, pref_key) VALUES
        ('p1', 'organize', '/a', 'a', '/d', 'Invoice', 'pdf', '[]', 80, 'pending', 10, 0, ''),
        ('p2', 'duplicate', '/c', 'c', '/d', 'Duplicate', 'pdf', '[]', 97, 'pending', 100, 0, ''),
        ('p3', 'organize', '/e', 'e', '/d', 'Invoice', 'pdf', '[]', 93, 'done', 50, 0, ''))");
    m_state->lock_settings()->paused = true;

    const TrayMenu menu = build_tray_menu(*m_state);
    EXPECT_EQ(menu.tooltip, "Vantoli — paused");
    EXPECT_NE(describe(menu).find("pending | 2 items to review…\n"), std::string::npos) << menu;
    EXPECT_NE(describe(menu).find("pause | Resume organizing\n"), std::string::npos) << menu;

    m_state->lock_settings()->paused = false;
    EXPECT_EQ(build_tray_menu(*m_state).tooltip, "Vantoli — 2 to review");
}

TEST_F(TrayStore, AStoreThatCannotBeReadGivesTheEmptyMenu) {
    sql("DROP TABLE actions");
    sql("DROP TABLE proposals");
    sql("DROP TABLE deadlines");
    const TrayMenu menu = build_tray_menu(*m_state);
    EXPECT_EQ(menu, tray_menu_from({}, home()));
}

}  // namespace
}  // namespace vantoli
