// What an organizing pass loads before it walks any folder: the removal of
// pending proposals whose file is gone, the one PassContext the analysis and
// the planner read, and three small lookups kept beside it for the same pass.
// Everything here runs on the pass's thread with AppState's database lock
// held, but for the look for vanished files, which holds it only to read and
// to delete; any database error ends the step with that error, unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/files_present.h"
#include "core/pass_context.h"
#include "core/settings.h"
#include "engine/sessions.h"
#include "engine/stored_state.h"
#include "engine/user_placed.h"
#include "understand/file_facts.h"

namespace vantoli {

// How long after an undo the undone file counts as just undone, so the pass
// does not move it straight back.
inline constexpr int64_t RECENTLY_UNDONE_SECONDS = 600;

// Learned destinations of a confirmed key carry this fixed number of hits,
// whatever the real count.
inline constexpr int64_t CONFIRMED_DESTINATION_HITS = 3;

using FolderChoices = std::unordered_map<std::string, std::string>;  // folder path text -> "sort" or "keep"

// The lookups a pass loads right after its context.
struct PassLookups {
    std::unordered_set<std::string> ignored_sources;
    // Sources of proposals undone at most RECENTLY_UNDONE_SECONDS before `now`.
    std::unordered_set<std::string> recently_undone_sources;
    // When the first of them stops counting as just undone (INT64_MAX when none).
    int64_t first_undone_expires = INT64_MAX;
    // Every file an undo put back and the user has not released: it waits in
    // Review, however long ago the undo was, under whatever name and in
    // whichever watched folder it now is, as long as it is unchanged.
    std::set<PutBackFile> put_back_files;
    // The same for undos noted before the file itself was: (source, size).
    std::set<std::pair<std::string, int64_t>> put_back_sources;
    // Every file the program wrote for the user, which waits alike while it
    // is unchanged (WrittenFiles tells how that is known).
    WrittenFiles written;
    FolderChoices folder_choices;

    // Whether the file found at `path` (its size, and its identity when it is
    // a regular file) is one an undo put back or the program wrote.
    bool put_back(const std::string& path, uint64_t size, const std::optional<FileIdentity>& identity) const;
    // Whether the folder at `folder`, holding the regular files `held`,
    // holds one: the user's putting a file back, then keeping it in a
    // folder, speaks for the folder as well.
    bool holds_put_back(const std::string& folder, const std::vector<FileIdentity>& held) const;

