#include "core/database_keeper.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/time.h"
#include "core/database_copy.h"
#include "core/database_recovery.h"
#include "core/events.h"
#include "core/log.h"
#include "core/threads.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

bool is_file_backed(const fs::path& file) { return !file.empty() && file != ":memory:"; }

std::optional<int64_t> copy_time(const fs::path& copy) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    return static_cast<int64_t>(st.st_mtime);
}

// The check found damage: from now on nothing replaces the copy, the next
// start checks the file and restores the copy, and the user hears it now.
void found_damage(AppState& state, const fs::path& file, const Error& error) {
    {
        auto db = state.lock_db();
        // Told once, whoever meets the damage first.
        if (std::exchange(copy_state(file).check, CopyState::Check::Damaged) == CopyState::Check::Damaged) return;
    }
    write_log(fmt::format("database {} is damaged: {}; its copy is kept", file.native(), error.full()));
    if (auto asked = ask_check_at_next_start(file); !asked)
        write_log("could not ask the next start to check the database: " + asked.error().full());
    // SQLite's own words, under whatever the caller added.
    const std::string text = damaged_database_text(file, error.chain.empty() ? "" : error.chain.back());
    state.shell()->show_notice({.title = std::string(DATABASE_DAMAGED_TITLE), .body = text, .action = {}});
    emit_issue(DATABASE_DAMAGED_TITLE, text);
}

void note_fold(const fs::path& file, const Result<bool>& folded) {
    if (!folded) write_log("could not write the -wal back into the database: " + folded.error().full());
    copy_state(file).fold_behind = !folded || !*folded;
}

// Writes the -wal back into the file through a connection of its own, with
// the store let go of: the program's connection leaves that to others.
void fold_wal_in_apart_noted(AppState& state, const fs::path& file) {
    auto folded = fold_wal_in_apart(file);
    auto db = state.lock_db();
    note_fold(file, folded);
}

}  // namespace

int64_t copy_due_at(const CopyState& state) {
    if (state.copied < state.wanted_at_once) return state.first_unsaved;
    const int64_t settled = state.first_unsaved + COPY_SETTLE;
    return state.last_copy == 0 ? settled : std::max(settled, state.last_copy + COPY_INTERVAL);
}

std::string damaged_database_text(const fs::path& file, std::string_view reason) {
    const auto kept = copy_time(database_copy_path(file));
    if (!kept) return fmt::format("Vantoli's database is damaged ({}). {}", reason, unreadable_database_text(file));
    return fmt::format(
        "Vantoli's database is damaged ({}). Its copy of {} is kept and takes its place when Vantoli starts again; "
        "changes made after that copy will not be in it.",
        reason, local_timestamp(*kept));
}

std::string damaged_store_sentence(const fs::path& file) {
    const auto kept = copy_time(database_copy_path(file));
    if (!kept)
        return "Vantoli's database is damaged, and there is no copy to restore it from; move it aside to start afresh.";
    return fmt::format("Vantoli's database is damaged; its copy of {} takes its place when Vantoli starts again.",
                       local_timestamp(*kept));
}

std::optional<std::string> store_damage_met(AppState& state, const Error& error) {
    if (!error.has_tag(DATABASE_DAMAGED)) return std::nullopt;
    fs::path file;
    {
        auto db = state.lock_db();
        file = db->path();
    }
    // The demo's sandbox has a database of its own.
    if (!is_file_backed(file) || error.path != file.native()) return std::nullopt;
    found_damage(state, file, error);
    return damaged_store_sentence(file);
}

std::optional<std::string> after_store_work(AppState* state, const Error* failure) {
    const ThreadFold fold = fold_in_what_this_thread_wrote();
    if (state == nullptr) return std::nullopt;
    if (!fold.file.empty()) {
        auto db = state->lock_db();
        if (db->path() == fold.file) copy_state(fold.file).fold_behind = !fold.folded;
    }
    if (failure == nullptr) return std::nullopt;
    return store_damage_met(*state, *failure);
}

std::shared_ptr<WorkCycle> WorkCycle::open(std::shared_ptr<AppState> state) {
    {
        auto db = state->lock_db();
        ++copy_state(db->path()).cycles_open;
    }
    return std::shared_ptr<WorkCycle>(new WorkCycle(std::move(state)));
}

WorkCycle::~WorkCycle() {
    bool wanted = false;
    {
        auto db = m_state->lock_db();
        CopyState& copy = copy_state(db->path());
        // A file opened again meanwhile starts with no cycle open.
        if (copy.cycles_open > 0) --copy.cycles_open;
        if (copy.cycles_open == 0 && std::exchange(copy.at_once_after_cycles, false)) {
            copy.wanted_at_once = copy.changes;
            wanted = true;
        }
    }
    if (wanted) ring_keeper_bell();
}

