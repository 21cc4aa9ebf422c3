/*
 * Finds the files behind dated rows again after they were moved or renamed, and brings the rows up
 * to date. The slow way runs in four steps: list the rows whose file is gone, choose the folders
 * to search, walk them and match what they hold, then write the new paths. The quick way,
 * follow_dated_files, walks no folders and relies on the device, inode, size and modification time
 * kept in each row. Both ways, and a path given by hand, end in move_dated_row, which keeps one
 * row per path, kind and date. The functions that take a Database leave locking to their caller;
 * locate_date and relink_date take the lock themselves.
 */
#include "lifeadmin/relocation.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "engine/home_paths.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/fingerprint.h"
#include "lifeadmin/followed_files.h"
#include "platform/user_dirs.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

constexpr int LOOK_BACK_DAYS = 60;
constexpr std::string_view FIXED_ROOTS[] = {"Documents", "Desktop", "Downloads", "Pictures",
                                            "Library/Mobile Documents/com~apple~CloudDocs"};
// Asked for beside FIXED_ROOTS, because a desktop can keep these folders under other names or
// outside the home folder. Where both lists give the same folder, deadline_search_roots drops the
// repeat.
constexpr UserDir XDG_ROOTS[] = {UserDir::Documents, UserDir::Desktop, UserDir::Downloads, UserDir::Pictures};
// Lower case, since they are compared with the start of a lower-cased folder name: "Dropbox
// (Home)" becomes "dropbox (home)" and matches "dropbox".
constexpr std::string_view CLOUD_PREFIXES[] = {"onedrive", "dropbox", "google drive", "icloud drive"};
// Compared whole with a lower-cased name, so entries must be lower case. Roots are not tested
// against this list, which is why the folder under Library in FIXED_ROOTS is still searched though
// "library" stands here.
constexpr std::string_view NEVER_ENTERED[] = {"dist",    "venv",    "build",       "vendor",       "target",
                                              "library", "appdata", "__pycache__", "node_modules", "$recycle.bin"};

// Follows links, so a link whose target is gone counts as missing. Every failure of stat gives
// false, also one caused by a folder that may not be read.
bool exists_at(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Names from disk and names from stored paths both pass through here before they are compared, so
// the two sides have the same form.
std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

// The columns dev, inode, file_size and mtime_ns from `first` on.
std::optional<RecordedFile> recorded_columns(const Statement& row, int first) {
    // All four or nothing: a record with one value unknown could not identify a file.
    for (int column = first; column < first + 4; ++column)
        if (row.is_null(column)) return std::nullopt;
    // The database holds signed numbers. The casts here undo the ones made on writing, so a device
    // or inode above the signed range, stored as a negative number, comes back unchanged.
    return RecordedFile{.device = static_cast<std::uint64_t>(row.int64(first)),
                        .inode = static_cast<std::uint64_t>(row.int64(first + 1)),
                        .size = static_cast<std::uint64_t>(row.int64(first + 2)),
                        .modified_ns = row.int64(first + 3)};
}

// Looks at the entry itself without following it, so a plain file or a link named .git marks the
// folder just as a directory does.
bool holds_git(const fs::path& folder) {
    std::error_code error;
    return fs::exists(fs::symlink_status(folder / ".git", error));
}

}  // namespace

// Says whether the walk stays out of a folder, going by its name alone: hidden folders, package
// bundles and the listed names. "Build" is skipped because it lower-cases to "build"; "build
// plans" is entered, since the whole name must match.
bool skip_search_folder(std::string_view name) {
    if (name.starts_with('.')) return true;
    if (is_package_bundle(name)) return true;
    const std::string lower = to_lower(name);
    return std::ranges::find(NEVER_ENTERED, lower) != std::end(NEVER_ENTERED);
}

