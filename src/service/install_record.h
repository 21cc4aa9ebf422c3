// The record of an update install under way, and the repair a start makes
// from it. The install writes the record into the installation folder before
// it writes anything else there and removes it once done; a kill part way
// (power cut, SIGKILL) leaves it behind. The next start then finishes the
// install when every new file is already in place, and otherwise puts back
// every file it replaced: the installation is one whole version again.
//
// Usage, first thing at start, before any file of the installation is loaded
// or run (the log line is written once the log is open):
//     const std::string repaired = repair_install_at_start();
//     ...
//     if (!repaired.empty()) write_log(repaired);
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd_io.h"

namespace vantoli {

inline constexpr std::string_view INSTALL_RECORD_NAME = ".vantoli-install.json";

// A file's identity; a rename keeps it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// One file of an install, paths relative to the installation folder.
struct InstallFile {
    std::filesystem::path target;     // "vantoli", "lib/helper.so"
    std::filesystem::path temporary;  // the new file until it is renamed: ".{name}.{uuid}.partial" beside the target
    // The replaced file, kept until the end under a second name
    // (".{name}.{uuid}.previous"); none when the target is new.
    std::optional<std::filesystem::path> backup;
    // The new file once written: only a target that is this file is ours to
    // remove or replace when undoing.
    std::optional<FileId> written;
};

struct InstallRecord {
    std::vector<std::filesystem::path> created_folders;  // made by the install; removed when undone, if empty
    std::vector<InstallFile> files;                      // in the order they are renamed
};

// Letters, digits and ". _ - +", not starting with a dot.
bool plain_install_name(std::string_view name);

// ".{target's name}.{uuid}.{suffix}" beside `target`.
std::filesystem::path install_sibling(const std::filesystem::path& target, std::string_view suffix);

// Syncs the installation folder and every folder a file of `record` is in,
// so that the renames and removals in them last through a power cut.
void sync_install_folders(const std::filesystem::path& folder, const InstallRecord& record);

// Writes the record into `folder` whole: a synced temporary renamed over it,
// then the folder synced.
Result<void> write_install_record(const std::filesystem::path& folder, const InstallRecord& record);

// The record in `folder`, or nothing when there is none. Refused whole, with
// nothing touched, when it cannot be read or when any path in it is not a
// target of an install (a plain name at most one folder deep, or
// `executable_name`) or not one of the install's own hidden names beside that
// target, or lies under a link. A record that is a file or a link but can't
// be trusted (as opposed to one that could not be read just now) carries the
// tag INSTALL_RECORD_REFUSED.
Result<std::optional<InstallRecord>> read_install_record(const std::filesystem::path& folder,
                                                         std::string_view executable_name);
inline constexpr std::string_view INSTALL_RECORD_REFUSED = "install_record_refused";

// Renames a refused record to ".vantoli-install.json.refused-{local time
// %Y%m%d-%H%M%S}" (with "-2", "-3"… when that name is taken) beside it, so
// that it no longer stops installs and is kept for a look by hand. Nothing
// it names is touched. Answers the new name.
Result<std::filesystem::path> set_aside_refused_record(const std::filesystem::path& folder, std::time_t now);

// The steps that change an installation, named for tests that end the
// process there to stand in for a kill. An error from the hook stops an
// install before it renames anything more (Stage, Backup, Rename); where a
// step finishes or undoes (RemoveBackup, Undo) the error is ignored.
enum class InstallStep { Stage, Backup, Rename, RemoveBackup, Undo };
using InstallCheckpoint = std::function<Result<void>(InstallStep step, const std::filesystem::path& target)>;

// Every new file in place: the backups and the record are removed.
Result<void> finish_install(const std::filesystem::path& folder, const InstallRecord& record,
                            const InstallCheckpoint& checkpoint = {});

// Puts each backup back over its target, removes the new files that had no
// earlier one, the temporaries and the folders it made (when empty), then the
// record. Touches only a target that is still the new file or the old one.
// After an error the record stays, so that running it again carries on.
Result<void> roll_back_install(const std::filesystem::path& folder, const InstallRecord& record,
                               const InstallCheckpoint& checkpoint = {});

enum class Settled { Finished, RolledBack };
// Finishes the install when every target is its new file, else rolls it back.
Result<Settled> settle_install(const std::filesystem::path& folder, const InstallRecord& record,
                               const InstallCheckpoint& checkpoint = {});

// Holds the installation folder (flock) for one install or repair, against
// another process too; released when dropped. Error tag "install_busy" when
// someone else holds it.
class InstallLock {
public:
    static Result<InstallLock> acquire(const std::filesystem::path& folder);

private:
    explicit InstallLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};
inline constexpr std::string_view INSTALL_BUSY = "install_busy";

// With the installation folder held (InstallLock): settles what an install
// around `executable` that a kill broke off left, a refused record set aside
// untouched (set_aside_refused_record). Nothing when there was nothing to
// do; otherwise the line to log.
Result<std::optional<std::string>> settle_earlier_install(const std::filesystem::path& executable,
                                                          const InstallCheckpoint& checkpoint = {},
                                                          std::time_t now = std::time(nullptr));

// Settles an install around `executable` that a kill broke off. Nothing
// when there was none (or another process is installing right now);
// otherwise the line to log (settle_earlier_install under the lock). An
// error when the record could not be read or set aside or the repair could
// not finish; running it again is safe.
Result<std::optional<std::string>> repair_interrupted_install(const std::filesystem::path& executable,
                                                              const InstallCheckpoint& checkpoint = {},
                                                              std::time_t now = std::time(nullptr));

// The running program's repair, as one log line ("" when nothing was to do).
std::string repair_install_at_start();

}  // namespace vantoli
