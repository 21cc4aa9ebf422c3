// The stages of a pass that look at its files side by side, after each was
// analysed alone and before anything is recorded: exact duplicates are set
// aside (or, where a pass would archive them alone, left for a day when they
// just arrived), older versions of a document are marked, and files that came
// back right after a move are left where they are. Each stage may replace a
// plan; none of them fails the pass.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mapped_map.h"
#include "base/text_pool.h"
#include "core/database.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "engine/copy_decision.h"
#include "understand/analysis.h"
#include "understand/file_facts.h"
#include "understand/reads.h"

namespace vantoli {

inline constexpr std::string_view REASON_ARCHIVED_NOT_DELETED = "Archived, not deleted — restorable from History";
inline constexpr std::string_view REASON_CAME_BACK =
    "Came back after Vantoli moved it — another app (an updater, for example) needs it here, so it stays";
inline constexpr std::string_view DUPLICATE_PREF_KEY = "duplicate|";
inline constexpr uint8_t DUPLICATE_CONFIDENCE = 97;
// A copy that arrived less than this long ago is left in place for now.
inline constexpr int64_t FRESH_COPY_SECONDS = 86'400;
// A file that reappears where a move took it from within this time stays.
inline constexpr int64_t CAME_BACK_SECONDS = 10'800;

// Whether a pass sets exact copies aside without asking under `settings`
// (cleanup on by itself, and a mode that applies anything alone).
bool duplicates_set_aside_alone(const Settings& settings);

// Pairs of files found to hold the same bytes, each by the state it had when
// compared. Any write to a file moves its change time, so while both states
// are unchanged the bytes are too, and the next pass need not read them again.
// A pair that a pass did not meet again is forgotten when the next one starts.
class VerifiedPairs {
public:
    void start_pass() {
        std::lock_guard lock(m_guard);
        m_previous = std::move(m_current);
        m_current.clear();
    }
    bool contains(const FileIdentity& a, const FileIdentity& b) {
        std::lock_guard lock(m_guard);
        const Pair pair{a, b};
        if (m_current.contains(pair)) return true;
        if (!m_previous.contains(pair)) return false;
        m_current.insert(pair);
        return true;
    }
    void keep(const FileIdentity& a, const FileIdentity& b) {
        std::lock_guard lock(m_guard);
        m_current.insert(Pair{a, b});
    }

private:
    struct Pair {
        FileIdentity a;
        FileIdentity b;
        bool operator==(const Pair&) const = default;
    };
    struct PairHash {
        size_t operator()(const Pair& pair) const {
            size_t hash = 0;
            for (const FileIdentity* id : {&pair.a, &pair.b})
                for (const uint64_t part : {id->device, id->inode, id->size, static_cast<uint64_t>(id->modified_ns),
                                            static_cast<uint64_t>(id->changed_ns)})
                    hash = (hash ^ std::hash<uint64_t>{}(part)) * 0x100000001b3ULL;
            return hash;
        }
    };
    std::mutex m_guard;
    // Kept apart from the heap: they outlast the pass that filled them.
    MappedSet<Pair, PairHash> m_current;
    MappedSet<Pair, PairHash> m_previous;
};

// A file's state as VerifiedPairs keeps it, from its status.
FileIdentity verified_identity(const struct stat& status);

// Whether a step may read files' contents: not while it holds the store.
enum class FileReads { Allowed, None };

// The digests one pass has read, so that no file is read twice. Each digest
// is kept once and named by a number; each file by its path's key.
class DigestCache {
public:
    using Id = uint64_t;

    // The digest cached for the path; else `known` (the digest already stored
    // for the file); else the file's contents hashed now. None when the file
    // cannot be read; none is never cached.
    std::optional<Id> cached_digest(const std::filesystem::path& path, const std::optional<std::string>& known,
                                    FileReads reads = FileReads::Allowed);
    std::optional<Id> cached_digest(const std::filesystem::path& path, std::optional<Id> known,
                                    FileReads reads = FileReads::Allowed);
    Id intern(std::string_view digest) { return m_texts.intern(digest); }
    // The digest's text; valid until the next digest is kept.
    std::string_view text(Id digest) const { return m_texts.text(digest); }
    // Hashes the files of `paths` on up to `threads` threads and keeps their
    // digests, as cached_digest with no known digest would one by one.
    void read_ahead(const std::vector<std::filesystem::path>& paths, unsigned threads);

private:
    std::optional<Id> read_digest(const std::filesystem::path& path, const TextKey& key, std::optional<Id> known,
                                  FileReads reads);

