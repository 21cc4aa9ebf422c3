#include "engine/duplicates.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/skip_rules.h"
#include "core/threads.h"
#include "engine/copy_decision.h"
#include "engine/copy_promises.h"
#include "engine/home_paths.h"
#include "engine/sessions.h"
#include "fsops/name_patterns.h"
#include "fsops/safe_file_ops.h"
#include "understand/arrivals.h"
#include "understand/identical.h"
#include "understand/name_tokens.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SET_ASIDE_COPIES =
    "SELECT path AS copy, other AS kept FROM waiting WHERE kind = 'duplicate' AND other IS NOT NULL\n"
    "         UNION ALL SELECT src, duplicate_of FROM proposals\n"
    "             WHERE status = 'pending' AND kind = 'duplicate' AND duplicate_of IS NOT NULL\n"
    "         UNION ALL SELECT a.dst, p.duplicate_of FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "             WHERE a.kind = 'archive' AND a.reverted_at IS NULL AND p.kind = 'duplicate'\n"
    "             AND p.duplicate_of IS NOT NULL";

bool is_folder_kind(const Analysed& analysis) { return analysis.classification.kind == FileKind::Folder; }

std::optional<fs::path> parent_of(const fs::path& path) {
    if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
    return path.parent_path();
}

// The last write time to the fraction of a second, for telling apart copies
// written within one second; the whole seconds of the analysis when the file
// cannot be read again.
FileTime precise_modified(const Analysed& analysis) {
    if (auto attributes = read_path_attributes(analysis.facts.path)) return attributes->modified;
    return FileTime(std::chrono::seconds(analysis.facts.modified));
}

// What decides which of two files holding the same bytes stays: a name
// without a copy marker, then the earlier write, then the shorter name.
struct Preference {
    bool marked = false;
    FileTime modified{};
    size_t name_size = 0;
};

Preference preference_of(const Analysed& analysis) {
    return {has_copy_marker(analysis.facts.stem), precise_modified(analysis), analysis.facts.name.size()};
}

// The same for a file the pass did not analyse; none when it cannot be read.
std::optional<Preference> preference_of(const fs::path& path) {
    const auto attributes = read_path_attributes(path);
    if (!attributes) return std::nullopt;
    return Preference{has_copy_marker(path.stem().native()), attributes->modified, path.filename().native().size()};
}

// Whether `candidate` should stay rather than `keeper`.
bool preferred(const Preference& candidate, const Preference& keeper) {
    if (candidate.marked != keeper.marked) return !candidate.marked;
    if (candidate.modified != keeper.modified) return candidate.modified < keeper.modified;
    return candidate.name_size < keeper.name_size;
}

// The state of the file a path leads to (links followed, as the comparison
// reads it); none for anything but a regular file.
std::optional<FileIdentity> current_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return verified_identity(st);
}

// A copy is only called one when the two files hold the same bytes now (or
// were found to and neither changed since). Files that cannot be compared,
// and one file reached under two names, are never copies of each other.
bool verified_copy(const fs::path& a, const fs::path& b, VerifiedPairs& pairs, FileReads reads) {
    const auto state_a = current_identity(a);
    const auto state_b = current_identity(b);
    if (state_a && state_b && pairs.contains(*state_a, *state_b)) return true;
    if (reads == FileReads::None) return false;
    auto same = same_file_contents(a, b);
    const bool copy = same && *same;
    if (copy && state_a && state_b) pairs.keep(*state_a, *state_b);
    return copy;
}

// Arrivals this close count as one: the files came in one go.
constexpr int64_t ARRIVED_TOGETHER_SECS = 30;

// A file of an earlier pass with the size of files of this one: its path,
// and the digest stored for it (kept in the pass's digest cache).
struct StoredCopy {
    std::string path;
    std::optional<DigestCache::Id> hash;
};

// The paths of the pass's analyses, sorted, as views of their own texts.
using PassPaths = std::vector<std::string_view>;

// Whether a stored row can be the copy the user already has: not a file of
// this pass, not in the archive.
bool is_stored_copy(const std::string& text, const PassPaths& pass_paths, const fs::path& archive) {
    if (std::binary_search(pass_paths.begin(), pass_paths.end(), std::string_view(text))) return false;
    return !is_inside(archive, fs::path(text));
}

