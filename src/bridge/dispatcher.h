// The one door from the front end into the core: a call names a command and
// carries one JSON object of named arguments; the dispatcher finds the
// command, runs it and answers the call exactly once.
//
// Each subsystem registers its own commands into the table from its own
// folder (register_system_commands, register_engine_commands, ...). The
// table knows only the names of the command index; a name without a
// registered body is answered like an unknown one.
//
// Usage (the transport):
//     Dispatcher dispatcher(std::move(table), state);
//     if (!dispatcher.invoke(name, body, [=](Reply reply) { send(reply); }))
//         send(Reply::not_found(name));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "bridge/args.h"
#include "bridge/command_index.h"
#include "bridge/worker_pool.h"
#include "core/app_state.h"

namespace vantoli {

// What a body may reach besides its arguments.
class CommandContext {
public:
    CommandContext(std::string_view command, std::shared_ptr<AppState> state)
        : m_command(command), m_state(std::move(state)) {}

    // The application state, or the error the front end receives when none
    // was handed to the dispatcher:
    //     AppState& state = VTL_TRY(context.state());
    Result<std::reference_wrapper<AppState>> state() const;

private:
    std::string_view m_command;
    std::shared_ptr<AppState> m_state;
};

// A command body: decodes its arguments in the order it declares them (the
// first failure ends the call), does its work, and returns the answer value
// (null for nothing) or an error. It never answers the call itself.
using CommandBody = std::function<Result<OrderedJson>(ArgReader& args, const CommandContext& context)>;

struct Command {
    std::string name;
    CommandKind kind;
    CommandBody body;
    DatabaseNeed database = DatabaseNeed::NeedsDatabase;  // as the index gives it; unindexed names need it
};

class CommandTable {
public:
    enum class Names {
        IndexOnly,  // the program's table: names and kinds must match the command index
        Any,        // tests: any name, either kind
    };
    explicit CommandTable(Names names = Names::IndexOnly) : m_names(names) {}

    // Registering a name outside the index, with another kind than the
    // index gives it, or twice, is a programming error: it aborts.
    void add(std::string_view name, CommandKind kind, CommandBody body);

    // Compared whole and byte for byte; null when not registered.
    const Command* find(std::string_view name) const;
    std::size_t size() const { return m_commands.size(); }

private:
    Names m_names;
    std::map<std::string, Command, std::less<>> m_commands;
};

// One answer to one call.
struct Reply {
    enum class Kind {
        Ok,        // `text` is the answer's JSON text
        Error,     // `text` is the error text (plain, not yet JSON)
        NotFound,  // `text` is "Command {name} not found"
        Busy,      // `text` says so: too many calls already wait for the database
    };
    Kind kind = Kind::Error;
    std::string text;
    // An Error whose text refuses what the user gave rather than reporting a
    // fault (is_refusal); the transport sends it as a code beside the text.
    bool refusal = false;

    static Reply ok(const OrderedJson& value);
    static Reply error(std::string text);
    static Reply refused(std::string text);
    // The answer to a failed body: `text` taken from `error`, its kind kept.
    static Reply failure(const Error& error, std::string text);
    // What the transport answers when invoke reports a name as not handled.
    static Reply not_found(std::string_view name);
    static Reply busy();

    // The body to send: the JSON answer, or the error text as one JSON string.
    std::string body_json() const;
};

using AnswerFn = std::function<void(Reply)>;

struct DispatchLimits {
    WorkerPool::Size pool = WorkerPool::default_size();
    // Calls of commands that need the database, running or waiting, at one
    // time. One more is answered Busy at once: while a long holder keeps the
    // lock, callers get an answer they can retry instead of a hang, and the
    // threads that deliver calls stay free for the commands that need no
    // database.
    std::size_t database_calls = 64;
};

class Dispatcher {
public:
    // `state` may be null in tests of commands that do not use it.
    Dispatcher(CommandTable table, std::shared_ptr<AppState> state, DispatchLimits limits = {});
    // Waits for the asynchronous calls already started.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Handles one call. Returns false, without calling `answer`, for a name
    // that has no registered command: the caller answers Reply::not_found.
    // A synchronous command runs here and has answered when this returns; an
    // asynchronous one is handed whole to the worker pool (nothing of it read
    // yet) and answered later from a worker thread. `answer` is called
    // exactly once for every handled call.
    //
    // A command that needs the database is answered Reply::busy() at once,
    // unread, when `database_calls` such calls are already under way.
    //
    // Error texts: a synchronous failure answers its outermost message only;
    // an asynchronous one its whole chain joined with ": "; either is marked
    // a refusal when the body's error is one. A body that
    // throws is reported as a crash and answered "task {n} panicked with
    // message {what}" ("task {n} panicked" without a text).
    //
    // The program's store: every command ends with the store's after-work
    // step (after_store_work, core/database_keeper.h) before it answers: what
    // it wrote is written from the -wal into the database file, and a failure
    // that SQLite calls damage of its database marks the store damaged and is
    // answered with one sentence.
    bool invoke(std::string_view name, std::string args_json, AnswerFn answer);

private:
    class DatabaseCall;
    Reply reply_to(const Result<OrderedJson>& result, CommandKind kind) const;
    void run_async(const Command& command, std::uint64_t task, std::string args_json, AnswerFn& answer,
                   std::optional<DatabaseCall>& counted);

    CommandTable m_table;
    std::shared_ptr<AppState> m_state;
    std::atomic<std::uint64_t> m_next_task{1};
    std::size_t m_database_call_limit;
    std::atomic<std::size_t> m_database_calls{0};
    WorkerPool m_pool;  // last: destroyed first, while the table still lives
};

}  // namespace vantoli
