/*
 * Converts the settings record between memory, JSON and its database row, and decides what the
 * program runs on when the stored text cannot be read. Loading fetches the row, reads it over the
 * defaults through the FIELDS table, then corrects old thresholds and a refused archive folder
 * before handing the record out. Saving goes the other way through to_json, which is written out
 * by hand, so its keys must match those of FIELDS. The enumeration tables serve both directions.
 */
#include "core/settings.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/log.h"
#include "core/settings_rows.h"
#include "core/skip_rules.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

using JsonType = OrderedJson::value_t;

constexpr std::string_view UNREADABLE_KEY = "settings_unreadable";

// Pairs an enumerator with its stored text. enum_text searches by value and read_enum by text, so
// one table keeps writing and reading in step.
template <class E>
struct EnumText {
    E value;
    std::string_view text;
};

// Stored records hold these texts. Renaming one makes a record that still has the old text
// unreadable as a whole, not just in this field.
constexpr EnumText<OrganizeMode> MODE_TEXTS[] = {
    {OrganizeMode::Review, "review"}, {OrganizeMode::Balanced, "balanced"}, {OrganizeMode::Automatic, "automatic"}};
constexpr EnumText<DateLayout> LAYOUT_TEXTS[] = {{DateLayout::Smart, "smart"},
                                                 {DateLayout::Flat, "flat"},
                                                 {DateLayout::Year, "year"},
                                                 {DateLayout::YearMonth, "year_month"}};
constexpr EnumText<Theme> THEME_TEXTS[] = {{Theme::Auto, "auto"}, {Theme::Light, "light"}, {Theme::Dark, "dark"}};

// A value without a row gives empty text, which read_enum would refuse at the next load, so a new
// enumerator needs its row in the table.
template <class E, size_t N>
std::string_view enum_text(const EnumText<E> (&texts)[N], E value) {
    for (const auto& t : texts)
        if (t.value == value) return t.text;
    return {};
}

// Returns only the error side, so readers of different value types can all return it directly.
std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected, const OrderedJson& v) {
    return fail(fmt::format("`{}`: expected {}, found {}", key, expected, json_type_text(v)));
}

Result<bool> read_bool(std::string_view key, const OrderedJson& v) {
    if (!v.is_boolean()) return wrong_type(key, "a boolean", v);
    return v.get<bool>();
}

// Only JSON integers are numbers here: no fraction, no exponent, no quotes,
// and nothing is clamped.
template <class T>
Result<T> read_integer(std::string_view key, const OrderedJson& v) {
    constexpr auto MIN = std::numeric_limits<T>::min();
    constexpr auto MAX = std::numeric_limits<T>::max();
    auto out_of_range = [&](const auto& n) {
        return fail(fmt::format("`{}`: {} is out of range ({} to {})", key, n, MIN, MAX));
    };
    // Integers without a minus sign arrive from the parser as this type. A fraction such as 75.0
    // is kept as a floating-point value, matches neither branch and ends as a wrong type.
    if (v.type() == JsonType::number_unsigned) {
        const uint64_t n = v.get<uint64_t>();
        // For autoThreshold, 101 fits in a uint8_t and is accepted, while 300 is above 255 and is
        // refused instead of being cut down to 44.
        if (n > static_cast<uint64_t>(MAX)) return out_of_range(n);
        return static_cast<T>(n);
    }
    if (v.type() == JsonType::number_integer) {  // what the parser keeps for a leading minus
        const int64_t n = v.get<int64_t>();
        // The signed comparison cannot serve unsigned types: the maximum of uint64_t cast to
        // int64_t becomes -1, and every n from 0 up would then count as too large.
        if constexpr (std::is_signed_v<T>) {
            if (n < static_cast<int64_t>(MIN) || n > static_cast<int64_t>(MAX)) return out_of_range(n);
        } else {
            // The sign is tested before the cast, because -1 as uint64_t is 18446744073709551615,
            // which is not above the maximum of uint64_t and would pass.
            if (n < 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(MAX)) return out_of_range(n);
        }
        return static_cast<T>(n);
    }
    return wrong_type(key, "an integer", v);
}

Result<std::string> read_string(std::string_view key, const OrderedJson& v) {
    if (!v.is_string()) return wrong_type(key, "a string", v);
    return v.get<std::string>();
}