// Files of earlier passes with the size, outside this pass and outside the
// archive, in row order, appended to `copies`. A failed query counts as
// none. Whether each still exists is asked only of a row whose digest could
// match.
void add_stored_copies(Database& db, uint64_t size, const PassPaths& pass_paths, const fs::path& archive,
                       DigestCache& digests, std::vector<StoredCopy>& copies) {
    auto rows = db.query("SELECT path, hash FROM files WHERE size = ?1", size);
    if (!rows) return;
    while (true) {
        auto more = rows->step();
        if (!more || !*more) break;
        std::string path = rows->text(0);
        if (!is_stored_copy(path, pass_paths, archive)) continue;
        const auto hash = rows->optional_text(1);
        copies.push_back({std::move(path), hash ? std::optional(digests.intern(*hash)) : std::nullopt});
    }
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// An arrivals row: the size the file had when first seen there, and when.
struct ArrivalRow {
    int64_t size = 0;
    int64_t first_seen = 0;
};

// The arrivals rows of the paths, read in one query (a path that is no
// valid text in one of its own). A row that cannot be read counts as none.
std::unordered_map<std::string, ArrivalRow> arrival_rows(Database& db, const std::vector<std::string>& paths) {
    std::unordered_map<std::string, ArrivalRow> found;
    const auto read = [&](Result<Statement> rows) {
        if (!rows) return;
        while (true) {
            auto more = rows->step();
            if (!more || !*more) break;
            if (rows->column_type(1) != ColumnType::Integer || rows->column_type(2) != ColumnType::Integer) continue;
            found.emplace(rows->text(0), ArrivalRow{rows->int64(1), rows->int64(2)});
        }
    };
    std::vector<std::string> texts;
    for (const std::string& path : paths) {
        if (is_valid_utf8(path))
            texts.push_back(path);
        else
            read(db.query("SELECT path, size, first_seen FROM arrivals WHERE path = ?1", path));
    }
    if (!texts.empty())
        read(db.query("SELECT path, size, first_seen FROM arrivals WHERE path IN (SELECT value FROM json_each(?1))",
                      dump_json(OrderedJson(texts))));
    return found;
}

bool is_version_member(const Analysed& analysis) {
    switch (analysis.classification.kind) {
        case FileKind::Pdf:
        case FileKind::Document:
        case FileKind::Spreadsheet:
        case FileKind::Presentation:
        case FileKind::Design:
            return true;
        default:
            return false;
    }
}

std::string version_base(const std::string& tokens) {
    const std::string blanked = version_word_pattern().replace_all(tokens, " ");
    std::string base;
    for (std::string_view word : split_words(blanked)) {
        // split_words splits at single spaces; runs leave empty words, which it drops.
        if (!base.empty()) base += ' ';
        base += word;
    }
    return base;
}

struct VersionKey {
    std::optional<std::string> folder;
    std::string base;
    std::string ext;
    auto operator<=>(const VersionKey&) const = default;
};

}  // namespace

// Every analysis is compared with the files of its size only, and the files
// of one size are looked up once: the stored ones with one query, those of
// the pass by their digests. So a pass costs one query per distinct size and
// one digest per file that shares its size, however many files share it.
// The search names the analyses by their place in the list and each digest
// by its number in the digest cache, so that no path or digest is copied.
struct DuplicateSearch::Search {
    static constexpr uint32_t NONE = UINT32_MAX;
    using Id = DigestCache::Id;

    // The files of one size: a run of `members` (the analyses, in list
    // order), a run of `stored`, and once asked for, a run of `ranked`.
    struct SizeGroup {
        uint64_t size = 0;
        uint32_t first = 0;
        uint32_t count = 0;
        uint32_t stored_first = 0;
        uint32_t stored_count = 0;
        uint32_t ranked_first = NONE;
        uint32_t ranked_count = 0;
    };
    // A member of a size group with a digest: ordered by digest, then the
    // one that stays first (by preference, then in list order).
    struct Ranked {
        Id digest = 0;
        uint32_t index = 0;
        Preference preference;
    };
    enum class OtherKind : uint8_t { None, Stored, Peer };
    // A file of the pass that was hashed, and the copy it repeats if any (a
    // stored copy or another analysis, by its place).
    struct Found {
        Id digest = 0;
        uint32_t index = 0;
        uint32_t other = 0;
        OtherKind other_kind = OtherKind::None;
    };
    // A digest slot's value before it was asked for, and when the file could
    // not be read.
    static constexpr Id NOT_ASKED = UINT64_MAX;
    static constexpr Id UNREADABLE = UINT64_MAX - 1;

