/*
 * Loads from the store which files and folders the user has decided on, and tells whether a given
 * file is among them. load_user_placed_files fills one UserPlacedFiles from several queries, and
 * its contains then tries the path and folder sets before it reads the file itself. Files known by
 * their stamp rather than their path are matched through PutBackFile keys, with WrittenFiles
 * adding a check of the status change. placed_where_the_user_said works apart from that object: it
 * compares the files on disk with the placement recorded for corrected moves.
 */
#include "engine/user_placed.h"

#include <string_view>
#include <utility>

#include "base/paths.h"
#include "core/action.h"
#include "engine/stored_state.h"
#include "learn/feedback.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Where the user's own moves put files, and where undo put files back.
constexpr std::string_view SELECT_PLACED_FILES =
    "SELECT a.dst FROM actions a JOIN sessions s ON s.id = a.session_id\n"
    "         WHERE a.reverted_at IS NULL AND s.kind = ?1\n"
    "UNION SELECT src FROM actions WHERE reverted_at IS NOT NULL";
// The files undo put back, as it noted them.
constexpr std::string_view SELECT_PUT_BACK_FILES =
    "SELECT DISTINCT back_dev, back_inode, back_size, back_mtime_ns FROM actions\n"
    "         WHERE reverted_at IS NOT NULL AND back_dev IS NOT NULL";
// The files the program wrote at the user's request (core/written_files.h).
constexpr std::string_view SELECT_WRITTEN_FILES =
    "SELECT path, dev, inode, size, mtime_ns, ctime_ns FROM written_files";
// The folders the user named for a kind of file.
constexpr std::string_view SELECT_CHOSEN_FOLDERS =
    "SELECT dest FROM rules UNION SELECT dest FROM confirmed_destinations\n"
    "UNION SELECT dest FROM feedback WHERE kind = ?1";

// The latest standing move to each path made in a session the user
// approved, when the user had given the file its folder by a correction:
// the path, the move and the file it left there, and the latest standing
// move away from the path.
constexpr std::string_view SELECT_CORRECTED_PLACES =
    "SELECT a.dst, a.at, a.size, a.placed_dev, a.placed_inode, a.placed_size, a.placed_mtime_ns,\n"
    "       (SELECT MAX(at) FROM actions WHERE src = a.dst AND reverted_at IS NULL)\n"
    "  FROM actions a JOIN sessions s ON s.id = a.session_id\n"
    " WHERE a.reverted_at IS NULL AND s.kind = ?1 AND a.kind IN ('move', 'move_rename')\n"
    "   AND a.id = (SELECT MAX(id) FROM actions WHERE dst = a.dst AND reverted_at IS NULL\n"
    "                                            AND kind IN ('move', 'move_rename'))\n"
    "   AND EXISTS (SELECT 1 FROM feedback f WHERE f.proposal_id = a.proposal_id AND f.kind IN (?2, ?3))";

// Both add_folder and contains go through here, so a stored folder and the parent of a file
// compare equal as text. Normalizing on one side only would lose matches.
std::string folder_text(const fs::path& folder) { return normal_folder(folder).native(); }

}  // namespace

Result<WrittenFiles> WrittenFiles::load(Database& db) {
    WrittenFiles written;
    auto rows = VTL_TRY(db.prepare(SELECT_WRITTEN_FILES));
    // The stamp starts at column 1, after the path. A row without a usable stamp is skipped, and a
    // NULL ctime_ns becomes nullopt, which holds accepts at any status change.
    while (VTL_TRY(rows.step()))
        if (const auto file = read_put_back_file(rows, 1))
            written.add(rows.text(0), *file,
                        rows.column_type(5) == ColumnType::Integer ? std::optional(rows.int64(5)) : std::nullopt);
    return written;
}

// Entries under an equal stamp are appended, not replaced, so each path recorded for it keeps its
// own status change.
void WrittenFiles::add(std::string path, const PutBackFile& file, std::optional<int64_t> changed_ns) {
    m_files[file].push_back({std::move(path), changed_ns});
}

