/*
 * Runs fixed queries over the learning tables and turns their rows into the program's records, key
 * lists and counts. Each public loader pairs one query with a row reader: preferences and rules
 * have their own, while habits and never-move keys share the key reader and both feedback tallies
 * share the counting one. The readers fetch columns by position, so a query's column order and its
 * reader must change together. The JSON writers serve the command layer, which sends the loaded
 * records to the front end.
 */
#include "learn/store.h"

#include <fmt/format.h>

#include "learn/feedback.h"
#include "learn/row_columns.h"

namespace vantoli {
namespace {

// EXISTS yields 1 or 0, never NULL, so the confirmed column can be read as an integer for a pair
// without a confirmation too.
constexpr std::string_view SELECT_PREFERENCES =
    "SELECT p.id, p.key, p.dest, p.hits, p.updated_at, EXISTS(SELECT 1 FROM confirmed_destinations c WHERE "
    "c.key=p.key AND c.dest=p.dest) FROM preferences p ORDER BY p.hits DESC, p.updated_at DESC";
constexpr std::string_view SELECT_RULES = "SELECT id, text, keyword, dest, created_at FROM rules ORDER BY id";
constexpr std::string_view SELECT_HABITS = "SELECT key FROM habits ORDER BY created_at";
constexpr std::string_view SELECT_NEVER_KEYS = "SELECT key FROM never ORDER BY created_at";
// A checkpoint holds the last feedback id already dealt with for its pair. With a checkpoint at 40
// and rejections 38, 41 and 45, the count is 2; without one, COALESCE gives 0 and all three count.
constexpr std::string_view SELECT_NEGATIVE_COUNTS =
    "SELECT key, dest, COUNT(*) FROM feedback WHERE kind IN ('reject', 'undo_one', 'correct_away') AND id > "
    "COALESCE((SELECT feedback_id FROM learning_checkpoints c WHERE c.key=feedback.key AND "
    "c.dest=feedback.dest),0) GROUP BY key, dest";

Result<Preference> read_preference_row(const Statement& row) {
    Preference preference;
    preference.id = VTL_TRY(integer_column(row, 0, "id"));
    preference.key = VTL_TRY(text_column(row, 1, "key"));
    preference.dest = VTL_TRY(text_column(row, 2, "dest"));
    preference.hits = VTL_TRY(integer_column(row, 3, "hits"));
    preference.updated_at = VTL_TRY(integer_column(row, 4, "updated_at"));
    preference.confirmed = VTL_TRY(integer_column(row, 5, "confirmed")) != 0;
    return preference;
}

Result<Rule> read_rule_row(const Statement& row) {
    Rule rule;
    rule.id = VTL_TRY(integer_column(row, 0, "id"));
    rule.text = VTL_TRY(text_column(row, 1, "text"));
    rule.keyword = VTL_TRY(text_column(row, 2, "keyword"));
    rule.dest = VTL_TRY(text_column(row, 3, "dest"));
    rule.created_at = VTL_TRY(integer_column(row, 4, "created_at"));
    return rule;
}

Result<std::vector<std::string>> load_keys(Database& db, std::string_view sql) {
    auto rows = VTL_TRY(db.prepare(sql));
    std::vector<std::string> keys;
    while (VTL_TRY(rows.step())) keys.push_back(VTL_TRY(text_column(rows, 0, "key")));
    return keys;
}

Result<KeyDestCounts> load_counts(Database& db, std::string_view sql) {
    auto rows = VTL_TRY(db.prepare(sql));
    KeyDestCounts counts;
    while (VTL_TRY(rows.step())) {
        KeyDest pair{VTL_TRY(text_column(rows, 0, "key")), VTL_TRY(text_column(rows, 1, "dest"))};
        // GROUP BY gives one row per pair, so the assignment never replaces an earlier count.
        counts[std::move(pair)] = VTL_TRY(integer_column(rows, 2, "COUNT(*)"));
    }
    return counts;
}

}  // namespace

void to_json(OrderedJson& json, const Preference& preference) {
    // Starting from a fresh object drops whatever the target held, and the order of the
    // assignments below is the order of the fields sent.
    json = OrderedJson::object();
    json["id"] = preference.id;
    json["key"] = preference.key;
    json["dest"] = preference.dest;
    json["hits"] = preference.hits;
    json["updatedAt"] = preference.updated_at;
    json["confirmed"] = preference.confirmed;
}

void to_json(OrderedJson& json, const Rule& rule) {
    json = OrderedJson::object();
    json["id"] = rule.id;
    json["text"] = rule.text;
    json["keyword"] = rule.keyword;
    json["dest"] = rule.dest;
    json["createdAt"] = rule.created_at;
}

Result<std::vector<Preference>> load_preferences(Database& db) {
    auto rows = VTL_TRY(db.prepare(SELECT_PREFERENCES));
    std::vector<Preference> preferences;
    while (VTL_TRY(rows.step())) preferences.push_back(VTL_TRY(read_preference_row(rows)));
    return preferences;
}

Result<std::vector<Rule>> load_rules(Database& db) {
    auto rows = VTL_TRY(db.prepare(SELECT_RULES));
    std::vector<Rule> rules;
    while (VTL_TRY(rows.step())) rules.push_back(VTL_TRY(read_rule_row(rows)));
    return rules;
}

Result<std::vector<std::string>> load_habits(Database& db) { return load_keys(db, SELECT_HABITS); }

Result<std::vector<std::string>> load_never_keys(Database& db) { return load_keys(db, SELECT_NEVER_KEYS); }

// STANDING_APPROVAL is put into the statement as SQL text, not bound as a value, so it must stay a
// constant condition that is valid where feedback is named f.
Result<KeyDestCounts> load_approval_counts(Database& db) {
    return load_counts(
        db, fmt::format("SELECT key, dest, COUNT(*) FROM feedback f WHERE {} GROUP BY key, dest", STANDING_APPROVAL));
}

Result<KeyDestCounts> load_negative_feedback_counts(Database& db) { return load_counts(db, SELECT_NEGATIVE_COUNTS); }

}  // namespace vantoli
