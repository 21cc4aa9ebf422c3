/*
 * Covers finding a local model: choosing one name from the server's list, turning the outcome into
 * a status, and keeping that status for later callers. The tests point OLLAMA_HOST at a fake
 * server or at a port with no listener, probe, and then count the requests for /api/tags to tell a
 * fresh probe from a kept status. probe_ai_engine, current_backend and the ai_status command draw
 * on the same kept status, so each test sets the host before its first probe.
 */
#include "model/model_status.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "model/fake_model_server.h"
#include "model/model_commands.h"
#include "support/app_state_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::Gate;
using testing::ModelHostScope;
using testing::plain_reply;
using testing::tags_body;
using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

TEST(ChooseModel, PreferredPrefixesInTableOrderThenTheFirstCandidate) {
    struct Case {
        const char* name;
        Names listed;
        std::optional<std::string> chosen;
    };
    // A preferred name wins wherever the server lists it: llama3.2:1b is chosen although
    // mistral:7b comes first. With no preferred match the first candidate is taken, as with
    // Qwen2.5:7B, whose capital keeps it from matching. Embedding models drop out before either
    // step, so llama3-embed:1 loses to tinyllama, and a list of nothing else gives nullopt.
    const Case cases[] = {
        {"nothing listed", {}, std::nullopt},
        {"only an embedding model", {"nomic-embed-text:latest"}, std::nullopt},
        {"a family prefix earlier in the table wins over server order", {"mistral:7b", "llama3.2:1b"}, "llama3.2:1b"},
        {"the full name is kept", {"qwen2.5:7b-instruct-q4_K_M"}, "qwen2.5:7b-instruct-q4_K_M"},
        {"a sized prefix before a family one", {"qwen2.5:70b", "phi4-mini:latest"}, "phi4-mini:latest"},
        {"family prefix of a longer name", {"gemma3n:e4b"}, "gemma3n:e4b"},
        {"case-sensitive: the first candidate", {"Qwen2.5:7B", "tinyllama"}, "Qwen2.5:7B"},
        {"embedding models never chosen", {"llama3-embed:1", "tinyllama"}, "tinyllama"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_model(c.listed), c.chosen);
    }
}

TEST(ProbeAiEngine, WithoutAServerTheReasonNamesWhatALinuxUserCanDo) {
    // Nothing listens at a port that was just free.
    std::string address;
    {
        FakeModelServer gone([](const FakeRequest&) { return plain_reply(""); });
        address = gone.address();
    }
    const ModelHostScope scope(address);
    const AiStatus status = probe_ai_engine();
    EXPECT_EQ(
        dump_json(OrderedJson(status)),
        R"json({"available":false,"reason":"No local model found. To use one, install Ollama with a small model (e.g. “ollama pull llama3.2:3b”)","engine":null})json");
    EXPECT_EQ(current_backend(), std::nullopt);
}

