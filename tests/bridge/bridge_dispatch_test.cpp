/*
 * Puts a real HttpBridge in front of a Dispatcher with a small command table and calls it over
 * HTTP. One call is held open by a promise while the table of other calls runs and is checked, and
 * is then released and checked itself. This shows both the mapping of results to statuses and
 * bodies, and that a long call does not hold up the rest.
 */
#include "bridge/bridge_dispatch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

namespace vantoli {
namespace {

using namespace std::chrono_literals;

// The dispatcher's replies reach the page with the statuses and bodies the
// page expects, synchronous and asynchronous alike.
TEST(BridgeDispatch, RepliesOfTheDispatcherReachThePage) {
    auto release = std::make_shared<std::promise<void>>();
    // A shared_future can be copied into the command's lambda, which a plain future can't.
    std::shared_future<void> released = release->get_future().share();
    CommandTable table(CommandTable::Names::Any);
    table.add("panel_resize", CommandKind::Sync, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        return VTL_TRY(args.number("height"));
    });
    table.add("undo_action", CommandKind::Async, [](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
        return VTL_TRY(args.integer("id"));
    });
    table.add("fixed_sentence", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return fail("Scan your disk first."); });
    // Answers only when the test lets it, from the dispatcher's pool.
    table.add("get_status", CommandKind::Async, [released](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        // The limit keeps a failing test from hanging: if an ASSERT leaves early, the promise is
        // never set and the destructor of waiting blocks until this call ends.
        if (released.wait_for(30s) != std::future_status::ready) return fail("not released");
        return OrderedJson{{"running", false}};
    });
    // No state is passed, which works because none of these commands asks its context for one.
    // Declared before the bridge, it is destroyed after it, so invoke never reaches a dead
    // dispatcher.
    Dispatcher dispatcher(std::move(table), nullptr);

    HttpBridgeOptions options;
    options.invoke = invoke_through(dispatcher);
    options.log = [](std::string) {};
    auto started = HttpBridge::start(std::move(options));
    ASSERT_TRUE(started) << started.error().full();
    HttpBridge& bridge = **started;

    const auto post = [&](const std::string& name, const std::string& body) {
        // Each call has its own client and connection, so the held call can't block the others on
        // the client side.
        httplib::Client client("127.0.0.1", bridge.port());
        client.set_read_timeout(30s);
        return client.Post("/invoke/" + name, {{"Authorization", "Bearer " + bridge.token()}}, body,
                           "application/json");
    };

    auto waiting = std::async(std::launch::async, [&] { return post("get_status", "{}"); });
    struct CallCase {
        const char* name;
        std::string command, body;
        int status;
        std::string answer;
    };
    // Answers are bare JSON, so an error arrives as a quoted string. Refused arguments and a
    // failing command both give 400; a name not in the table gives 404.
    const CallCase cases[] = {
        {"synchronous answer", "panel_resize", R"({"height":420.5})", 200, "420.5"},
        {"asynchronous answer", "undo_action", R"({"id":7,"other":true})", 200, "7"},
        {"argument error", "undo_action", "{}", 400,
         R"("invalid args `id` for command `undo_action`: command undo_action missing required key id.")"},
        {"body failure", "fixed_sentence", "{}", 400, R"("Scan your disk first.")"},
        {"unknown name", "get_statu", "{}", 404, R"("Command get_statu not found")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = post(c.command, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.answer);
    }
    // The long call was waiting all along, holding its own thread only.
    release->set_value();
    const auto res = waiting.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"running":false})");
}

}  // namespace
}  // namespace vantoli