// Returns the rows not dismissed whose file is gone and whose turn it is to be searched for. Each
// row returned is stamped as looked at, so calling this uses up the turn. With `force` both
// waiting rules are passed over, but the stamp is still written.
Result<std::vector<MissingDocument>> find_missing_deadline_docs(Database& db, year_month_day today, bool force,
                                                                std::int64_t now) {
    // The bound itself is included: for today 2024-03-01 the earliest date is 2024-01-01, 60 days
    // before. Later dates have no upper limit.
    const std::string since = format_day(year_month_day{sys_days{today} - days{LOOK_BACK_DAYS}});
    struct Row {
        MissingDocument doc;
        std::optional<std::int64_t> looked_at;
    };
    // Collected in full first, so the query is finished before the loop below updates the same
    // table.
    std::vector<Row> rows;
    {
        auto q = VTL_TRY(
            db.query("SELECT id, path, fingerprint, size, looked_at, dev, inode, file_size, mtime_ns FROM deadlines "
                     "WHERE dismissed = 0 AND date >= ?1",
                     since));
        while (VTL_TRY(q.step()))
            rows.push_back({.doc = {.id = q.int64(0),
                                    .path = q.text(1),
                                    .fingerprint = q.optional_text(2),
                                    .size = q.optional_int64(3),
                                    .file = recorded_columns(q, 5)},
                            .looked_at = q.optional_int64(4)});
    }
    std::vector<MissingDocument> missing;
    for (Row& row : rows) {
        if (exists_at(row.doc.path)) continue;
        // A row never looked at goes on at once. Otherwise it waits until RELOOK_AFTER_SECS have
        // passed; at exactly that age it is taken again.
        if (!force && row.looked_at && now - *row.looked_at < RELOOK_AFTER_SECS) continue;
        std::optional<std::int64_t> missing_since;
        {
            auto q = VTL_TRY(db.query("SELECT missing_since FROM deadlines WHERE id = ?1", row.doc.id));
            if (VTL_TRY(q.step())) missing_since = q.optional_int64(0);
        }
        // A file gone for longer than GIVE_UP_AFTER_SECS is no longer searched for, unless forced.
        // The row is left unstamped and keeps its missing_since.
        if (!force && missing_since && now - *missing_since > GIVE_UP_AFTER_SECS) continue;
        // COALESCE keeps the first time the file was found missing, so the giving-up period runs
        // from then and not from the latest look.
        VTL_TRY(
            db.execute("UPDATE deadlines SET looked_at = ?2, missing_since = COALESCE(missing_since, ?2) WHERE id = ?1",
                       row.doc.id, now));
        missing.push_back(std::move(row.doc));
    }
    return missing;
}