    // From this many distinct sizes one reading of the table costs less than
    // a query per size.
    static constexpr size_t ONE_READING_FROM = 256;

    Search(Database& db, const std::vector<Analysed>& list, const PassContext& pass_context, DigestCache& cache)
        : analyses(list),
          context(pass_context),
          digests(cache),
          archive(expand_home(pass_context.settings.archive_dir.native())),
          watched(watched_folders(pass_context.settings, pass_context.home)),
          group_of(list.size(), NONE),
          digest_slots(list.size(), NOT_ASKED),
          rank_of(list.size(), NONE) {
        pass_paths.reserve(analyses.size());
        for (size_t i = 0; i < analyses.size(); ++i) {
            pass_paths.push_back(analyses[i].facts.path);
            if (!is_folder_kind(analyses[i])) members.push_back(static_cast<uint32_t>(i));
        }
        std::sort(pass_paths.begin(), pass_paths.end());
        std::stable_sort(members.begin(), members.end(),
                         [&](uint32_t a, uint32_t b) { return analyses[a].facts.size < analyses[b].facts.size; });
        for (uint32_t at = 0; at < members.size(); ++at) {
            const uint64_t size = analyses[members[at]].facts.size;
            if (groups.empty() || groups.back().size != size) groups.push_back({.size = size, .first = at});
            groups.back().count += 1;
            group_of[members[at]] = static_cast<uint32_t>(groups.size() - 1);
        }
        const bool all_read = groups.size() >= ONE_READING_FROM && read_all_stored_copies(db);
        if (!all_read) {
            stored.clear();
            for (SizeGroup& group : groups) {
                group.stored_first = static_cast<uint32_t>(stored.size());
                add_stored_copies(db, group.size, pass_paths, archive, digests, stored);
                group.stored_count = static_cast<uint32_t>(stored.size()) - group.stored_first;
            }
        }
        std::vector<std::string> stored_paths;
        stored_paths.reserve(stored.size());
        for (const StoredCopy& copy : stored) stored_paths.push_back(copy.path);
        arrivals = arrival_rows(db, stored_paths);
        // A failed reading counts as no promise: the day's rule still holds.
        promises = load_copy_promises(db).value_or(CopyPromises{});
    }

    // The size group of the size, if the pass has files of it.
    SizeGroup* group_of_size(uint64_t size) {
        auto found = std::lower_bound(groups.begin(), groups.end(), size,
                                      [](const SizeGroup& group, uint64_t wanted) { return group.size < wanted; });
        return found != groups.end() && found->size == size ? &*found : nullptr;
    }

