// Keeps the copy beside the program's database current without putting the
// cost of a whole-file copy on every change. A session applied notes itself
// (secure_store_soon); the keeper, a thread of its own, checks the file's
// pages once after start and writes the copy when one is due, each through a
// connection of its own, so the program's connection and its lock stay free
// while it reads the whole file.
//
// What the copy keeps: everything but what a pass rebuilds from the disk
// (rebuilt_stores in core/database_copy.h: the files' rows, pending plans,
// caches, the passes' markers and the time of the last scan). The database
// counts every other write that changes a row (kept_change_count), and a copy
// is due, while the program runs and at quit alike, only when its count
// differs from the file's: a run that kept nothing new writes none.
//
// What is promised: while the program runs, a change is in the copy at most
// COPY_INTERVAL (plus one KEEPER_POLL) after it was made, and at quit every
// change is; the end of onboarding and the first session of each run are
// copied at once (the keeper is woken for them), after the cycle of work they
// came in (a watcher pass and its follow-ups, WorkCycle) has ended. A
// database file emptied, lost or damaged therefore loses at most the last
// five minutes of history, and nothing after a normal quit. A lost -wal loses
// less: whatever a way into the store wrote is written back into the file
// when its work is done (after_store_work), a session waiting up to
// HELD_FOLD_WAIT_MS for a reader of another connection that held it back.
// A burst of changes makes one copy: it waits COPY_SETTLE after the first
// change the copy lacks, and COPY_INTERVAL after the previous copy.
//
// The copy is only ever written from a file whose check passed in this run,
// and each new copy must pass the same check before it replaces the old one.
// When the check finds damage, the copy stays as it is, the user is told, and
// the next start checks the file first and restores the copy
// (core/database_recovery.h).
//
// Usage (start-up, after the bridge answers; stop after it is stopped):
//     auto keeper = VTL_TRY(StoreKeeper::start(state));
//     ...
//     keeper->stop();  // writes the last copy
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "core/app_state.h"
#include "core/database_copy.h"

namespace vantoli {

inline constexpr int64_t COPY_SETTLE = 60;     // seconds after the first change the copy lacks
inline constexpr int64_t COPY_INTERVAL = 300;  // seconds between copies, at least
inline constexpr int64_t KEEPER_POLL = 10;     // seconds between the keeper's looks at the state

inline constexpr std::string_view DATABASE_DAMAGED_TITLE = "Vantoli found damage in its database";

// When the copy the state asks for is due (Unix seconds); only meaningful
// while the copy is behind.
int64_t copy_due_at(const CopyState& state);

enum class KeeperRound {
    Nothing,  // the copy holds every change, or it is not due yet
    Copied,   // a new copy is in place
    Damaged,  // the check found damage: no copy from now on
};

enum class CopyWhen { WhenDue, Now };

// One look at the store: runs the pending check of the file's pages, then
// writes the copy when it is behind and due (or, with CopyWhen::Now, behind
// at all, as at quit). The database lock is taken only to read and settle the
// copy state. Damage found tells the user through the state's shell and
// leaves the marker for the next start. A failure (a full disk) is answered;
// the next round tries again.
Result<KeeperRound> keep_store(AppState& state, int64_t now, CopyWhen when = CopyWhen::WhenDue);

// "Vantoli's database is damaged ({reason}). Its copy of {time} is kept and
// takes its place when Vantoli starts again; changes made after that copy
// will not be in it." or, without a copy, "... There is no copy to restore it
// from: ..." (the sentence of core/database_recovery.h).
std::string damaged_database_text(const std::filesystem::path& file, std::string_view reason);

// "Vantoli's database is damaged; its copy of {time} takes its place when
// Vantoli starts again." or, without a copy, "Vantoli's database is damaged,
// and there is no copy to restore it from; move it aside to start afresh."
std::string damaged_store_sentence(const std::filesystem::path& file);

// A command failed with `error`. When SQLite called the program's database
// damaged (an error tagged DATABASE_DAMAGED about the state's database file),
// the store is marked damaged as the keeper's check would (no copy from now
// on, the marker for the next start, the user told once) and the answer is
// damaged_store_sentence; any other error gives nothing.
std::optional<std::string> store_damage_met(AppState& state, const Error& error);

// The one step every way into the store takes when a piece of its work is
// done, off the database lock: the dispatcher after each command, the tray's
// workers after each click, the hand-over worker, the watcher after each
// step of its cycle and each follow-up. What the calling thread wrote goes
// from the -wal into the database file (fold_in_what_this_thread_wrote), and
// a `failure` in which SQLite called the store damaged marks it so
// (store_damage_met), whose sentence is answered. `state` may be null (a
// dispatcher without one): the fold alone.
std::optional<std::string> after_store_work(AppState* state, const Error* failure = nullptr);

// A cycle of work that may apply several sessions one after another: a
// watcher pass, the folders it adopts and the passes that follow it on
// threads of their own. While a cycle is open a copy wanted at once waits,
// so that it holds the cycle whole; when the last share of the last cycle
// goes, the keeper is woken for it. The interval's bound on a change's wait
// stands meanwhile.
//
// Usage:
//     const auto cycle = WorkCycle::open(state);
//     ... apply, hand `cycle` to the follow-ups, which drop it when they end ...
class WorkCycle {
public:
    static std::shared_ptr<WorkCycle> open(std::shared_ptr<AppState> state);
    WorkCycle(const WorkCycle&) = delete;
    WorkCycle& operator=(const WorkCycle&) = delete;
    ~WorkCycle();

private:
    explicit WorkCycle(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}
    std::shared_ptr<AppState> m_state;
};

class StoreKeeper {
public:
    // Starts the keeper's thread, which looks at once (the check) and then
    // every KEEPER_POLL seconds. It holds the state weakly.
    static Result<std::unique_ptr<StoreKeeper>> start(const std::shared_ptr<AppState>& state);
    StoreKeeper(const StoreKeeper&) = delete;
    StoreKeeper& operator=(const StoreKeeper&) = delete;
    ~StoreKeeper();

    // Ends the thread after a last round that copies whatever the copy
    // lacks; waits for it. Safe to call twice.
    void stop();

private:
    StoreKeeper() = default;
    void run(std::weak_ptr<AppState> state);

    bool m_stopping = false;  // under the keeper bell's mutex
    std::thread m_thread;
};

}  // namespace vantoli