Result<std::vector<std::string>> read_strings(std::string_view key, const OrderedJson& v) {
    if (!v.is_array()) return wrong_type(key, "a sequence of strings", v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // One item of another type refuses the whole list; the message then names the type of that
        // item, not of the list.
        if (!item.is_string()) return wrong_type(key, "a sequence of strings", item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Paths are taken as written; nothing here expands them or looks at the disk.
Result<std::vector<fs::path>> read_paths(std::string_view key, const OrderedJson& v) {
    auto texts = VTL_TRY(read_strings(key, v));
    return std::vector<fs::path>(texts.begin(), texts.end());
}

// Texts are compared exactly, so "Balanced" is refused where "balanced" is read.
template <class E, size_t N>
Result<E> read_enum(std::string_view key, const OrderedJson& v, const EnumText<E> (&texts)[N]) {
    if (!v.is_string()) return wrong_type(key, "a string", v);
    const auto& text = v.get_ref<const std::string&>();
    for (const auto& t : texts)
        if (t.text == text) return t.value;
    // Built only for the error message. The separator is left out while the list is still empty,
    // which gives "review", "balanced", "automatic" without a leading comma.
    std::string expected;
    for (const auto& t : texts) expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", t.text);
    return fail(fmt::format("`{}`: unknown value \"{}\", expected one of {}", key, text, expected));
}

// null means absent.
template <class T, class Read>
Result<std::optional<T>> read_optional(std::string_view key, const OrderedJson& v, Read read) {
    // Only fields read through here accept null; for the others it is a wrong type.
    if (v.is_null()) return std::optional<T>();
    return std::optional<T>(VTL_TRY(read(key, v)));
}

using FieldReader = Result<void> (*)(std::string_view key, const OrderedJson& v, Settings& s);

// Links a JSON key to a plain function that stores its value in the matching member; the lambdas
// capture nothing, so they convert to this pointer type.
struct Field {
    std::string_view key;
    FieldReader read;
};

// READ is pasted into the lambda body, so the `key` and `v` it names are the lambda's own
// parameters. A failed read returns its error before the member is assigned.
#define VTL_FIELD(KEY, MEMBER, READ)                                                       \
    Field {                                                                                \
        KEY, [](std::string_view key, const OrderedJson& v, Settings& s) -> Result<void> { \
            s.MEMBER = VTL_TRY(READ);                                                      \
            return {};                                                                     \
        }                                                                                  \
    }

// A new setting needs a row here and a line in to_json. With the row missing, its key would be
// saved but skipped as unknown on loading, and the setting would fall back to its default at each
// start.
const Field FIELDS[] = {
    VTL_FIELD("onboarded", onboarded, read_bool(key, v)),
    VTL_FIELD("watched", watched, read_paths(key, v)),
    VTL_FIELD("mode", mode, read_enum(key, v, MODE_TEXTS)),
    VTL_FIELD("autoThreshold", auto_threshold, read_integer<uint8_t>(key, v)),
    VTL_FIELD("reviewThreshold", review_threshold, read_integer<uint8_t>(key, v)),
    VTL_FIELD("paused", paused, read_bool(key, v)),
    VTL_FIELD("renameFiles", rename_files, read_bool(key, v)),
    VTL_FIELD("dateLayout", date_layout, read_enum(key, v, LAYOUT_TEXTS)),
    VTL_FIELD("privacyMode", privacy_mode, read_bool(key, v)),
    VTL_FIELD("protectedPaths", protected_paths, read_paths(key, v)),
    VTL_FIELD("neverTouch", never_touch, read_strings(key, v)),
    VTL_FIELD("excludedExts", excluded_exts, read_strings(key, v)),
    VTL_FIELD("staleDays", stale_days, read_integer<uint32_t>(key, v)),
    VTL_FIELD("autoInstitutions", auto_institutions, read_bool(key, v)),
    VTL_FIELD("notifyMoves", notify_moves, read_bool(key, v)),
    VTL_FIELD("finderMenu", finder_menu, read_bool(key, v)),
    VTL_FIELD("organizeFolders", organize_folders, read_bool(key, v)),
    VTL_FIELD("sortMessyFolders", sort_messy_folders, read_bool(key, v)),
    VTL_FIELD("folderQuietDays", folder_quiet_days, read_integer<uint32_t>(key, v)),
    VTL_FIELD("autoCleanup", auto_cleanup, read_bool(key, v)),
    VTL_FIELD("stabilitySecs", stability_secs, read_integer<uint64_t>(key, v)),
    VTL_FIELD("archiveDir", archive_dir, read_string(key, v)),
    VTL_FIELD("allowTrash", allow_trash, read_bool(key, v)),
    VTL_FIELD("useAi", use_ai, read_bool(key, v)),
    VTL_FIELD("splitSalesPurchases", split_sales_purchases, read_bool(key, v)),
    VTL_FIELD("shareUsage", share_usage, read_bool(key, v)),
    VTL_FIELD("theme", theme, read_enum(key, v, THEME_TEXTS)),
    VTL_FIELD("readExistingDates", read_existing_dates, read_bool(key, v)),
    VTL_FIELD("remindDates", remind_dates, read_bool(key, v)),
    VTL_FIELD("acceptedTerms", accepted_terms, read_optional<std::string>(key, v, read_string)),
    VTL_FIELD("acceptedAt", accepted_at, read_optional<int64_t>(key, v, read_integer<int64_t>)),
    VTL_FIELD("lastScan", last_scan, read_optional<int64_t>(key, v, read_integer<int64_t>)),
};

#undef VTL_FIELD

// Counts the rows only; it does not compare them with the keys that to_json writes.
static_assert(std::size(FIELDS) == 32);

// Starting from an explicit array matters for an empty list: it is written as [], whereas a null
// would be refused by read_strings and make the record unreadable.
OrderedJson path_list(const std::vector<fs::path>& paths) {
    OrderedJson list = OrderedJson::array();
    for (const auto& p : paths) list.push_back(p.native());
    return list;
}

// Records saved by earlier versions paired these thresholds with the mode;
// the mode's own threshold replaces them.
void normalize_thresholds(Settings& s) {
    // Only these exact pairs change: 95 in Balanced becomes 75, and 75 in Automatic becomes 60. A
    // value such as 80 stays in either mode.
    if (s.mode == OrganizeMode::Balanced && s.auto_threshold == 95)
        s.auto_threshold = BALANCED_AUTO_THRESHOLD;
    else if (s.mode == OrganizeMode::Automatic && s.auto_threshold == 75)
        s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
}

// The stored text goes away at the next save; keep it where the user (or
// support) can still find it. Only the latest unreadable text is kept.
Result<void> keep_unreadable_text(Database& db, const std::string& text) {
    // The unreadable record stays in its own row until the next save, so each load until then
    // comes through here; comparing first avoids writing the same text again. A failed read of the
    // marker also leads to the write.
    auto kept = get_setting(db, UNREADABLE_KEY);
    if (kept && *kept && **kept == text) return {};
    return set_setting_value(db, UNREADABLE_KEY, text);
}

// A stored row answers to the folder rule as a saved one does: an archive
// folder the rule refuses (a row written by hand, or by an earlier version)
// gives way to the usual one, as moves must never fill it; a refused watched
// entry stays listed for the user to see and remove, and no pass walks it
// (watched_folders).
void keep_to_the_folder_rule(Settings& settings) {
    // The rule judges the archive folder with its home part expanded, while the record keeps the
    // text as stored. The replacement changes the record in memory only; the row follows at the
    // next save.
    const fs::path home = home_dir();
    if (auto refused = user_folder_refusal(expand_home(settings.archive_dir.native()), home)) {
        write_log(fmt::format("stored archive folder set aside: {}", *refused));
        settings.archive_dir = default_settings().archive_dir;
    }
    for (const RefusedWatchedFolder& entry : refused_watched_folders(settings))
        write_log(fmt::format("stored watched folder not watched: {}", entry.reason));
}

}  // namespace

// The views returned by these overloads point at string literals, so they stay valid after the
// settings record is gone.
std::string_view to_text(OrganizeMode mode) { return enum_text(MODE_TEXTS, mode); }
std::string_view to_text(DateLayout layout) { return enum_text(LAYOUT_TEXTS, layout); }
std::string_view to_text(Theme theme) { return enum_text(THEME_TEXTS, theme); }

Settings default_settings() {
    Settings s;
    const fs::path home = home_dir();
    // A folder that does not resolve is left out, so the list may hold one entry or be empty.
    for (UserDir dir : {UserDir::Downloads, UserDir::Desktop})
        if (auto path = user_dir(dir)) s.watched.push_back(*path);
    s.archive_dir = home / "Documents" / "Vantoli Archive";
    return s;
}

Result<Settings> settings_from_json(const OrderedJson& value) {
    if (!value.is_object()) return fail(fmt::format("settings: expected a map, found {}", json_type_text(value)));
    // Starting from the defaults is what fills in missing keys. A key that is present replaces its
    // default entirely: "watched": [] means no folders, not the usual two.
    Settings s = default_settings();
    for (const auto& [key, v] : value.items()) {
        for (const auto& field : FIELDS) {
            if (field.key != key) continue;
            // The first field that fails ends the reading, and the partly filled record is dropped
            // with it, so callers get a complete record or an error.
            VTL_TRY(field.read(field.key, v, s));
            break;
        }
    }
    return s;
}

Result<Settings> settings_from_json_text(std::string_view text) {
    // Duplicates have to be caught while parsing, since a finished JSON object holds one value per
    // key.
    auto value = VTL_TRY(parse_json(text, DuplicateKeys::Refuse));
    return settings_from_json(value);
}

// OrderedJson keeps insertion order, so the order of these lines is the order of the keys in the
// output.
OrderedJson to_json(const Settings& s) {
    OrderedJson j = OrderedJson::object();
    j["onboarded"] = s.onboarded;
    j["watched"] = path_list(s.watched);
    j["mode"] = to_text(s.mode);
    j["autoThreshold"] = static_cast<unsigned>(s.auto_threshold);
    j["reviewThreshold"] = static_cast<unsigned>(s.review_threshold);
    j["paused"] = s.paused;
    j["renameFiles"] = s.rename_files;
    j["dateLayout"] = to_text(s.date_layout);
    j["privacyMode"] = s.privacy_mode;
    j["protectedPaths"] = path_list(s.protected_paths);
    j["neverTouch"] = s.never_touch;
    j["excludedExts"] = s.excluded_exts;
    j["staleDays"] = s.stale_days;
    j["autoInstitutions"] = s.auto_institutions;
    j["notifyMoves"] = s.notify_moves;
    j["finderMenu"] = s.finder_menu;
    j["organizeFolders"] = s.organize_folders;
    j["sortMessyFolders"] = s.sort_messy_folders;
    j["folderQuietDays"] = s.folder_quiet_days;
    j["autoCleanup"] = s.auto_cleanup;
    j["stabilitySecs"] = s.stability_secs;
    j["archiveDir"] = s.archive_dir.native();
    j["allowTrash"] = s.allow_trash;
    j["useAi"] = s.use_ai;
    j["splitSalesPurchases"] = s.split_sales_purchases;
    j["shareUsage"] = s.share_usage;
    j["theme"] = to_text(s.theme);
    j["readExistingDates"] = s.read_existing_dates;
    j["remindDates"] = s.remind_dates;
    // An absent value is written as null, which read_optional turns back into an absent one.
    j["acceptedTerms"] = optional_json(s.accepted_terms);
    j["acceptedAt"] = optional_json(s.accepted_at);
    j["lastScan"] = optional_json(s.last_scan);
    return j;
}

std::string to_json_text(const Settings& settings) { return dump_json(to_json(settings)); }

Result<Settings> load_settings(Database& db) {
    std::optional<std::string> stored;
    {
        // The inner scope ends this query before anything below writes to the same table. Database
        // errors return from here; only text that was fetched but cannot be read leads to the
        // defaults.
        auto row = VTL_TRY(db.query("SELECT value FROM settings WHERE key = 'settings'"));
        if (VTL_TRY(row.step())) stored = VTL_TRY(row.checked_text(0));
    }
    Settings settings;
    if (!stored) {
        settings = default_settings();
    } else if (auto read = settings_from_json_text(*stored)) {
        settings = std::move(*read);
    } else {
        // Losing the unreadable text is better than not starting at all: a
        // full disk must not keep the program from running on the defaults.
        if (auto kept = keep_unreadable_text(db, *stored); !kept)
            write_log("could not keep the unreadable settings: " + kept.error().full());
        settings = default_settings();
    }
    // Both corrections run whichever way the record was obtained, and they touch only the returned
    // copy.
    normalize_thresholds(settings);
    keep_to_the_folder_rule(settings);
    return settings;
}

// Stores the record as given; thresholds and folders are corrected on loading, not here.
Result<void> save_settings_row(Database& db, const Settings& settings) {
    VTL_TRY(
        db.execute("INSERT INTO settings (key, value) VALUES ('settings', ?1)\n"
                   "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   to_json_text(settings)));
    return {};
}

}  // namespace vantoli
