/*
 * Builds the tray menu in two steps: read_tray_state gathers a snapshot from the settings, the
 * database and the disk, and tray_menu_from lays it out as rows without touching any of them. Rows
 * carry string ids, some fixed and some with a record's id after a colon, which tell what was
 * clicked. describe and the stream operator write a menu out as plain text.
 */
#include "tray/tray_menu.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/time.h"
#include "engine/sessions.h"
#include "platform/user_dirs.h"
#include "tray/post_pass_notices.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

TrayMenuItem item(std::string_view id, std::string text, bool enabled = true) {
    return {.kind = TrayMenuItem::Kind::Item, .id = std::string(id), .text = std::move(text), .enabled = enabled};
}

TrayMenuItem separator() { return {.kind = TrayMenuItem::Kind::Separator}; }

std::string review_text(uint64_t n) {
    if (n == 0) return "Nothing to review";
    if (n == 1) return "1 item to review…";
    return fmt::format("{} items to review…", n);
}

// Negative days_left means the date has passed and gets the warning sign; a date due today, at 0,
// still gets the bullet.
std::string date_text(const Deadline& d) {
    const std::string_view marker = d.days_left < 0 ? "⚠︎" : "•";
    const std::string amount = d.amount ? fmt::format(" · {}", *d.amount) : std::string();
    return fmt::format("{} {}{}", marker, deadline_phrase(d), amount);
}

// The action's id is part of each row's id: for action 7 the rows are "reveal:7", "open:7" and
// "undo:7", so a click names its move without relying on its place in the menu.
TrayMenuItem move_submenu(const TrayMove& move, const fs::path& home) {
    TrayMenuItem menu{.kind = TrayMenuItem::Kind::Submenu,
                      .text = fmt::format("{}  →  {}", display_file_name(move.dst), folder_label(move.dst, 2, home))};
    menu.children.push_back(item(fmt::format("reveal:{}", move.action_id), "Show in Files"));
    menu.children.push_back(item(fmt::format("open:{}", move.action_id), "Open"));
    menu.children.push_back(separator());
    menu.children.push_back(item(fmt::format("undo:{}", move.action_id), "Undo this move"));
    return menu;
}

// Its metadata can be read: gone, moved away or on a file system that is
// no longer there all count as not.
bool can_examine(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// Indents two spaces per level, so a row inside a top-level submenu reads "  undo:7 | Undo this
// move". Submenus show their text in brackets instead of an id, and their children follow one
// level deeper.
void describe_into(std::string& out, const std::vector<TrayMenuItem>& items, int depth) {
    for (const TrayMenuItem& it : items) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        switch (it.kind) {
            case TrayMenuItem::Kind::Separator:
                out += "---\n";
                break;
            case TrayMenuItem::Kind::Submenu:
                out += fmt::format("[{}]{}\n", it.text, it.enabled ? "" : " (off)");
                describe_into(out, it.children, depth + 1);
                break;
            case TrayMenuItem::Kind::Item:
                out += fmt::format("{} | {}{}\n", it.id, it.text, it.enabled ? "" : " (off)");
                break;
        }
    }
}

}  // namespace

std::string describe(const TrayMenu& menu) {
    std::string out;
    describe_into(out, menu.items, 0);
    return out;
}

std::ostream& operator<<(std::ostream& out, const TrayMenu& menu) {
    return out << "tooltip: " << menu.tooltip << "\n" << describe(menu);
}

