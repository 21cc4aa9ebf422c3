/*
 * Sends named commands through a Dispatcher, and jobs through a WorkerPool, and checks what comes
 * back. Most tests fill a CommandTable with small lambdas, move it into a Dispatcher and compare
 * the Reply handed to the answer callback; call() turns that callback into a return value. Bodies
 * that must overlap or wait share a mutex, a condition variable or a promise with the test, and
 * the test's own waits for answers are bounded by DEADLINE. Tests of the program's own table use
 * the default CommandTable, which checks names and kinds against command_index(), while the others
 * pass Names::Any to skip that check.
 */
#include "bridge/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/refusal.h"
#include "bridge/system_commands.h"
#include "core/child_process.h"
#include "core/crash_report.h"
#include "core/log.h"
#include "demo/demo_commands.h"
#include "storage/storage_commands.h"
#include "support/temp_home.h"
#include "tray/tray_commands.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound, not a delay: a wait returns as soon as its condition holds, so a passing run
// does not spend this time.
constexpr auto DEADLINE = 30s;

// The answer to one call, or none when the dispatcher did not handle it.
std::optional<Reply> call(Dispatcher& dispatcher, std::string_view name, std::string args) {
    // The callback shares ownership of the promise, so an answer that comes after the wait below
    // has given up still finds it alive. A promise on this stack frame would be gone by then.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    // False means that no command took the name. Returning nullopt keeps that case apart from a
    // command that ran and answered with an error.
    if (!dispatcher.invoke(name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); }))
        return std::nullopt;
    // Without this bound, get() would block for good on a lost answer. The made-up error reply
    // lets the caller go on, with the failure already recorded.
    if (answer.wait_for(DEADLINE) != std::future_status::ready) {
        ADD_FAILURE() << name << " was not answered";
        return Reply::error("<no answer>");
    }
    return answer.get();
}

// Builds one cause with two contexts around it, the outermost added last. In full it reads "could
// not save: could not store the row: disk full"; the outermost part alone is "could not save".
Error chain_of_three() {
    Error e = Error::message("disk full");
    e.context("could not store the row");
    e.context("could not save");
    return e;
}

// Stand-ins under the real names where the contract names them, with the
// argument lists of the command index, answering what they decoded.
CommandTable contract_table() {
    // Names::Any admits names made up for these tests, such as sync_failure. A default table ends
    // the process when it is given a name outside the index, as the death tests below show.
    CommandTable table(CommandTable::Names::Any);
    table.add("get_status", CommandKind::Async, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        return OrderedJson{{"running", false}};
    });
    // VTL_TRY returns a decoding error straight from the body, so a missing id, 1.5 or "x" ends
    // the call as a refusal, and just a whole number such as 7 is echoed.
    table.add("undo_action", CommandKind::Async, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        return VTL_TRY(args.integer("id"));
    });
    // The arguments are read in order and the first bad one returns. With {"id":5} the reply
    // therefore speaks of id, although destDir is missing as well. A null newName decodes to no
    // value and comes out as JSON null.
    table.add("correct", CommandKind::Async, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        auto id = VTL_TRY(args.text("id"));
        auto dest = VTL_TRY(args.text("destDir"));
        auto name = VTL_TRY(args.optional_text("newName"));
        return OrderedJson::array({id, dest, name ? OrderedJson(*name) : OrderedJson()});
    });
    // An absent list and an explicit null both decode to no value, so the two cases give the same
    // text, [true,null].
    table.add("scan", CommandKind::Async, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        auto apply = VTL_TRY(args.boolean("apply"));
        auto watched = VTL_TRY(args.optional_texts("watched"));
        return OrderedJson::array({apply, watched ? OrderedJson(*watched) : OrderedJson()});
    });
    table.add("panel_resize", CommandKind::Sync, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        return VTL_TRY(args.number("height"));
    });
    // The same error is returned under both kinds, so the difference in the replies comes from the
    // kind alone: the synchronous command reports the outermost context, the asynchronous one the
    // whole chain.
    table.add("sync_failure", CommandKind::Sync,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return fail(chain_of_three()); });
    table.add("async_failure", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return fail(chain_of_three()); });
    table.add("fixed_sentence", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return fail("Scan your disk first."); });
    table.add("refused_sync", CommandKind::Sync, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        return refuse("The keyword is too short to match safely.");
    });
    // The context is added after the refusal was made. The reply must still carry the refusal
    // mark, and it reads "import: Calendar file is too large (maximum 2 MB)." with a full stop
    // that this text does not have.
    table.add("refused_async", CommandKind::Async, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        return fail(refusal("Calendar file is too large (maximum 2 MB)").context("import"));
    });
    // The dispatchers using this table are built with a null state, so state() fails here and
    // VTL_TRY returns that error before the null answer is reached.
    table.add("needs_state", CommandKind::Sync, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        VTL_TRY(context.state());
        return nullptr;
    });
    table.add("async_throw", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { throw std::runtime_error("boom"); });
    // An int is not a std::exception and carries no text, so this reply lacks the "with message"
    // part that async_throw gets.
    table.add("async_throw_value", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { throw 42; });
    table.add("sync_throw", CommandKind::Sync,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { throw std::logic_error("bad index"); });
    return table;
}