    // The stored copies of every size of the pass, from one reading of the
    // table in row order (the order the per-size query gives). Whether it
    // could be read: if not, the sizes are left to their own queries.
    bool read_all_stored_copies(Database& db) {
        auto rows = db.query("SELECT size, path, hash FROM files");
        if (!rows) return false;
        std::vector<std::pair<uint32_t, StoredCopy>> found;
        while (true) {
            auto more = rows->step();
            if (!more) return false;
            if (!*more) break;
            if (rows->column_type(0) != ColumnType::Integer) continue;
            const int64_t size = rows->int64(0);
            const SizeGroup* group = size < 0 ? nullptr : group_of_size(static_cast<uint64_t>(size));
            if (!group) continue;
            std::string path = rows->text(1);
            if (!is_stored_copy(path, pass_paths, archive)) continue;
            const auto hash = rows->optional_text(2);
            found.emplace_back(static_cast<uint32_t>(group - groups.data()),
                               StoredCopy{std::move(path), hash ? std::optional(digests.intern(*hash)) : std::nullopt});
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        stored.reserve(found.size());
        for (auto& [group, copy] : found) {
            if (groups[group].stored_count == 0) groups[group].stored_first = static_cast<uint32_t>(stored.size());
            groups[group].stored_count += 1;
            stored.push_back(std::move(copy));
        }
        return true;
    }

    void look_at(uint32_t index, VerifiedPairs& pairs, FileReads reads) {
        const Analysed& analysis = analyses[index];
        SizeGroup& group = groups[group_of[index]];
        if (group.count < 2 && group.stored_count == 0) return;

        const auto digest = digest_of(index, reads);
        if (!digest) return;

        Found result{*digest, index};
        if (const auto copy = stored_original(analysis, group, *digest, pairs, reads)) {
            result.other = *copy;
            result.other_kind = OtherKind::Stored;
        } else if (const auto peer = keeper_among_peers(index, group, *digest, pairs, reads)) {
            result.other = *peer;
            result.other_kind = OtherKind::Peer;
        }
        found.push_back(result);
    }

    // A digest that could not be had without reading the file is asked for
    // again when reading is allowed.
    std::optional<Id> digest_of(uint32_t index, FileReads reads) {
        Id& slot = digest_slots[index];
        if (slot == UNREADABLE) return std::nullopt;
        if (slot != NOT_ASKED) return slot;
        auto digest = digests.cached_digest(analyses[index].facts.path, analyses[index].hash, reads);
        if (digest || reads == FileReads::Allowed) slot = digest.value_or(UNREADABLE);
        return digest;
    }

    // The members of the group, ranked: each member's preference is read
    // once, so a digest shared by thousands of copies costs a sort, not a
    // comparison of every pair.
    void rank(SizeGroup& group, FileReads reads) {
        group.ranked_first = static_cast<uint32_t>(ranked.size());
        for (uint32_t at = group.first; at < group.first + group.count; ++at)
            if (const auto digest = digest_of(members[at], reads)) ranked.push_back({*digest, members[at], {}});
        const auto run = std::span(ranked).subspan(group.ranked_first);
        group.ranked_count = static_cast<uint32_t>(run.size());
        std::stable_sort(run.begin(), run.end(), [](const Ranked& a, const Ranked& b) { return a.digest < b.digest; });
        for (auto same = run.begin(); same != run.end();) {
            const auto end = std::find_if(same, run.end(), [&](const Ranked& r) { return r.digest != same->digest; });
            if (end - same > 1) {
                for (auto it = same; it != end; ++it) it->preference = preference_of(analyses[it->index]);
                std::stable_sort(
                    same, end, [](const Ranked& a, const Ranked& b) { return preferred(a.preference, b.preference); });
            }
            same = end;
        }
        for (size_t at = 0; at < run.size(); ++at)
            rank_of[run[at].index] = group.ranked_first + static_cast<uint32_t>(at);
    }

    // When the file now at `path` arrived there, as the analysis would say:
    // its own times and the first-seen time stored while its size is unchanged.
    std::optional<int64_t> stored_arrival(const fs::path& path) const {
        auto attributes = read_path_attributes(path);
        if (!attributes) return std::nullopt;
        std::optional<int64_t> first_seen;
        if (auto row = arrivals.find(path.native());
            row != arrivals.end() && static_cast<uint64_t>(row->second.size) == attributes->size)
            first_seen = row->second.first_seen;
        return whole_unix_seconds(arrival_time(*attributes, first_seen));
    }

    // The stored copy (by its place) that the analysis repeats.
    std::optional<uint32_t> stored_original(const Analysed& analysis, const SizeGroup& group, Id digest,
                                            VerifiedPairs& pairs, FileReads reads) {
        for (uint32_t at = group.stored_first; at < group.stored_first + group.stored_count; ++at) {
            const StoredCopy& copy = stored[at];
            // A stored digest that differs rules the row out without touching the file.
            if (copy.hash && *copy.hash != digest) continue;
            const fs::path path(copy.path);
            if (!is_existing_file(path)) continue;
            if (digests.cached_digest(path, copy.hash, reads) == digest &&
                verified_copy(analysis.facts.path, path, pairs, reads)) {
                // A file right inside a watched folder is one that a pass over
                // the whole folder meets as a peer: which of the two is the
                // copy is settled as between peers, so that it does not turn
                // on which of them this pass happens to look at (a pass over
                // what an undo put back looks at that alone).
                if (in_watched_folder(path)) {
                    const auto stored_preference = preference_of(path);
                    if (!stored_preference || !preferred(*stored_preference, preference_of(analysis))) continue;
                    return at;
                }
                // The copy already filed stays, but one that arrived together
                // with this file or after it and only differs by a copy marker
                // ("memo (1)" beside "memo") is the copy, not the original.
                // Files that arrive together are first seen moments apart: a
                // pass notes each file's first sight as it reaches it.
                if (is_copy_name_of(path.stem().native(), analysis.facts.stem)) {
                    const auto copy_arrived = stored_arrival(path);
                    if (copy_arrived && *copy_arrived + ARRIVED_TOGETHER_SECS >= analysis.facts.arrived) continue;
                }
                return at;
            }
        }
        return std::nullopt;
    }

    // The copy of the pass (by its place) that stays in place when it is not
    // this one: the first of its digest's members (the one that stays first)
    // preferred to it whose bytes agree; a peer whose digest agrees but whose
    // bytes do not is passed over for the next.
    std::optional<uint32_t> keeper_among_peers(uint32_t index, SizeGroup& group, Id digest, VerifiedPairs& pairs,
                                               FileReads reads) {
        if (group.ranked_first == NONE) rank(group, reads);
        const auto run = std::span(ranked).subspan(group.ranked_first, group.ranked_count);
        const auto peers = std::equal_range(run.begin(), run.end(), Ranked{digest, 0, {}},
                                            [](const Ranked& a, const Ranked& b) { return a.digest < b.digest; });
        if (peers.second - peers.first < 2 || rank_of[index] == NONE) return std::nullopt;
        const Preference& own = ranked[rank_of[index]].preference;
        for (auto peer = peers.first; peer != peers.second; ++peer) {
            if (peer->index == index) continue;
            if (!preferred(peer->preference, own)) return std::nullopt;
            if (verified_copy(analyses[index].facts.path, analyses[peer->index].facts.path, pairs, reads))
                return peer->index;
        }
        return std::nullopt;
    }

    bool in_watched_folder(const fs::path& path) const {
        const auto parent = parent_of(path);
        return parent &&
               std::ranges::any_of(watched, [&](const fs::path& folder) { return folder.compare(*parent) == 0; });
    }

    void set_aside_or_wait(Analysed& analysis, const fs::path& other, Reads& reads) const {
        const auto promised = analysis.identity ? promises.until_for(*analysis.identity) : std::nullopt;
        decide_on_copy(analysis, other, context, reads, promised);
    }

    const std::vector<Analysed>& analyses;
    const PassContext& context;
    DigestCache& digests;
    const fs::path archive;
    const std::vector<fs::path> watched;
    PassPaths pass_paths;
    std::vector<uint32_t> members;  // the analyses that are files, by size, then in list order
    std::vector<SizeGroup> groups;  // by size
    std::vector<StoredCopy> stored;
    std::vector<Ranked> ranked;
    // Per analysis: its size group, its digest once asked for, its place in `ranked`.
    std::vector<uint32_t> group_of;
    std::vector<Id> digest_slots;
    std::vector<uint32_t> rank_of;
    // Of the stored copies, for telling which of two copies came first.
    std::unordered_map<std::string, ArrivalRow> arrivals;
    CopyPromises promises;
    std::vector<Found> found;
};

DuplicateSearch::DuplicateSearch(Database& db, const std::vector<Analysed>& analyses, const PassContext& context,
                                 DigestCache& digests)
    : m_search(std::make_unique<Search>(db, analyses, context, digests)) {}

DuplicateSearch::~DuplicateSearch() = default;

void DuplicateSearch::compare(VerifiedPairs& pairs, FileReads reads) {
    m_search->found.clear();
    for (size_t i = 0; i < m_search->analyses.size(); ++i)
        if (!is_folder_kind(m_search->analyses[i])) m_search->look_at(static_cast<uint32_t>(i), pairs, reads);
}

void DuplicateSearch::apply(std::vector<Analysed>& analyses, PassStamps* stamps) const {
    const Search& search = *m_search;
    for (const Search::Found& found : search.found) {
        Analysed& analysis = analyses[found.index];
        analysis.hash = std::string(search.digests.text(found.digest));
        Reads reads(search.context.now, stamps);
        if (found.other_kind == Search::OtherKind::Stored)
            search.set_aside_or_wait(analysis, fs::path(search.stored[found.other].path), reads);
        else if (found.other_kind == Search::OtherKind::Peer)
            search.set_aside_or_wait(analysis, analyses[found.other].facts.path, reads);
        if (stamps) stamps->note(reads.record(), path_print(analysis.facts.path));
    }
}

FileIdentity verified_identity(const struct stat& status) {
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                        static_cast<uint64_t>(status.st_size), nanoseconds_of(status.st_mtim),
                        nanoseconds_of(status.st_ctim)};
}

