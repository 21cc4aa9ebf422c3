/*
 * Checks that one instance per folder runs and that later launches pass their arguments to it.
 * claim_instance returns either a guard, whose owner then has to call serve, or the news that the
 * arguments were handed over to the instance already there. The arguments travel over a socket as
 * the text made by encode_arg_list, behind a four-byte length, and are acknowledged. Server runs
 * serve on a thread of its own and collects launches and problems under a mutex, because the test
 * thread reads them meanwhile.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

TEST(ArgList, TravelsByteForByte) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Arguments are bytes, and a file name need not be UTF-8, which JSON strings demand, so such
    // arguments need more than a plain string. The explicit length 10 keeps the zero byte and what
    // follows it.
    const Case cases[] = {
        {"empty list", {}},
        {"plain", {"/usr/bin/vantoli", "--organize", "/home/ana/Downloads/a b.pdf"}},
        {"quotes, backslashes and control characters", {"say \"hi\"\\", "tab\there", "line\nbreak", ""}},
        {"unicode", {"Rechnung März €.pdf", "日本語.txt"}},
        {"not UTF-8", {"caf\xe9.pdf", "\xff\xfe", std::string("nul\0inside", 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto back = decode_arg_list(encode_arg_list(c.args));
        ASSERT_TRUE(back) << back.error().full();
        EXPECT_EQ(*back, c.args);
    }
}

TEST(ArgList, RefusesWhatNoLaunchSends) {
    // The nested rows hold numbers that are no byte: 256 and -1 lie outside 0 to 255, and 1.5 is
    // not whole. Text after a complete list is refused as well.
    const char* cases[] = {"", "{\"a\": 1}", "[1]", "[\"a\", null]", "[[256]]", "[[-1]]", "[[1.5]]", "[\"a\"] x"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_arg_list(text));
    }
}

// Collects what a serving guard receives, on a thread of its own.
class Server {
public:
    explicit Server(InstanceGuard& guard) : m_guard(guard) {}
    ~Server() { stop(); }

    void start() {
        m_thread = std::thread([this] {
            m_guard.serve(
                [this](std::vector<std::string> args) {
                    std::lock_guard lock(m_mutex);
                    m_launches.push_back(std::move(args));
                },
                [this](const Error& error) {
                    std::lock_guard lock(m_mutex);
                    m_problems.push_back(error.full());
                });
        });
    }
    void stop() {
        // After the join the thread is no longer joinable, so a test may call this and the
        // destructor may call it again.
        if (!m_thread.joinable()) return;
        // Has to come before the join, which would otherwise wait for a serve that does not end.
        m_guard.stop();
        m_thread.join();
    }
    // Returns a copy made under the lock, so the caller can look at it while launches still
    // arrive.
    std::vector<std::vector<std::string>> launches() {
        std::lock_guard lock(m_mutex);
        return m_launches;
    }
    std::vector<std::string> problems() {
        std::lock_guard lock(m_mutex);
        return m_problems;
    }

private:
    // Only borrowed: the guard must outlive this object, or at least its stop().
    InstanceGuard& m_guard;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_launches;
    std::vector<std::string> m_problems;
};

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // lstat looks at the entry itself and does not follow a link. A missing file gives 0, which
    // fails the comparison with 0600.
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Leaves a socket file behind as a process that died would.
void leave_dead_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the field, which starts zeroed, so the path stays terminated; a longer
    // one would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // Closing does not remove the file, so the path is still there but nothing answers a connect.
    close(fd);
}

TEST(SingleInstance, TheFirstClaimListensAndALaterOneHandsItsArgumentsOver) {
    TempDir dir;
    const InstancePaths paths = instance_paths(dir.path());
    EXPECT_EQ(paths.socket, dir.path() / fmt::format("vantoli-{}.sock", geteuid()));

    auto first = claim_instance(paths, std::vector<std::string>{"first"});
    ASSERT_TRUE(first) << first.error().full();
    // An ASSERT, because the guard is used from here on and a handed-over claim is not meant to
    // have one.
    ASSERT_FALSE(first->handed_over());
    EXPECT_EQ(mode_of(paths.socket), 0600u);
    EXPECT_EQ(read_file(paths.lock), fmt::format("{}\n", getpid()));

    Server server(*first->guard);
    server.start();
    const std::vector<std::string> later = {"/usr/bin/vantoli", "--organize", "caf\xe9.pdf"};
    for (int i = 0; i < 2; ++i) {
        auto second = claim_instance(paths, later);
        ASSERT_TRUE(second) << second.error().full();
        EXPECT_TRUE(second->handed_over());
    }
    // Read without waiting: the acknowledgement that lets claim_instance return must come after
    // the launch was delivered. Equal launches are not merged.
    EXPECT_EQ(server.launches(), (std::vector<std::vector<std::string>>{later, later}));
    EXPECT_TRUE(server.problems().empty());

    // The instance that ends removes its socket, and the next launch is first again.
    server.stop();
    // The thread has to be stopped first, as it is still using the guard until then.
    first->guard.reset();
    EXPECT_FALSE(fs::exists(paths.socket));
    auto next = claim_instance(paths, later);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_FALSE(next->handed_over());
}

TEST(SingleInstance, ALaunchDuringStartUpWaitsUntilTheInstanceServes) {
    TempDir dir;
    const InstancePaths paths = instance_paths(dir.path());
    auto first = claim_instance(paths, std::vector<std::string>{});
    ASSERT_TRUE(first && !first->handed_over());

    // The claim blocks until it is answered, so it needs a thread of its own; on this one serve
    // would never get started.
    auto second = std::async(std::launch::async, [&] { return claim_instance(paths, std::vector<std::string>{"x"}); });
    // Not answered before serve() runs...
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    Server server(*first->guard);
    server.start();
    // ...and answered once it does.
    auto handed = second.get();
    ASSERT_TRUE(handed) << handed.error().full();
    EXPECT_TRUE(handed->handed_over());
    EXPECT_EQ(server.launches(), (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsReplaced) {
    TempDir dir;
    const InstancePaths paths = instance_paths(dir.path());
    leave_dead_socket(paths.socket);
    // The process number in the file decides nothing: no one holds the lock, so the claim
    // succeeds.
    testing::write_file(paths.lock, "12345\n");

    auto first = claim_instance(paths, std::vector<std::string>{});
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_FALSE(first->handed_over());
    Server server(*first->guard);
    server.start();
    auto second = claim_instance(paths, std::vector<std::string>{"again"});
    ASSERT_TRUE(second && second->handed_over());
    EXPECT_EQ(server.launches().size(), 1u);
}

TEST(SingleInstance, ALockHeldWithoutAnAnswerIsAnErrorAfterThePatience) {
    TempDir dir;
    const InstancePaths paths = instance_paths(dir.path());
    // Another process holds the lock and never listens.
    const int fd = open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Such a lock belongs to the open file, not to the process, so this descriptor keeps
    // claim_instance out even from within the same process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    // A short patience keeps the test quick. The tag lets a caller tell this failure from others
    // without reading the message.
    auto claim = claim_instance(paths, std::vector<std::string>{}, 100ms);
    ASSERT_FALSE(claim);
    EXPECT_TRUE(claim.error().has_tag(HANDOVER_FAILED)) << claim.error().full();
    close(fd);
}

TEST(SingleInstance, StopBeforeServeReturnsAtOnce) {
    TempDir dir;
    auto first = claim_instance(instance_paths(dir.path()), std::vector<std::string>{});
    ASSERT_TRUE(first && !first->handed_over());
    first->guard->stop();
    // Runs on the test's own thread, so a stop that was forgotten before serve began would hang
    // here.
    first->guard->serve([](std::vector<std::string>) {}, [](const Error&) {});
}

TEST(SingleInstance, RefusesLaunchesOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const InstancePaths paths = instance_paths(dir.path());
    auto first = claim_instance(paths, std::vector<std::string>{});
    ASSERT_TRUE(first && !first->handed_over());
    // Open the way so that only the peer check stands between.
    chmod(dir.path().c_str(), 0777);
    chmod(paths.socket.c_str(), 0666);
    Server server(*first->guard);
    server.start();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because once the user id is given up the process may no longer
        // change it. The exit codes 10, 11 and 13 tell the parent which step went wrong.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, paths.socket.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
        const std::string body = encode_arg_list(std::vector<std::string>{"intruder"});
        // The length is sent with its highest byte first; this body is short enough to fit in the
        // last one.
        const char head[4] = {0, 0, 0, static_cast<char>(body.size())};
        // The instance may already have hung up: a failed send is fine.
        send(fd, head, 4, MSG_NOSIGNAL);
        send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        // Leaves by _exit, so the child does not run the destructors of its copies, which would
        // act on the parent's folder and thread.
        char ack = 0;
        // Closed (or reset, as the message went unread) without an acknowledgement.
        _exit(read(fd, &ack, 1) <= 0 ? 0 : 13);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Joins the thread before the lists are checked, as the child may end before the refusal has
    // been recorded.
    server.stop();
    EXPECT_TRUE(server.launches().empty());
    ASSERT_EQ(server.problems().size(), 1u);
    EXPECT_NE(server.problems()[0].find("another user (uid 65534)"), std::string::npos) << server.problems()[0];
}

TEST(SingleInstance, TheFolderIsTheRuntimeFolderWhenThereIsOne) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the text getenv points to may change with the setenv calls below; afterwards
    // the pointer only tells whether the variable was set.
    const std::string saved_value = saved ? saved : "";
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        fs::path expected;
    };
    // Only an absolute path to an existing folder counts. In the other rows the caller's fallback
    // is returned as it is, although /fallback itself need not exist.
    const Case cases[] = {
        {"set", dir.path().native(), dir.path()},
        {"unset", std::nullopt, "/fallback"},
        {"empty", "", "/fallback"},
        {"relative", "run/user", "/fallback"},
        {"missing", (dir.path() / "gone").native(), "/fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(instance_folder("/fallback"), c.expected);
    }
    // The loop uses EXPECT, so a failed row does not skip putting the variable back for later
    // tests.
    if (saved)
        setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vantoli