// Runs the cases one after another against a single dispatcher, so a failed call must leave it fit
// for the next. Names match exactly: a changed letter, a missing one, a leading space and an empty
// name are all left unhandled.
TEST(Dispatcher, AnswersEveryCallByTheContract) {
    Dispatcher dispatcher(contract_table(), nullptr);
    struct Case {
        const char* name;
        std::string command;
        std::string args;
        std::optional<Reply> expected;  // none: not handled
    };
    auto ok = [](std::string json) { return Reply{Reply::Kind::Ok, std::move(json)}; };
    auto error = [](std::string text) { return Reply{Reply::Kind::Error, std::move(text)}; };
    // The third value is the refusal mark compared at the end of the loop. Kind and text look the
    // same for a refusal and a plain error, so without it a lost mark would go unnoticed.
    auto refused = [](std::string text) { return Reply{Reply::Kind::Error, std::move(text), true}; };
    const Case cases[] = {
        {"known name", "get_status", "{}", ok(R"({"running":false})")},
        {"a letter's case differs", "get_Status", "{}", std::nullopt},
        {"last letter missing", "get_statu", "{}", std::nullopt},
        {"empty name", "", "{}", std::nullopt},
        {"padded name", " get_status", "{}", std::nullopt},
        {"no-argument command ignores a bytes payload", "get_status", "\x01\x02", ok(R"({"running":false})")},
        {"missing key", "undo_action", "{}",
         refused("invalid args `id` for command `undo_action`: command undo_action missing required key id.")},
        {"fraction for integer", "undo_action", R"({"id":1.5})", refused("“id” should be a whole number.")},
        {"text for integer", "undo_action", R"({"id":"x"})", refused("“id” should be a number.")},
        {"extra keys ignored", "undo_action", R"({"id":7,"undo":"everything"})", ok("7")},
        {"first bad argument ends the call", "correct", R"({"id":5})", refused("“id” should be text.")},
        {"later missing argument named", "correct", R"({"id":"p1"})",
         refused("invalid args `destDir` for command `correct`: command correct missing required key destDir.")},
        {"optional null", "correct", R"({"id":"p1","destDir":"/d","newName":null})", ok(R"(["p1","/d",null])")},
        {"optional absent", "scan", R"({"apply":true})", ok("[true,null]")},
        {"optional null list", "scan", R"({"apply":true,"watched":null})", ok("[true,null]")},
        {"sync argument error", "panel_resize", R"({"height":"tall"})", refused("“height” should be a number.")},
        {"sync failure: outermost only", "sync_failure", "{}", error("could not save")},
        {"async failure: whole chain", "async_failure", "{}",
         error("could not save: could not store the row: disk full")},
        {"fixed sentence unchanged", "fixed_sentence", "{}", error("Scan your disk first.")},
        {"a refusal of the user's input", "refused_sync", "{}", refused("The keyword is too short to match safely.")},
        {"a refusal keeps its mark through context", "refused_async", "{}",
         refused("import: Calendar file is too large (maximum 2 MB).")},
        {"state not managed", "needs_state", "{}",
         error("state not managed for field `state` on command `needs_state`. You must call `.manage()` before "
               "using this command")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Reply> reply = call(dispatcher, c.command, c.args);
        ASSERT_EQ(reply.has_value(), c.expected.has_value());
        // Both sides are empty here, which is the expected result for an unhandled name, and there
        // is no Reply to look into.
        if (!reply) continue;
        EXPECT_EQ(reply->kind, c.expected->kind) << reply->text;
        EXPECT_EQ(reply->text, c.expected->text);
        EXPECT_EQ(reply->refusal, c.expected->refusal);
    }
}

// For an error, text is the bare sentence and body_json() quotes and escapes it. For a value, the
// keys stay in the order they were given: b before a, where a sorted map would swap them.
TEST(Dispatcher, NotFoundAndErrorBodiesAreJsonStrings) {
    const Reply missing = Reply::not_found("get_Status");
    EXPECT_EQ(missing.text, "Command get_Status not found");
    EXPECT_EQ(missing.body_json(), R"("Command get_Status not found")");
    EXPECT_EQ(Reply::error("say \"no\"").body_json(), R"("say \"no\"")");
    EXPECT_EQ(Reply::ok(OrderedJson{{"b", 1}, {"a", 2}}).body_json(), R"({"b":1,"a":2})");
}

// The task number cannot be foretold, so the asynchronous replies are matched by pattern. A
// synchronous body has no task, and its reply names the command instead.
TEST(Dispatcher, ThrowingBodiesAreAnsweredWithTheTaskThatFailed) {
    Dispatcher dispatcher(contract_table(), nullptr);
    const std::regex with_message(R"(task [0-9]+ panicked with message boom)");
    const std::regex without_message(R"(task [0-9]+ panicked)");

    auto first = call(dispatcher, "async_throw", "{}");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Reply::Kind::Error);
    EXPECT_TRUE(std::regex_match(first->text, with_message)) << first->text;

    auto second = call(dispatcher, "async_throw_value", "{}");
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::regex_match(second->text, without_message)) << second->text;
    EXPECT_NE(first->text.substr(0, 7), second->text.substr(0, 7)) << "each task has its own number";

    auto sync = call(dispatcher, "sync_throw", "{}");
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->text, "command sync_throw panicked with message bad index");

    // The workers survive a failed task.
    EXPECT_EQ(call(dispatcher, "get_status", "{}")->kind, Reply::Kind::Ok);
}