bool duplicates_set_aside_alone(const Settings& settings) {
    return settings.auto_cleanup && settings.auto_threshold <= 100;
}

namespace {

// Linux has no cloud-placeholder attribute; a file that cannot be reached
// through its links, or is no regular file, is not compared.
std::optional<std::string> hash_readable_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto hashed = hash_file(path);
    if (!hashed) return std::nullopt;
    return std::move(*hashed);
}

}  // namespace

std::optional<DigestCache::Id> DigestCache::cached_digest(const fs::path& path, const std::optional<std::string>& known,
                                                          FileReads reads) {
    const TextKey key = text_key(path.native());
    if (auto found = m_digests.find(key)) return *found;
    return read_digest(path, key, known ? std::optional(intern(*known)) : std::nullopt, reads);
}

std::optional<DigestCache::Id> DigestCache::cached_digest(const fs::path& path, std::optional<Id> known,
                                                          FileReads reads) {
    const TextKey key = text_key(path.native());
    if (auto found = m_digests.find(key)) return *found;
    return read_digest(path, key, known, reads);
}

std::optional<DigestCache::Id> DigestCache::read_digest(const fs::path& path, const TextKey& key,
                                                        std::optional<Id> known, FileReads reads) {
    std::optional<Id> digest = known;
    if (!digest && reads == FileReads::None) return std::nullopt;
    if (!digest) {
        auto hashed = hash_readable_file(path);
        if (!hashed) return std::nullopt;
        digest = intern(*hashed);
    }
    m_digests.insert_or_assign(key, *digest);
    return digest;
}

