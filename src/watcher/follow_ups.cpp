#include "watcher/follow_ups.h"

#include <mutex>
#include <source_location>
#include <thread>
#include <utility>

#include "core/crash_report.h"
#include "core/threads.h"
#include "engine/engine_state.h"
#include "lifeadmin/dated_docs_pass.h"
#include "lifeadmin/reconcile.h"
#include "model/organize_hints.h"

namespace vantoli {
namespace {

struct FollowUpThreads {
    std::mutex mutex;
    std::thread hints, dated_docs;

    // A process that ends without stop_watcher_thread() still waits for them.
    ~FollowUpThreads() {
        for (std::thread* thread : {&hints, &dated_docs})
            if (thread->joinable()) thread->join();
    }
};

FollowUpThreads& threads() {
    static FollowUpThreads slots;
    return slots;
}

std::thread& thread_of(FollowUp kind) { return kind == FollowUp::Hints ? threads().hints : threads().dated_docs; }

}  // namespace

std::atomic<bool>& follow_up_running(FollowUp kind) {
    static std::atomic<bool> hints_running{false};
    static std::atomic<bool> dated_docs_running{false};
    return kind == FollowUp::Hints ? hints_running : dated_docs_running;
}

bool start_follow_up(FollowUp kind, std::shared_ptr<AppState> state, std::shared_ptr<WorkCycle> cycle) {
    std::atomic<bool>& running = follow_up_running(kind);
    if (running.exchange(true)) return false;
    std::lock_guard lock(threads().mutex);
    std::thread& slot = thread_of(kind);
    // The flag was clear, so the previous thread of this kind has finished
    // its work or is about to end.
    if (slot.joinable()) slot.join();
    const char* name = kind == FollowUp::Hints ? "vantoli-hints" : "vantoli-dated-docs";
    auto started = spawn_named_thread(name, [kind, state = std::move(state), cycle = std::move(cycle)]() mutable {
        struct ClearFlag {
            FollowUp kind;
            ~ClearFlag() { follow_up_running(kind).store(false); }
        } clear{kind};
        if (kind == FollowUp::Hints)
            organize_pass_with_hints(state);
        else
            scan_dated_docs(state);
        (void)after_store_work(state.get());
        cycle.reset();
    });
    if (!started) {
        running.store(false);
        report_crash(current_thread_name(), "failed to spawn thread: " + started.error().full(),
                     location_text(std::source_location::current()));
        return false;
    }
    slot = std::move(*started);
    return true;
}

void join_follow_ups() {
    std::lock_guard lock(threads().mutex);
    for (std::thread* thread : {&threads().hints, &threads().dated_docs})
        if (thread->joinable()) thread->join();
}

void organize_pass_with_hints(std::shared_ptr<AppState> state) {
    organize_with_model_hints(*state);
    // The bills it moved are in Bills at once, as after the watcher's pass.
    if (!state->quitting()) (void)reconcile_written_files(*state);
}

// The recognition budget is the organizing pass's: this pass only uses what
// the last organizing pass left.
void scan_dated_docs(std::shared_ptr<AppState> state) {
    run_dated_docs_pass(*state, engine_state(*state)->analysis.recognition);
}

}  // namespace vantoli