TEST(ProbeAiEngine, ReadsTheModelListAndReportsTheChosenModel) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<std::string> engine;
    };
    const Case cases[] = {
        {"embed models and preferred names",
         plain_reply(tags_body({"nomic-embed-text:latest", "mistral:7b", "llama3.2:3b", "mxbai-embed-large"})),
         "llama3.2:3b"},
        {"names that are not texts are skipped",
         plain_reply(R"({"models":[{"name":1},{"model":"x"},{"name":"tinyllama"}]})"), "tinyllama"},
        {"not JSON", plain_reply("<html>"), std::nullopt},
        {"models not a list", plain_reply(R"({"models":{"name":"llama3"}})"), std::nullopt},
        {"a list without end", testing::endless_reply(R"({"models":[)", R"({"name":"llama3.2:3b","size":1},)"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer server([&](const FakeRequest&) { return c.reply; });
        // A new scope for each case: the status found for the previous server must not answer for
        // this one.
        const ModelHostScope scope(server.address());
        const AiStatus status = probe_ai_engine();
        EXPECT_EQ(status.available, c.engine.has_value());
        if (c.engine) {
            EXPECT_EQ(dump_json(OrderedJson(status)),
                      R"({"available":true,"reason":null,"engine":"Ollama · )" + *c.engine + R"("})");
            // The backend keeps the bare model name and the address, which a chat request needs;
            // the "Ollama · " prefix belongs only to the text shown in the status.
            EXPECT_EQ(current_backend(), (LocalModel{server.address(), *c.engine}));
        } else {
            EXPECT_EQ(status.reason, std::string(NO_MODEL_REASON));
            EXPECT_EQ(current_backend(), std::nullopt);
        }
        // Counted after both calls, and for the failing replies as well: a list that could not be
        // read is remembered like a good one, so current_backend sends nothing.
        EXPECT_EQ(server.count("/api/tags"), 1u) << "current_backend answers from the cache";
    }
}

// A status is reused for under 600 seconds, whatever happens meanwhile.
TEST(ProbeAiEngine, TheStatusIsKeptForSixHundredSeconds) {
    // Started before the free port is picked: while this server holds its own port, the other
    // cannot turn out to be the same.
    FakeModelServer server([](const FakeRequest&) { return plain_reply(tags_body({"llama3.2:3b"})); });
    const uint16_t free_port = [] {
        FakeModelServer gone([](const FakeRequest&) { return plain_reply(""); });
        return gone.port();
    }();
    const ModelHostScope scope("127.0.0.1:" + std::to_string(free_port));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(probe_ai_engine_at(start).available);

    ::setenv("OLLAMA_HOST", server.address().c_str(), 1);
    // The host now has a model, but the failure found at start still answers after 10 and 599
    // seconds without a request. At exactly 600 the status is too old and the list is read.
    EXPECT_FALSE(probe_ai_engine_at(start + std::chrono::seconds(10)).available);
    EXPECT_FALSE(probe_ai_engine_at(start + std::chrono::seconds(599)).available);
    EXPECT_EQ(server.count("/api/tags"), 0u);
    EXPECT_TRUE(probe_ai_engine_at(start + std::chrono::seconds(600)).available);
    EXPECT_EQ(server.count("/api/tags"), 1u);
}

// Calls that arrive while the server is slow wait for the one request and
// share its answer.
TEST(ProbeAiEngine, ConcurrentProbesMakeOneRequest) {
    // Declared before the server, which is destroyed first, because the held reply keeps a pointer
    // to this gate.
    Gate slow;
    FakeModelServer server([&](const FakeRequest&) {
        FakeReply reply = plain_reply(tags_body({"qwen3:8b"}));
        reply.wait_first = &slow;
        return reply;
    });
    const ModelHostScope scope(server.address());
    std::vector<std::future<AiStatus>> probes;
    // The async policy gives each probe its own thread; a deferred one would not start until
    // get(), after the gate is open.
    for (int i = 0; i < 4; ++i) probes.push_back(std::async(std::launch::async, [] { return probe_ai_engine(); }));
    // Proves that one request is being held, not that the four probes have arrived. One that
    // starts after the release finds the fresh status, so the final count is one either way.
    ASSERT_TRUE(testing::wait_for([&] { return server.count("/api/tags") == 1; }));
    slow.release();
    for (auto& probe : probes) EXPECT_EQ(probe.get().engine, "Ollama · qwen3:8b");
    EXPECT_EQ(server.count("/api/tags"), 1u);
}

// The command answers from the worker pool with the status object.
TEST(AiStatusCommand, AnswersTheStatusWithEveryKey) {
    CommandTable table;
    register_model_commands(table);
    Dispatcher dispatcher(std::move(table), nullptr);
    const auto ask = [&] {
        auto reply = testing::call_command(dispatcher, "ai_status", "{}", std::chrono::seconds(30));
        EXPECT_TRUE(reply) << reply.error();
        return reply.value_or(Reply{});
    };
    {
        // The block ends this scope before the next one begins. The second answer must come from a
        // new probe although far less than 600 seconds have passed.
        const ModelHostScope scope("127.0.0.1:1");
        const Reply reply = ask();
        EXPECT_EQ(reply.kind, Reply::Kind::Ok);
        EXPECT_EQ(reply.text,
                  dump_json(OrderedJson(
                      AiStatus{.available = false, .reason = std::string(NO_MODEL_REASON), .engine = std::nullopt})));
    }
    FakeModelServer server([](const FakeRequest&) { return plain_reply(tags_body({"gemma3:4b"})); });
    const ModelHostScope scope(server.address());
    EXPECT_EQ(ask().text, R"({"available":true,"reason":null,"engine":"Ollama · gemma3:4b"})");
}

}  // namespace
}  // namespace vantoli
