#include "watcher/background_pass.h"

#include <fmt/format.h>

#include <charconv>

#include "base/time.h"
#include "core/database_keeper.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "engine/engine_state.h"
#include "engine/handover.h"
#include "engine/ledger.h"
#include "engine/organize_pass.h"
#include "lifeadmin/reconcile.h"
#include "platform/user_dirs.h"
#include "watcher/follow_ups.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

std::string without_trailing_stops(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

bool worth_telling(const PassStats& stats) {
    return stats.proposals != 0 || stats.auto_applied != 0 || !stats.already_have.empty() ||
           !stats.move_failures.empty();
}

void tell_failed_moves(AppState& state, const std::vector<NamedReason>& failures) {
    if (failures.empty()) return;
    const Settings settings = current_settings(state);
    std::optional<Notice> notice;
    {
        auto db = state.lock_db();
        const std::int64_t now = unix_now();
        if (settings.notify_moves && now - get_setting_i64(*db, FAILED_NOTICE_MARKER) >= FAILED_NOTICE_GAP) {
            // Shown even when the time cannot be stored.
            (void)set_setting_value(*db, FAILED_NOTICE_MARKER, std::to_string(now));
            notice = failed_move_notice(failures);
        }
    }
    if (!notice) return;
    write_log("nudge: " + notice->title);
    state.shell()->show_notice(*notice);
}

}  // namespace

Notice failed_move_notice(const std::vector<NamedReason>& failures) {
    const NamedReason& first = failures.front();
    const std::string reason = without_trailing_stops(first.reason);
    Notice notice{.title = {}, .body = {}, .action = {.kind = NoticeAction::Kind::Navigate, .value = "home"}};
    if (failures.size() == 1) {
        notice.title = fmt::format("Couldn't move “{}”", first.name);
        notice.body = fmt::format("{}. Click to see it.", reason);
    } else {
        notice.title = fmt::format("Couldn't move {} files", failures.size());
        notice.body = fmt::format("“{}”: {}. Click to see them all.", first.name, reason);
    }
    return notice;
}

std::optional<std::vector<fs::path>> run_organize_pass(const std::shared_ptr<AppState>& state,
                                                       const std::optional<std::vector<fs::path>>& paths) {
    AppState& app = *state;
    const Settings settings = current_settings(app);
    // The pass walks the watched folders as the watcher reads them.
    Settings pass_settings = settings;
    pass_settings.watched = watched_folders(settings);

    // The copy wanted at once after this cycle's first session holds what
    // the folders adopted below and the follow-ups apply too.
    const auto cycle = WorkCycle::open(state);
    const Result<PassStats> outcome = organize_pass(app, pass_settings, home_dir(), paths, AutoApply::Allowed);
    // A session a reader held in the -wal goes into the database file now,
    // not at the store keeper's next look; damage SQLite met marks the store
    // as a command meeting it does.
    (void)after_store_work(&app, outcome ? nullptr : &outcome.error());
    std::optional<std::vector<fs::path>> left;
    if (outcome) left = outcome->left_for_later;
    // A quit waits for nothing more: what the pass did not do, the next start does.
    if (app.quitting()) return left;
    if (outcome) {
        const PassStats& stats = *outcome;
        // The dates of what the pass recorded, moved or renamed: a bill is in
        // Bills once it is organized, not at the next half-hourly upkeep. A
        // failure leaves them to that upkeep.
        const Result<bool> dated = reconcile_written_files(app);
        if (!dated) write_log("dates: organized documents not read for dates: " + dated.error().full());
        (void)save_scan_time(app);
        if (settings.notify_moves) {
            const PassNotices notices = pass_notices(app);
            if (stats.session_id && notices.announce_moves) {
                auto db = app.lock_db();
                notices.announce_moves(*db, *stats.session_id);
            }
            if (notices.announce_duplicates) notices.announce_duplicates(stats.already_have);
        }
        tell_failed_moves(app, stats.move_failures);
        if (worth_telling(stats))
            emit_event(EVENT_UPDATED, OrderedJson(stats));
        else if (dated && *dated)
            emit_updated();
    }
    // A failed pass still adopts institutions, starts the follow-ups and
    // refreshes the tray. Every pass, the full one or one over a few settled
    // files, adopts what stands out in the store as it is now: a firm whose
    // second letter this pass filed gets its folder at once, not at the next
    // full pass. Unchanged stored files and companies are not read again.
    announce_institutions(app, adopt_institutions(app, settings, home_dir()), settings.notify_moves);
    if (!paths) {
        start_follow_up(FollowUp::Hints, state, cycle);
        start_follow_up(FollowUp::DatedDocs, state, cycle);
    }
    // The time of the scan, the markers and the adopted folders' sessions.
    (void)after_store_work(&app);
    app.shell()->refresh_tray();
    return left;
}

}  // namespace vantoli
