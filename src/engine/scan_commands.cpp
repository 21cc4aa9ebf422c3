#include "engine/scan_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "engine/engine_state.h"
#include "engine/home_paths.h"
#include "engine/ledger.h"
#include "engine/sessions.h"
#include "engine/waiting.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view PENDING_COUNTS =
    "SELECT\n"
    "            COALESCE(SUM(kind = 'organize'), 0),\n"
    "            COALESCE(SUM(kind != 'organize'), 0),\n"
    "            COALESCE(SUM(CASE WHEN kind != 'organize' THEN size ELSE 0 END), 0)\n"
    "         FROM proposals WHERE status = 'pending'";

constexpr std::string_view ACTIVITY_COUNTS =
    "SELECT COALESCE(SUM(at >= ?1), 0), COUNT(*) FROM actions WHERE reverted_at IS NULL AND kind != 'trash'";

uint64_t as_count(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

// Whether Vantoli knew a folder at `folder`: one it watches or was told
// about, or one that held a file it indexed or moved. Read only when the
// folder is missing, so the whole-table reads cost nothing on the way in.
constexpr std::string_view FOLDER_WAS_KNOWN =
    "SELECT EXISTS(SELECT 1 FROM folder_choices WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2)"
    " OR EXISTS(SELECT 1 FROM files WHERE substr(path, 1, length(?2)) = ?2)"
    " OR EXISTS(SELECT 1 FROM actions WHERE substr(src, 1, length(?2)) = ?2 OR substr(dst, 1, length(?2)) = ?2)";

Result<bool> folder_was_known(AppState& state, const Settings& settings, const fs::path& folder) {
    for (const fs::path& watched : watched_folders(settings))
        if (is_inside(watched, folder) && is_inside(folder, watched)) return true;
    std::string text = folder.lexically_normal().native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    auto db = state.lock_db();
    auto rows = VTL_TRY(db->query(FOLDER_WAS_KNOWN, text, text + "/"));
    return VTL_TRY(rows.step()) && rows.int64(0) != 0;
}

AutoApply auto_apply_when(bool allowed) { return allowed ? AutoApply::Allowed : AutoApply::Never; }

// `stored` as the settings hold it ("~/Desktop"); the folder it names is
// counted only when the folder rule lets Vantoli walk it.
WatchedFolder watched_folder_status(const fs::path& stored, LooseFileCounts& counts, int64_t now,
                                    std::vector<fs::path>& counted) {
    const fs::path path = watched_folder(stored);
    WatchedFolder folder;
    folder.path = stored.native();
    folder.name = entry_name(path);
    if (folder.name.empty()) folder.name = to_valid_utf8(path.native());
    std::error_code ec;
    folder.exists = fs::is_directory(path, ec);
    if (!watched_entry_refusal(stored)) {
        folder.loose_files = counts.count(path, now);
        counted.push_back(path);
    }
    return folder;
}

// Local midnight of `day` with the daylight-saving flag forced; absent when
// the result is not that midnight.
std::optional<std::time_t> midnight_with_dst(std::tm day, int dst) {
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = dst;
    const int year = day.tm_year, month = day.tm_mon, mday = day.tm_mday;
    const std::time_t at = std::mktime(&day);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    std::tm back{};
    if (!localtime_r(&at, &back)) return std::nullopt;
    if (back.tm_year != year || back.tm_mon != month || back.tm_mday != mday || back.tm_hour != 0 || back.tm_min != 0 ||
        back.tm_sec != 0)
        return std::nullopt;
    return at;
}

}  // namespace

void to_json(OrderedJson& json, const WatchedFolder& folder) {
    json = OrderedJson::object();
    json["path"] = folder.path;
    json["name"] = folder.name;
    json["looseFiles"] = folder.loose_files;
    json["exists"] = folder.exists;
}

void to_json(OrderedJson& json, const AppStatus& status) {
    json = OrderedJson::object();
    json["onboarded"] = status.onboarded;
    json["paused"] = status.paused;
    json["mode"] = std::string(to_text(status.mode));
    json["watched"] = status.watched;
    json["organizedToday"] = status.organized_today;
    json["organizedTotal"] = status.organized_total;
    json["pendingReview"] = status.pending_review;
    json["pendingCleanup"] = status.pending_cleanup;
    json["reclaimableBytes"] = status.reclaimable_bytes;
    json["lastScan"] = optional_json(status.last_scan);
    json["recent"] = status.recent;
    json["datesOverdue"] = status.dates_overdue;
    json["datesSoon"] = status.dates_soon;
}

Result<PendingCounts> pending_counts(Database& db) {
    auto row = VTL_TRY(db.query(PENDING_COUNTS));
    if (!VTL_TRY(row.step())) return PendingCounts{};
    return PendingCounts{as_count(row.int64(0)), as_count(row.int64(1)), as_count(row.int64(2))};
}

Result<ActivityCounts> activity_counts(Database& db, int64_t since) {
    auto row = VTL_TRY(db.query(ACTIVITY_COUNTS, since));
    if (!VTL_TRY(row.step())) return ActivityCounts{};
    return ActivityCounts{as_count(row.int64(0)), as_count(row.int64(1))};
}

Result<std::vector<Action>> recent_moves(Database& db, int64_t limit) {
    // A move the file has since left (a later action, not undone, took it
    // from where this one put it) would list the file twice, once where it
    // no longer is.
    auto rows = VTL_TRY(db.query(fmt::format("SELECT {} FROM {} WHERE a.kind != 'trash' AND NOT EXISTS (SELECT 1 FROM "
                                             "actions later WHERE later.src = a.dst AND later.id > a.id AND "
                                             "later.reverted_at IS NULL) ORDER BY a.id DESC LIMIT ?1",
                                             ACTION_COLUMNS, ACTION_SOURCE),
                                 limit));
    std::vector<Action> actions;
    while (VTL_TRY(rows.step())) actions.push_back(VTL_TRY(read_action_row(rows)));
    return actions;
}