// Gathers folders from several sources, then reduces them to existing ones of which none lies
// inside another, so the walk meets no folder twice by way of two roots.
std::vector<fs::path> deadline_search_roots(const fs::path& home, std::span<const fs::path> watched,
                                            std::span<const MissingDocument> missing) {
    std::vector<fs::path> roots;
    for (std::string_view fixed : FIXED_ROOTS) roots.push_back(home / fixed);
    for (UserDir dir : XDG_ROOTS)
        if (auto found = user_dir(dir)) roots.push_back(*found);
    {
        std::error_code error;
        // An error ends this listing quietly; the roots from the other sources are still used.
        for (fs::directory_iterator it(home, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = to_lower(to_valid_utf8(it->path().filename().native()));
            for (std::string_view prefix : CLOUD_PREFIXES)
                if (name.starts_with(prefix)) {
                    roots.push_back(it->path());
                    break;
                }
        }
    }
    roots.insert(roots.end(), watched.begin(), watched.end());
    for (const MissingDocument& doc : missing) {
        const fs::path parent = fs::path(doc.path).parent_path();
        // A file often moves only a little way, so its folder and the one above are searched too.
        // For Documents/Bills/a.pdf under home these are Documents/Bills and Documents. Home
        // itself is left out, as it would swallow the other roots under it and spend the entry
        // limit on everything there.
        for (const fs::path& folder : {parent, parent.parent_path()})
            if (is_inside(home, folder) && folder.lexically_normal() != home.lexically_normal())
                roots.push_back(folder);
    }
    // Must come before sorting and removing repeats: two spellings of one folder become equal only
    // once normalized.
    for (fs::path& root : roots) root = normal_folder(root);
    std::ranges::sort(roots);
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::vector<fs::path> kept;
    for (const fs::path& root : roots) {
        if (!is_folder(root)) continue;
        // With Documents and Documents/Bills both listed, only Documents is kept, since its walk
        // reaches Bills. The test for inequality keeps a root from ruling itself out.
        const bool nested =
            std::ranges::any_of(roots, [&](const fs::path& other) { return other != root && is_inside(other, root); });
        if (!nested) kept.push_back(root);
    }
    return kept;
}

// Walks the roots once for all missing documents, collecting files that fit one by size or name,
// and then matches each document against them. Reads the disk but no database, so it can run
// without the lock. A document gets at most one move; rows sharing a file each get their own.
std::vector<MovedDocument> find_moved_deadline_docs(std::span<const MissingDocument> missing,
                                                    std::span<const fs::path> roots) {
    std::vector<MovedDocument> moves;
    if (missing.empty()) return moves;

    // Sizes from the fingerprint and from the file record both go in, as a row may have just one
    // of them.
    std::set<std::int64_t> sizes;
    std::set<std::string> names;
    for (const MissingDocument& doc : missing) {
        if (doc.size) sizes.insert(*doc.size);
        if (doc.file) sizes.insert(static_cast<std::int64_t>(doc.file->size));
        names.insert(to_lower(path_text(fs::path(doc.path).filename())));
    }

    std::vector<fs::path> candidates;
    std::vector<std::pair<fs::path, int>> stack;
    for (const fs::path& root : roots) stack.emplace_back(root, 0);
    // Counts entries over all roots together. Past SEARCH_ENTRY_LIMIT the whole walk stops, and
    // the candidates found so far are still matched.
    std::size_t seen = 0;
    bool stop = false;
    while (!stack.empty() && !stop) {
        // A copy, because pop_back destroys the element on the next line.
        const auto [folder, depth] = stack.back();
        stack.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            if (++seen > SEARCH_ENTRY_LIMIT) {
                stop = true;
                break;
            }
            std::error_code entry_error;
            const fs::file_status status = it->symlink_status(entry_error);
            // Links are not followed, so the walk cannot run in a circle or leave the roots
            // through one.
            if (entry_error || fs::is_symlink(status)) continue;
            const std::string name = path_text(it->path().filename());
            if (fs::is_directory(status)) {
                // Roots have depth 0. In a folder at SEARCH_DEPTH the files are still looked at,
                // but its subfolders are not entered.
                if (depth < SEARCH_DEPTH && !skip_search_folder(name) && !holds_git(it->path()))
                    stack.emplace_back(it->path(), depth + 1);
                continue;
            }
            if (!fs::is_regular_file(status) || name.starts_with('.')) continue;
            const std::uintmax_t size = it->file_size(entry_error);
            const bool size_fits = !entry_error && sizes.contains(static_cast<std::int64_t>(size));
            // A cheap filter that opens no file. Size finds a renamed document, name finds one
            // whose size is not known. Case is ignored here, though the match by name below is
            // exact.
            if (size_fits || names.contains(to_lower(name))) candidates.push_back(it->path());
        }
    }
    // The order a folder is listed in is not fixed. Sorting makes the first match, which wins, the
    // same for the same set of candidates.
    std::ranges::sort(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // Each candidate is fingerprinted at most once, however many documents share its size. A
    // failed reading is kept as well, as an empty value, and not tried again.
    std::map<fs::path, std::optional<Fingerprint>> prints;
    for (const MissingDocument& doc : missing) {
        const std::string doc_name = path_text(fs::path(doc.path).filename());
        for (const fs::path& candidate : candidates) {
            const std::string candidate_text = path_text(candidate);
            if (candidate_text == doc.path) continue;
            std::error_code error;
            const std::uintmax_t size = fs::file_size(candidate, error);
            if (error) continue;
            const std::string candidate_name = path_text(candidate.filename());
            bool match = false;
            // The record matches without opening the file. doc.file is tested first because two
            // empty records would compare equal.
            if (doc.file && recorded_file_at(candidate_text) == doc.file) {
                match = true;
            } else if (!doc.fingerprint && !doc.file) {
                // With neither fingerprint nor record the name is all there is, so it must occur
                // once among the candidates. Two files named scan.pdf in different folders match
                // nothing, as either could be the one.
                const bool unique = std::ranges::count_if(candidates, [&](const fs::path& other) {
                                        return path_text(other.filename()) == candidate_name;
                                    }) == 1;
                match = candidate_name == doc_name && unique;
            } else if (doc.size && *doc.size == static_cast<std::int64_t>(size)) {
                auto known = prints.find(candidate);
                if (known == prints.end()) known = prints.emplace(candidate, document_fingerprint(candidate)).first;
                match = known->second && known->second->digest == *doc.fingerprint;
            }
            if (match) {
                moves.push_back({.old_path = doc.path, .id = doc.id, .new_path = candidate_text});
                break;
            }
        }
    }
    return moves;
}

// Points one dated row at a new path. If that path already has a row of the same kind and date,
// the two are merged into that one and the moved row is deleted; otherwise the row itself takes
// the path.
Result<void> move_dated_row(Database& db, std::int64_t id, const std::string& new_path) {
    std::optional<std::int64_t> kept;
    {
        auto q =
            VTL_TRY(db.query("SELECT n.id FROM deadlines o JOIN deadlines n ON n.path = ?2 AND n.kind = o.kind AND "
                             "n.date = o.date WHERE o.id = ?1 AND n.id != o.id",
                             id, new_path));
        if (VTL_TRY(q.step())) kept = q.int64(0);
    }
    if (kept) {
        // The row already at the path keeps its own values and takes the other's only where it has
        // none. MAX leaves the result dismissed if either was, so a settled bill does not open
        // again. This must run before the delete, as it reads the row to be removed.
        VTL_TRY(db.execute(
            "UPDATE deadlines AS n SET reminded = n.reminded || o.reminded, dismissed = MAX(n.dismissed, o.dismissed), "
            "paid_by = COALESCE(n.paid_by, o.paid_by), paid_at = COALESCE(n.paid_at, o.paid_at), "
            "amount = COALESCE(n.amount, o.amount), party = COALESCE(n.party, o.party), "
            "reference = COALESCE(n.reference, o.reference), details = COALESCE(n.details, o.details), "
            "fingerprint = COALESCE(n.fingerprint, o.fingerprint), size = COALESCE(n.size, o.size) "
            "FROM (SELECT * FROM deadlines WHERE id = ?1) AS o WHERE n.id = ?2",
            id, *kept));
        VTL_TRY(db.execute("DELETE FROM deadlines WHERE id = ?1", id));
    } else {
        VTL_TRY(db.execute("UPDATE deadlines SET path = ?2, missing_since = NULL WHERE id = ?1", id, new_path));
    }
    // The row that remains takes the name and record of the file now at the path. If no record can
    // be read, the four columns are emptied, so those of the old file do not linger.
    const auto file = recorded_file_at(new_path);
    VTL_TRY(db.execute(
        "UPDATE deadlines SET file_name = ?2, dev = ?3, inode = ?4, file_size = ?5, mtime_ns = ?6 WHERE id = ?1",
        kept.value_or(id), path_text(fs::path(new_path).filename()),
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->device)) : std::nullopt,
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->inode)) : std::nullopt,
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->size)) : std::nullopt,
        file ? std::optional<std::int64_t>(file->modified_ns) : std::nullopt));
    return {};
}

