#include "engine/undo_commands.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/database.h"
#include "core/events.h"
#include "core/log.h"
#include "engine/history_commands.h"
#include "engine/organize_pass.h"
#include "engine/proposals.h"
#include "engine/review_commands.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "entities/company_list.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

bool exists_now(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The files of the session that came back and are still where undo put
// them, in the order they were recorded (repeats kept).
std::vector<fs::path> returned_files(const std::vector<Action>& actions) {
    std::vector<fs::path> paths;
    for (const Action& action : actions) {
        if (!action.reverted_at || action.kind == ACTION_TRASH) continue;
        fs::path source(action.src);
        if (exists_now(source)) paths.push_back(std::move(source));
    }
    return paths;
}

// Undoing a whole gathering into a company the watcher adopted by itself
// says the user does not want that company, so no later pass files into it
// again. The files are back whatever happens here: a failure is only logged.
void forget_unwanted_company(Database& db, std::string_view session_label) {
    const auto forgotten = forget_company_gathered_by(db, session_label);
    if (!forgotten)
        write_log("could not forget the company of an undone gathering: " + forgotten.error().full());
    else if (*forgotten)
        write_log("company no longer wanted: " + **forgotten);
}

Result<std::optional<std::string>> load_session_label(Database& db, std::string_view id) {
    auto row = VTL_TRY(db.query("SELECT label FROM sessions WHERE id = ?1", id));
    if (!VTL_TRY(row.step())) return std::optional<std::string>();
    return std::optional<std::string>(row.text(0));
}

// The files to plan again: those that came back, and the copies whose offer
// named a place one of them left, so that they are offered afresh beside
// what came back, in the same pass.
std::vector<fs::path> to_replan(const UndoResult& result) {
    std::vector<fs::path> paths = result.restored_paths;
    std::set<std::string> met;
    for (const fs::path& path : paths) met.insert(path.native());
    for (const fs::path& copy : result.rechecked_copies)
        if (met.insert(copy.native()).second) paths.push_back(copy);
    return paths;
}

// What undo brought back stays undone after a lost -wal or database file.
void keep_undo(Database& db) {
    if (auto kept = secure_store(db); !kept) write_log("could not secure the undo: " + kept.error().full());
}

}  // namespace

void replan_restored_files(AppState& state, const std::vector<fs::path>& paths, const ProgressSink& progress) {
    if (paths.empty()) return;
    const Settings settings = current_settings(state);
    (void)organize_pass(state, settings, home_dir(), paths, AutoApply::Never, PassThreads::PerCore, progress);
}

Result<UndoResult> undo_action(AppState& state, int64_t id) {
    bool trashed = false;
    {
        auto db = state.lock_db();
        const auto loaded = VTL_TRY(load_action(*db, id));
        trashed = loaded && loaded->action.kind == ACTION_TRASH;
    }
    UndoOutcome outcome;
    {
        auto db = state.lock_db();
        outcome = VTL_TRY(undo_one_action(*db, id, UndoScope::OneAction));
        keep_undo(*db);
    }
    UndoResult result;
    if (outcome.restored) {
        result.restored = 1;
        if (!trashed) result.restored_paths.push_back(*outcome.restored);
    } else {
        result.failed.push_back(std::move(outcome.failed));
    }
    result.rechecked_copies = std::move(outcome.rechecked_copies);
    replan_restored_files(state, to_replan(result));
    emit_updated();
    return result;
}

Result<UndoResult> undo_session(AppState& state, std::string_view id) {
    UndoResult result;
    {
        auto db = state.lock_db();
        auto undone = undo_session_actions(*db, state.folder_cache(), id);
        keep_undo(*db);
        result = VTL_TRY(std::move(undone));
        if (const auto label = VTL_TRY(load_session_label(*db, id))) forget_unwanted_company(*db, *label);
    }
    replan_restored_files(state, to_replan(result));
    emit_updated();
    return result;
}

Result<UndoResult> undo_all(AppState& state, const ProgressSink& progress) {
    UndoResult total;
    {
        auto db = state.lock_db();
        std::vector<ListedSession> sessions = VTL_TRY(load_sessions(*db, UNDO_ALL_SESSION_LIMIT));
        // Clearing disk space is undone only on its own: bringing a whole
        // Trash back unasked could fill the disk again.
        std::erase_if(sessions, [](const ListedSession& session) {
            return session.reverted_count >= session.action_count || session.kind == SESSION_TRASH;
        });
        ProgressCounter restoring(progress, PROGRESS_RESTORE, standing_actions(sessions));
        for (const ListedSession& session : sessions) {
            auto undone = undo_session_actions_into(*db, state.folder_cache(), session.id, total, &restoring);
            VTL_TRY(std::move(undone));
            forget_unwanted_company(*db, session.label);
        }
        restoring.finish();
        auto withdrawn = withdraw_offers_after_undo(*db, total);
        keep_undo(*db);
        VTL_TRY(std::move(withdrawn));
    }
    replan_restored_files(state, to_replan(total), progress);
    emit_updated();
    return total;
}

Result<ApplyResult> reorganize_session(AppState& state, std::string_view id) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    std::vector<fs::path> candidates;
    std::set<std::string> returned;
    {
        auto db = state.lock_db();
        const std::vector<Action> actions = VTL_TRY(load_session_actions(*db, id));
        candidates = returned_files(actions);
        for (const fs::path& path : candidates) returned.insert(to_valid_utf8(path.native()));
        // Organizing them again is the user's own wish: their undone
        // proposals stop holding them back.
        for (const std::string& src : returned) VTL_TRY(mark_reapproved(*db, src));
    }
    // The pass reads and analyses the files without the database lock, so
    // other commands are answered meanwhile; it applies nothing itself.
    (void)VTL_TRY(organize_pass(state, settings, home, candidates, AutoApply::Never));

    ApplyResult result;
    {
        auto db = state.lock_db();
        static constexpr ProposalKind ALL_KINDS[] = {ProposalKind::Organize, ProposalKind::Duplicate,
                                                     ProposalKind::Cleanup};
        std::vector<std::string> ids;
        for (const Proposal& proposal : VTL_TRY(load_pending_proposals(*db, ALL_KINDS)))
            if (proposal.kind == ProposalKind::Organize && returned.contains(proposal.src)) ids.push_back(proposal.id);
        auto applied = apply_proposals(*db, state.folder_cache(), settings, ids, SESSION_REVIEW, REORGANIZED_LABEL);
        result = VTL_TRY(std::move(applied));
    }
    emit_updated();
    return result;
}

void register_undo_commands(CommandTable& table) {
    table.add("undo_action", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const int64_t id = VTL_TRY(args.integer("id"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(undo_action(state, id)));
              });

    table.add("undo_session", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string id = VTL_TRY(args.text("id"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(undo_session(state, id)));
              });

    table.add("undo_all", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return OrderedJson(VTL_TRY(undo_all(state, progress_events())));
    });

    table.add("reorganize_session", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string id = VTL_TRY(args.text("id"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(reorganize_session(state, id)));
              });
}

}  // namespace vantoli