int64_t start_of_local_day(int64_t now) {
    const std::time_t at = static_cast<std::time_t>(now);
    std::tm today{};
    if (!localtime_r(&at, &today)) return 0;
    std::set<std::time_t> midnights;
    for (int dst : {0, 1})
        if (auto midnight = midnight_with_dst(today, dst)) midnights.insert(*midnight);
    if (midnights.size() != 1) return 0;
    return static_cast<int64_t>(*midnights.begin());
}

Result<PassStats> scan(AppState& state, bool apply, const std::optional<std::vector<std::string>>& watched,
                       const ProgressSink& progress) {
    Settings settings = current_settings(state);
    if (watched) {
        // The list of this pass alone is judged as a stored one would be:
        // refused whole, with nothing written, rather than walked in part.
        for (const std::string& entry : *watched)
            if (auto refused = watched_entry_refusal(entry)) return refuse(std::move(*refused));
        settings.watched.assign(watched->begin(), watched->end());
    }
    state.folder_cache().forget();
    PassStats stats =
        VTL_TRY(organize_pass(state, settings, home_dir(), std::nullopt, auto_apply_when(apply && settings.onboarded),
                              PassThreads::PerCore, progress));
    VTL_TRY(save_scan_time(state));
    emit_updated();
    return stats;
}

std::optional<std::string_view> folder_presence_refusal(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status found = fs::status(folder, ec);  // follows links
    if (fs::is_directory(found)) return std::nullopt;
    if (fs::is_regular_file(found)) return FOLDER_IS_A_FILE_MESSAGE;
    // A link that leads nowhere is as good as nothing there.
    if (!fs::exists(found)) return FOLDER_MISSING_MESSAGE;
    return FOLDER_IS_NO_FOLDER_MESSAGE;
}

Result<PassStats> scan_folder(AppState& state, const fs::path& folder, const ProgressSink& progress) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    if (auto refused = user_folder_refusal(folder, home)) return refuse(std::move(*refused));
    if (const auto absent = folder_presence_refusal(folder)) {
        if (*absent != FOLDER_MISSING_MESSAGE) return refuse(std::string(*absent));
        const bool known = VTL_TRY(folder_was_known(state, settings, folder));
        return refuse(std::string(known ? FOLDER_GONE_MESSAGE : FOLDER_MISSING_MESSAGE));
    }
    state.folder_cache().forget();
    // The user asked for this folder: what the program filed in it is
    // offered its place as it stands now, like any file there.
    PassStats stats = VTL_TRY(organize_pass(state, settings, home, folder_entries(folder), AutoApply::Never,
                                            PassThreads::PerCore, progress, OwnFilings::PlanAgain));
    emit_updated();
    return stats;
}

Result<AppStatus> get_status(AppState& state, const StatusSources& sources) {
    const Settings settings = current_settings(state);
    AppStatus status;
    status.onboarded = settings.onboarded;
    status.paused = settings.paused;
    status.mode = settings.mode;
    status.last_scan = settings.last_scan;

    // The folders are counted before the store is locked: a large Downloads
    // listed again must not hold up other commands. A folder is listed again
    // only once its stamp changed, or when it is too recent to trust.
    const std::shared_ptr<EngineState> engine = engine_state(state);
    const int64_t looked_at = engine->clock();
    std::vector<fs::path> counted;
    for (const fs::path& entry : settings.watched)
        status.watched.push_back(watched_folder_status(entry, engine->loose_files, looked_at, counted));
    engine->loose_files.keep_only(counted);

    const int64_t now = unix_now();
    auto db = state.lock_db();
    const PendingCounts pending = VTL_TRY(pending_counts(*db));
    status.pending_review = pending.organize;
    status.pending_cleanup = pending.other;
    status.reclaimable_bytes = pending.other_bytes;

    const ActivityCounts activity = VTL_TRY(activity_counts(*db, start_of_local_day(now)));
    status.organized_today = activity.since;
    status.organized_total = activity.total;

    if (sources.dated_counts) {
        // Dated items only add to the status: when they cannot be read the
        // rest is still answered.
        if (auto dated = sources.dated_counts(*db, local_day(now))) {
            status.dates_overdue = dated->overdue;
            status.dates_soon = dated->soon;
        }
    }

    status.recent = VTL_TRY(recent_moves(*db, STATUS_RECENT_MOVES));
    return status;
}

Result<void> set_paused(AppState& state, bool paused) {
    {
        auto held = state.lock_settings();
        held->paused = paused;
        auto db = state.lock_db();
        VTL_TRY(save_settings_row(*db, *held));
    }
    emit_updated();
    return {};
}

void register_scan_commands(CommandTable& table, StatusSources sources) {
    auto shared = std::make_shared<const StatusSources>(std::move(sources));

    table.add("scan", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const bool apply = VTL_TRY(args.boolean("apply"));
        const auto watched = VTL_TRY(args.optional_texts("watched"));
        AppState& state = VTL_TRY(context.state());
        return OrderedJson(VTL_TRY(scan(state, apply, watched, progress_events())));
    });

    table.add("scan_folder", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string path = VTL_TRY(args.text("path"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(scan_folder(state, fs::path(path), progress_events())));
              });

    table.add("get_status", CommandKind::Async,
              [shared](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(get_status(state, *shared)));
              });

    table.add("set_paused", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const bool paused = VTL_TRY(args.boolean("paused"));
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(set_paused(state, paused));
                  return OrderedJson(nullptr);
              });

    table.add("waiting", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return waiting_list(state);
    });
}

}  // namespace vantoli
