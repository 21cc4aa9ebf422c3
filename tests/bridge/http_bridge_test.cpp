/*
 * Runs a real HttpBridge on a loopback port and talks to it as a page would, with plain sockets
 * where the test must control the connection itself. The fixture gives the bridge a FakeDispatcher
 * for commands, a small packed page and a log kept in memory; a request passes through the bridge
 * to the fake, and its answer comes back as status, headers and body. Events go the other way,
 * from broadcast() to an EventStreamReader. Kept answers and log lines are reached from several
 * threads, so each list has its own mutex. The last tests write, read back and remove the bridge
 * file.
 */
#include "bridge/http_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.h"
#include "bridge_test_support.h"
#include "embed_assets/asset_packing.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using namespace std::chrono_literals;
using testing::APP_JS;
using testing::DEADLINE;
using testing::EventStreamReader;
using testing::INDEX_HTML;
using testing::TestAssets;

// Stands in for the command dispatcher: answers by name, and can keep an
// answer for the test to give later from another thread.
class FakeDispatcher {
public:
    // Answers most names before returning. The odd ones stand for commands that misbehave or take
    // their time: twice answers two times, throw raises an exception, drop gives no answer and
    // later hands its answer to the test. A name not listed is answered as not found.
    void invoke(std::string name, std::string body, InvokeAnswer answer) {
        if (name == "echo") return answer(InvokeOk{body});
        if (name == "nothing") return answer(InvokeOk{""});
        if (name == "fail") return answer(InvokeError{"Scan your disk first."});
        // The second value marks the error as a refusal. The status is 400 as for fail, but the
        // error header says refused instead of fault.
        if (name == "refuse") return answer(InvokeError{"The keyword is too short to match safely.", true});
        if (name == "busy") return answer(InvokeBusy{"Vantoli is busy."});
        if (name == "twice") {
            answer(InvokeOk{"1"});
            return answer(InvokeOk{"2"});
        }
        if (name == "throw") throw std::runtime_error("boom");
        // The answer is destroyed here without having been called. The bridge must notice and send
        // a 500, or the client would wait until its timeout.
        if (name == "drop") return;
        if (name == "later") {
            std::lock_guard lock(m_mutex);
            // Moving the answer into the list keeps it alive after this function returns; left in
            // the parameter, it would end as it does for drop.
            m_kept.push_back(std::move(answer));
            m_changed.notify_all();
            return;
        }
        answer(InvokeNotFound{});
    }

    // Waits until `count` answers are kept and takes them.
    std::vector<InvokeAnswer> take_kept(size_t count) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, DEADLINE, [&] { return m_kept.size() >= count; })) return {};
        // The list is left empty, so a later call waits for new answers. An empty result means
        // that DEADLINE passed, which the callers catch by checking the size.
        return std::exchange(m_kept, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<InvokeAnswer> m_kept;
};

// A new fixture, and with it a new bridge, is made for each test. Event ids therefore begin at 1
// in every test, and the expected streams below can spell them out.
class HttpBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { start(15s); }

    // Kept apart from SetUp so that a test can start again with another interval. A failed
    // ASSERT_TRUE leaves just this function, not the one that called it.
    void start(std::chrono::milliseconds keep_alive) {
        HttpBridgeOptions options;
        options.invoke = [this](std::string name, std::string body, InvokeAnswer answer) {
            m_dispatcher.invoke(std::move(name), std::move(body), std::move(answer));
        };
        // The table's entries point at compressed bytes owned by m_assets, so m_assets has to
        // outlive the bridge.
        options.assets = m_assets.table();
        // The bridge may log from its own threads while the test reads the list, hence the lock
        // here and in log_lines().
        options.log = [this](std::string line) {
            std::lock_guard lock(m_log_mutex);
            m_log.push_back(std::move(line));
        };
        options.keep_alive_interval = keep_alive;
        auto bridge = HttpBridge::start(std::move(options));
        ASSERT_TRUE(bridge) << bridge.error().full();
        m_bridge = std::move(*bridge);
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", m_bridge->port());
        c.set_read_timeout(DEADLINE);
        return c;
    }
    // Adds the token to whatever headers the case brings, so a request can carry a valid token
    // together with a foreign Host or Origin.
    httplib::Headers with_token(httplib::Headers extra = {}) const {
        extra.emplace("Authorization", "Bearer " + m_bridge->token());
        return extra;
    }
    httplib::Result invoke(const std::string& name, const std::string& body = "{}") const {
        return client().Post("/invoke/" + name, with_token(), body, "application/json");
    }
    // Returns a copy made under the lock, so the caller can walk through it while the bridge goes
    // on logging.
    std::vector<std::string> log_lines() {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

    TestAssets m_assets;
    FakeDispatcher m_dispatcher;
    std::mutex m_log_mutex;
    std::vector<std::string> m_log;
    // Declared last and therefore destroyed first, while the dispatcher, the log, its mutex and
    // the assets that the bridge uses still exist. Keep it below them.
    std::unique_ptr<HttpBridge> m_bridge;
};

