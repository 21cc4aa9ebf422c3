#include "model/local_http.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>

#include "model/fake_model_server.h"
#include "model/model_chat.h"
#include "model/model_status.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

using testing::chunked_reply;
using testing::FakeModelServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::Gate;
using testing::ModelHostScope;
using testing::plain_reply;

// A request that waits `seconds` for each byte, with room to spare otherwise.
LocalHttpLimits waits(int seconds) {
    return {.receive_seconds = seconds, .deadline = std::chrono::minutes(1), .max_reply_bytes = std::size_t{16} << 20};
}

TEST(ModelServerAddress, ComesFromTheEnvironmentWithoutSchemeAndTrailingSlashes) {
    struct Case {
        const char* name;
        std::optional<std::string> set;
        std::string address;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "127.0.0.1:11434"},
        {"empty", "", "127.0.0.1:11434"},
        {"not UTF-8", "\xff\xfe:1", "127.0.0.1:11434"},
        {"scheme, name and trailing slash", "http://localhost:11434/", "localhost:11434"},
        {"every leading scheme and slash", "http://http://h:1///", "h:1"},
        {"upper-case scheme kept", "HTTP://h:1", "HTTP://h:1"},
        {"https kept", "https://h:1", "https://h:1"},
        {"only slashes", "///", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHostScope scope(c.set);
        EXPECT_EQ(model_server_address(), c.address);
    }
}

