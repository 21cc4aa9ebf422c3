#include "demo/demo_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "demo/demo_paths.h"
#include "demo/seed.h"
#include "engine/apply.h"
#include "engine/engine_state.h"
#include "engine/history_commands.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "entities/companies.h"
#include "fsops/confined.h"
#include "platform/desktop_open.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

std::mutex g_hook_mutex;
DemoTurnHook g_turn_hook;

void call_turn_hook(std::string_view command, DemoTurnStage stage) {
    DemoTurnHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_turn_hook;
    }
    if (hook) hook(command, stage);
}

// Demo commands take turns. A mutex is held only to hand the turn over, never
// while a pass walks or a document reader runs, so nothing else waits on it.
class DemoTurn {
public:
    explicit DemoTurn(std::string_view command) {
        call_turn_hook(command, DemoTurnStage::Waiting);
        std::unique_lock lock(mutex());
        ready().wait(lock, [] { return !busy(); });
        busy() = true;
        lock.unlock();
        call_turn_hook(command, DemoTurnStage::Holding);
    }
    ~DemoTurn() {
        {
            std::lock_guard lock(mutex());
            busy() = false;
        }
        ready().notify_one();
    }
    DemoTurn(const DemoTurn&) = delete;
    DemoTurn& operator=(const DemoTurn&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& ready() {
        static std::condition_variable c;
        return c;
    }
    static bool& busy() {
        static bool b = false;
        return b;
    }
};

// Whether the path is the sandbox's own: inside it, and reached through
// real folders only. A link planted in the sandbox (its Documents made a
// link to the user's, say) would otherwise carry the demo's moves into the
// user's folders, or the user's files into the sandbox.
bool sandboxed(const fs::path& root, const fs::path& path) { return reached_without_links(root, path); }

// A pass over the sandbox with a folder cache and engine state of its own:
// the user's cached inventory, analysis memory and recognition budget are
// never touched. A watched folder that is a link is not walked.
Result<void> propose(Database& db, const fs::path& root, const Settings& settings, const ProgressSink& progress) {
    if (!sandboxed(root, root)) return {};
    Settings sandbox = demo_settings(settings, root);
    std::erase_if(sandbox.watched, [&](const fs::path& folder) { return !sandboxed(root, folder); });
    FolderCache folders;
    EngineState engine;
    const auto outcome = organize_pass(db, folders, engine, sandbox, root, std::nullopt, AutoApply::Never,
                                       PassThreads::PerCore, progress);
    give_back_pass_memory(engine);
    VTL_TRY(outcome);
    return {};
}

// Puts back every standing action of the session, newest first, but those
// whose places are not the sandbox's own: they stay as they are.
Result<void> undo_in_sandbox(Database& db, const fs::path& root, const std::string& session_id,
                             ProgressCounter& progress) {
    const std::vector<Action> actions = VTL_TRY(load_session_actions(db, session_id));
    const bool all_inside = std::ranges::all_of(actions, [&](const Action& action) {
        return action.reverted_at || (sandboxed(root, action.src) && sandboxed(root, action.dst));
    });
    if (all_inside) {
        UndoResult ignored;
        VTL_TRY(undo_session_actions_into(db, session_id, ignored, &progress));
        return withdraw_offers_after_undo(db, ignored);
    }
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (it->reverted_at) continue;
        if (!sandboxed(root, it->src) || !sandboxed(root, it->dst)) {
            write_log(fmt::format("demo: an undo outside the sandbox was left as it is ({})", it->id));
        } else {
            VTL_TRY(undo_one_action(db, it->id, UndoScope::WholeSession));
        }
        progress.advance();
    }
    return {};
}

void remove_database_files(const fs::path& database) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(database.native() + suffix), ignored);
}

Result<Settings> settings_of(const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    return current_settings(state);
}

using DemoBody = Result<DemoResult> (*)(const fs::path&, const fs::path&, const Settings&, const ProgressSink&);

CommandBody async_demo(DemoBody body) {
    return [body](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        const Settings settings = VTL_TRY(settings_of(context));
        const DemoPaths paths = demo_paths();
        return OrderedJson(VTL_TRY(body(paths.root, paths.database, settings, progress_events())));
    };
}

}  // namespace

DemoTurnHook set_demo_turn_hook(DemoTurnHook hook) {
    std::lock_guard lock(g_hook_mutex);
    return std::exchange(g_turn_hook, std::move(hook));
}

Result<DemoResult> demo_reset(const fs::path& root, const fs::path& database, const Settings& settings,
                              const ProgressSink& progress) {
    DemoTurn turn("demo_reset");
    VTL_TRY(seed_demo(root));
    remove_database_files(database);
    Database db = VTL_TRY(open_database(database));
    VTL_TRY(upsert_company(db, DEMO_COMPANY, (root / "Documents/Corvanta").native()));
    VTL_TRY(propose(db, root, settings, progress));
    return demo_result(root, db);
}

Result<DemoResult> demo_apply(const fs::path& root, const fs::path& database, const Settings& settings,
                              const ProgressSink&) {
    DemoTurn turn("demo_apply");
    Database db = VTL_TRY(open_database(database));
    const Settings sandbox = demo_settings(settings, root);
    constexpr std::array KINDS = {ProposalKind::Organize, ProposalKind::Duplicate, ProposalKind::Cleanup};
    for (int round = 0; round < DEMO_APPLY_ROUNDS; ++round) {
        const std::vector<Proposal> pending = VTL_TRY(load_pending_proposals(db, KINDS));
        if (pending.empty()) break;
        // Only moves within the sandbox: whatever its database holds and
        // whatever links were planted in it, the demo never carries a file
        // out of it or into the user's folders.
        std::vector<std::string> ids;
        for (const Proposal& proposal : pending)
            if (sandboxed(root, proposal.src) && sandboxed(root, proposal.dest_dir)) ids.push_back(proposal.id);
        if (ids.size() < pending.size())
            write_log(fmt::format("demo: {} proposals leading outside the sandbox were left pending",
                                  pending.size() - ids.size()));
        if (ids.empty()) break;
        // The sandbox is the program's own wherever the data folder lies,
        // inside the home folder or not.
        VTL_TRY(apply_in_own_folder(db, sandbox, root, ids, DEMO_SESSION_KIND, DEMO_SESSION_LABEL));
    }
    return demo_result(root, db);
}

Result<DemoResult> demo_undo(const fs::path& root, const fs::path& database, const Settings& settings,
                             const ProgressSink& progress) {
    DemoTurn turn("demo_undo");
    Database db = VTL_TRY(open_database(database));
    const std::vector<ListedSession> sessions = VTL_TRY(load_sessions(db, 1000));
    ProgressCounter restoring(progress, PROGRESS_RESTORE, standing_actions(sessions));
    for (const ListedSession& session : sessions) VTL_TRY(undo_in_sandbox(db, root, session.id, restoring));
    restoring.finish();
    VTL_TRY(release_held_proposals(db));
    VTL_TRY(propose(db, root, settings, progress));
    return demo_result(root, db);
}

void register_demo_commands(CommandTable& table) {
    table.add("demo_reset", CommandKind::Async, async_demo(&demo_reset));
    table.add("demo_apply", CommandKind::Async, async_demo(&demo_apply));
    table.add("demo_undo", CommandKind::Async, async_demo(&demo_undo));
    table.add("demo_reveal", CommandKind::Sync, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        VTL_TRY(reveal_in_file_manager(demo_paths().root / "Downloads"));
        return nullptr;
    });
}

}  // namespace vantoli
