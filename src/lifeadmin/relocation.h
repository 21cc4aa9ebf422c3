// Finding dated documents again after the user moved or renamed them outside
// the program: the rows whose file is gone are listed (and stamped), the
// usual folders are walked for a file of the recorded size and fingerprint
// (or, without a fingerprint, the one file of the same name), and the rows
// are re-pointed.
//
// The walk is long, so it runs without the database lock:
//     auto missing = VTL_TRY(find_missing_deadline_docs(*state.lock_db(), today, false));   // locked
//     auto roots = deadline_search_roots(home_dir(), watched_folders(settings), missing);  // unlocked
//     auto moves = find_moved_deadline_docs(missing, roots);                                // unlocked
//     VTL_TRY(relink_deadline(*state.lock_db(), moves));                                    // locked again
// Symbolic links are never followed by the walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"
#include "core/database.h"
#include "lifeadmin/followed_files.h"

namespace vantoli {

inline constexpr std::int64_t RELOOK_AFTER_SECS = 21'600;
inline constexpr std::int64_t GIVE_UP_AFTER_SECS = 2'592'000;
inline constexpr std::size_t SEARCH_ENTRY_LIMIT = 300'000;
inline constexpr int SEARCH_DEPTH = 8;

struct MissingDocument {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> fingerprint;
    std::optional<std::int64_t> size;
    // The file itself as last seen, found again under any name without
    // reading it.
    std::optional<RecordedFile> file;

    bool operator==(const MissingDocument&) const = default;
};

struct MovedDocument {
    std::string old_path;
    std::int64_t id = 0;
    std::string new_path;

    bool operator==(const MovedDocument&) const = default;
};

// Not dismissed rows dated from 60 days before today whose file is gone.
// Without `force`, a row looked for in the last 6 hours, or missing for more
// than 30 days, is left out. Each row taken is stamped looked_at (and
// missing_since when first seen missing). `now` is Unix seconds.
Result<std::vector<MissingDocument>> find_missing_deadline_docs(Database& db, std::chrono::year_month_day today,
                                                                bool force, std::int64_t now);

// Documents, Desktop, Downloads and Pictures under home and where the XDG
// user directories put them, the home folder's cloud-drive folders, the
// watched folders (as watched_folders gives them, core/skip_rules.h) and the
// two nearest folders above each missing document
// inside home; existing folders only, none inside another.
std::vector<std::filesystem::path> deadline_search_roots(const std::filesystem::path& home,
                                                         std::span<const std::filesystem::path> watched,
                                                         std::span<const MissingDocument> missing);

// The file found again is the same file (device, inode, size and last
// write), else one of the recorded size and fingerprint, else (knowing
// neither the file nor its fingerprint) the one file of the same name. Reads the disk only when
// something is missing; file-system errors only skip what they touch.
std::vector<MovedDocument> find_moved_deadline_docs(std::span<const MissingDocument> missing,
                                                    std::span<const std::filesystem::path> roots);

// Re-points each row (merging it into a row of the same kind and day already
// at the new place) and what the database knows of the file that moved.
Result<void> relink_deadline(Database& db, std::span<const MovedDocument> moves);

// Points the dated row `id` at `new_path`, under the new file's name and
// identity. When the document already has a row of the same kind and day
// there, the two become one: paid or done on either stays so, and the
// reminders either sent are not sent again.
Result<void> move_dated_row(Database& db, std::int64_t id, const std::string& new_path);

// Every dated row dated from `from` to `to` (dismissed ones too) goes with
// its file: a row whose file is there notes the file's identity, and one
// whose path is gone moves to where the store knows its file is now
// (followed_path). Every reader of the dates does this first, so no view
// shows a moved document as gone, or one document twice.
Result<void> follow_dated_files(Database& db, std::chrono::year_month_day from, std::chrono::year_month_day to);

// Folders never entered: hidden ones, packages and bundles, build, vendor
// and package-manager folders, the trash.
bool skip_search_folder(std::string_view name);

// The command bodies. locate_date answers the new path, or nothing when the
// document is present, dismissed, too old, unknown or not found.
Result<std::optional<std::string>> locate_date(AppState& state, std::int64_t id);
// Points a dated row at a file the user picked. A file with another
// fingerprint than the row's is another document: only the dated row moves,
// never the index row of the old file.
Result<void> relink_date(AppState& state, std::int64_t id, const std::string& path);

}  // namespace vantoli
