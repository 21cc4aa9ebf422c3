/*
 * Keeps the tables that record the user's consent. Confirming a destination checks the disk and
 * the stored examples first and opens its transaction only afterwards, so a refusal has written
 * nothing. It relies on load_destination_examples, the same source the offers are built from.
 * Deleting and resetting take rows away again, confirmations included.
 */
#include "learn/preferences.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/refusal.h"
#include "base/time.h"
#include "learn/feedback.h"
#include "learn/patterns.h"
#include "learn/row_columns.h"
#include "learn/transaction.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;

Result<std::unordered_map<std::string, int64_t>> load_approvals_by_key(Database& db) {
    // Rows outside STANDING_APPROVAL are not grouped, so a key without a standing approval is
    // absent from the map and has no zero entry.
    auto rows = VTL_TRY(
        db.prepare(fmt::format("SELECT key, COUNT(*) FROM feedback f WHERE {} GROUP BY key", STANDING_APPROVAL)));
    std::unordered_map<std::string, int64_t> counts;
    while (VTL_TRY(rows.step())) {
        std::string key = VTL_TRY(text_column(rows, 0, "key"));
        counts[std::move(key)] = VTL_TRY(integer_column(rows, 1, "COUNT(*)"));
    }
    return counts;
}

Result<void> confirm_destination(Database& db, std::string_view key, std::string_view dest) {
    std::error_code error;
    if (!fs::is_directory(fs::path(std::string(dest)), error)) return refuse(std::string(CONFIRM_NOT_A_FOLDER));
    if (auto refused = data_folder_refusal(fs::path(std::string(dest)), home_dir())) return refuse(std::move(*refused));

    const auto destinations = VTL_TRY(load_destination_examples(db, key));
    // Both conditions must hold for the same entry; three files spread over two destinations do
    // not count together.
    const bool enough = std::any_of(destinations.begin(), destinations.end(), [&](const DestinationExample& d) {
        return d.dest == dest && d.files >= PATTERN_MIN_FILES;
    });
    if (!enough) return refuse(std::string(CONFIRM_TOO_FEW_FILES));

    auto transaction = VTL_TRY(Transaction::begin(db));
    // The conflict is on the key alone, so confirming a second destination replaces the first.
    VTL_TRY(db.execute(
        "INSERT INTO confirmed_destinations(key,dest) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET dest=excluded.dest",
        key, dest));
    // A new pair starts at 3 hits. For an existing one, 1 becomes 3 while 7 stays 7.
    VTL_TRY(
        db.execute("INSERT INTO preferences(key,dest,hits,updated_at) VALUES (?1,?2,3,?3) ON CONFLICT(key,dest) DO "
                   "UPDATE SET hits=MAX(hits,3),updated_at=excluded.updated_at",
                   key, dest, unix_now()));
    // COALESCE supplies 0 when the feedback table is empty, where MAX(id) alone would give NULL.
    VTL_TRY(
        db.execute("INSERT INTO learning_checkpoints(key,dest,feedback_id) VALUES (?1,?2,(SELECT COALESCE(MAX(id),0) "
                   "FROM feedback)) ON CONFLICT(key,dest) DO UPDATE SET feedback_id=excluded.feedback_id",
                   key, dest));
    return transaction.commit();
}

Result<void> delete_preference(Database& db, int64_t id) {
    // Has to run first: it finds the key and destination through the preference row that the next
    // statement deletes.
    VTL_TRY(db.execute(
        "DELETE FROM confirmed_destinations WHERE (key,dest) IN (SELECT key,dest FROM preferences WHERE id=?1)", id));
    VTL_TRY(db.execute("DELETE FROM preferences WHERE id = ?1", id));
    return {};
}

Result<void> reset_learning(Database& db) {
    // A table that holds something learned has to be listed here, or its rows outlast a reset.
    // Clearing pattern_dismissed lets pairs once set aside be offered again.
    return db.exec(
        "DELETE FROM learning_examples; DELETE FROM learning_checkpoints; DELETE FROM confirmed_destinations; "
        "DELETE FROM preferences; DELETE FROM feedback; DELETE FROM habits; DELETE FROM never; "
        "DELETE FROM pattern_dismissed;");
}

}  // namespace vantoli
