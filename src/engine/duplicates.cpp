#include "engine/duplicates.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/skip_rules.h"
#include "core/threads.h"
#include "engine/home_paths.h"
#include "fsops/name_patterns.h"
#include "fsops/safe_file_ops.h"
#include "understand/arrivals.h"
#include "understand/identical.h"
#include "understand/name_tokens.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view PATH_SEPARATOR_TEXT = " › ";

constexpr std::string_view SET_ASIDE_COPIES =
    "SELECT path AS copy, other AS kept FROM waiting WHERE kind = 'duplicate' AND other IS NOT NULL\n"
    "         UNION ALL SELECT src, duplicate_of FROM proposals\n"
    "             WHERE status = 'pending' AND kind = 'duplicate' AND duplicate_of IS NOT NULL\n"
    "         UNION ALL SELECT a.dst, p.duplicate_of FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "             WHERE a.kind = 'archive' AND a.reverted_at IS NULL AND p.kind = 'duplicate'\n"
    "             AND p.duplicate_of IS NOT NULL";

bool is_folder_kind(const Analysed& analysis) { return analysis.classification.kind == FileKind::Folder; }

// Two missing parents count as the same folder.
bool same_parent(const fs::path& a, const fs::path& b) {
    const bool has_a = a.has_relative_path() && a.has_parent_path();
    const bool has_b = b.has_relative_path() && b.has_parent_path();
    if (!has_a || !has_b) return has_a == has_b;
    return a.parent_path().compare(b.parent_path()) == 0;
}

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

bool has_copy_marker(std::string_view stem) { return copy_suffix_pattern().is_match(stem); }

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
    const auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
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

// The folder of the other copy as the user reads it: relative to the home
// folder when inside it, its components joined with " › ".
std::string folder_text(const fs::path& folder, const fs::path& home) {
    fs::path shown = folder;
    if (!home.empty() && is_inside(home, folder)) shown = folder.lexically_relative(home);
    std::string text;
    for (const auto& part : path_components(shown)) {
        if (part.empty()) continue;
        if (!text.empty()) text += PATH_SEPARATOR_TEXT;
        text += part;
    }
    return text;
}

// Arrivals this close count as one: the files came in one go.
constexpr int64_t ARRIVED_TOGETHER_SECS = 30;

std::string left_for_now_reason(const fs::path& other, const fs::path& home) {
    const auto folder = parent_of(other);
    return fmt::format("Same as the copy in {} — left here for now since it just arrived; set aside after a day",
                       folder ? folder_text(*folder, home) : std::string());
}

struct StoredCopy {
    fs::path path;
    std::optional<std::string> hash;
};

using PassPaths = std::unordered_set<std::string_view>;  // views of the analyses' own paths

// The path of a stored row that can be the copy the user already has: not a
// file of this pass, not in the archive. Made a path only when it can be.
std::optional<fs::path> stored_copy_path(std::string text, const PassPaths& pass_paths, const fs::path& archive) {
    if (pass_paths.contains(text)) return std::nullopt;
    fs::path path(std::move(text));
    if (is_inside(archive, path)) return std::nullopt;
    return path;
}

