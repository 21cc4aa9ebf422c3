#include "engine/settings_commands.h"

#include <algorithm>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "core/archive_folder.h"
#include "core/database_copy.h"
#include "core/events.h"
#include "core/log.h"
#include "core/skip_rules.h"
#include "core/threads.h"
#include "engine/waiting.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::uint8_t MIN_REVIEW_THRESHOLD = 1;
constexpr std::uint8_t MAX_REVIEW_THRESHOLD = 100;

// Stores `next` and only then makes it the held record, under the settings
// lock the caller holds: a write that fails leaves the program running on the
// settings the user last saw stored, not on ones the answer said failed. The
// waits of refused watched entries that are no longer listed go with it.
Result<Settings> store_then_hold(AppState& state, Settings& held, Settings next) {
    {
        auto db = state.lock_db();
        VTL_TRY(save_settings_row(*db, next));
        VTL_TRY(forget_refused_watched_folders(*db, held, next));
    }
    held = next;
    return next;
}

// The first entry of `watched` the folder rule refuses, or that can't be
// taken as written (a blank at its end, with nothing there by that name), as
// its sentence; entries `kept` already holds are not judged again.
std::optional<std::string> watched_refusal(const std::vector<fs::path>& watched, const std::vector<fs::path>& kept) {
    for (const fs::path& entry : watched) {
        if (std::ranges::find(kept, entry) != kept.end()) continue;
        if (auto refused = folder_text_refusal(entry.native(), expand_home(entry.native()))) return refused;
        if (auto refused = watched_entry_refusal(entry)) return refused;
    }
    return std::nullopt;
}

void start_notification_permission_log(const SettingsEffects& effects) {
    if (!effects.log_notification_permission) return;
    // Nobody waits for the line, and a thread that cannot start loses only it.
    if (auto thread = spawn_named_thread("vantoli-permission", effects.log_notification_permission)) thread->detach();
}

}  // namespace

std::uint8_t auto_threshold_for(OrganizeMode mode) {
    switch (mode) {
        case OrganizeMode::Review:
            return REVIEW_AUTO_THRESHOLD;
        case OrganizeMode::Balanced:
            return BALANCED_AUTO_THRESHOLD;
        case OrganizeMode::Automatic:
            return AUTOMATIC_AUTO_THRESHOLD;
    }
    return BALANCED_AUTO_THRESHOLD;
}

Result<Settings> save_settings(AppState& state, Settings given, const SettingsEffects& effects) {
    Settings saved;
    {
        auto held = state.lock_settings();
        // The front end can neither finish nor restart onboarding here, nor
        // move the time of the last scan.
        given.onboarded = held->onboarded;
        given.last_scan = held->last_scan;
        given.review_threshold = std::clamp(given.review_threshold, MIN_REVIEW_THRESHOLD, MAX_REVIEW_THRESHOLD);
        // Only a new watched folder or archive folder is judged: one stored
        // by an earlier version must not block every other preference (the
        // passes walk no watched folder the rule refuses, and emptying the
        // archive is refused on its own).
        if (auto refused = watched_refusal(given.watched, held->watched)) return refuse(std::move(*refused));
        if (given.archive_dir != held->archive_dir) {
            if (auto refused = folder_text_refusal(given.archive_dir.native(), expand_home(given.archive_dir.native())))
                return refuse(std::move(*refused));
            if (auto refused =
                    archive_refusal(expand_home(given.archive_dir.native()), home_dir(), given, ArchiveUse::Keep))
                return refuse(std::move(*refused));
        }
        saved = VTL_TRY(store_then_hold(state, *held, std::move(given)));
    }
    state.folder_cache().forget();
    if (effects.start_watcher) effects.start_watcher(state);
    emit_updated();
    return saved;
}

Result<Settings> complete_onboarding(AppState& state, std::vector<fs::path> watched, OrganizeMode mode,
                                     const SettingsEffects& effects) {
    if (auto refused = watched_refusal(watched, {})) return refuse(std::move(*refused));
    Settings saved;
    {
        auto held = state.lock_settings();
        Settings next = *held;
        next.watched = std::move(watched);
        next.mode = mode;
        next.auto_threshold = auto_threshold_for(mode);
        next.onboarded = true;
        saved = VTL_TRY(store_then_hold(state, *held, std::move(next)));
    }
    {
        // The copy beside the database gets the finished onboarding at once:
        // a database lost minutes later must not come back as a new install.
        auto db = state.lock_db();
        if (auto kept = secure_store_at_once(*db); !kept)
            write_log("could not secure onboarding: " + kept.error().full());
    }
    if (effects.start_watcher) effects.start_watcher(state);
    if (effects.enable_autostart_once) effects.enable_autostart_once(state);
    // Unlike at start-up, logged whatever notifyMoves holds.
    start_notification_permission_log(effects);
    emit_updated();
    return saved;
}

void register_settings_commands(CommandTable& table, SettingsEffects effects) {
    auto shared = std::make_shared<const SettingsEffects>(std::move(effects));

    table.add("save_settings", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  Settings given = VTL_TRY(args.settings("settings"));
                  AppState& state = VTL_TRY(context.state());
                  return to_json(VTL_TRY(save_settings(state, std::move(given), *shared)));
              });

    table.add("complete_onboarding", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::vector<std::string> watched = VTL_TRY(args.texts("watched"));
                  const OrganizeMode mode = VTL_TRY(args.organize_mode("mode"));
                  AppState& state = VTL_TRY(context.state());
                  return to_json(VTL_TRY(complete_onboarding(
                      state, std::vector<fs::path>(watched.begin(), watched.end()), mode, *shared)));
              });
}

}  // namespace vantoli