    bool operator==(const PassLookups&) const = default;
};

// The pending proposals a look for vanished files reads, a part at a time,
// each part under a short hold of the store: given `within`, only the
// sources inside those folders are looked at (a watcher cycle looks where it
// watches; the full pass and the Review list look at every one).
struct PendingLook {
    explicit PendingLook(const std::optional<std::vector<std::filesystem::path>>& within = std::nullopt);
    std::vector<std::pair<std::string, std::string>> sources;  // id and source, each looked at
    std::vector<uint64_t> left;                                // path prints of the others
    bool every_folder = true;
    std::vector<std::string> prefixes;  // of the folders within, each ending in '/'
    int64_t read_to = 0;                // the last row read
};
// Reads the next part of the pending proposals into `look`; answers whether
// more are left to read.
Result<bool> read_pending_look(Database& db, PendingLook& look);
// Looks on the disk, with the store let go of, whether each source of `look`
// is still there; answers the ids of those gone, and adds the path prints of
// the others to `look.left`, sorted, each once. A source known there in a
// folder unchanged since `presence` last looked is not looked at again;
// `now` (Unix seconds) is the moment of the looks.
std::vector<std::string> look_for_vanished(PendingLook& look, KeptPresence& presence, int64_t now);
// Deletes the proposals of `ids` that are still pending; answers how many.
// The first failing delete ends the step (the earlier deletes stay).
Result<int64_t> delete_pending_proposals(Database& db, const std::vector<std::string>& ids);

// What a look for vanished files did: the proposals deleted, the path prints
// of the pending sources left (sorted, each once), the store's version as the
// pending proposals were read, and its version after the deletes when nothing
// else wrote between the reading and them.
struct VanishedLook {
    int64_t deleted = 0;
    std::vector<uint64_t> left;
    StoreVersion read_at;
    std::optional<StoreVersion> unwritten_after;
};

// Deletes the pending proposals whose source path no longer has file-system
// metadata, the store held by `hold()` (a handle the store is reached
// through) only to read them, a part at a time, and to delete: the look at
// the disk, a look per file in a changed folder, runs with the store let go
// of, and with `kept` (the folders' answers kept for the next look) too.
template <class Hold>
Result<VanishedLook> delete_vanished_pending_proposals(
    Hold&& hold, Guarded<KeptPresence>& kept, int64_t now,
    const std::optional<std::vector<std::filesystem::path>>& within = std::nullopt) {
    PendingLook look(within);
    VanishedLook done;
    bool unwritten = true;
    for (bool first = true, more = true; more; first = false) {
        auto db = hold();
        const StoreVersion at = VTL_TRY(store_version(*db));
        if (first) done.read_at = at;
        unwritten = unwritten && at == done.read_at;
        more = VTL_TRY(read_pending_look(*db, look));
    }
    // The folders' answers are taken out for the look, so that no one waits
    // on them meanwhile: a look beside this one starts without them, and the
    // one that ends last leaves its answers.
    KeptPresence presence = std::exchange(*kept.lock(), KeptPresence{});
    const std::vector<std::string> vanished = look_for_vanished(look, presence, now);
    *kept.lock() = std::move(presence);
    auto db = hold();
    unwritten = unwritten && VTL_TRY(store_version(*db)) == done.read_at;
    done.deleted = VTL_TRY(delete_pending_proposals(*db, vanished));
    done.left = std::move(look.left);
    if (unwritten) done.unwritten_after = VTL_TRY(store_version(*db));
    return done;
}

// The sources of the pending proposals as the store held them at `version`:
// the path print of each source's text, sorted, each once (a few more do no
// harm: a file of a pass that may have made a proposal for it). Only a pass's
// recording makes a proposal, so while the store is still at `version`,
// a walk that meets each of these as a file or folder knows that the look
// for vanished sources would find none.
struct PendingSources {
    StoreVersion version;
    std::vector<uint64_t> prints;
};

// Whether the context counts every category's stored files by folder as it
// is built (a pass over many files asks for most categories), or leaves
// that to the planner, which counts the one category a file needs when it
// asks (a pass over a few files).
enum class FolderCounting { Eager, WhenAsked };

// Everything learned and stored that the pass needs, loaded once, in the
// order the pieces depend on each other, the folder inventory through
// `folders`; its `now` is read from `clock` once the rest is loaded. No
// partial context on failure.
Result<PassContext> build_pass_context(Database& db, FolderCache& folders, const Settings& settings,
                                       const std::filesystem::path& home,
                                       FolderCounting counting = FolderCounting::Eager,
                                       const std::function<int64_t()>& clock = unix_now);

// The account and machine the program runs as and on (platform/user_names.h).
LocalAccount local_account();

// Fills the context's folder_counts_by_category from its stored paths, for
// the categories it holds no counts of yet.
void count_category_folders(PassContext& context);

// `now` is the pass's Unix time (the context's `now`).
Result<PassLookups> load_pass_lookups(Database& db, int64_t now);

// Folder path text -> the user's choice, one entry per stored row.
Result<FolderChoices> load_folder_choices(Database& db);
// Where folders that were moved whole (and not undone) now are, in row order.
// A destination that is not stored as text is skipped.
Result<std::vector<std::filesystem::path>> load_folder_move_destinations(Database& db);
// File path -> the local model's answer; files it had no answer for are left out.
Result<std::unordered_map<std::string, ModelHint>> load_ai_hints(Database& db);

}  // namespace vantoli