// Files of earlier passes with the size, outside this pass and outside the
// archive, in row order. A failed query counts as none. Whether each still
// exists is asked only of a row whose digest could match.
std::vector<StoredCopy> stored_copies(Database& db, uint64_t size, const PassPaths& pass_paths,
                                      const fs::path& archive) {
    std::vector<StoredCopy> copies;
    auto rows = db.query("SELECT path, hash FROM files WHERE size = ?1", size);
    if (!rows) return copies;
    while (true) {
        auto more = rows->step();
        if (!more || !*more) break;
        auto path = stored_copy_path(rows->text(0), pass_paths, archive);
        if (!path) continue;
        copies.push_back({std::move(*path), rows->optional_text(1)});
    }
    return copies;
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
struct DuplicateSearch::Search {
    // The files of one size: the analyses in list order, the stored rows,
    // and once asked for, the analyses grouped by digest.
    struct SizeGroup {
        std::vector<size_t> members;
        std::vector<StoredCopy> stored;
        // The members of each digest, the one that stays first: by preference,
        // then in list order.
        std::optional<std::unordered_map<std::string, std::vector<size_t>>> by_digest;
    };
    // A file of the pass that was hashed, and the copy it repeats if any.
    struct Found {
        size_t index = 0;
        std::string digest;
        std::optional<fs::path> other;
    };

    // From this many distinct sizes one reading of the table costs less than
    // a query per size.
    static constexpr size_t ONE_READING_FROM = 256;

    Search(Database& db, const std::vector<Analysed>& list, const PassContext& pass_context, DigestCache& cache)
        : analyses(list),
          context(pass_context),
          digests(cache),
          archive(expand_home(pass_context.settings.archive_dir.native())),
          digest_of_slots(list.size()) {
        for (size_t i = 0; i < analyses.size(); ++i) {
            const Analysed& analysis = analyses[i];
            pass_paths.insert(analysis.facts.path.native());
            if (!is_folder_kind(analysis)) by_size[analysis.facts.size].members.push_back(i);
        }
        const bool all_read = by_size.size() >= ONE_READING_FROM && read_all_stored_copies(db);
        std::vector<std::string> stored_paths;
        for (auto& [size, group] : by_size) {
            if (!all_read) group.stored = stored_copies(db, size, pass_paths, archive);
            for (const StoredCopy& copy : group.stored) stored_paths.push_back(copy.path.native());
        }
        arrivals = arrival_rows(db, stored_paths);
    }

    // The stored copies of every size of the pass, from one reading of the
    // table in row order (the order the per-size query gives). Whether it
    // could be read: if not, the sizes are left to their own queries.
    bool read_all_stored_copies(Database& db) {
        auto rows = db.query("SELECT size, path, hash FROM files");
        if (!rows) return false;
        std::unordered_map<uint64_t, std::vector<StoredCopy>> found;
        while (true) {
            auto more = rows->step();
            if (!more) return false;
            if (!*more) break;
            if (rows->column_type(0) != ColumnType::Integer) continue;
            const int64_t size = rows->int64(0);
            if (size < 0 || !by_size.contains(static_cast<uint64_t>(size))) continue;
            auto path = stored_copy_path(rows->text(1), pass_paths, archive);
            if (!path) continue;
            found[static_cast<uint64_t>(size)].push_back({std::move(*path), rows->optional_text(2)});
        }
        for (auto& [size, group] : by_size)
            if (auto copies = found.find(size); copies != found.end()) group.stored = std::move(copies->second);
        return true;
    }

    void look_at(size_t index, VerifiedPairs& pairs, FileReads reads) {
        const Analysed& analysis = analyses[index];
        SizeGroup& group = by_size[analysis.facts.size];
        if (group.members.size() < 2 && group.stored.empty()) return;

        const auto digest = digest_of(index, reads);
        if (!digest) return;

        std::optional<fs::path> other = stored_original(analysis, group.stored, *digest, pairs, reads);
        if (!other) other = keeper_among_peers(index, peers_with_digest(group, *digest, reads), pairs, reads);
        found.push_back({index, *digest, std::move(other)});
    }

    // A digest that could not be had without reading the file is asked for
    // again when reading is allowed.
    std::optional<std::string> digest_of(size_t index, FileReads reads) {
        auto& slot = digest_of_slots[index];
        if (slot) return *slot;
        auto digest = digests.cached_digest(analyses[index].facts.path, analyses[index].hash, reads);
        if (digest || reads == FileReads::Allowed) slot = digest;
        return digest;
    }

    // The analyses of the group whose digest is this one, the one that stays
    // first. Each member's preference is read once, so a digest shared by
    // thousands of copies costs a sort, not a comparison of every pair.
    const std::vector<size_t>& peers_with_digest(SizeGroup& group, const std::string& digest, FileReads reads) {
        if (!group.by_digest) {
            group.by_digest.emplace();
            for (size_t member : group.members)
                if (const auto member_digest = digest_of(member, reads))
                    (*group.by_digest)[*member_digest].push_back(member);
            for (auto& [shared, members] : *group.by_digest)
                if (members.size() > 1)
                    std::stable_sort(members.begin(), members.end(),
                                     [&](size_t a, size_t b) { return preferred(preference(a), preference(b)); });
        }
        static const std::vector<size_t> none;
        auto peers = group.by_digest->find(digest);
        return peers == group.by_digest->end() ? none : peers->second;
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

    std::optional<fs::path> stored_original(const Analysed& analysis, const std::vector<StoredCopy>& stored,
                                            const std::string& digest, VerifiedPairs& pairs, FileReads reads) {
        for (const auto& copy : stored) {
            // A stored digest that differs rules the row out without touching the file.
            if (copy.hash && *copy.hash != digest) continue;
            if (!is_existing_file(copy.path)) continue;
            if (digests.cached_digest(copy.path, copy.hash, reads) == digest &&
                verified_copy(analysis.facts.path, copy.path, pairs, reads)) {
                // The copy already known stays, but one that arrived together
                // with this file or after it and only differs by a copy marker
                // ("memo (1)" beside "memo") is the copy, not the original.
                // Files that arrive together are first seen moments apart: a
                // pass notes each file's first sight as it reaches it.
                if (is_copy_name_of(copy.path.stem().native(), analysis.facts.stem)) {
                    const auto copy_arrived = stored_arrival(copy.path);
                    if (copy_arrived && *copy_arrived + ARRIVED_TOGETHER_SECS >= analysis.facts.arrived) continue;
                }
                return copy.path;
            }
        }
        return std::nullopt;
    }

    // Read once per analysis: the write time to the fraction of a second is a
    // look at the file.
    const Preference& preference(size_t index) {
        auto found = preferences.find(index);
        if (found == preferences.end()) found = preferences.emplace(index, preference_of(analyses[index])).first;
        return found->second;
    }

    // The copy of the pass that stays in place when it is not this one: the
    // first of `ranked` (its digest's members, the one that stays first)
    // preferred to it whose bytes agree; a peer whose digest agrees but whose
    // bytes do not is passed over for the next.
    std::optional<fs::path> keeper_among_peers(size_t index, const std::vector<size_t>& ranked, VerifiedPairs& pairs,
                                               FileReads reads) {
        for (size_t peer : ranked) {
            if (peer == index) continue;
            if (!preferred(preference(peer), preference(index))) return std::nullopt;
            if (verified_copy(analyses[index].facts.path, analyses[peer].facts.path, pairs, reads))
                return analyses[peer].facts.path;
        }
        return std::nullopt;
    }

    void set_aside_or_wait(Analysed& analysis, const fs::path& other) const {
        const int64_t age = context.now - analysis.facts.arrived;
        // The day's wait keeps a fresh copy from being archived under the
        // user's hands; when nothing archives it by itself the copy waits for
        // the user in Cleanup instead, at once.
        if (!same_parent(analysis.facts.path, other) && age < FRESH_COPY_SECONDS &&
            duplicates_set_aside_alone(context.settings)) {
            analysis.copy_of = other;
            analysis.outcome = LeaveReason{left_for_now_reason(other, context.home), LeaveCode::Duplicate};
            return;
        }
        analysis.outcome = duplicate_plan(context, analysis.facts.path, other);
    }

    const std::vector<Analysed>& analyses;
    const PassContext& context;
    DigestCache& digests;
    const fs::path archive;
    PassPaths pass_paths;
    std::unordered_map<uint64_t, SizeGroup> by_size;
    // Of the stored copies, for telling which of two copies came first.
    std::unordered_map<std::string, ArrivalRow> arrivals;
    std::vector<std::optional<std::optional<std::string>>> digest_of_slots;  // per analysis, once asked for
    std::unordered_map<size_t, Preference> preferences;                      // per analysis compared with a copy
    std::vector<Found> found;
};

DuplicateSearch::DuplicateSearch(Database& db, const std::vector<Analysed>& analyses, const PassContext& context,
                                 DigestCache& digests)
    : m_search(std::make_unique<Search>(db, analyses, context, digests)) {}

DuplicateSearch::~DuplicateSearch() = default;

void DuplicateSearch::compare(VerifiedPairs& pairs, FileReads reads) {
    m_search->found.clear();
    for (size_t i = 0; i < m_search->analyses.size(); ++i)
        if (!is_folder_kind(m_search->analyses[i])) m_search->look_at(i, pairs, reads);
}

void DuplicateSearch::apply(std::vector<Analysed>& analyses) const {
    for (const Search::Found& found : m_search->found) {
        Analysed& analysis = analyses[found.index];
        analysis.hash = found.digest;
        if (found.other) m_search->set_aside_or_wait(analysis, *found.other);
    }
}

bool duplicates_set_aside_alone(const Settings& settings) {
    return settings.auto_cleanup && settings.auto_threshold <= 100;
}

namespace {

// Linux has no cloud-placeholder attribute; a file that cannot be reached
// through its links, or is no regular file, is not compared.
std::optional<std::string> read_digest(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto hashed = hash_file(path);
    if (!hashed) return std::nullopt;
    return std::move(*hashed);
}

}  // namespace

std::optional<std::string> DigestCache::cached_digest(const fs::path& path, const std::optional<std::string>& known,
                                                      FileReads reads) {
    if (auto found = m_digests.find(path.native()); found != m_digests.end()) return found->second;
    std::optional<std::string> digest = known;
    if (!digest && reads == FileReads::None) return std::nullopt;
    if (!digest) digest = read_digest(path);
    if (!digest) return std::nullopt;
    m_digests.emplace(path.native(), *digest);
    return digest;
}

void DigestCache::read_ahead(const std::vector<fs::path>& paths, unsigned threads) {
    std::vector<const fs::path*> unread;
    for (const fs::path& path : paths)
        if (!m_digests.contains(path.native())) unread.push_back(&path);
    std::vector<std::optional<std::string>> read(unread.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next.fetch_add(1); i < unread.size(); i = next.fetch_add(1)) read[i] = read_digest(*unread[i]);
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
        if (read[i]) m_digests.emplace(unread[i]->native(), std::move(*read[i]));
}

std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) parts.push_back(to_valid_utf8(part.native()));
    return parts;
}

Plan duplicate_plan(const PassContext& context, const fs::path& copy, const fs::path& original) {
    Plan plan;
    plan.dest = archive_month_folder(context);
    plan.reasons.push_back(fmt::format("Exact copy of “{}” — every byte verified identical", entry_name(original)));
    if (!same_parent(copy, original)) {
        const auto folder = parent_of(original);
        plan.reasons.push_back(fmt::format("Original lives in {}", folder ? folder->native() : std::string()));
    }
    plan.reasons.emplace_back(REASON_ARCHIVED_NOT_DELETED);
    plan.category = "Duplicate";
    plan.preference_key = DUPLICATE_PREF_KEY;
    plan.duplicate_of = original.native();
    plan.kind = ProposalKind::Duplicate;
    plan.confidence = DUPLICATE_CONFIDENCE;
    return plan;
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
