// Everything an organizing pass loads once at its start and hands to the
// analysis, the planner and folder understanding, so that nothing learned is
// queried file by file. It lives for one pass.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/company.h"
#include "core/folder_inventory.h"
#include "core/home_folders.h"
#include "core/settings.h"

namespace vantoli {

// A rule the user wrote as a sentence, reduced to a keyword and a destination.
struct Rule {
    int64_t id = 0;
    std::string text;
    std::string keyword;
    std::string dest;
    int64_t created_at = 0;

    bool operator==(const Rule&) const = default;
};

// The local model's answer for one file: a destination relative to the home
// folder with "/" separators, what the document is, and whether it was sure.
struct ModelHint {
    std::string folder;
    std::string what;
    bool high = false;

    bool operator==(const ModelHint&) const = default;
};

// A destination learned for a preference key, with how often it was chosen.
struct LearnedDestination {
    std::string dest;
    int64_t hits = 0;

    bool operator==(const LearnedDestination&) const = default;
};

// (preference key, destination text), the key of the count maps.
using KeyDest = std::pair<std::string, std::string>;

struct KeyDestHash {
    size_t operator()(const KeyDest& pair) const noexcept {
        const size_t first = std::hash<std::string>{}(pair.first);
        return first ^ (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};

using KeyDestCounts = std::unordered_map<KeyDest, int64_t, KeyDestHash>;

// The stored files' paths, each held once in one buffer and named by its
// index, so that grouping a hundred thousand of them under several keys
// copies no text. Indexes stay valid when the whole is copied or moved. A
// copy shares the buffer until one of them adds a path, so that a pass's
// context can take the paths kept between passes for the price of a count.
class StoredPaths {
public:
    uint32_t add(std::string_view path) {
        Buffer& buffer = own();
        assert(buffer.ends.size() < std::numeric_limits<uint32_t>::max());
        buffer.text.append(path);
        buffer.ends.push_back(buffer.text.size());
        return static_cast<uint32_t>(buffer.ends.size() - 1);
    }
    std::string_view operator[](uint32_t index) const {
        assert(m_buffer && index < m_buffer->ends.size());
        const size_t begin = index == 0 ? 0 : m_buffer->ends[index - 1];
        return std::string_view(m_buffer->text).substr(begin, m_buffer->ends[index] - begin);
    }
    size_t size() const { return m_buffer ? m_buffer->ends.size() : 0; }
    // The paths of a list of indexes, in its order, as views.
    auto of(const std::vector<uint32_t>& list) const {
        return std::views::transform(list, [this](uint32_t index) { return (*this)[index]; });
    }

    bool operator==(const StoredPaths& other) const {
        if (size() == 0 || other.size() == 0) return size() == other.size();
        return m_buffer == other.m_buffer || *m_buffer == *other.m_buffer;
    }

private:
    struct Buffer {
        std::string text;
        std::vector<size_t> ends;
        bool operator==(const Buffer&) const = default;
    };
    // The buffer, this copy's alone.
    Buffer& own() {
        if (!m_buffer)
            m_buffer = std::make_shared<Buffer>();
        else if (m_buffer.use_count() > 1)
            m_buffer = std::make_shared<Buffer>(*m_buffer);
        return *m_buffer;
    }
    std::shared_ptr<Buffer> m_buffer;
};

// The key under which a stored category or vendor is grouped: lower-cased as
// SQLite's lower() does, ASCII letters only, every other byte as it is.
// Lookups into the groupings lower their key the same way, so "ÖBB" finds
// what was stored as "ÖBB".
inline std::string stored_key(std::string_view text) { return ascii_lower(text); }

// Indexes into the context's StoredPaths, in table order.
using PathList = std::vector<uint32_t>;
using PathsByKey = std::unordered_map<std::string, PathList>;
using PathsByKeyPair = std::unordered_map<KeyDest, PathList, KeyDestHash>;

// The components a folder is compared by when paths held as text are asked
// whether they lie inside it: those of path iteration with the empty one of a
// trailing separator dropped, and "." dropped after the first, as is_inside
// takes them.
std::vector<std::string> folder_components(const std::filesystem::path& folder);

// Calls `each` with the components of a path held as text, in order, until it
// returns false: a leading run of separators is the root "/" (a text of
// separators alone is one component, all of them), empty components are
// dropped and so is "." after the first.
template <class Each>
void each_path_component(std::string_view path, Each&& each) {
    size_t at = 0;
    bool first = true;
    if (path.starts_with('/')) {
        at = path.find_first_not_of('/');
        if (at == std::string_view::npos) {
            each(path);
            return;
        }
        if (!each(std::string_view("/"))) return;
        first = false;
    }
    while (at < path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || (part == "." && !first)) continue;
        first = false;
        if (!each(part)) return;
    }
}

// How many paths of a list lie inside each folder (the folder itself
// included), counted in one walk over the list, so that asking about many
// folders costs a lookup each rather than a walk each.
class FolderCounts {
public:
    FolderCounts() = default;
    FolderCounts(const StoredPaths& stored, const std::vector<uint32_t>& list);
    // The same answer as counting the paths is_inside(folder, path) holds for.
    size_t inside(const std::filesystem::path& folder) const;

