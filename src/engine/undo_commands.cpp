#include "engine/undo_commands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "core/company.h"
#include "core/database.h"
#include "core/events.h"
#include "core/log.h"
#include "core/skip_rules.h"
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
// says the user does not want that company: it is dropped, so no later pass
// files into it again, and its offers still waiting in Review go with it.
// Answers the sources of those offers. The files are back whatever happens
// here: a failure is only logged.
std::vector<fs::path> forget_unwanted_company(Database& db, std::string_view session_label) {
    const auto forgotten = forget_company_gathered_by(db, session_label);
    if (!forgotten) {
        write_log("could not forget the company of an undone gathering: " + forgotten.error().full());
        return {};
    }
    if (!*forgotten) return {};
    const Company& company = **forgotten;
    write_log("company no longer wanted: " + company.name);
    auto withdrawn = withdraw_offers_into(db, company.path);
    if (!withdrawn) {
        write_log("could not withdraw the offers into " + company.name + ": " + withdrawn.error().full());
        return {};
    }
    return std::move(*withdrawn);
}

// What the pass after an undo plans: the files that came back; the copies
// whose offer named a place one of them left, so that they are offered
// afresh beside what came back; and the files whose offer went with a
// dropped company when a pass looks at them anyway (inside a watched
// folder), so that they are offered again at once. A file kept elsewhere,
// where the user put it, is left without an offer.
std::vector<fs::path> to_plan_again(const UndoResult& result, const std::vector<fs::path>& withdrawn,
                                    const Settings& settings) {
    std::vector<fs::path> paths = result.restored_paths;
    std::set<std::string> met;
    for (const fs::path& path : paths) met.insert(path.native());
    for (const fs::path& copy : result.rechecked_copies)
        if (met.insert(copy.native()).second) paths.push_back(copy);
    const std::vector<fs::path> watched = watched_folders(settings);
    for (const fs::path& source : withdrawn)
        if (std::ranges::any_of(watched, [&](const fs::path& folder) { return is_inside(folder, source); }) &&
            met.insert(source.native()).second)
            paths.push_back(source);
    return paths;
}

// Where the files that came back wait now that they were planned again, as
// the store holds it. Only read: a failure leaves the counts at 0, which
// says nothing of where they are.
void count_where_restored(Database& db, UndoResult& result) {
    std::unordered_set<std::string> waiting;
    for (const fs::path& path : result.restored_paths) waiting.insert(to_valid_utf8(path.native()));
    if (waiting.empty()) return;
    uint64_t review = 0;
    uint64_t cleanup = 0;
    const auto counted = [&]() -> Result<void> {
        auto rows = VTL_TRY(db.query("SELECT src, kind FROM proposals WHERE status = ?1", PROPOSAL_PENDING));
        while (VTL_TRY(rows.step())) {
            if (waiting.erase(rows.text(0)) == 0) continue;
            ++(parse_proposal_kind(rows.text(1)) == ProposalKind::Organize ? review : cleanup);
        }
        return {};
    }();
    if (!counted) {
        write_log("could not tell where the restored files wait: " + counted.error().full());
        return;
    }
    result.review = review;
    result.cleanup = cleanup;
    result.untouched = waiting.size();
}

// Plans the files again and reads where they wait.
void plan_again_and_count(AppState& state, UndoResult& result, const std::vector<fs::path>& withdrawn,
                          const ProgressSink& progress = {}) {
    replan_restored_files(state, to_plan_again(result, withdrawn, current_settings(state)), progress);
    auto db = state.lock_db();
    count_where_restored(*db, result);
}

Result<std::optional<std::string>> load_session_label(Database& db, std::string_view id) {
    auto row = VTL_TRY(db.query("SELECT label FROM sessions WHERE id = ?1", id));
    if (!VTL_TRY(row.step())) return std::optional<std::string>();
    return std::optional<std::string>(row.text(0));
}

// A session row, or actions recorded under the id even without one.
Result<bool> session_known(Database& db, std::string_view id) {
    auto row =
        VTL_TRY(db.query("SELECT EXISTS (SELECT 1 FROM sessions WHERE id = ?1) OR "
                         "EXISTS (SELECT 1 FROM actions WHERE session_id = ?1)",
                         id));
    return VTL_TRY(row.step()) && row.int64(0) != 0;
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
        if (!loaded) return refuse(std::string(ACTION_UNKNOWN));
        trashed = loaded->action.kind == ACTION_TRASH;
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
    plan_again_and_count(state, result, {});
    emit_updated();
    return result;
}

Result<UndoResult> undo_session(AppState& state, std::string_view id) {
    UndoResult result;
    std::vector<fs::path> withdrawn;
    {
        auto db = state.lock_db();
        if (!VTL_TRY(session_known(*db, id))) return refuse(std::string(SESSION_UNKNOWN));
        auto undone = undo_session_actions(*db, state.folder_cache(), id);
        // The dropped company is kept with the undo that dropped it.
        if (undone) {
            const auto label = load_session_label(*db, id);
            if (!label)
                write_log("could not read the label of an undone session: " + label.error().full());
            else if (*label)
                withdrawn = forget_unwanted_company(*db, **label);
        }
        keep_undo(*db);
        result = VTL_TRY(std::move(undone));
    }
    plan_again_and_count(state, result, withdrawn);
    emit_updated();
    return result;
}

Result<UndoResult> undo_all(AppState& state, const ProgressSink& progress) {
    UndoResult total;
    std::vector<fs::path> withdrawn;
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
            std::ranges::move(forget_unwanted_company(*db, session.label), std::back_inserter(withdrawn));
        }
        restoring.finish();
        auto copies_withdrawn = withdraw_offers_after_undo(*db, total);
        keep_undo(*db);
        VTL_TRY(std::move(copies_withdrawn));
    }
    plan_again_and_count(state, total, withdrawn, progress);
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
        if (!VTL_TRY(load_session_label(*db, id))) return refuse(std::string(SESSION_UNKNOWN));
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
