/*
 * Turns the paths on a command line into an organizing pass and reports how it went. The arguments
 * are parsed first, then a detached worker drops what lies in system folders, expands the
 * remaining folders one level and runs the pass. The worker shares ownership of the application
 * state, and the database lock it takes for announcing moves is held for that call alone.
 */
#include "engine/handover.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <source_location>
#include <system_error>

#include "base/system_folders.h"
#include "core/crash_report.h"
#include "core/database_keeper.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shell.h"
#include "core/threads.h"
#include "engine/engine_state.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> organize_args(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    // Needs the empty check above: a subspan starting at 1 of an empty span is undefined.
    const auto rest = args.subspan(1);
    auto it = std::find(rest.begin(), rest.end(), "--organize");
    if (it == rest.end()) return std::nullopt;
    std::vector<fs::path> paths;
    // Starts after the flag itself. For "app --organize --x - /a" the loop skips "--x" and keeps
    // "-" and "/a"; a second "--organize" is skipped like any other option.
    for (++it; it != rest.end(); ++it) {
        if (it->size() >= 2 && it->starts_with("--")) continue;
        paths.emplace_back(*it);
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

std::optional<std::string> final_name(const fs::path& path) {
    // Components of "a/b/" end in an empty one and "a/b/." in "."; neither is
    // the name a user sees.
    std::optional<fs::path> last;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    // For "/" the last part is the root itself, so there is no name. A relative path has an empty
    // root directory, which the last part can't equal because empty parts were skipped.
    if (!last || *last == ".." || *last == path.root_directory()) return std::nullopt;
    return last->native();
}

namespace {

constexpr std::string_view HANDOVER_ISSUE_TITLE = "Couldn't organize those files";

// A path without a final name, such as "/" or "..", counts as visible.
bool visible(const fs::path& path) {
    const auto name = final_name(path);
    return !name || !name->starts_with('.');
}

}  // namespace

ShellTargets::ShellTargets(std::vector<fs::path> handed) : m_handed(std::move(handed)) {}

std::optional<fs::path> ShellTargets::next_visible_entry() {
    std::error_code ec;
    // A default-constructed iterator is the end, so this loop does nothing before the first folder
    // is opened and after each one is used up.
    while (m_entries != fs::directory_iterator()) {
        // The path is copied before the increment, which moves the iterator off this entry.
        fs::path entry = m_entries->path();
        m_entries.increment(ec);
        // A folder that fails half-way keeps what it listed so far.
        if (ec) m_entries = fs::directory_iterator();
        if (visible(entry)) return entry;
    }
    return std::nullopt;
}

std::optional<fs::path> ShellTargets::next_shell_target() {
    // Drains the open folder before taking the next handed path, which keeps the targets in handed
    // order. Entries are returned without a folder check, so a subfolder is a target itself and is
    // not opened. The name check below applies to what is not a folder: a handed folder is listed
    // whatever its own name.
    for (;;) {
        if (auto entry = next_visible_entry()) return entry;
        if (m_next >= m_handed.size()) return std::nullopt;
        const fs::path& path = m_handed[m_next++];
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            m_entries = fs::directory_iterator(path, ec);
            // Back to the end iterator, so a folder that can't be opened yields nothing and the
            // loop goes on to the next path.
            if (ec) m_entries = fs::directory_iterator();
            continue;
        }
        if (visible(path)) return path;
    }
}

std::vector<fs::path> shell_targets(std::vector<fs::path> handed) {
    ShellTargets targets(std::move(handed));
    std::vector<fs::path> out;
    while (auto target = targets.next_shell_target()) out.push_back(std::move(*target));
    return out;
}

void organize_handed_paths(AppState& state, std::vector<fs::path> handed) {
    const Settings settings = current_settings(state);
    // Counted before the filter and the move below, so the log gives the number of paths handed
    // in.
    const size_t items = handed.size();
    // The system's own folders are no one's to organize, whichever door the
    // request came in by: the menu is judged by the folder rule, as
    // scan_folder is.
    const fs::path home = home_dir();
    // A folder is judged by itself and anything else by the folder it sits in. A path that can't
    // be made absolute stays in the list.
    std::erase_if(handed, [&](const fs::path& path) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        if (ec) return false;
        return is_system_folder(fs::is_directory(absolute, ec) ? absolute : absolute.parent_path(), home);
    });
    const std::vector<fs::path> targets = shell_targets(std::move(handed));
    write_log(fmt::format("organize from menu: {} item(s) → {} target(s)", items, targets.size()));
    state.folder_cache().forget();
    // The user picked these files: what the program filed is planned again too.
    const Result<PassStats> outcome =
        organize_pass(state, settings, home, targets, settings.onboarded ? AutoApply::Allowed : AutoApply::Never,
                      PassThreads::PerCore, {}, OwnFilings::PlanAgain);
    // Shown whether the pass succeeded or failed, and before either outcome is reported.
    state.shell()->show_main_window();

    if (!outcome) {
        const std::string detail = outcome.error().full();
        write_log(fmt::format("issue: {}: {}", HANDOVER_ISSUE_TITLE, detail));
        emit_issue(HANDOVER_ISSUE_TITLE, detail);
    } else {
        const PassStats& stats = *outcome;
        write_log(fmt::format("organize from menu: moved {}, review {}, left {}", stats.auto_applied, stats.review,
                              stats.untouched));
        // This is a copy, so the lock on the stored notices is not held while the callbacks run.
        const PassNotices notices = pass_notices(state);
        // announce_moves expects the database lock to be held; it is taken here and released at
        // the end of this block, before the duplicates are announced.
        if (stats.session_id && notices.announce_moves) {
            auto db = state.lock_db();
            notices.announce_moves(*db, *stats.session_id);
        }
        if (notices.announce_duplicates) notices.announce_duplicates(stats.already_have);
        emit_event(EVENT_ORGANIZED, OrderedJson(stats));
    }
    (void)after_store_work(&state, outcome ? nullptr : &outcome.error());
    emit_updated();
}

void spawn_organize_worker(std::shared_ptr<AppState> state, std::vector<fs::path> handed) {
    // The captured shared pointer keeps the state alive for as long as the detached thread runs.
    // The lambda is mutable so that it can move the paths out of its capture.
    auto worker =
        spawn_named_thread("vantoli-organize", [state = std::move(state), handed = std::move(handed)]() mutable {
            organize_handed_paths(*state, std::move(handed));
        });
    // Without a thread the handed paths are dropped and only the report remains.
    if (!worker) {
        report_crash(current_thread_name(), "failed to spawn thread: " + worker.error().full(),
                     location_text(std::source_location::current()));
        return;
    }
    worker->detach();
}

void second_instance(std::shared_ptr<AppState> state, std::span<const std::string> args) {
    write_log("second launch handed over: " + format_arg_list(args));
    if (auto paths = organize_args(args))
        spawn_organize_worker(std::move(state), std::move(*paths));
    else
        state->shell()->show_main_window();
}

}  // namespace vantoli
