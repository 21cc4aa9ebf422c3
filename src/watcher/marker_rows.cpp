/*
 * Reads whole numbers strictly from settings text, and removes such rows, so that a damaged value
 * counts as 0.
 */
#include "watcher/marker_rows.h"

#include <charconv>
#include <string>

#include "core/settings_rows.h"

namespace vantoli {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        // from_chars takes a minus but no plus, so the plus is skipped by hand; unchecked, "+-5"
        // would then read as -5.
        if (begin != end && *begin == '-') return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // Trailing text as in "12a" and numbers beyond 64 bits are refused.
    if (begin == end || error != std::errc{} || stop != end) return std::nullopt;
    return number;
}

std::int64_t get_setting_i64(Database& db, std::string_view key) {
    auto value = get_setting(db, key);
    if (!value || !value->has_value()) return 0;
    return parse_whole_number(**value).value_or(0);
}

Result<void> delete_setting(Database& db, std::string_view key) {
    VTL_TRY(db.execute("DELETE FROM settings WHERE key = ?1", key));
    return {};
}

}  // namespace vantoli
