/*
 * Looks up a named command, runs its body and turns the outcome into one reply. A call that needs
 * the database first has to find room under a limit; then a synchronous command runs on the
 * calling thread, while an asynchronous one becomes a pool job that carries its answer function
 * and its place in the count. Both ways end alike: after_store_work runs, the place is given back,
 * and only then is the reply delivered. The table is only read once the dispatcher owns it, so
 * worker threads share it without a lock.
 */
#include "bridge/dispatcher.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "base/refusal.h"
#include "core/crash_report.h"
#include "core/database_keeper.h"
#include "core/log.h"
#include "core/threads.h"

namespace vantoli {
namespace {

[[noreturn]] void registration_fault(std::string_view what, std::string_view name) {
    // The views need not end in a null byte, so each is printed with its length.
    std::fprintf(stderr, "command table: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

// The text a thrown value carries; none for a value that carries no text.
std::optional<std::string> thrown_text(std::exception_ptr thrown) {
    std::optional<std::string> text;
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (const std::string& s) {
        text = s;
    } catch (const char* s) {
        // Building a string from a null pointer is undefined, so a thrown null counts as no text.
        if (s != nullptr) text = s;
    } catch (...) {
    }
    // An empty text would leave "panicked with message" with nothing behind it.
    if (text && text->empty()) text.reset();
    return text;
}

// Reports the thrown value as a crash of this thread; answers the text the
// caller receives, `who` naming the failed work ("task 7").
std::string report_thrown(std::string_view who, std::exception_ptr thrown) {
    const std::optional<std::string> text = thrown_text(thrown);
    // Where the value carries no text the report gets failure_message's, while the caller just
    // reads "task 7 panicked".
    report_crash(current_thread_name(), text.value_or(failure_message(thrown)), "");
    if (text) return fmt::format("{} panicked with message {}", who, *text);
    return fmt::format("{} panicked", who);
}

// The transport's answer function must not take the caller down with it.
void deliver(AnswerFn& answer, Reply reply) noexcept {
    try {
        answer(std::move(reply));
    } catch (...) {
        write_log("bridge: an answer could not be delivered: " + failure_message(std::current_exception()));
    }
}

}  // namespace

Result<std::reference_wrapper<AppState>> CommandContext::state() const {
    if (m_state) return std::ref(*m_state);
    return fail(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        m_command));
}

void CommandTable::add(std::string_view name, CommandKind kind, CommandBody body) {
    if (m_names == Names::IndexOnly) {
        const IndexedCommand* indexed = find_indexed_command(name);
        if (indexed == nullptr) registration_fault("not a command of the index", name);
        if (indexed->kind != kind) registration_fault("registered with the wrong kind", name);
    }
    if (!body) registration_fault("registered without a body", name);
    // Whether a call needs the database is the index's to say, for every table.
    const IndexedCommand* indexed = find_indexed_command(name);
    // In a table that takes any name, an indexed name registered with the other kind does not get
    // the index's exemption: "app_info" added as Async needs the database.
    const DatabaseNeed database =
        indexed != nullptr && indexed->kind == kind ? indexed->database : DatabaseNeed::NeedsDatabase;
    auto [it, added] =
        m_commands.try_emplace(std::string(name), Command{std::string(name), kind, std::move(body), database});
    if (!added) registration_fault("registered twice", name);
}

const Command* CommandTable::find(std::string_view name) const {
    // Map nodes do not move, so the pointer stays good as long as the entry does; jobs waiting in
    // the pool rely on it.
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

Reply Reply::ok(const OrderedJson& value) { return {Kind::Ok, dump_json(value)}; }
Reply Reply::error(std::string text) { return {Kind::Error, std::move(text)}; }
Reply Reply::refused(std::string text) { return {Kind::Error, std::move(text), true}; }
Reply Reply::failure(const Error& error, std::string text) {
    return is_refusal(error) ? refused(std::move(text)) : Reply::error(std::move(text));
}
Reply Reply::not_found(std::string_view name) { return {Kind::NotFound, fmt::format("Command {} not found", name)}; }
Reply Reply::busy() { return {Kind::Busy, "Vantoli is busy with other work; try again in a moment."}; }

// An Ok text is JSON already; encoding it again would turn the answer into a quoted string.
std::string Reply::body_json() const { return kind == Kind::Ok ? text : dump_json(OrderedJson(text)); }

// A limit of 0 is raised to 1, as otherwise no command that needs the database could ever run.
Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<AppState> state, DispatchLimits limits)
    : m_table(std::move(table)),
      m_state(std::move(state)),
      m_database_call_limit(std::max<std::size_t>(1, limits.database_calls)),
      m_pool(limits.pool) {}

Dispatcher::~Dispatcher() = default;

// One call counted among those that need the database, until it has answered.
class Dispatcher::DatabaseCall {
public:
    explicit DatabaseCall(std::atomic<std::size_t>* count) : m_count(count) {}
    // The moved-from call forgets the counter, so a call moved into a job still counts down just
    // once.
    DatabaseCall(DatabaseCall&& other) noexcept : m_count(std::exchange(other.m_count, nullptr)) {}
    DatabaseCall& operator=(DatabaseCall&&) = delete;
    ~DatabaseCall() {
        if (m_count != nullptr) m_count->fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    std::atomic<std::size_t>* m_count;
};

bool Dispatcher::invoke(std::string_view name, std::string args_json, AnswerFn answer) {
    const Command* command = m_table.find(name);
    if (command == nullptr) return false;

    std::optional<DatabaseCall> database_call;
    if (command->database == DatabaseNeed::NeedsDatabase) {
        // Adds first and looks at the old value, so two threads cannot both take the last place.
        // With a limit of 64, the call that finds 63 goes ahead; the one that finds 64 takes its
        // own addition back and is answered busy.
        if (m_database_calls.fetch_add(1, std::memory_order_acq_rel) >= m_database_call_limit) {
            m_database_calls.fetch_sub(1, std::memory_order_acq_rel);
            deliver(answer, Reply::busy());
            return true;
        }
        database_call.emplace(&m_database_calls);
    }

    if (command->kind == CommandKind::Async) {
        // The number only has to be unique, which relaxed order is enough for; it names the task
        // in a panic text.
        const std::uint64_t task = m_next_task.fetch_add(1, std::memory_order_relaxed);
        // The answer function is shared with the job only through this slot,
        // so that a job the pool refuses can still be answered here.
        auto slot = std::make_shared<AnswerFn>(std::move(answer));
        // After the move the optional here holds an emptied DatabaseCall. The job owns the place
        // in the count now, and gives it back even when it is destroyed without having run.
        auto submitted = m_pool.submit(
            [this, command, task, slot, args = std::move(args_json), counted = std::move(database_call)]() mutable {
                run_async(*command, task, std::move(args), *slot, counted);
            });
        if (!submitted) deliver(*slot, Reply::error(submitted.error().full()));
        return true;
    }

    Reply reply;
    try {
        // Reader and context are built inside the try as well, so whatever they throw still
        // becomes an answer.
        ArgReader args(command->name, std::move(args_json));
        const CommandContext context(command->name, m_state);
        reply = reply_to(command->body(args, context), CommandKind::Sync);
    } catch (...) {
        // A synchronous call has no task number, so the text names the command instead. The
        // store's step still runs after a throw, but its text is dropped: the caller hears of the
        // panic.
        reply = Reply::error(report_thrown(fmt::format("command {}", command->name), std::current_exception()));
        (void)after_store_work(m_state.get());
    }
    // Counted off before the answer, so that a caller who calls again at once finds the room.
    database_call.reset();
    deliver(answer, std::move(reply));
    return true;
}

Reply Dispatcher::reply_to(const Result<OrderedJson>& result, CommandKind kind) const {
    // Runs after a success too: a damage text then takes the place of the good result. It goes out
    // as a plain error, not as a refusal.
    if (auto damaged = after_store_work(m_state.get(), result ? nullptr : &result.error()))
        return Reply::error(std::move(*damaged));
    if (result) return Reply::ok(*result);
    // Synchronous failures answer their outermost message, asynchronous ones the whole chain.
    return Reply::failure(result.error(),
                          kind == CommandKind::Sync ? result.error().outermost() : result.error().full());
}

void Dispatcher::run_async(const Command& command, std::uint64_t task, std::string args_json, AnswerFn& answer,
                           std::optional<DatabaseCall>& counted) {
    Reply reply;
    try {
        ArgReader args(command.name, std::move(args_json));
        const CommandContext context(command.name, m_state);
        reply = reply_to(command.body(args, context), CommandKind::Async);
    } catch (...) {
        reply = Reply::error(report_thrown(fmt::format("task {}", task), std::current_exception()));
        (void)after_store_work(m_state.get());
    }
    // Given back by hand, since the job that owns the place lives on until after the answer.
    counted.reset();
    deliver(answer, std::move(reply));
}

}  // namespace vantoli
