/*
 * Lists and switches the keys in the `habits` and `never` tables. The approval counts are not
 * stored with a habit but joined in from the feedback on each listing. Switching on inserts only
 * where no row exists, so repeating a key is harmless.
 */
#include "learn/habits.h"

#include "base/time.h"
#include "learn/preferences.h"
#include "learn/store.h"

namespace vantoli {

void to_json(OrderedJson& json, const HabitEntry& habit) {
    json = OrderedJson::object();
    json["key"] = habit.key;
    json["approvals"] = habit.approvals;
}

Result<std::vector<HabitEntry>> habits(Database& db) {
    const auto approvals = VTL_TRY(load_approvals_by_key(db));
    std::vector<HabitEntry> list;
    for (std::string& key : VTL_TRY(load_habits(db))) {
        const auto found = approvals.find(key);
        // The lookup has to come before this line, which moves the key away; `found` points into
        // `approvals` and stays valid.
        list.push_back({.key = std::move(key), .approvals = found == approvals.end() ? 0 : found->second});
    }
    return list;
}

Result<void> set_habits(Database& db, const std::vector<std::string>& keys, bool on) {
    for (const std::string& key : keys) {
        if (on)
            VTL_TRY(db.execute("INSERT OR IGNORE INTO habits (key, created_at) VALUES (?1, ?2)", key, unix_now()));
        else
            VTL_TRY(db.execute("DELETE FROM habits WHERE key = ?1", key));
    }
    return {};
}

Result<void> set_never_keys(Database& db, const std::vector<std::string>& keys, bool on) {
    for (const std::string& key : keys) {
        if (on) {
            VTL_TRY(db.execute("INSERT OR IGNORE INTO never (key, created_at) VALUES (?1, ?2)", key, unix_now()));
            // Runs even when the key was already in `never`, so a habit added since then is
            // dropped too.
            VTL_TRY(db.execute("DELETE FROM habits WHERE key = ?1", key));
        } else {
            VTL_TRY(db.execute("DELETE FROM never WHERE key = ?1", key));
        }
    }
    return {};
}

}  // namespace vantoli
