// Updates: the release document on the maker's service, the check and the
// notice, and the install that replaces the running program.
//
// The release document, at {base}/api/v1/update/linux/{arch}/{running version}
// (204 or a version that is not newer: no update):
//     {"version": "1.4.0", "notes": "…", "date": "2026-01-15T09:30:00Z",
//      "url": "https://…/vantoli-1.4.0", "signature": "<the .minisig text>"}
// The file at `url` is the update package: a zip of the whole installation
// (see update_install.h). It is kept in memory until its minisign signature
// verifies against the built-in key, and only then unpacked beside the
// running executable and renamed over the installed files.
//
// The document itself is not signed, so the package's version is: the
// signature's trusted comment carries a field "version:1.4.0" among its tab-
// or space-separated fields (minisign -t "file:vantoli-1.4.0.zip\tversion:1.4.0").
// A package is installed only when that version is the announced one and
// newer than the running one, so an older signed package can never be
// passed off as an update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "core/shell.h"
#include "service/service_config.h"

namespace vantoli {

struct UpdateNotice {
    std::string version;
    std::string current;
    std::optional<std::string> notes;  // only when not blank; unchanged
    std::optional<std::string> date;   // rendered by render_release_date
};

// {"version","current","notes","date"}, absent values as null.
OrderedJson update_notice_json(const UpdateNotice& notice);

struct Release {
    UpdateNotice notice;
    std::string url;
    std::string signature;
};

// Asks the service. Nothing when there is no newer version; an error when
// the service is not configured, cannot be reached or answers nonsense.
Result<std::optional<Release>> check_for_release(const ServiceConfig& config);

// The version a signature's trusted comment names in its one "version:"
// field (a leading "v" dropped); nothing without exactly one such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// An RFC 3339 time ("2026-01-15T09:30:00Z") as "2026-01-15 9:30:00.0 +00:00:00";
// nothing when the text is not one.
std::optional<std::string> render_release_date(std::string_view rfc3339);

// The notification's lead-in from the notes: their first non-blank line,
// trimmed, its final full stops removed, then ". "; "" without one.
std::string update_note(const std::optional<std::string>& notes);

inline constexpr std::string_view EVENT_UPDATE = "vantoli://update";
inline constexpr std::string_view EVENT_UPDATE_PROGRESS = "vantoli://update-progress";
inline constexpr std::string_view UPDATE_NOTICE_MARKER = "update_notice";

struct UpdateCycleHooks {
    // Whether the main window is on screen; a missing answer counts as no.
    std::function<bool()> main_window_visible;
    std::function<void(const Notice&)> show_notice;
};

// One cycle of the background task: check, log, emit "vantoli://update",
// and, while the main window is hidden, notify once per version.
void update_cycle(const ServiceConfig& config, AppState& state, const UpdateCycleHooks& hooks);

// The percentage for a progress event, or nothing when the size is unknown or 0.
std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total);

struct InstallHooks {
    std::function<void(int percent)> progress;
    // Starts the installed program in place of this one; not called on
    // failure. Returns only when it could not.
    std::function<Result<void>(const std::filesystem::path& executable)> restart;
};

// The error tag of an install whose files are in place but whose restart
// failed: its message is the whole answer, not an install failure.
inline constexpr std::string_view UPDATE_RESTART_FAILED = "update_restart_failed";

// Checks afresh, downloads with progress, verifies, replaces the files of
// the installation around `executable` and restarts. One install runs at a
// time. On any failure the installation is as it was and the error's
// outermost message says why; except when only the restart failed
// (UPDATE_RESTART_FAILED): the new files stay and the message asks the user
// to start Vantoli again.
Result<void> install_update(const ServiceConfig& config, const std::filesystem::path& executable,
                            const InstallHooks& hooks);

// /proc/self/exe resolved.
Result<std::filesystem::path> running_executable();
// Replaces this process with `executable` and this launch's own arguments;
// returns only when that fails, with why.
Result<void> restart_program(const std::filesystem::path& executable);

}  // namespace vantoli