void DigestCache::read_ahead(const std::vector<fs::path>& paths, unsigned threads) {
    std::vector<const fs::path*> unread;
    for (const fs::path& path : paths)
        if (!m_digests.contains(text_key(path.native()))) unread.push_back(&path);
    std::vector<std::optional<std::string>> read(unread.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next.fetch_add(1); i < unread.size(); i = next.fetch_add(1))
            read[i] = hash_readable_file(*unread[i]);
    };
    std::vector<std::thread> helpers;
    for (unsigned n = 1; n < std::min<size_t>(threads, unread.size()); ++n) {
        auto started = spawn_named_thread(fmt::format("vantoli-digest-{}", n), work);
        if (!started) break;
        helpers.push_back(std::move(*started));
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    for (size_t i = 0; i < unread.size(); ++i)
        if (read[i]) m_digests.insert_or_assign(text_key(unread[i]->native()), intern(*read[i]));
}

std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) parts.push_back(to_valid_utf8(part.native()));
    return parts;
}

void mark_duplicates(Database& db, std::vector<Analysed>& analyses, const PassContext& context, VerifiedPairs& pairs) {
    pairs.start_pass();
    DigestCache digests;
    DuplicateSearch search(db, analyses, context, digests);
    search.compare(pairs);
    search.apply(analyses);
}

Result<std::unordered_map<std::string, std::string>> set_aside_copies(Database& db) {
    std::unordered_map<std::string, std::string> copies;
    auto rows = VTL_TRY(db.query(SET_ASIDE_COPIES));
    while (VTL_TRY(rows.step())) copies.emplace(rows.text(0), rows.text(1));
    return copies;
}

Result<std::optional<std::string>> kept_copy_of(Database& db, std::string_view path) {
    auto rows = VTL_TRY(db.query(fmt::format("SELECT kept FROM ({}) WHERE copy = ?1 LIMIT 1", SET_ASIDE_COPIES), path));
    if (!VTL_TRY(rows.step())) return std::nullopt;
    return rows.text(0);
}

