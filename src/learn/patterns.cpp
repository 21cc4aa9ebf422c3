/*
 * Turns stored examples of where files went into a short ranked list of offers. Candidate keys
 * come from the preference and approval readers, are filtered first by key and then by
 * destination, and the survivors are sorted and cut. Offers and dismissals both draw on
 * load_destination_examples, so they agree on what a key's leading destinations are. A dismissal
 * is a stored row that the next call of patterns reads back; nothing is kept in memory between
 * calls. A failing database read ends the call with its error, not with a shorter list.
 */
#include "learn/patterns.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/refusal.h"
#include "learn/learnable.h"
#include "learn/row_columns.h"
#include "learn/store.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t MAX_PATTERNS = 3;

// Takes the Result itself, so a reader's call can be wrapped directly and its error passes through
// unchanged.
Result<std::unordered_set<std::string>> key_set(Result<std::vector<std::string>> keys) {
    auto list = VTL_TRY(std::move(keys));
    return std::unordered_set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

// An ordered set, because the standard library has no hash for a pair.
Result<std::set<std::pair<std::string, std::string>>> dismissed_pairs(Database& db) {
    auto rows = VTL_TRY(db.prepare("SELECT key, dest FROM pattern_dismissed"));
    std::set<std::pair<std::string, std::string>> pairs;
    while (VTL_TRY(rows.step()))
        pairs.emplace(VTL_TRY(text_column(rows, 0, "key")), VTL_TRY(text_column(rows, 1, "dest")));
    return pairs;
}

Result<bool> has_confirmed_destination(Database& db, const std::string& key) {
    // EXISTS yields one row holding 0 or 1, so the answer is in the value and not in whether a row
    // came back.
    auto rows = VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM confirmed_destinations WHERE key=?1)", key));
    if (!VTL_TRY(rows.step())) return false;
    return VTL_TRY(integer_column(rows, 0, "EXISTS")) != 0;
}

// Links followed; a path that cannot be examined counts as missing.
bool is_existing_folder(const std::string& dest) {
    std::error_code error;
    // The overload with an error code returns false on failure, where the other one would throw.
    return fs::is_directory(fs::path(dest), error);
}

}  // namespace

void to_json(OrderedJson& json, const Pattern& pattern) {
    json = OrderedJson::object();
    json["key"] = pattern.key;
    json["dest"] = pattern.dest;
    json["approvals"] = pattern.approvals;
    json["examples"] = pattern.examples;
}

Result<std::vector<DestinationExample>> load_destination_examples(Database& db, std::string_view key) {
    std::vector<DestinationExample> destinations;
    {
        // The second sort term decides ties, so the same destinations survive the limit on each
        // call. With counts 5, 3, 3, 2 and 1 the last one is dropped.
        auto rows = VTL_TRY(db.query(
            "SELECT dest, COUNT(*) FROM learning_examples WHERE key=?1 GROUP BY dest ORDER BY COUNT(*) DESC, dest "
            "LIMIT 4",
            key));
        while (VTL_TRY(rows.step()))
            destinations.push_back({.dest = VTL_TRY(text_column(rows, 0, "dest")),
                                    .files = VTL_TRY(integer_column(rows, 1, "COUNT(*)")),
                                    .examples = {}});
    }
    // One more query for each destination kept, so at most four. The limit applies to the names
    // alone: seven files give files = 7 and three examples.
    for (DestinationExample& destination : destinations) {
        auto rows =
            VTL_TRY(db.query("SELECT name FROM learning_examples WHERE key=?1 AND dest=?2 ORDER BY name LIMIT 3", key,
                             destination.dest));
        while (VTL_TRY(rows.step())) destination.examples.push_back(VTL_TRY(text_column(rows, 0, "name")));
    }
    return destinations;
}

Result<std::vector<Pattern>> patterns(Database& db) {
    // Loaded once before the loop, so testing a key against habits and never-move keys costs no
    // query. Only keys that pass are looked up among the confirmed destinations.
    const auto habits = VTL_TRY(key_set(load_habits(db)));
    const auto never = VTL_TRY(key_set(load_never_keys(db)));
    const auto dismissed = VTL_TRY(dismissed_pairs(db));

    // Only the keys of these two readers are candidates; a key known only
    // from its examples offers nothing.
    std::set<std::string> candidates;
    for (const Preference& preference : VTL_TRY(load_preferences(db))) candidates.insert(preference.key);
    // Only the key of the pair is used. The count is dropped, since an offer's approvals come from
    // the stored examples.
    for (const auto& [pair, count] : VTL_TRY(load_approval_counts(db))) candidates.insert(pair.first);

    std::vector<Pattern> found;
    for (const std::string& key : candidates) {
        if (habits.contains(key) || never.contains(key)) continue;
        if (VTL_TRY(has_confirmed_destination(db, key))) continue;
        for (DestinationExample& destination : VTL_TRY(load_destination_examples(db, key))) {
            // The count and the dismissals are tested from memory first, which spares the folder
            // check on disk for destinations that would be dropped anyway.
            if (destination.files < PATTERN_MIN_FILES) continue;
            if (dismissed.contains({key, destination.dest})) continue;
            if (!learnable_destination(fs::path(destination.dest))) continue;
            if (!is_existing_folder(destination.dest)) continue;
            found.push_back({.key = key,
                             .dest = std::move(destination.dest),
                             .approvals = destination.files,
                             .examples = std::move(destination.examples)});
        }
    }
    // Two destinations of one key with equal counts compare as equal here, and the stable sort
    // keeps them in the order the query gave: /a with 4 files stays ahead of /b with 4.
    std::stable_sort(found.begin(), found.end(), [](const Pattern& a, const Pattern& b) {
        if (a.approvals != b.approvals) return a.approvals > b.approvals;
        return a.key < b.key;
    });
    // The size test matters: resize on a shorter list would append empty patterns.
    if (found.size() > MAX_PATTERNS) found.resize(MAX_PATTERNS);
    return found;
}

Result<void> dismiss_pattern(Database& db, std::string_view key, std::string_view dest) {
    // Comes before the check of the examples, so a pair already set aside is accepted even when it
    // is no longer among the key's leading destinations.
    if (VTL_TRY(dismissed_pairs(db)).contains({std::string(key), std::string(dest)})) return {};
    const auto destinations = VTL_TRY(load_destination_examples(db, key));
    // Being listed is enough here; PATTERN_MIN_FILES is not applied, so a destination with one
    // file can be set aside too.
    if (std::ranges::none_of(destinations, [&](const DestinationExample& each) { return each.dest == dest; }))
        return refuse(std::string(PATTERN_UNKNOWN));
    VTL_TRY(db.execute("INSERT OR IGNORE INTO pattern_dismissed (key, dest) VALUES (?1, ?2)", key, dest));
    return {};
}

}  // namespace vantoli
