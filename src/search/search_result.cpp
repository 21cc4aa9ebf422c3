/*
 * Builds the JSON text for a search result: one object per hit, in the order of the hits, next to
 * the reading of the query.
 */
#include "search/search_result.h"

namespace vantoli {

OrderedJson search_result_json(const SearchResult& result) {
    // Starts as an array, so a search without hits gives [] and not null.
    OrderedJson hits = OrderedJson::array();
    for (const SearchHit& hit : result.hits) {
        OrderedJson entry = OrderedJson::object();
        entry["path"] = hit.path;
        entry["name"] = hit.name;
        entry["category"] = hit.category;
        entry["kind"] = hit.kind;
        entry["vendor"] = optional_json(hit.vendor);
        entry["project"] = optional_json(hit.project);
        entry["size"] = hit.size;
        entry["modified"] = hit.modified;
        entry["snippet"] = optional_json(hit.snippet);
        entry["exists"] = hit.exists;
        // Moved and not copied: the next hit builds a fresh entry.
        hits.push_back(std::move(entry));
    }
    OrderedJson answer = OrderedJson::object();
    answer["interpreted"] = result.interpreted;
    answer["hits"] = std::move(hits);
    return answer;
}

std::string write_search_result_json(const SearchResult& result) { return dump_json(search_result_json(result)); }

}  // namespace vantoli