// The throwing body runs in a child process, since the log path, the crash path and the crash hook
// belong to the whole process and would otherwise stay set for later tests. Exit code 0 shows that
// the exception did not end the program.
TEST(Dispatcher, AThrowingBodyLeavesACrashReport) {
    testing::TempDir dir;
    const fs::path crash = dir.path() / "last-crash.txt";
    const fs::path answer = dir.path() / "answer.txt";
    auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        // Both paths are set before the hook is installed and before a worker exists, so the
        // report and the log line have their place when the body throws.
        log_file_path.set(dir.path() / "vantoli.log");
        crash_file_path.set(crash);
        install_crash_hook("9.9.9");
        Dispatcher dispatcher(contract_table(), nullptr);
        auto reply = call(dispatcher, "async_throw", "{}");
        // The child cannot hand its memory back to the parent, so the reply travels through a file
        // that is read after the child has ended.
        testing::write_file(answer, reply ? reply->text : "<not handled>");
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_TRUE(std::regex_match(testing::read_file(answer), std::regex("task [0-9]+ panicked with message boom")));
    const std::string report = testing::read_file(crash);
    EXPECT_THAT(report, ::testing::HasSubstr("Thread: vantoli-worker\nError: boom\n"));
    EXPECT_THAT(testing::read_file(dir.path() / "vantoli.log"), ::testing::HasSubstr("crash on vantoli-worker: boom"));
}