TEST_F(HttpBridgeTest, ListensOnLoopbackWithALongRandomToken) {
    EXPECT_GT(m_bridge->port(), 0);
    // Sixty-four hexadecimal digits stand for 32 bytes; the next line allows no character but
    // lower-case digits.
    EXPECT_EQ(m_bridge->token().size(), 64u);
    EXPECT_EQ(m_bridge->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    // The token sits behind the '#'. Browsers keep that part to themselves and do not send it when
    // they request the page.
    const std::string base = "http://127.0.0.1:" + std::to_string(m_bridge->port()) + "/#token=" + m_bridge->token();
    EXPECT_EQ(m_bridge->page_url(), base);
    EXPECT_EQ(m_bridge->page_url(WindowLabel::Panel), base + "&window=panel");
    EXPECT_EQ(m_bridge->page_url(WindowLabel::Main), base + "&window=main");

    // No other socket may share the port (as SO_REUSEPORT would allow) and take our connections.
    const int other_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Linux lets two sockets share a port when both have SO_REUSEPORT set. With the option set on
    // this side, the bind fails because the bridge's socket does not have it.
    const int yes = 1;
    ::setsockopt(other_socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_bridge->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(other_socket);

    // A second bridge in the same process must get its own port and its own token, which shows
    // that neither is a fixed value.
    TestAssets assets;
    HttpBridgeOptions options;
    options.invoke = [](std::string, std::string, InvokeAnswer) {};
    options.assets = assets.table();
    auto other = HttpBridge::start(std::move(options));
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->port(), m_bridge->port());
    EXPECT_NE((*other)->token(), m_bridge->token());
}

// `{"a":` followed by arrays nested so that the whole is `depth` deep.
std::string nested_arguments(std::size_t depth) {
    // The object itself is one level, so depth - 1 pairs of brackets follow: a depth of 3 gives
    // {"a":[[]]}. The depth must be at least 2, as with 1 no value would follow the colon.
    return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Each outcome shows in the status, in a JSON body and, for failures, in the Vantoli-Error header.
// Nesting is tried on both sides of the limit: an object with 63 arrays in it is 64 levels deep
// and is echoed, one more array is refused. Brackets inside a text do not count.
TEST_F(HttpBridgeTest, AnswersCommandsByStatus) {
    const std::string too_deep = R"("The arguments are nested too deeply (at most 64 levels).")";
    struct InvokeCase {
        const char* name;
        std::string command;
        std::string body;
        int status;
        std::string answer;     // JSON text
        std::string code = "";  // the error code header; "" for none or the default
    };
    const InvokeCase cases[] = {
        {"answer", "echo", R"({"mode":"balanced","list":[1,2]})", 200, R"({"mode":"balanced","list":[1,2]})"},
        {"no value", "nothing", "{}", 200, "null"},
        {"error text", "fail", "{}", 400, R"("Scan your disk first.")", "fault"},
        {"refusal", "refuse", "{}", 400, R"("The keyword is too short to match safely.")", "refused"},
        {"busy", "busy", "{}", 503, R"("Vantoli is busy.")", "busy"},
        {"unknown name", "get_Status", "{}", 404, R"("Command get_Status not found")", "not_found"},
        {"empty name", "", "{}", 404, R"("Command  not found")", "not_found"},
        {"second answer ignored", "twice", "{}", 200, "1"},
        {"answer never given", "drop", "{}", 500, R"("The command ended without an answer.")", "fault"},
        {"dispatcher throws", "throw", "{}", 500, R"("Something went wrong: boom")", "fault"},
        // The request as sent is turned down: nothing failed.
        {"array body", "echo", "[]", 400, R"("The request body must be a JSON object of arguments.")", "refused"},
        {"text body", "echo", R"("x")", 400, R"("The request body must be a JSON object of arguments.")", "refused"},
        {"broken body", "echo", "{", 400, R"("The request body must be a JSON object of arguments.")", "refused"},
        {"empty body", "echo", "", 400, R"("The request body must be a JSON object of arguments.")", "refused"},
        {"usual nesting", "echo", nested_arguments(10), 200, nested_arguments(10)},
        {"nested to the limit", "echo", nested_arguments(64), 200, nested_arguments(64)},
        {"one level deeper", "echo", nested_arguments(65), 400, too_deep, "refused"},
        // Three megabytes of brackets: refused before any value is built.
        {"deeply nested arrays", "echo", nested_arguments(1'500'000), 400, too_deep, "refused"},
        {"brackets inside a text", "echo", R"({"a":"[[[[{{{{\"]]]"})", 200, R"({"a":"[[[[{{{{\"]]]"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = invoke(c.command, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.answer);
        // No code on an answer; a failure named no more precisely is a fault.
        const std::string code = c.status == 200 || !c.code.empty() ? c.code : "fault";
        // A header that was not sent reads as an empty text, so for a 200 this checks that no
        // error code is there.
        EXPECT_EQ(res->get_header_value("Vantoli-Error"), code);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        // Without this header, a browser keeps a page of another origin from reading the answer.
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
}

// A body's size is known either from its announced length or by counting chunks as they arrive,
// and both ways must end in the same 413. The large body is eight characters over the limit,
// namely the ones around the run of x.
TEST_F(HttpBridgeTest, BodiesOverTheLimitAreRefusedUnread) {
    const std::string answer = R"("The request is too large: a command's arguments may take at most 4 MB.")";
    // A valid object just over the limit; the fake dispatcher would echo it.
    const std::string large = R"({"a":")" + std::string(MAX_INVOKE_BODY, 'x') + R"("})";
    struct SizeCase {
        const char* name;
        bool chunked;  // sent without a length, as a stream of chunks
        std::string body;
        int status;
    };
    const SizeCase cases[] = {
        {"announced length", false, large, 413},
        {"chunked", true, large, 413},
        {"sixteen megabytes of brackets", false, R"({"a":)" + std::string(16 * 1024 * 1024, '['), 413},
        {"small chunked body", true, R"({"n":1})", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cli = client();
        httplib::Result res =
            c.chunked ? cli.Post(
                            "/invoke/echo", with_token(),
                            [&](std::size_t offset, httplib::DataSink& sink) {
                                // The client calls this again and again with the number of bytes
                                // sent so far. It hands out pieces of up to 64 KB, the last one
                                // shorter, and calls done() when the offset reaches the end.
                                if (offset < c.body.size())
                                    return sink.write(c.body.data() + offset,
                                                      std::min<std::size_t>(64 * 1024, c.body.size() - offset));
                                sink.done();
                                return true;
                            },
                            "application/json")
                      : cli.Post("/invoke/echo", with_token(), c.body, "application/json");
        // The bridge may answer while the client is still sending. The client must then receive
        // that answer, not a broken connection.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        // The fake echoes what it was given, so the small chunked body also shows that the chunks
        // were put together correctly.
        EXPECT_EQ(res->body, c.status == 413 ? answer : c.body);
        EXPECT_EQ(res->get_header_value("Vantoli-Error"), c.status == 413 ? "refused" : "");
    }
}

TEST_F(HttpBridgeTest, ACommandNameIsDecodedFromThePath) {
    // %3A stands for a colon and %7C for a vertical bar. The fake does not know the name, so the
    // 404 text shows the form in which the bridge understood it.
    const auto res = client().Post("/invoke/plugin%3Aevent%7Clisten", with_token(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, R"("Command plugin:event|listen not found")");
}

TEST_F(HttpBridgeTest, AnswersGivenLaterFromOtherThreadsReachTheirOwnCalls) {
    // Each thread fills its own result once its call returns. The test reads them after both
    // threads are joined, so no lock is needed.
    std::optional<httplib::Result> first, second;
    std::thread a([&] { first.emplace(invoke("later", R"({"n":1})")); });
    std::thread b([&] { second.emplace(invoke("later", R"({"n":2})")); });
    // From here on both requests are inside the bridge, waiting for answers that the test holds.
    auto kept = m_dispatcher.take_kept(2);
    ASSERT_EQ(kept.size(), 2u);
    // Answer in the reverse order of arrival, from a thread of our own.
    std::thread answering([&] {
        kept[1](InvokeOk{R"("second")"});
        kept[0](InvokeError{"first failed"});
        // The answers are destroyed on this thread as well. Both have been given by now, so their
        // end must not count as a command without an answer.
        kept.clear();
    });
    answering.join();
    a.join();
    b.join();
    ASSERT_TRUE(first && *first && second && *second);
    // Which call arrived first is up to the scheduler; each gets the answer meant for it.
    const std::set<std::pair<int, std::string>> answers = {{(*first)->status, (*first)->body},
                                                           {(*second)->status, (*second)->body}};
    const std::set<std::pair<int, std::string>> expected = {{200, R"("second")"}, {400, R"("first failed")"}};
    EXPECT_EQ(answers, expected);
}

TEST_F(HttpBridgeTest, StoppingAnswersWaitingCallsAndClosesThePort) {
    // No connection stays open idle, holding a thread and holding up the stop.
    auto keeping = client();
    // The client asks to keep its connection, and the bridge must still announce that it closes
    // it.
    keeping.set_keep_alive(true);
    const auto kept_alive = keeping.Get("/");
    ASSERT_TRUE(kept_alive);
    EXPECT_EQ(kept_alive->get_header_value("Connection"), "close");

    std::optional<httplib::Result> waiting;
    std::thread call([&] { waiting.emplace(invoke("later")); });
    // Waits until the call has reached the dispatcher. Otherwise stop() might run before the
    // request arrives, and the test would not meet a waiting call.
    auto kept = m_dispatcher.take_kept(1);
    ASSERT_EQ(kept.size(), 1u);
    const int port = m_bridge->port();
    m_bridge->stop();
    // The kept answer has not been used at this point, so the thread can end because stop() itself
    // answered the call.
    call.join();
    ASSERT_TRUE(waiting && *waiting);
    EXPECT_EQ((*waiting)->status, 503);
    EXPECT_EQ((*waiting)->body, R"("Vantoli is shutting down.")");
    kept[0](InvokeOk{"1"});  // an answer after the stop goes nowhere, harmlessly

    httplib::Client late("127.0.0.1", port);
    EXPECT_FALSE(late.Get("/"));
    m_bridge->stop();  // again: nothing happens
}

// A foreign Origin or Host gives 403 even with the right token; a missing or wrong token gives 401
// on commands and events. The page needs no token, but its Host is checked too. The token is
// accepted in the address for events, not for commands.
TEST_F(HttpBridgeTest, RefusesForeignRequestsAndLogsWithoutTheToken) {
    const std::string port = std::to_string(m_bridge->port());
    const std::string own_host = "127.0.0.1:" + port;
    struct HttpCase {
        const char* name;
        const char* method;
        std::string target;
        httplib::Headers headers;
        int status;
    };
    const std::string token = m_bridge->token();
    const HttpCase cases[] = {
        {"invoke with the token", "POST", "/invoke/echo", with_token(), 200},
        {"invoke from localhost", "POST", "/invoke/echo", with_token({{"Host", "localhost:" + port}}), 200},
        {"invoke with own origin", "POST", "/invoke/echo", with_token({{"Origin", "http://" + own_host}}), 200},
        {"invoke without the token", "POST", "/invoke/echo", {}, 401},
        {"invoke with a wrong token",
         "POST",
         "/invoke/echo",
         {{"Authorization", "Bearer " + std::string(64, '0')}},
         401},
        {"invoke with the token as a parameter", "POST", "/invoke/echo?token=" + token, {}, 401},
        {"invoke from a foreign origin", "POST", "/invoke/echo", with_token({{"Origin", "http://evil.example"}}), 403},
        {"invoke to a renamed host", "POST", "/invoke/echo", with_token({{"Host", "evil.example:" + port}}), 403},
        {"events without the token", "GET", "/events", {}, 401},
        {"events from a foreign origin", "GET", "/events?token=" + token, {{"Origin", "http://evil.example"}}, 403},
        {"page without a token", "GET", "/", {}, 200},
        {"page to a renamed host", "GET", "/", {{"Host", "evil.example:" + port}}, 403},
        {"asset to another port", "GET", "/assets/index.js", {{"Host", "127.0.0.1:1"}}, 403},
        {"unknown path", "GET", "/favicon.ico", {}, 404},
        {"unknown method on a command", "PUT", "/invoke/echo", with_token(), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cli = client();
        httplib::Result res = std::string_view(c.method) == "GET" ? cli.Get(c.target, c.headers)
                              : std::string_view(c.method) == "POST"
                                  ? cli.Post(c.target, c.headers, "{}", "application/json")
                                  : cli.Put(c.target, c.headers, "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
        if (c.status >= 400) {
            EXPECT_EQ(res->body.front(), '"') << res->body;  // a JSON string
        }
        // Turned down as sent: the page offers no report for it.
        if (c.status == 401 || c.status == 403) EXPECT_EQ(res->get_header_value("Vantoli-Error"), "refused");
    }
    const auto lines = log_lines();
    // Four cases end in 401 and five in 403. The two 404 cases and the successful ones leave no
    // line in the log.
    EXPECT_EQ(lines.size(), 9u);  // one per refusal
    for (const auto& line : lines) {
        EXPECT_NE(line.find("refused"), std::string::npos) << line;
        // Two of the refused requests carry the real token in their address, so a log line that
        // repeated the address as sent would fail here.
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

TEST_F(HttpBridgeTest, ServesTheEmbeddedPageWithItsPolicy) {
    // The last part is the hash of the inline script in INDEX_HTML. Without it, a browser
    // following this policy would not run that script.
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
        "script-src 'self' " +
        embed::csp_hash_source("window.booted=true");
    struct AssetCase {
        const char* target;
        std::string body;
        const char* type;
    };
    const AssetCase cases[] = {
        {"/", INDEX_HTML, "text/html; charset=utf-8"},
        {"/index.html", INDEX_HTML, "text/html; charset=utf-8"},
        {"/assets/index.js?v=1", APP_JS, "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A client that accepts compression still gets the bytes as they are.
        const auto res = client().Get(c.target, {{"Accept-Encoding", "br, gzip, deflate"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The table holds Brotli data, so equal text here means that the bridge unpacked it before
        // sending. The address "/" leads to the same page as "/index.html", and a query after the
        // path is ignored.
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), policy);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        EXPECT_FALSE(res->has_header("Content-Encoding"));
    }
    const auto missing = client().Get("/assets/other.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"("Not found.")");
}

// One reader gives its token in the address and the other in a header, and both must receive the
// same text. The first also offers compression, which must not change the stream.
TEST_F(HttpBridgeTest, EventStreamDeliversBroadcastsInOrderWithIds) {
    EventStreamReader first(m_bridge->port(), "/events?token=" + m_bridge->token(),
                            {{"Accept-Encoding", "br, gzip, deflate"}});
    EventStreamReader second(m_bridge->port(), "/events", with_token());
    // Both streams have to be open before the first broadcast, as the text compared below begins
    // with the opening comment and contains both events.
    ASSERT_NE(first.wait_for_text(": connected\n\n").find(": connected"), std::string::npos);
    ASSERT_NE(second.wait_for_text(": connected\n\n").find(": connected"), std::string::npos);

    m_bridge->broadcast("vantoli://updated", "null");
    // Sent from another thread, to show that broadcast() is not tied to one. Joining it at once
    // keeps the order of the ids fixed.
    std::thread other([&] { m_bridge->broadcast("vantoli://progress", R"({"done":1,"total":2})"); });
    other.join();

    const std::string expected =
        ": connected\n\n"
        "id: 1\nevent: vantoli://updated\ndata: null\n\n"
        "id: 2\nevent: vantoli://progress\ndata: {\"done\":1,\"total\":2}\n\n";
    EXPECT_EQ(first.wait_for_text("id: 2\n"), expected);
    EXPECT_EQ(second.wait_for_text("id: 2\n"), expected);

    // Stopping ends each stream as a complete response.
    m_bridge->stop();
    // The reader reports -1 when the transfer breaks off and 0 when DEADLINE passes, so 200 shows
    // that the stream was ended properly.
    EXPECT_EQ(first.wait_for_end(), 200);
    EXPECT_EQ(second.wait_for_end(), 200);
}

TEST_F(HttpBridgeTest, EventsKeepTheirShapeWhateverTheText) {
    EventStreamReader reader(m_bridge->port(), "/events", with_token());
    reader.wait_for_text(": connected\n\n");
    // In an event stream a line break ends a field, so a raw one would tear the event apart. The
    // name loses its break and becomes linebreak; the data gets one data: line for each of its
    // lines, with \r\n taken as a single break.
    m_bridge->broadcast("line\nbreak", "{\n  \"a\": 1\r\n}");
    // Empty data is sent as null, so the page still receives valid JSON.
    m_bridge->broadcast("empty", "");
    EXPECT_EQ(reader.wait_for_text("id: 2\n"),
              ": connected\n\n"
              "id: 1\nevent: linebreak\ndata: {\ndata:   \"a\": 1\ndata: }\n\n"
              "id: 2\nevent: empty\ndata: null\n\n");
}

TEST_F(HttpBridgeTest, AReconnectingPageGetsWhatItMissed) {
    // Sent while no page is connected, so the bridge has to keep them, with the ids 1 to 3. A page
    // that names 1 as its last event gets 2 and 3, and not 1 again.
    m_bridge->broadcast("a", "1");
    m_bridge->broadcast("b", "2");
    m_bridge->broadcast("c", "3");
    // The EventSource sends the header when it reconnects by itself; a page
    // that opens a new one names the last event in the address instead.
    struct ResumeCase {
        const char* name;
        std::string target;
        httplib::Headers headers;
    };
    const ResumeCase cases[] = {
        {"header", "/events", with_token({{"Last-Event-ID", "1"}})},
        {"parameter", "/events?lastEventId=1&token=" + m_bridge->token(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader closes its stream at the end of each round, so the second case starts on a
        // fresh connection.
        EventStreamReader reader(m_bridge->port(), c.target, c.headers);
        EXPECT_EQ(reader.wait_for_text("id: 3\n"),
                  ": connected\n\nid: 2\nevent: b\ndata: 2\n\nid: 3\nevent: c\ndata: 3\n\n");
    }
}

TEST_F(HttpBridgeTest, APageThatStopsReadingIsCutOffWithoutHoldingUpTheOthers) {
    // A page that asks for the stream, then reads nothing; its own buffer is
    // kept small so that what piles up waits on the bridge's side.
    const int stuck = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stuck, 0);
    // Set before connecting, so that the space offered to the bridge is small from the start of
    // the connection.
    const int small = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_bridge->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Written by hand on a plain socket, because EventStreamReader would keep reading on its own
    // thread and the stream could not get stuck.
    const std::string request = "GET /events?token=" + m_bridge->token() +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_bridge->port()) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it, SIGPIPE could
    // end the whole test program.
    ASSERT_EQ(::send(stuck, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string received;
    char buffer[64 * 1024];
    // Reads one piece and returns false on a timeout, at the end of the stream and on an error.
    // The first loop takes false as a failure, the last one as the sign that the stream is over.
    const auto read_some = [&] {
        pollfd readable{stuck, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(DEADLINE).count())) != 1) return false;
        const ssize_t n = ::recv(stuck, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, static_cast<size_t>(n));
        return true;
    };
    while (received.find(": connected\n\n") == std::string::npos) ASSERT_TRUE(read_some()) << received;

    // Sixteen megabytes, sent without waiting: more than the stuck page's
    // buffers on both sides hold.
    const std::string payload = '"' + std::string(64 * 1024, 'x') + '"';
    // 256 events of about 64 KB make 16 MB and take the ids 1 to 256. Nobody reads them here, so a
    // broadcast() that waited for the stuck page would never finish this loop.
    for (int i = 0; i < 256; ++i) m_bridge->broadcast("large", payload);
    // The other pages are served as before.
    m_bridge->broadcast("small", "1");
    // Naming 256 as the last event asks for the small one alone, id 257, so this reader does not
    // have to take in the large ones.
    EventStreamReader reading(m_bridge->port(), "/events", with_token({{"Last-Event-ID", "256"}}));
    EXPECT_EQ(reading.wait_for_text("id: 257\n"), ": connected\n\nid: 257\nevent: small\ndata: 1\n\n");

    // The stuck page's stream ends (reset, its backlog dropped) before the
    // last event: it reconnects and resumes from the bridge's backlog.
    while (read_some()) {
    }
    ::close(stuck);
    // Large events that had already reached the socket buffers may still come in. Event 257 must
    // not, because the stream was cut before it could be sent.
    EXPECT_EQ(received.find("id: 257\n"), std::string::npos);
}

TEST_F(HttpBridgeTest, QuietStreamsGetKeepAliveComments) {
    // The bridge from SetUp, with its interval of 15 s, is destroyed before another takes its
    // place. With 20 ms the first comment comes almost at once.
    m_bridge.reset();
    start(20ms);
    EventStreamReader reader(m_bridge->port(), "/events", with_token());
    // No event is sent, so the keep-alive comment must follow directly on the opening one.
    EXPECT_NE(reader.wait_for_text(": keep-alive\n\n").find(": connected\n\n: keep-alive\n\n"), std::string::npos);
}

class BridgeFileTest : public ::testing::Test {
protected:
    testing::TempDir m_dir;
};

TEST_F(BridgeFileTest, IsWrittenForTheOwnerOnlyAndReplacesAStaleOne) {
    const auto file = m_dir.path() / "com.vantoli.app" / "bridge.json";
    testing::write_file(file, "stale");
    const mode_t old_mask = ::umask(0);  // even a permissive umask gives 0600
    // The umask belongs to the whole process. It is put back right after this call and before the
    // first ASSERT, since an early return would leave it changed for later tests.
    const auto written = write_bridge_file(file, "http://127.0.0.1:5/#token=abc", "abc");
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().full();

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto json = parse_json(testing::read_file(file));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["url"], "http://127.0.0.1:5/#token=abc");
    EXPECT_EQ((*json)["token"], "abc");
    // The bridge file names the process that wrote it, which in this test is the test program
    // itself.
    EXPECT_EQ((*json)["pid"], ::getpid());
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    ASSERT_TRUE(remove_bridge_file(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file is already gone, and removing it again still counts as success, so a caller need
    // not check first.
    EXPECT_TRUE(remove_bridge_file(file));
}

TEST_F(BridgeFileTest, IsWrittenEvenUnderAStrictUmask) {
    const auto file = m_dir.path() / "bridge.json";
    // This mask takes the owner's write bit and all bits of group and others: a file created with
    // 0600 would come out as 0400. The full 0600 expected below therefore has to be set apart from
    // the mode given at creation.
    const mode_t old_mask = ::umask(0277);
    const auto written = write_bridge_file(file, "u", "t");
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().full();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vantoli
