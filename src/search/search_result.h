// What a search answers: how the query was read and the files found, and the
// JSON the front end receives for it (keys in a fixed order, absent values
// written as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/categories.h"

namespace vantoli {

struct SearchHit {
    std::string path;
    std::string name;
    std::string category;
    FileKind kind = FileKind::Other;
    std::optional<std::string> vendor;
    std::optional<std::string> project;
    int64_t size = 0;
    int64_t modified = 0;
    // An excerpt of the document text, or where a moved file came from.
    std::optional<std::string> snippet;
    bool exists = true;
};

struct SearchResult {
    std::vector<std::string> interpreted;
    std::vector<SearchHit> hits;
};

// {"interpreted": [...], "hits": [{"path", "name", "category", "kind",
// "vendor", "project", "size", "modified", "snippet", "exists"}, ...]}
OrderedJson search_result_json(const SearchResult& result);
std::string write_search_result_json(const SearchResult& result);

}  // namespace vantoli