// Checks the rows dated from `from` to `to`, both days included and dismissed rows too. A file
// still in place gets its record refreshed; one that is gone is looked up through its path and old
// record, and the row stays as it was when that gives no path.
Result<void> follow_dated_files(Database& db, year_month_day from, year_month_day to) {
    struct Row {
        std::int64_t id = 0;
        std::string path;
        std::optional<RecordedFile> recorded;
    };
    std::vector<Row> rows;
    {
        auto q = VTL_TRY(
            db.query("SELECT id, path, dev, inode, file_size, mtime_ns FROM deadlines WHERE date >= ?1 AND date <= ?2",
                     format_day(from), format_day(to)));
        while (VTL_TRY(q.step()))
            rows.push_back({.id = q.int64(0), .path = q.text(1), .recorded = recorded_columns(q, 2)});
    }
    for (const Row& row : rows) {
        if (const auto file = recorded_file_at(row.path)) {
            // Also true for a row without a record, which gets its first one here. An unchanged
            // file costs no write.
            if (file != row.recorded)
                VTL_TRY(
                    db.execute("UPDATE deadlines SET dev = ?2, inode = ?3, file_size = ?4, mtime_ns = ?5 WHERE id = ?1",
                               row.id, static_cast<std::int64_t>(file->device), static_cast<std::int64_t>(file->inode),
                               static_cast<std::int64_t>(file->size), file->modified_ns));
            continue;
        }
        if (const auto now_at = VTL_TRY(followed_path(db, row.path, row.recorded)))
            VTL_TRY(move_dated_row(db, row.id, *now_at));
    }
    return {};
}

