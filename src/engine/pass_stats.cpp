#include "engine/pass_stats.h"

namespace vantoli {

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