Result<KeeperRound> keep_store(AppState& state, int64_t now, CopyWhen when) {
    fs::path file;
    CopyState::Check check{};
    {
        auto db = state.lock_db();
        file = db->path();
        check = copy_state(file).check;
    }
    if (!is_file_backed(file) || check == CopyState::Check::Damaged) return KeeperRound::Nothing;

    if (check == CopyState::Check::Pending) {
        // Read beside the running program: its commands go on meanwhile.
        if (auto checked = check_database_file(file); !checked) {
            if (!checked.error().has_tag(DATABASE_DAMAGED)) return fail(std::move(checked).error());
            found_damage(state, file, checked.error());
            return KeeperRound::Damaged;
        }
        auto db = state.lock_db();
        // Damage a command met meanwhile stands.
        if (copy_state(file).check != CopyState::Check::Pending) return KeeperRound::Nothing;
        copy_state(file).check = CopyState::Check::Sound;
    }

    // Every look writes the -wal back into the file: what the commands
    // committed since the last one, what a reader or another checkpoint held
    // back when a change was made, and what the check's snapshot held back.
    fold_wal_in_apart_noted(state, file);

    uint64_t holds = 0;
    uint64_t copies_before = 0;
    {
        auto db = state.lock_db();
        CopyState& copy = copy_state(file);
        // A change to what the copy keeps that nobody noted (a setting, a
        // rule, a company) counts from this look.
        auto count = kept_change_count(*db);
        if (!count) write_log("could not read the count of kept changes: " + count.error().full());
        if (!copy.copy_behind() && (!count || copy.copy_holds != *count)) note_change(copy, now);
        if (!copy.copy_behind()) return KeeperRound::Nothing;
        if (when == CopyWhen::WhenDue && now < copy_due_at(copy)) return KeeperRound::Nothing;
        holds = copy.changes;
        copies_before = copy.copies_written;
    }
    // Every change noted so far is committed, so the snapshot read now holds it.
    const fs::path copy = database_copy_path(file);
    auto written = write_checked_copy(file, copy);
    if (!written) {
        if (!written.error().has_tag(DATABASE_DAMAGED)) return fail(std::move(written).error());
        found_damage(state, file, written.error());
        return KeeperRound::Damaged;
    }
    {
        auto db = state.lock_db();
        CopyState& settled = copy_state(file);
        // A copy written meanwhile under the lock (secure_store) is newer than
        // this snapshot; damage found meanwhile forbids any.
        if (settled.copies_written != copies_before || settled.check != CopyState::Check::Sound) {
            discard_copy(written->scratch);
            return KeeperRound::Nothing;
        }
        VTL_TRY(with_context(put_copy_in_place(written->scratch, copy), "Could not write the copy of the database"));
        ++settled.copies_written;
        settled.copied = std::max(settled.copied, holds);
        settled.copy_holds = written->holds;
        settled.last_copy = now;
        // Changes noted while the copy was read wait for the next one, counted
        // from when this one began.
        settled.first_unsaved = settled.copy_behind() ? now : 0;
    }
    // The copy's snapshot may have held frames back from a fold.
    fold_wal_in_apart_noted(state, file);
    return KeeperRound::Copied;
}

Result<std::unique_ptr<StoreKeeper>> StoreKeeper::start(const std::shared_ptr<AppState>& state) {
    std::unique_ptr<StoreKeeper> keeper(new StoreKeeper());
    std::weak_ptr<AppState> weak = state;
    keeper->m_thread = VTL_TRY(spawn_named_thread(
        "vantoli-store", [raw = keeper.get(), weak = std::move(weak)]() mutable { raw->run(std::move(weak)); }));
    return keeper;
}

StoreKeeper::~StoreKeeper() { stop(); }

void StoreKeeper::stop() {
    KeeperBell& bell = keeper_bell();
    {
        std::lock_guard lock(bell.mutex);
        m_stopping = true;
    }
    bell.wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void StoreKeeper::run(std::weak_ptr<AppState> weak) {
    const auto round = [&](CopyWhen when) {
        const auto state = weak.lock();
        if (!state) return;
        if (auto kept = keep_store(*state, unix_now(), when); !kept)
            write_log("could not keep a copy of the database: " + kept.error().full());
    };
    KeeperBell& bell = keeper_bell();
    std::unique_lock lock(bell.mutex);
    while (!m_stopping) {
        const uint64_t rings = bell.rings;
        lock.unlock();
        round(CopyWhen::WhenDue);
        lock.lock();
        // A copy wanted at once rings the bell rather than waiting for the next look.
        bell.wake.wait_for(lock, std::chrono::seconds(KEEPER_POLL), [&] { return m_stopping || bell.rings != rings; });
    }
    lock.unlock();
    round(CopyWhen::Now);
}

}  // namespace vantoli
