// What every demo command answers: the sandbox's files as they lie now, the
// proposals still pending in its database and how many moves stand, so that
// the view can show the sandbox before and after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "core/proposal.h"

namespace vantoli {

struct DemoFile {
    std::string rel;  // relative to the root, "/" between components
    std::uint64_t size = 0;

    bool operator==(const DemoFile&) const = default;
};

struct DemoResult {
    std::string root;
    std::vector<DemoFile> files;  // byte order of rel
    std::vector<Proposal> proposals;
    std::int64_t moved = 0;  // actions not undone, moves to the trash aside
};

// {"rel", "size"} and {"root", "files", "proposals", "moved"}, in that order.
void to_json(OrderedJson& json, const DemoFile& file);
void to_json(OrderedJson& json, const DemoResult& result);

// Appends the plain files under `folder` (hidden names, links and whatever
// cannot be read left out); a folder that cannot be listed adds nothing.
void list_demo_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                     std::vector<DemoFile>& files);

// Reads the sandbox afresh: its files, its pending proposals of every kind and
// its standing moves.
Result<DemoResult> demo_result(const std::filesystem::path& root, Database& db);

}  // namespace vantoli
