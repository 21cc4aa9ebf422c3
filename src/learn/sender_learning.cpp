#include "learn/sender_learning.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/categories.h"
#include "learn/row_columns.h"
#include "understand/name_tokens.h"
#include "understand/planner.h"
#include "understand/pref_keys.h"
#include "understand/text_signals.h"

namespace vantoli {
namespace {

// The documents that taught a destination, as the store holds them now: where
// a move that was not undone took the example into that destination, else
// where it was when the user chose the destination (a correction not yet
// carried out).
constexpr std::string_view SELECT_EXAMPLE_DOCUMENTS =
    "SELECT e.name, f.text, f.vendor FROM learning_examples e JOIN files f ON f.path = COALESCE(\n"
    "    (SELECT a.dst FROM actions a WHERE a.src = e.src AND a.reverted_at IS NULL\n"
    "         AND a.dst > e.dest || '/' AND a.dst < e.dest || '0' ORDER BY a.id DESC LIMIT 1),\n"
    "    e.src)\n"
    "WHERE e.key = ?1 AND e.dest = ?2";

// How many of the documents that taught `dest` under `key` each sender sent.
Result<std::map<std::string, int64_t>> senders_of_examples(Database& db, std::span<const Company> companies,
                                                           const std::string& key, const std::string& dest) {
    std::map<std::string, int64_t> senders;
    auto rows = VTL_TRY(db.query(SELECT_EXAMPLE_DOCUMENTS, key, dest));
    while (VTL_TRY(rows.step())) {
        const std::string name = VTL_TRY(text_column(rows, 0, "name"));
        const std::optional<std::string> text = rows.optional_text(1);
        const std::optional<std::string> sender =
            payment_list_sender(companies, tokenize_name(std::filesystem::path(name).stem().native()),
                                text ? std::optional<std::string_view>(*text) : std::nullopt, rows.optional_text(2));
        if (sender) ++senders[*sender];
    }
    return senders;
}

void add_destination(std::vector<LearnedDestination>& list, LearnedDestination added) {
    if (std::ranges::any_of(list, [&](const LearnedDestination& held) { return held.dest == added.dest; })) return;
    // After the ones with as many hits: those were chosen for this sender itself.
    const auto at = std::ranges::find_if(list, [&](const LearnedDestination& held) { return held.hits < added.hits; });
    list.insert(at, std::move(added));
}

}  // namespace

Result<void> add_learning_by_sender(Database& db, std::span<const Company> companies, LearnedByKey& learned) {
    for (size_t i = 0; i + 1 < CATEGORY_COUNT; ++i) {
        const auto category = static_cast<Category>(i);
        if (!lists_payments(category)) continue;
        const std::string label(category_label(category, FileKind::Other));
        const auto found = learned.find(pref_key(label));
        if (found == learned.end()) continue;
        // A copy: adding keys may move the map's entries.
        const std::vector<LearnedDestination> taught = found->second;
        for (const LearnedDestination& destination : taught) {
            for (const auto& [sender, documents] :
                 VTL_TRY(senders_of_examples(db, companies, pref_key(label), destination.dest)))
                add_destination(
                    learned[pref_key(label, sender)],
                    {.dest = destination.dest, .hits = std::max<int64_t>(1, std::min(documents, destination.hits))});
        }
    }
    return {};
}

}  // namespace vantoli