// Two calls that can only both finish when they run at the same time.
TEST(Dispatcher, AsynchronousCallsRunTogetherAndAreEachAnswered) {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    CommandTable table(CommandTable::Names::Any);
    table.add("get_status", CommandKind::Async, [&](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        const auto tag = VTL_TRY(args.text("tag"));
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        // Waiting lets go of the mutex, so the second body can enter and raise the count to 2. If
        // the calls ran one after the other, the first would wait out DEADLINE and answer "ran
        // alone".
        if (!cv.wait_for(lock, DEADLINE, [&] { return started == 2; })) return fail("ran alone");
        return tag;
    });
    Dispatcher dispatcher(std::move(table), nullptr);

    std::mutex answers_mutex;
    std::vector<std::string> answers;
    std::condition_variable answered;
    // Runs on whichever thread gives the answer, so the list has a mutex of its own, apart from
    // the one the bodies hold. The collected text is JSON, hence the quoted tags expected below.
    auto collect = [&](Reply r) {
        std::lock_guard lock(answers_mutex);
        answers.push_back(r.text);
        answered.notify_all();
    };
    EXPECT_TRUE(dispatcher.invoke("get_status", R"({"tag":"a"})", collect));
    EXPECT_TRUE(dispatcher.invoke("get_status", R"({"tag":"b"})", collect));
    std::unique_lock lock(answers_mutex);
    ASSERT_TRUE(answered.wait_for(lock, DEADLINE, [&] { return answers.size() == 2; }));
    EXPECT_THAT(answers, ::testing::UnorderedElementsAre(R"("a")", R"("b")"));
}

// The body is held until the test sets release, which happens after invoke() has returned. If
// invoke() ran the body itself, it would wait for a release that cannot come.
TEST(Dispatcher, AnAsynchronousCallReturnsBeforeItsBodyRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> body_done{false};
    CommandTable table(CommandTable::Names::Any);
    table.add("get_status", CommandKind::Async, [&](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        released.wait();
        body_done = true;
        return nullptr;
    });
    Dispatcher dispatcher(std::move(table), nullptr);
    std::promise<Reply> reply;
    auto answered = reply.get_future();
    ASSERT_TRUE(dispatcher.invoke("get_status", "{}", [&](Reply r) { reply.set_value(std::move(r)); }));
    EXPECT_FALSE(body_done);
    release.set_value();
    ASSERT_EQ(answered.wait_for(DEADLINE), std::future_status::ready);
    EXPECT_EQ(answered.get().text, "null");
}

TEST(Dispatcher, TheProgramsTableTakesOnlyIndexedNamesOfTheirKind) {
    // The threadsafe style runs the test program afresh for each death test instead of going on
    // from a bare fork, which matters in a program whose tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return nullptr; };
    EXPECT_DEATH(
        {
            CommandTable table;
            table.add("get_Status", CommandKind::Async, body);
        },
        "not a command of the index: get_Status");
    // The name is in the index, but as a synchronous command. The wrong kind ends the process at
    // registration, before a call could be run in the wrong way.
    EXPECT_DEATH(
        {
            CommandTable table;
            table.add("get_settings", CommandKind::Async, body);
        },
        "registered with the wrong kind: get_settings");
    // The first add is accepted and the second ends the process. The expected message tells this
    // death apart from an unknown name or a wrong kind.
    EXPECT_DEATH(
        {
            CommandTable table;
            table.add("get_settings", CommandKind::Sync, body);
            table.add("get_settings", CommandKind::Sync, body);
        },
        "registered twice: get_settings");
}

