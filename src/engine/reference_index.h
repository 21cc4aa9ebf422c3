// find_referencing_files for every file of a pass, answered from one reading
// of the stored texts: the pass names up front the paths it will ask about,
// the first question reads every stored text once and finds all those paths
// in it at once, and each text the pass writes afterwards is searched again
// on its own. The total cost follows the stored text plus the paths, where
// one search per path would cost the stored text times the paths. A pass
// that names only a few paths (a watcher's) asks find_referencing_files for
// each, which reads only the texts the full-text index points to.
//
// Usage:
//     ReferenceIndex index(db);
//     index.expect(sources);
//     ... write a files row ...  index.note_text(id, path, text);
//     auto referencing = VTL_TRY(index.find(source));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/aho_corasick.h"
#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// The paths a pass will ask about, made ready to be searched for in the
// stored texts: the work of the first question that needs no store, done
// before the store is taken (a pass names tens of thousands of paths).
class ReferencePatterns {
public:
    explicit ReferencePatterns(std::vector<std::string> paths);
    // As given.
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    friend class ReferenceIndex;
    std::vector<std::string> m_paths;
    std::unordered_map<std::string, uint32_t> m_expected;
    std::optional<AhoCorasick> m_automaton;
};

class ReferenceIndex {
public:
    // Up to this many expected paths, each is looked up on its own.
    static constexpr size_t LOOKED_UP_ONE_BY_ONE = 32;

    explicit ReferenceIndex(Database& db) : m_db(db) {}

    // The paths find will be asked about. Replaces those named before and
    // forgets what was read for them.
    void expect(std::vector<std::string> paths);
    // The same for the paths `patterns` were made of.
    void expect(ReferencePatterns patterns);

    // What find_referencing_files answers now, provided note_text was told of
    // every text written to table files since the first question. A path that
    // was not expected is searched for in the table itself.
    Result<std::vector<std::filesystem::path>> find(std::string_view path);

    // The row `id` at `path` was written with `text`; no text keeps the stored one.
    void note_text(int64_t id, std::string_view path, const std::optional<std::string>& text);

private:
    struct Mentioning {
        std::string path;
        std::vector<uint32_t> expected;  // the expected paths the row's text mentions, ascending
    };

    Result<void> read_stored_texts();
    // The expected paths that `text` mentions, ascending, each once.
    std::vector<uint32_t> mentioned_in(std::string_view text);

    Database& m_db;
    std::unordered_map<std::string, uint32_t> m_expected;  // path -> pattern index
    std::optional<AhoCorasick> m_automaton;
    bool m_read = false;
    // For each expected path, the ids of the rows whose text mentions it, ascending (the table's own order).
    std::vector<std::vector<int64_t>> m_mentioned_by;
    // Only the rows that mention an expected path.
    std::unordered_map<int64_t, Mentioning> m_rows;
    std::vector<uint32_t> m_seen_in;  // per expected path, the scan that last reported it (1-based)
    uint32_t m_scans = 0;
};

}  // namespace vantoli