    TextPool m_texts;
    // By path text: one file named in two spellings is at worst hashed twice.
    MappedMap<TextKey, Id, TextKeyHash> m_digests;
};

// One text per component: the root as written, "." and ".." as such, every
// other component as text with invalid characters replaced.
std::vector<std::string> path_components(const std::filesystem::path& path);

// The search for exact copies of mark_duplicates in three steps, so that no
// file is read while the store is held: what is stored about the files of
// the sizes met is read when the search is made (store held); the files are
// read and compared by `compare` (store not needed); the copies found are
// set aside or left for a day by `apply` (on the analyses the search was
// made with, unchanged since). When the store was written to between the
// first step and the last, a new search is made: with the same digests,
// and the pairs `compare` verified, no file is read again unless it changed.
class DuplicateSearch {
public:
    DuplicateSearch(Database& db, const std::vector<Analysed>& analyses, const PassContext& context,
                    DigestCache& digests);
    ~DuplicateSearch();
    DuplicateSearch(const DuplicateSearch&) = delete;
    DuplicateSearch& operator=(const DuplicateSearch&) = delete;

    // With FileReads::None only digests and pairs already known are used:
    // a file that would have to be read is not called a copy.
    void compare(VerifiedPairs& pairs, FileReads reads = FileReads::Allowed);
    // What deciding between setting a copy aside and letting it wait read
    // (the clock, the other copy) is noted in `stamps` when given.
    void apply(std::vector<Analysed>& analyses, PassStamps* stamps = nullptr) const;

private:
    struct Search;
    std::unique_ptr<Search> m_search;
};

// Exact copies, among the files of the pass and against the files stored
// from earlier passes. A copy is only ever called one after its bytes were
// compared with the other file in this pass: a digest stored long ago may
// belong to contents that have changed since. Of identical new files the one
// without a copy marker, else the older, else the shorter name stays; the
// other is set aside, or left for a day when it arrived less than a day ago
// in another folder than the copy it repeats. A stored file right inside a
// watched folder is weighed as such a new file would be, whether or not the
// pass looks at it; one filed elsewhere stays unless its name is this one's
// with a copy marker and it arrived together with this one or after it. Pairs found identical in an
// earlier pass are looked up in `pairs`, which keeps those this pass meets
// (a pass starts them with `pairs.start_pass()`, done here).
void mark_duplicates(Database& db, std::vector<Analysed>& analyses, const PassContext& context, VerifiedPairs& pairs);

// The copies on their way to the archive or already set aside there, each
// by its path with the path of the copy that stays: a copy waiting out its
// day, one with a pending set-aside proposal, an archived one not undone.
// What is read from a document (its dates, its place in a tax pack) follows
// the copy that stays.
Result<std::unordered_map<std::string, std::string>> set_aside_copies(Database& db);
// The copy that stays when `path` is one of those; none when it is not.
Result<std::optional<std::string>> kept_copy_of(Database& db, std::string_view path);

// The offers to set a copy aside that name one of `moved_from` (places an
// item was just moved away from), as the copy or as the original it
// repeats, are withdrawn with their day's wait: they no longer say where the
// copies are. Answers the copies whose original was moved, once each and in
// the order met, for a pass to offer them afresh. One reading of the offers,
// however many items moved.
Result<std::vector<std::filesystem::path>> withdraw_copy_offers(Database& db,
                                                                const std::vector<std::filesystem::path>& moved_from);

// Older versions of one document side by side in a folder ("Budget v2",
// "Budget final") get a reason naming the newest one.
void mark_versions(std::vector<Analysed>& analyses);

// A file that reappeared at the very path and size a move took away, at
// most three hours later, stays: something needs it there.
void mark_returned_files(Database& db, std::vector<Analysed>& analyses);

}  // namespace vantoli