Result<std::vector<fs::path>> withdraw_copy_offers(Database& db, const std::vector<fs::path>& moved_from) {
    std::vector<fs::path> copies;
    if (moved_from.empty()) return copies;
    std::unordered_set<std::string> moved_places;
    for (const fs::path& path : moved_from) moved_places.insert(path.native());
    // A folder that moved took what it held along.
    const auto moved = [&](const std::string& text) {
        for (fs::path path(text); path.has_relative_path(); path = path.parent_path())
            if (moved_places.contains(path.native())) return true;
        return false;
    };
    std::unordered_set<std::string> met;
    const auto note_copy = [&](std::string copy) {
        if (!moved(copy) && met.insert(copy).second) copies.emplace_back(std::move(copy));
    };

    std::vector<std::string> proposals;
    auto offered = VTL_TRY(
        db.query("SELECT id, src, duplicate_of FROM proposals WHERE status = 'pending' AND kind = 'duplicate'"));
    while (VTL_TRY(offered.step())) {
        const bool original_moved = !offered.is_null(2) && moved(offered.text(2));
        if (!original_moved && !moved(offered.text(1))) continue;
        proposals.push_back(offered.text(0));
        if (original_moved) note_copy(offered.text(1));
    }
    std::vector<std::string> waiting;
    auto waits = VTL_TRY(db.query("SELECT path, other FROM waiting WHERE kind = 'duplicate'"));
    while (VTL_TRY(waits.step())) {
        const bool original_moved = !waits.is_null(1) && moved(waits.text(1));
        if (!original_moved && !moved(waits.text(0))) continue;
        waiting.push_back(waits.text(0));
        if (original_moved) note_copy(waits.text(0));
    }
    if (proposals.empty() && waiting.empty()) return copies;
    VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
        for (const std::string& id : proposals) VTL_TRY(db.execute("DELETE FROM proposals WHERE id = ?1", id));
        for (const std::string& path : waiting)
            VTL_TRY(db.execute("DELETE FROM waiting WHERE path = ?1 AND kind = 'duplicate'", path));
        return {};
    }));
    return copies;
}

void mark_versions(std::vector<Analysed>& analyses) {
    std::map<VersionKey, std::vector<size_t>> groups;
    std::vector<std::string> tokens(analyses.size());
    for (size_t i = 0; i < analyses.size(); ++i) {
        const Analysed& analysis = analyses[i];
        if (!is_version_member(analysis)) continue;
        tokens[i] = tokenize_name(analysis.facts.stem);
        std::string base = version_base(tokens[i]);
        if (base.size() < 3) continue;
        std::optional<std::string> folder;
        if (auto parent = parent_of(analysis.facts.path); parent && is_valid_utf8(parent->native()))
            folder = parent->native();
        groups[VersionKey{std::move(folder), std::move(base), analysis.facts.ext}].push_back(i);
    }

    for (const auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        const bool versioned = std::ranges::any_of(
            members, [&](size_t i) { return version_word_pattern().find(std::string_view(tokens[i])).has_value(); });
        if (!versioned) continue;

        size_t newest = members.front();
        FileTime newest_time = precise_modified(analyses[newest]);
        for (size_t i : members) {
            const FileTime time = precise_modified(analyses[i]);
            if (time >= newest_time) {
                newest = i;
                newest_time = time;
            }
        }
        const std::string reason = fmt::format("A newer version, “{}”, is also here", analyses[newest].facts.name);
        for (size_t i : members) {
            if (i == newest) continue;
            Plan* plan = plan_of(analyses[i].outcome);
            if (plan && plan->kind != ProposalKind::Duplicate) plan->reasons.push_back(reason);
        }
    }
}

void mark_returned_files(Database& db, std::vector<Analysed>& analyses) {
    for (Analysed& analysis : analyses) {
        if (!plan_of(analysis.outcome)) continue;
        auto rows = db.query(
            "SELECT MAX(at) FROM actions WHERE src = ?1 AND size = ?2 AND reverted_at IS NULL AND at <= ?3 AND kind "
            "!= 'trash'",
            analysis.facts.path, analysis.facts.size, analysis.facts.arrived);
        if (!rows) continue;
        auto row = rows->step();
        if (!row || !*row || rows->is_null(0)) continue;
        if (analysis.facts.arrived - rows->int64(0) <= CAME_BACK_SECONDS)
            analysis.outcome = LeaveReason{std::string(REASON_CAME_BACK), LeaveCode::CameBack};
    }
}

}  // namespace vantoli
