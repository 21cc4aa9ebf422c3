// The tray icon's menu and tooltip as a plain model: the dated documents that
// need attention, how many files wait for review, the eight newest moves that
// still stand (each with its own small menu), and the fixed commands. It is
// built afresh from the settings and the store on a worker thread; the
// desktop shell only draws it (src/app/tray_gtk.cpp) and hands the clicked
// item's id to the menu handler (tray_menu_events.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"
#include "core/database.h"
#include "engine/scan_commands.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {

// The ids of the fixed items. Items with a number are "date:{deadline id}",
// "reveal:{action id}", "open:{action id}" and "undo:{action id}".
inline constexpr std::string_view TRAY_BILLS = "bills";
inline constexpr std::string_view TRAY_PENDING = "pending";
inline constexpr std::string_view TRAY_RECENT_TITLE = "recent-title";
inline constexpr std::string_view TRAY_RECENT_NONE = "recent-none";
inline constexpr std::string_view TRAY_HISTORY = "history";
inline constexpr std::string_view TRAY_OPEN = "open";
inline constexpr std::string_view TRAY_SCAN = "scan";
inline constexpr std::string_view TRAY_PAUSE = "pause";
inline constexpr std::string_view TRAY_UNDO = "undo";
inline constexpr std::string_view TRAY_FEEDBACK = "feedback";
inline constexpr std::string_view TRAY_REPORT = "report";
inline constexpr std::string_view TRAY_QUIT = "quit";

// At most this many dated documents and recent moves are items.
inline constexpr std::size_t TRAY_DATE_ITEMS = 3;
inline constexpr std::size_t TRAY_RECENT_ITEMS = 8;
// Newest action rows read to find them.
inline constexpr int64_t TRAY_RECENT_ROWS = 40;

struct TrayMenuItem {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id{};  // empty for separators and submenus
    std::string text{};
    bool enabled = true;
    std::vector<TrayMenuItem> children{};  // a submenu's items

    bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
    std::vector<TrayMenuItem> items{};
    // Indicators show no tooltip: the renderer makes this the icon's title.
    std::string tooltip{};

    bool operator==(const TrayMenu&) const = default;
};

// One line per item, submenus' items indented by two spaces: "id | text",
// " (off)" after a disabled one, "---" for a separator, "[text]" for a submenu.
std::string describe(const TrayMenu& menu);
std::ostream& operator<<(std::ostream& out, const TrayMenu& menu);

// A move the menu lists: it still stands and its destination exists.
struct TrayMove {
    int64_t action_id = 0;
    std::filesystem::path dst{};
};

// What the menu is made of. A part that cannot be read is empty (zero).
struct TrayState {
    bool paused = false;
    DatesDue dates{};
    PendingCounts pending{};
    bool has_undo = false;
    std::vector<TrayMove> moves{};  // newest first, at most TRAY_RECENT_ITEMS
};

// Reads the state: a copy of the settings first, then the store under its
// lock (never both locks at once). Never fails.
TrayState read_tray_state(AppState& state, std::chrono::year_month_day today);

// "Vantoli — paused", else "Vantoli — {n} to review".
std::string tray_tooltip(bool paused, uint64_t to_review);

// The menu of that state; file and folder names are shown relative to `home`.
TrayMenu tray_menu_from(const TrayState& state, const std::filesystem::path& home);

// read_tray_state for today (local time), then tray_menu_from with the home folder.
TrayMenu build_tray_menu(AppState& state);

}  // namespace vantoli
