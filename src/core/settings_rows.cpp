/*
 * Reads and writes single text values by key in table `settings`. The two conditional writers
 * first read through get_setting and go on to set_setting_value only when the text differs.
 */
#include "core/settings_rows.h"

namespace vantoli {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
    auto row = VTL_TRY(db.query("SELECT value FROM settings WHERE key = ?1", key));
    if (!VTL_TRY(row.step())) return std::optional<std::string>();
    return std::optional<std::string>(VTL_TRY(row.checked_text(0)));
}

Result<void> set_setting_value(Database& db, std::string_view key, std::string_view value) {
    VTL_TRY(db.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        value));
    return {};
}

Result<void> set_setting_value_when_changed(Database& db, std::string_view key, std::string_view value) {
    // A failed read returns its error here and writes nothing, unlike in notice_once.
    if (auto stored = VTL_TRY(get_setting(db, key)); stored && *stored == value) return {};
    return set_setting_value(db, key, value);
}

bool notice_once(Database& db, std::string_view key, std::string_view value) {
    auto stored = get_setting(db, key);
    // Checks in turn that the read worked, that a row exists and that its text matches.
    if (stored && *stored && **stored == value) return false;
    (void)set_setting_value(db, key, value);
    return true;
}

}  // namespace vantoli
