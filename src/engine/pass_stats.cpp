/*
 * Builds the summary of a pass and turns it into JSON. report_of walks the per-file tallies, adds
 * their numbers into one PassStats and feeds their categories to a CategoryCounts, which ranks
 * them once the walk is over. The to_json overloads then write the result key by key, in the order
 * the keys are assigned.
 */
#include "engine/pass_stats.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace vantoli {

void CategoryCounts::add(const std::string& category) {
    ++m_adds;
    m_last = category;
    // A linear search over the categories met so far; a new one goes to the end, so m_counts
    // itself records the order of first occurrence.
    auto found = std::ranges::find(m_counts, category, &CategoryCount::category);
    if (found == m_counts.end())
        m_counts.push_back({category, 1});
    else
        ++found->count;
}

std::vector<CategoryCount> CategoryCounts::most_first() && {
    // The sort must be stable to keep ties in that order: adding pdf, img, img, doc gives img 2,
    // pdf 1, doc 1.
    std::ranges::stable_sort(m_counts, std::ranges::greater{}, &CategoryCount::count);
    return std::move(m_counts);
}

uint64_t path_print(const std::filesystem::path& path) { return path_text_print(path.native()); }

// std::hash promises equal results only within one run of the program, and two different paths may
// share a value.
uint64_t path_text_print(std::string_view path) { return std::hash<std::string_view>{}(path); }

PassStats report_of(std::span<const FileTally* const> tallies) {
    PassStats stats;
    stats.scanned = tallies.size();
    CategoryCounts categories;
    for (const FileTally* tally : tallies) {
        stats.untouched += tally->untouched;
        stats.proposals += tally->proposals;
        stats.duplicates += tally->duplicates;
        stats.cleanup += tally->cleanup;
        stats.review += tally->review;
        stats.reclaimable_bytes += tally->reclaimable_bytes;
        if (!tally->category.empty()) categories.add(tally->category);
        if (tally->skipped_unread)
            stats.skipped.insert(stats.skipped.end(), tally->skipped.begin(), tally->skipped.end());
    }
    // A second walk puts the remaining skipped files after the unread ones: read A, unread B,
    // unread C are listed as B, C, A.
    for (const FileTally* tally : tallies)
        if (!tally->skipped_unread)
            stats.skipped.insert(stats.skipped.end(), tally->skipped.begin(), tally->skipped.end());
    // most_first empties the counter and is callable only on an rvalue, hence the std::move.
    stats.by_category = std::move(categories).most_first();
    return stats;
}

void to_json(OrderedJson& json, const KnownCopy& copy) {
    json = OrderedJson::object();
    json["name"] = copy.name;
    json["path"] = copy.path;
    json["original"] = copy.original;
}

void to_json(OrderedJson& json, const PassStats& stats) {
    json = OrderedJson::object();
    json["scanned"] = stats.scanned;
    json["proposals"] = stats.proposals;
    json["autoApplied"] = stats.auto_applied;
    json["review"] = stats.review;
    json["untouched"] = stats.untouched;
    json["duplicates"] = stats.duplicates;
    json["cleanup"] = stats.cleanup;
    json["reclaimableBytes"] = stats.reclaimable_bytes;
    json["sessionId"] = optional_json(stats.session_id);
    OrderedJson categories = OrderedJson::array();
    for (const auto& [category, count] : stats.by_category) {
        OrderedJson item = OrderedJson::object();
        item["category"] = category;
        item["count"] = count;
        categories.push_back(std::move(item));
    }
    json["byCategory"] = std::move(categories);
    json["skipped"] = stats.skipped;
    json["alreadyHave"] = stats.already_have;
    json["moveFailures"] = stats.move_failures;
}

}  // namespace vantoli