    bool operator==(const FolderCounts&) const = default;

private:
    // Each folder by its components joined with '\0', which no path holds.
    std::unordered_map<std::string, size_t> m_counts;
};

// Who runs the program and where, as the SSH client names them in the path
// of a key (%u, %i, %l, %L): read once when the context is built.
struct LocalAccount {
    std::string user;        // the login name
    std::string user_id;     // the user id as digits
    std::string host;        // the machine's name, with its domain when it has one
    std::string short_host;  // the machine's name up to its first dot

    bool operator==(const LocalAccount&) const = default;
};

struct PassContext {
    Settings settings;
    std::filesystem::path home;
    LocalAccount account;
    // The program's environment when the context was built. A decision asks
    // it through Reads::environment (understand/reads.h), which records the
    // names asked and their answers: the whole of it is no part of the
    // generation, since a variable no decision reads changes nothing.
    std::unordered_map<std::string, std::string> environment;
    FolderInventory inventory;
    // Preference key -> destinations, most hits first (a confirmed key holds
    // exactly its confirmed destination with 3 hits).
    std::unordered_map<std::string, std::vector<LearnedDestination>> learned;
    KeyDestCounts approvals;
    std::vector<Rule> rules;  // id order
    std::unordered_set<std::string> habits;
    // The files table's paths: every path once, and the lists that group them
    // by lower-cased category and by (lower category, lower vendor), keys
    // lower-cased as SQLite's lower() does (ASCII letters only).
    StoredPaths stored_paths;
    PathsByKey files_by_category;
    PathsByKeyPair files_by_category_vendor;
    // files_by_category's lists counted by folder, under the same keys. A
    // context built by hand may leave it empty: the planner then counts a
    // list when it needs it.
    std::unordered_map<std::string, std::shared_ptr<const FolderCounts>> folder_counts_by_category;
    std::vector<Company> companies;
    // Shared with the detection that worked it out, which keeps its last answer.
    std::shared_ptr<const OwnBusinesses> own_businesses = std::make_shared<const OwnBusinesses>();
    std::vector<std::filesystem::path> organized_roots;
    std::unordered_set<std::string> never_keys;
    KeyDestCounts negative_counts;                           // since each pair's learning checkpoint
    int64_t now = 0;                                         // Unix seconds when the context was built
    std::unordered_map<std::string, ModelHint> model_hints;  // full path -> hint
    // The home folder's library folders, worked out once when the context is
    // built. A context built by hand may leave them empty: home_folders_of
    // (understand/planner.h) then works them out from `home` on each call.
    HomeFolders home_folders;
    // Everything above but `now`, the stored-files lists and the environment
    // (which decisions record as they read them) and the settings no plan
    // reads (lastScan and the like), as one number: contexts of the same
    // generation give every file the same plan (the planner's looks at the
    // disk and at the time apart). 0 when not worked out, as for a context
    // built by hand: then no plan is kept from one pass to the next.
    uint64_t generation = 0;
};

// The archive folder of `archive_dir` (with "~/" expanded) for the local
// month of `unix_seconds`: ".../Vantoli Archive/2026-03".
std::filesystem::path archive_month_folder(std::string_view archive_dir, int64_t unix_seconds);
// The same for a pass: its settings and the time its context was built, so a
// pass that runs across the end of a month keeps the month it started in.
std::filesystem::path archive_month_folder(const PassContext& context);
// The same for a local year and month.
std::filesystem::path archive_month_folder(std::string_view archive_dir, std::chrono::year_month month);

}  // namespace vantoli