TEST(HttpReplyBody, StatusFramingAndTextAreReadAsTheClientDoes) {
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> body;
    };
    const std::string e_acute = "\xc3\xa9";
    const Case cases[] = {
        {"plain 1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}"},
        {"plain 1.0, the length not consulted", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nabc", "abc"},
        {"404 with a JSON body", "HTTP/1.1 404 Not Found\r\n\r\n{}", std::nullopt},
        {"other 2xx", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
        {"HTTP/2", "HTTP/2 200\r\n\r\n{}", std::nullopt},
        {"closed after the status line", "HTTP/1.1 200 OK\r\n", std::nullopt},
        {"head too short", "HTTP/1.1 20\r\n\r\n{}", std::nullopt},
        {"chunked, spelt with capitals",
         "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
        {"no space after the colon: framing kept",
         "HTTP/1.1 200 OK\r\ntransfer-encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "3\r\nabc\r\n0\r\n\r\n"},
        {"ended without the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde",
         "abcde"},
        {"size with a plus and spaces", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n +3 \r\nabc\r\n0\r\n\r\n",
         "abc"},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
         std::nullopt},
        {"negative size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size over 64 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size beyond the data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc\r\n", std::nullopt},
        // The chunk ends between the two bytes of "é"; the next one completes it.
        {"chunk boundary inside a character",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ncaf\xc3\r\n1\r\n\xa9\r\n0\r\n\r\n",
         "caf" + e_acute},
        {"ill-formed bytes replaced", "HTTP/1.1 200 OK\r\n\r\na\xff", "a\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http_reply_body(c.raw), c.body);
    }
}

TEST(LocalHttpRequest, SendsTheSixLinesAndReadsPlainAndChunkedReplies) {
    FakeModelServer server([](const FakeRequest& request) -> FakeReply {
        if (request.path() == "/api/tags") return plain_reply(R"({"models":[]})");
        // "é" split over two sends and two chunks.
        return chunked_reply({"{\"a\":\"caf\xc3", "\xa9\"}"});
    });
    EXPECT_EQ(local_http_request(server.address(), "GET", "/api/tags", "", waits(2)), R"({"models":[]})");
    EXPECT_EQ(local_http_request(server.address(), "POST", "/api/chat", R"({"q":"é"})", waits(2)),
              "{\"a\":\"caf\xc3\xa9\"}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string host = "Host: " + server.address();
    EXPECT_EQ(requests[0].head, "GET /api/tags HTTP/1.1\r\n" + host +
                                    "\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].head, "POST /api/chat HTTP/1.1\r\n" + host +
                                    "\r\nContent-Type: application/json\r\nContent-Length: 10\r\nConnection: close");
    EXPECT_EQ(requests[1].body, R"({"q":"é"})");
}

TEST(LocalHttpRequest, AHostNameOnLoopbackIsResolvedAndSentUnchanged) {
    FakeModelServer server([](const FakeRequest&) { return plain_reply("ok"); });
    const ModelHostScope scope("http://localhost:" + std::to_string(server.port()) + "/");
    const std::string address = model_server_address();
    EXPECT_EQ(address, "localhost:" + std::to_string(server.port()));
    // localhost usually resolves to ::1 first, where nothing listens here:
    // the next loopback address is tried.
    EXPECT_EQ(local_http_request(address, "GET", "/api/tags", "", waits(2)), "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].head.find("\r\nHost: " + address + "\r\n"), std::string::npos);
}

TEST(LocalHttpRequest, AddressesThatCannotBeUsedGiveNothing) {
    FakeModelServer server([](const FakeRequest&) { return plain_reply("ok"); });
    const std::string port = std::to_string(server.port());
    for (const std::string& address :
         std::vector<std::string>{"127.0.0.1", "localhost", "https://127.0.0.1:" + port, "127.0.0.1:99999",
                                  "127.0.0.1:x" + port, "[::1" + port,
                                  // Not this computer: the text of a file must not leave it.
                                  "10.255.255.1:" + port, "192.0.2.1:" + port, ":" + port}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(local_http_request(address, "GET", "/api/tags", "", waits(2)), std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(LocalHttpRequest, ARefusedConnectionGivesNothing) {
    // A bound socket that does not listen refuses every connection.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_EQ(local_http_request(target, "GET", "/api/tags", "", waits(2)), std::nullopt);
    ::close(bound);
}

// A server whose queue is full drops the connection request, as an address
// that drops packets would: the connect wait ends it, long before the
// system's own connect time-out of minutes.
TEST(LocalHttpRequest, AConnectThatIsNeverAnsweredEndsAtTheConnectWait) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    // A backlog of 0 holds one unaccepted connection; further SYNs are dropped.
    ASSERT_EQ(::listen(listening, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    auto request =
        std::async(std::launch::async, [&] { return local_http_request(target, "GET", "/api/tags", "", waits(2)); });
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(request.get(), std::nullopt);
    ::close(filler);
    ::close(listening);
}

// A server that stops sending is cut off by the receive time-out, and what
// came so far is read as the whole reply.
TEST(LocalHttpRequest, ASlowReplyEndsAtTheReceiveTimeOut) {
    Gate never_before_the_client_gave_up;
    FakeModelServer server([&](const FakeRequest& request) -> FakeReply {
        if (request.path() == "/silent")
            return {.pieces = {"HTTP/1.1 200 OK\r\n\r\n{}"}, .wait_first = &never_before_the_client_gave_up};
        return {.pieces = {"HTTP/1.1 200 OK\r\n\r\n{\"part", "\":1}"},
                .wait_after_first_piece = &never_before_the_client_gave_up};
    });
    EXPECT_EQ(local_http_request(server.address(), "GET", "/silent", "", waits(1)), std::nullopt);
    EXPECT_EQ(local_http_request(server.address(), "GET", "/partial", "", waits(1)), "{\"part");
    never_before_the_client_gave_up.release();
}

// Stand-in servers that stream the model list or a chat answer without end:
// the client stops one byte past the request's limit and gives nothing,
// however much more the server had to send.
TEST(LocalHttpRequest, AReplyWithoutEndStopsAtTheLimit) {
    struct Case {
        const char* method;
        const char* path;
        LocalHttpLimits limits;
        FakeReply reply;
    };
    const auto streamed = std::make_shared<std::atomic<size_t>>(0);
    FakeReply endless_chunks = chunked_reply({});
    endless_chunks.pieces.pop_back();  // no last chunk: "8\r\nchunk...\r\n" for ever
    endless_chunks.repeat = "8\r\n\"model\":\r\n";
    endless_chunks.streamed = streamed;
    const Case cases[] = {
        {"GET", "/api/tags", MODEL_LIST_LIMITS,
         testing::endless_reply(R"({"models":[)", R"({"name":"llama3.2:3b","size":1},)", streamed)},
        {"POST", "/api/chat", CHAT_LIMITS, endless_chunks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        *streamed = 0;
        LocalHttpReply reply;
        {
            FakeModelServer server([&](const FakeRequest&) { return c.reply; });
            reply = local_http_exchange(server.address(), c.method, c.path, "{}", c.limits);
        }
        EXPECT_EQ(reply.failure, LocalHttpFailure::TooLarge);
        EXPECT_EQ(reply.body, std::nullopt);
        EXPECT_EQ(reply.bytes_read, c.limits.max_reply_bytes + 1);
        // The server stopped when the client hung up: it got rid of the
        // limit and what the sockets between them hold, not its 256 MiB.
        EXPECT_LT(streamed->load(), c.limits.max_reply_bytes + (size_t{32} << 20));
    }
}

// A server that sends a byte now and then never lets the receive time-out
// strike; the deadline ends the request all the same, and it gives nothing.
TEST(LocalHttpRequest, ATricklingReplyEndsAtTheDeadline) {
    FakeModelServer server([](const FakeRequest&) {
        return FakeReply{.pieces = {"HTTP/1.1 200 OK\r\n\r\n{"}, .repeat = " ", .pause = std::chrono::milliseconds(50)};
    });
    const LocalHttpLimits hurried{
        .receive_seconds = 2, .deadline = std::chrono::seconds(1), .max_reply_bytes = 1 << 20};
    auto request = std::async(
        std::launch::async, [&] { return local_http_exchange(server.address(), "POST", "/api/chat", "{}", hurried); });
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const LocalHttpReply reply = request.get();
    EXPECT_EQ(reply.failure, LocalHttpFailure::TooSlow);
    EXPECT_EQ(reply.body, std::nullopt);
    EXPECT_GT(reply.bytes_read, 20u);  // the head, then the trickle
    // The chat asks with the same limits.
    EXPECT_EQ(chat_with_model(server.address(), "m", "hello", OrderedJson::object(), hurried), std::nullopt);
}

// A server that resets the connection while a large body is still being
// sent gives nothing, with SIGPIPE's default action (ending the process) in
// force.
TEST(LocalHttpRequest, AServerThatHangsUpMidSendGivesNothing) {
    FakeModelServer server([](const FakeRequest&) { return FakeReply{.reset_before_reading_body = true}; });
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const std::string large(8 << 20, 'x');
    EXPECT_EQ(local_http_request(server.address(), "POST", "/api/chat", large, waits(2)), std::nullopt);
    std::signal(SIGPIPE, previous);
}

// A child process started meanwhile (a document reader, the file manager)
// must not inherit the connection.
TEST(LocalHttpRequest, TheSocketIsClosedOnExec) {
    Gate hold;
    FakeModelServer server(
        [&](const FakeRequest&) { return FakeReply{.pieces = {"HTTP/1.1 200 OK\r\n\r\nx"}, .wait_first = &hold}; });
    auto request = std::async(std::launch::async,
                              [&] { return local_http_request(server.address(), "GET", "/api/tags", "", waits(30)); });
    ASSERT_TRUE(testing::wait_for([&] { return server.requests().size() == 1; }));

    int connected = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (entry->d_name[0] == '.' || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != server.port()) continue;
        ++connected;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    ::closedir(fds);
    EXPECT_EQ(connected, 1);
    hold.release();
    EXPECT_EQ(request.get(), "x");
}

}  // namespace
}  // namespace vantoli