bool WrittenFiles::holds(std::string_view path, const FileIdentity& identity) const {
    const auto found = m_files.find(PutBackFile::of(identity));
    if (found == m_files.end()) return false;
    // For an entry written to /a/r.pdf with status change 50, a file at /a/r.pdf with 70 does not
    // match, while the same stamp at /b/r.pdf does, because a move alone explains the new value.
    for (const WrittenAt& written : found->second)
        if (written.path != path || !written.changed_ns || *written.changed_ns == identity.changed_ns) return true;
    return false;
}

bool UserPlacedFiles::contains(const fs::path& file) const {
    if (m_files.contains(file.native())) return true;
    // Only the direct parent counts: a chosen /docs covers /docs/a.pdf but not /docs/x/b.pdf.
    if (file.has_parent_path() && m_folders.contains(folder_text(file.parent_path()))) return true;
    // With no stamps to compare, the read of the file's state below is spared.
    if (m_put_back.empty() && m_written.empty()) return false;
    // A path that yields no regular file identity matches no stamp, so the answer is false.
    const auto identity = regular_file_identity(file);
    return identity && (m_put_back.contains(PutBackFile::of(*identity)) || m_written.holds(file.native(), *identity));
}

void UserPlacedFiles::add_folder(const fs::path& folder) {
    if (!folder.empty()) m_folders.insert(folder_text(folder));
}

// A query that fails ends the whole load, so the caller gets an error and not a partly filled set
// that would let decided files be moved.
Result<UserPlacedFiles> load_user_placed_files(Database& db) {
    UserPlacedFiles placed;
    auto files = VTL_TRY(db.query(SELECT_PLACED_FILES, SESSION_REVIEW));
    while (VTL_TRY(files.step())) placed.add_file(files.text(0));
    auto put_back = VTL_TRY(db.prepare(SELECT_PUT_BACK_FILES));
    while (VTL_TRY(put_back.step()))
        if (const auto file = read_put_back_file(put_back, 0)) placed.add_put_back(*file);
    placed.set_written(VTL_TRY(WrittenFiles::load(db)));
    // The bound kind narrows only the feedback part of the union; destinations of rules and
    // confirmed destinations are taken whatever their origin.
    auto folders = VTL_TRY(db.query(SELECT_CHOSEN_FOLDERS, FEEDBACK_CORRECT));
    while (VTL_TRY(folders.step())) placed.add_folder(fs::path(folders.text(0)));
    return placed;
}

Result<std::unordered_set<std::string>> placed_where_the_user_said(Database& db,
                                                                   const std::unordered_set<std::string>& paths) {
    std::unordered_set<std::string> placed;
    if (paths.empty()) return placed;
    // A path has a row only if its newest standing move is itself the approved and corrected one.
    // A later automatic move to the same path therefore takes it out of the answer.
    auto rows = VTL_TRY(db.query(SELECT_CORRECTED_PLACES, SESSION_REVIEW, FEEDBACK_CORRECT, FEEDBACK_CORRECT_AWAY));
    while (VTL_TRY(rows.step())) {
        std::string path = rows.text(0);
        // Paths the caller did not ask about are dropped before the disk is touched.
        if (!paths.contains(path) || placed.contains(path)) continue;
        StoredFile stored;
        stored.placed = read_placement(rows, 1);
        // Without a recorded placement there is nothing to compare the file on disk with, so the
        // path is not claimed as the user's.
        if (!stored.placed) continue;
        // MAX over no rows is NULL: no standing move away from the path, and the field stays
        // unset.
        if (rows.column_type(7) == ColumnType::Integer) stored.latest_move_away = rows.int64(7);
        const auto file = regular_file_identity(fs::path(path));
        if (file && still_as_placed(stored, *file)) placed.insert(std::move(path));
    }
    return placed;
}

}  // namespace vantoli