TEST(Dispatcher, IndexHoldsOneHundredAndOneNamesAndTheSystemCommandsAreItsSynchronousOnes) {
    ASSERT_EQ(command_index().size(), 101u);
    // A default table, so the register functions are checked too: a name outside the index, a
    // wrong kind or a second registration would end the program here.
    CommandTable table;
    register_system_commands(table);
    // The synchronous commands of subsystems that keep only a slot or a path so far.
    register_storage_commands(table);
    register_tray_commands(table);
    register_demo_commands(table);
    Dispatcher dispatcher(std::move(table), nullptr);
    size_t sync_count = 0;
    for (const auto& entry : command_index()) {
        SCOPED_TRACE(std::string(entry.name));
        // Compares addresses, so the lookup must lead to this very entry. If a name stood in the
        // index twice, the check would fail for one of the two.
        EXPECT_EQ(find_indexed_command(entry.name), &entry);
        if (entry.kind != CommandKind::Sync) continue;
        // Counted before the skip below, so the total of 22 includes the synchronous commands that
        // are not run here.
        ++sync_count;
        // Handled (answered), whatever the answer.
        bool answered = false;
        if (entry.name == "quit_app" || entry.name.starts_with("open_") || entry.name == "reveal" ||
            entry.name == "demo_reveal" || entry.name == "preview_files" || entry.name == "set_autostart" ||
            entry.name == "test_notification" || entry.name.starts_with("panel_"))
            continue;  // effects outside the process; each has its own test
        // The callback writes to a local variable without a lock and the result is read at once.
        // That holds because a synchronous command is answered before invoke() returns.
        EXPECT_TRUE(dispatcher.invoke(entry.name, "{}", [&](Reply) { answered = true; }));
        EXPECT_TRUE(answered);
    }
    EXPECT_EQ(sync_count, 22u);
    // Asynchronous commands whose subsystems are not registered are unknown for now.
    EXPECT_FALSE(dispatcher.invoke("get_status", "{}", [](Reply) { ADD_FAILURE(); }));
    EXPECT_EQ(find_indexed_command("get_Status"), nullptr);
    EXPECT_EQ(find_indexed_command(""), nullptr);
}

// Submits four jobs that block, with one core thread and a cap of three. Three start, the fourth
// is queued until a worker is free, and after 20 ms without work the count falls back to one.
TEST(WorkerPool, GrowsForBlockedJobsUpToItsCapThenQueues) {
    WorkerPool pool({.core_threads = 1, .max_threads = 3, .idle_exit = 20ms});
    std::mutex mutex;
    std::condition_variable cv;
    // Counts starts and is not lowered when a job ends, so it stands at 3 while the pool is full
    // and at 4 once the queued job has run.
    int running = 0;
    bool release = false;
    std::vector<int> finished;
    // The id is captured by value because the parameter is gone by the time the job runs. The rest
    // is captured by reference and guarded by the mutex.
    auto job = [&](int id) {
        return [&, id] {
            std::unique_lock lock(mutex);
            ++running;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            finished.push_back(id);
            cv.notify_all();
        };
    };
    for (int id = 0; id < 4; ++id) ASSERT_TRUE(pool.submit(job(id)));
    {
        std::unique_lock lock(mutex);
        // Three blocked jobs run at once although only one worker is kept...
        ASSERT_TRUE(cv.wait_for(lock, DEADLINE, [&] { return running == 3; }));
        EXPECT_EQ(pool.thread_count(), 3u);
        // ...and the fourth waits for a free worker.
        release = true;
        cv.notify_all();
        // The wait gives up the mutex, which the blocked jobs need before they can see release and
        // add their ids.
        ASSERT_TRUE(cv.wait_for(lock, DEADLINE, [&] { return finished.size() == 4; }));
    }
    EXPECT_EQ(running, 4);
    // Workers above the core number end when idle.
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.thread_count(), 1u);
}

// One worker faces twenty short jobs, so some may still be queued when the scope ends. The
// destructor must run them before it returns; the counter lives outside the scope so that it can
// be read afterwards.
TEST(WorkerPool, DestructionRunsWhatWasQueued) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool({.core_threads = 1, .max_threads = 1, .idle_exit = 1s});
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    }
    EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace vantoli