// For files known to be the same document: besides the dated row, the other stored paths are moved
// from the old place to the new. The first error ends the loop, and moves made before it are not
// undone here.
Result<void> relink_deadline(Database& db, std::span<const MovedDocument> moves) {
    for (const MovedDocument& move : moves) {
        VTL_TRY(move_dated_row(db, move.id, move.new_path));
        VTL_TRY(update_moved_paths(db, fs::path(move.old_path), fs::path(move.new_path)));
    }
    return {};
}

// Searches at once for the file of one date and returns its new path. Empty when nothing was
// found, and also when the row is dismissed, too old, or its file is still in place.
Result<std::optional<std::string>> locate_date(AppState& state, std::int64_t id) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    std::vector<MissingDocument> wanted;
    {
        // The lock ends with this block. The folder walk and the fingerprints below can take long
        // and run without it; it is taken again for storing.
        auto db = state.lock_db();
        const std::int64_t now = unix_now();
        for (MissingDocument& doc : VTL_TRY(find_missing_deadline_docs(*db, local_date(now), true, now)))
            if (doc.id == id) wanted.push_back(std::move(doc));
    }
    if (wanted.empty()) return std::optional<std::string>();
    const auto roots = deadline_search_roots(home, watched_folders(settings), wanted);
    const auto moves = find_moved_deadline_docs(wanted, roots);
    VTL_TRY(relink_deadline(*state.lock_db(), moves));
    if (moves.empty()) return std::optional<std::string>();
    return std::optional<std::string>(moves.front().new_path);
}

// Takes a path chosen by hand for a date. The fingerprint decides how much moves with it: the same
// content moves the document's other stored paths too, different or unreadable content only this
// row.
Result<void> relink_date(AppState& state, std::int64_t id, const std::string& path) {
    {
        auto db = state.lock_db();
        std::error_code error;
        // A folder is refused as well, and so is a path that cannot be examined.
        if (!fs::is_regular_file(path, error)) return refuse("That file isn't there any more.");
        std::string stored;
        std::optional<std::string> stored_print;
        {
            auto q = VTL_TRY(db->query("SELECT path, fingerprint FROM deadlines WHERE id = ?1", id));
            if (!VTL_TRY(q.step())) return refuse("That date is no longer stored.");
            stored = q.text(0);
            stored_print = q.optional_text(1);
        }
        const auto print = document_fingerprint(path);
        const MovedDocument move{.old_path = stored, .id = id, .new_path = path};
        if (print && stored_print && print->digest == *stored_print) {
            VTL_TRY(relink_deadline(*db, std::span(&move, 1)));
        } else {
            // Another document (or one that cannot be told apart): the dated
            // row alone takes the new path; the old file's index row and its
            // other dates stay where they are.
            VTL_TRY(move_dated_row(*db, id, path));
        }
        // Runs after the move, as the row has this path only then. It covers every date of the
        // file at the path. An unreadable file leaves fingerprint and size empty, so those of the
        // previous document are not matched against later.
        VTL_TRY(db->execute("UPDATE deadlines SET fingerprint = ?2, size = ?3, missing_since = NULL WHERE path = ?1",
                            path, print ? std::optional<std::string>(print->digest) : std::nullopt,
                            print ? std::optional<std::int64_t>(print->size) : std::nullopt));
    }
    // Sent after the block has released the lock, so that whoever reloads the dates in answer does
    // not have to wait for it.
    emit_updated();
    return {};
}

}  // namespace vantoli
