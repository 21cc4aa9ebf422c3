// What the store holds for the paths a pass records, read with one query: the
// files row of each path, its open (pending or failed) proposals and its
// waiting item. The recording stage compares what it would write with this
// and leaves alone every row that is already as it would be written, so an
// unchanged file costs no write at all, not a handful.
//
// The state must be read after the last write to files, proposals or waiting
// that precedes the recording, under the same hold of the database lock:
// a stale state would leave out writes that are needed.
//
// Usage:
//     const StoredState stored = VTL_TRY(load_stored_state(db, paths));
//     if (const StoredPath* at = stored.find(path); at && at->file) ... at->file->id ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "understand/arrivals.h"
#include "understand/file_facts.h"

namespace vantoli {

// The failed reading a row keeps in its columns `at` (read_tries) and
// `at` + 1 (read_retry_at), as the files and dated_docs tables do; a row
// without failed tries has none.
std::optional<FailedReading> read_failed_reading(const Statement& row, int at);

// The program's move to a path kept in a row's columns `at` (the action's
// at), `at` + 1 (its size) and `at` + 2 to `at` + 5 (the file it left there:
// placed_dev, placed_inode, placed_size, placed_mtime_ns); none when the
// first two are not integers, and no file unless all four are.
std::optional<ProgramPlacement> read_placement(const Statement& row, int at);

// A stored text as the recording compares it: its length and a 64-bit hash
// of its bytes. The text itself is read once per pass, for the analysis; two
// texts of the same length that differ yet hash alike would leave the older
// one stored, at odds of one in 2^64.
struct TextDigest {
    size_t size = 0;
    uint64_t hash = 0;
    bool operator==(const TextDigest&) const = default;
};
TextDigest digest_of(std::string_view text);

// A files row as stored, apart from its path and seen_at.
struct StoredFileRow {
    int64_t id = 0;
    std::string name;
    std::string ext;
    std::string kind;
    std::string category;
    std::optional<std::string> vendor;
    std::optional<std::string> project;
    int64_t size = 0;
    int64_t modified = 0;
    std::optional<std::string> hash;
    std::optional<TextDigest> text;
    // The identity of the file last recorded; absent for folders and for
    // rows written before it was kept.
    std::optional<FileIdentity> identity;
    std::optional<FailedReading> failed_reading;

    bool operator==(const StoredFileRow&) const = default;
};

// A proposal row as stored: kinds and reasons as their texts, so that a
// comparison never looks through a lenient reading of them.
struct StoredProposal {
    std::string id;
    std::string kind;
    std::string name;
    std::string dest_dir;
    std::optional<std::string> new_name;
    std::string category;
    std::string file_kind;
    TextDigest reasons;  // as a digest of their JSON text, as a stored text is kept
    int64_t confidence = 0;
    std::string status;
    int64_t size = 0;
    int64_t created_at = 0;
    std::string pref_key;
    std::optional<std::string> duplicate_of;
    std::optional<std::string> error;
    std::optional<std::string> qualifier;

    bool operator==(const StoredProposal&) const = default;
};

// A waiting row as stored, its kind as its text.
struct StoredWaiting {
    std::string name;
    std::string kind;
    std::string reason;
    std::optional<std::string> other;
    std::optional<int64_t> until;
    int64_t since = 0;

    bool operator==(const StoredWaiting&) const = default;
};

struct StoredPath {
    std::optional<StoredFileRow> file;
    std::vector<StoredProposal> open_proposals;  // pending and failed ones, in table order
    std::optional<StoredWaiting> waiting;

    bool operator==(const StoredPath&) const = default;
};

class StoredState {
public:
    // What is stored for a path that was loaded; nothing for a path that was
    // not, which is not the same as a loaded path without rows.
    const StoredPath* find(const std::string& path) const;
    size_t size() const { return m_paths.size() + m_nothing_stored.size(); }

private:
    friend Result<StoredState> load_stored_state(Database& db, const std::vector<std::string>& paths);
    friend struct PassStoredRows;
    // A loaded path with nothing stored, which is every path of a first
    // pass, is kept as the hash of its text alone.
    void note_nothing_stored(std::string_view path);
    std::unordered_map<std::string, StoredPath> m_paths;
    std::unordered_set<size_t> m_nothing_stored;
};

// Reads what is stored for every path (path texts as the files table keeps
// them; repeats are read once) with one query. Creates table `waiting` when
// it is missing.
Result<StoredState> load_stored_state(Database& db, const std::vector<std::string>& paths);

// A count that moves with every row written to the store, by this
// connection or another: equal counts mean nothing was written between them.
struct StoreVersion {
    int64_t changes = 0;       // rows changed by this connection
    int64_t data_version = 0;  // commits by other connections
    bool operator==(const StoreVersion&) const = default;
};
Result<StoreVersion> store_version(Database& db);

// Which candidates PassStoredRows::load keeps the state of: every one, or
// only those the program's own move put where they are (whose waiting offer
// a pass asks after; the pass's recording reads the rest as it reaches
// them).
enum class StateOf { Every, Placed };

// What a pass reads of the store for its candidates, every row once: for
// each candidate (in the order given) what the analysis may reuse, and what
// the recording compares with, taken together with the store's version. The
// state holds only paths whose text is valid UTF-8 (the form the recording
// writes), each once. The state is current for the recording as long as the
// store's version is still `version` when it starts.
struct PassStoredRows {
    std::vector<StoredFile> files;
    StoredState state;
    StoreVersion version;

    static Result<PassStoredRows> load(Database& db, const std::vector<std::filesystem::path>& candidates,
                                       StateOf state_of = StateOf::Every);
    // Adds what was read of the candidates that follow those read so far:
    // a pass reads its candidates in parts, letting go of the store between
    // them. `version` becomes the part's.
    void append(PassStoredRows part);
};

}  // namespace vantoli
