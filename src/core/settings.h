// The settings record: the user's preferences plus three facts of the
// program's history (onboarded, accepted terms, last scan). Held in memory by
// AppState and stored as one JSON document in the "settings" row of table
// `settings`. The same JSON shape travels to and from the front end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

enum class OrganizeMode : std::uint8_t { Review, Balanced, Automatic };
enum class DateLayout : std::uint8_t { Smart, Flat, Year, YearMonth };
enum class Theme : std::uint8_t { Auto, Light, Dark };

// The version of the terms of use the program currently asks for.
inline constexpr std::string_view CURRENT_TERMS_VERSION = "2026-10-17";

// autoThreshold that goes with each mode when the user picks one.
inline constexpr std::uint8_t REVIEW_AUTO_THRESHOLD = 101;  // above every confidence: never automatic
inline constexpr std::uint8_t BALANCED_AUTO_THRESHOLD = 75;
inline constexpr std::uint8_t AUTOMATIC_AUTO_THRESHOLD = 60;

// Fields in their JSON order; the JSON key is the camelCase form of each name.
// Machine-dependent defaults (watched, archive_dir) are filled by
// default_settings(), not by the initialisers here.
struct Settings {
    bool onboarded = false;
    std::vector<std::filesystem::path> watched;
    OrganizeMode mode = OrganizeMode::Balanced;
    std::uint8_t auto_threshold = BALANCED_AUTO_THRESHOLD;
    std::uint8_t review_threshold = 50;
    bool paused = false;
    bool rename_files = true;
    DateLayout date_layout = DateLayout::Smart;
    bool privacy_mode = false;
    std::vector<std::filesystem::path> protected_paths;
    std::vector<std::string> never_touch{"desktop.ini", "Thumbs.db", "*.lnk", "*.webloc", "*.alias"};
    std::vector<std::string> excluded_exts;
    std::uint32_t stale_days = 21;
    bool auto_institutions = true;
    bool notify_moves = true;
    bool finder_menu = true;
    bool organize_folders = true;
    bool sort_messy_folders = true;
    std::uint32_t folder_quiet_days = 2;
    bool auto_cleanup = true;
    std::uint64_t stability_secs = 20;
    std::filesystem::path archive_dir;
    bool allow_trash = false;
    bool use_ai = true;
    bool split_sales_purchases = true;
    bool share_usage = true;
    Theme theme = Theme::Auto;
    bool read_existing_dates = true;
    bool remind_dates = true;
    std::optional<std::string> accepted_terms;
    std::optional<std::int64_t> accepted_at;
    std::optional<std::int64_t> last_scan;

    bool operator==(const Settings&) const = default;
};

std::string_view to_text(OrganizeMode mode);
std::string_view to_text(DateLayout layout);
std::string_view to_text(Theme theme);

// The defaults, with `watched` = the Downloads then the Desktop folder (each
// that resolves) and `archive_dir` = ~/Documents/Vantoli Archive (the XDG
// Documents folder is not consulted, so a moved Documents folder does not
// move the archive).
Settings default_settings();

// Reads a record. Missing keys take the defaults and unknown keys are skipped;
// anything else that does not fit (wrong type, a number out of range or not
// an integer, an unknown enumeration text, a duplicate key, trailing text)
// makes the whole record unreadable: the error says why.
Result<Settings> settings_from_json(const OrderedJson& value);
Result<Settings> settings_from_json_text(std::string_view text);

// All 32 keys in order; absent optional fields are null.
OrderedJson to_json(const Settings& settings);
// Compact JSON text of to_json.
std::string to_json_text(const Settings& settings);

// The stored record, normalised, or the defaults when there is no row or its
// text is unreadable. A stored value that is not UTF-8 text, and any database
// error, is an error. An unreadable text is first copied to the marker row
// "settings_unreadable", so the next save cannot lose it; when that copy
// cannot be written the failure is logged and the defaults are answered all
// the same.
Result<Settings> load_settings(Database& db);

// Writes the whole record to the "settings" row, replacing it.
Result<void> save_settings_row(Database& db, const Settings& settings);

}  // namespace vantoli