// Each read stands alone: one that fails leaves its field at the default, so the menu can still be
// built from the rest.
TrayState read_tray_state(AppState& state, std::chrono::year_month_day today) {
    TrayState tray;
    tray.paused = current_settings(state).paused;
    // Held until the function returns, the file checks below included; the settings are read
    // before it is taken.
    auto db = state.lock_db();
    if (auto dates = dates_due(*db, today)) tray.dates = std::move(*dates);
    if (auto pending = pending_counts(*db)) tray.pending = *pending;
    // Two layers: the outer result says whether the query worked, the inner optional whether there
    // is a session to undo.
    if (auto session = last_undoable_session(*db)) tray.has_undo = session->has_value();
    // Undone moves and files that can't be examined are skipped without using up a place, so older
    // rows can fill the list until TRAY_RECENT_ITEMS are found.
    if (auto recent = recent_moves(*db, TRAY_RECENT_ROWS)) {
        for (const Action& action : *recent) {
            if (tray.moves.size() >= TRAY_RECENT_ITEMS) break;
            if (action.reverted_at || !can_examine(action.dst)) continue;
            tray.moves.push_back({.action_id = action.id, .dst = action.dst});
        }
    }
    return tray;
}

std::string tray_tooltip(bool paused, uint64_t to_review) {
    if (paused) return "Vantoli — paused";
    return fmt::format("Vantoli — {} to review", to_review);
}

TrayMenu tray_menu_from(const TrayState& state, const fs::path& home) {
    // The same sum feeds the tooltip and the review row, so the two agree.
    const uint64_t to_review = state.pending.organize + state.pending.other;
    TrayMenu menu{.tooltip = tray_tooltip(state.paused, to_review)};
    auto& items = menu.items;

    // Overdue dates go in first and so get the limited rows before those due soon. The pointers
    // lead into state, which outlives this list.
    std::vector<const Deadline*> dates;
    for (const Deadline& d : state.dates.overdue) dates.push_back(&d);
    for (const Deadline& d : state.dates.soon) dates.push_back(&d);
    if (!dates.empty()) {
        for (std::size_t i = 0; i < std::min(TRAY_DATE_ITEMS, dates.size()); ++i)
            items.push_back(item(fmt::format("date:{}", dates[i]->id), date_text(*dates[i])));
        // The number counts all dates, those listed above included, and is given only when some
        // did not fit.
        items.push_back(item(TRAY_BILLS, dates.size() > TRAY_DATE_ITEMS
                                             ? fmt::format("All {} bills & renewals due…", dates.size())
                                             : std::string("Bills & renewals…")));
        // Added only along with date rows, so without dates the menu does not open with a
        // separator.
        items.push_back(separator());
    }

    items.push_back(item(TRAY_PENDING, review_text(to_review)));
    items.push_back(separator());
    // Disabled because it serves as a heading for the moves below it.
    items.push_back(item(TRAY_RECENT_TITLE, "Recently moved", false));
    for (const TrayMove& move : state.moves) items.push_back(move_submenu(move, home));
    if (state.moves.empty()) items.push_back(item(TRAY_RECENT_NONE, "   Nothing yet", false));
    items.push_back(item(TRAY_HISTORY, "All recent moves…"));
    items.push_back(separator());

    items.push_back(item(TRAY_OPEN, "Open Vantoli"));
    items.push_back(item(TRAY_SCAN, "Tidy up now"));
    // The id stays the same in both states; only the text changes, so whatever handles the click
    // has to look up whether organizing is paused.
    items.push_back(item(TRAY_PAUSE, state.paused ? "Resume organizing" : "Pause organizing"));
    // Stays in the menu when there is nothing to undo, but greyed out, so the rows below keep
    // their order.
    items.push_back(item(TRAY_UNDO, "Undo last batch", state.has_undo));
    items.push_back(separator());

    items.push_back(item(TRAY_FEEDBACK, "Send feedback…"));
    items.push_back(item(TRAY_REPORT, "Report a problem…"));
    items.push_back(item(TRAY_QUIT, "Quit Vantoli"));
    return menu;
}

// Takes today's date in local time, so days left turn over at the user's midnight.
TrayMenu build_tray_menu(AppState& state) {
    return tray_menu_from(read_tray_state(state, local_date(unix_now())), home_dir());
}

}  // namespace vantoli
