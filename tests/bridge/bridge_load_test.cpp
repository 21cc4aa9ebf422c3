// The bridge under load, with the real dispatcher and a real database: open
// pages and calls waiting for the database lock never keep the calls that
// need no database, nor the page's own files, from being answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "bridge/bridge_dispatch.h"
#include "bridge/system_commands.h"
#include "bridge_test_support.h"
#include "core/database.h"
#include "core/settings.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

using testing::DEADLINE;
using testing::EventStreamReader;
using testing::INDEX_HTML;

// The quotes inside the raw literals are part of the text, since the reply body is a JSON string
// and is compared whole.
constexpr std::string_view BUSY = R"("Vantoli is busy with other work; try again in a moment.")";
constexpr std::string_view TOO_MANY_STREAMS =
    R"("Too many event streams are open; close a window or try again later.")";

// A test calls start with its own limits, which builds the command table, the dispatcher and the
// bridge in that order. It then takes the database lock itself and uses the counter below to learn
// when its calls have got as far as that lock.
class BridgeLoadTest : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state_with_stored_settings(home() / "vantoli.db");
    }
    void TearDown() override {
        // The bridge goes first because its calls run through m_dispatcher and m_state, which
        // belong to the base class.
        m_bridge.reset();
        AppStateHome::TearDown();
    }

    // The system commands, and get_status standing in for any command that
    // reads the database: it waits for the lock as a real one would.
    void start(DispatchLimits limits, std::size_t max_event_streams) {
        CommandTable table(CommandTable::Names::Any);
        register_system_commands(table);
        table.add("get_status", CommandKind::Async,
                  [this](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                      AppState& state = VTL_TRY(context.state());
                      {
                          // Counted before asking for the database, so a test can tell that the
                          // call is about to wait. The inner scope frees m_mutex first; if it were
                          // kept while waiting for the database, the next call could not be
                          // counted and the test would never see the total it needs.
                          std::lock_guard lock(m_mutex);
                          ++m_waiting_for_database;
                          m_changed.notify_all();
                      }
                      // Never used, only held until the return: taking the lock is the whole
                      // point.
                      auto db = state.lock_db();
                      return OrderedJson{{"running", false}};
                  });
        m_dispatcher.emplace(std::move(table), m_state, limits);
        HttpBridgeOptions options;
        options.invoke = invoke_through(*m_dispatcher);
        options.assets = m_assets.table();
        options.log = [](std::string) {};
        options.max_event_streams = max_event_streams;
        auto bridge = HttpBridge::start(std::move(options));
        ASSERT_TRUE(bridge) << bridge.error().full();
        m_bridge = std::move(*bridge);
    }

    bool wait_until_waiting_for_database(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The count only rises, so it tells how many calls have arrived so far, not how many still
        // wait. False means that the deadline passed first.
        return m_changed.wait_for(lock, DEADLINE, [&] { return m_waiting_for_database >= count; });
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", m_bridge->port());
        c.set_read_timeout(DEADLINE);
        return c;
    }
    httplib::Result invoke(const std::string& name) const {
        return client().Post("/invoke/" + name, {{"Authorization", "Bearer " + m_bridge->token()}}, "{}",
                             "application/json");
    }
    std::future<httplib::Result> invoke_later(const std::string& name) const {
        // The name is copied into the lambda because the caller's string may be gone before the
        // thread runs. The future must be kept, since destroying it would block until the call
        // ends.
        return std::async(std::launch::async, [this, name] { return invoke(name); });
    }
    std::unique_ptr<EventStreamReader> open_page_stream() const {
        return std::make_unique<EventStreamReader>(m_bridge->port(), "/events?token=" + m_bridge->token());
    }
    static bool connected(EventStreamReader& stream) {
        // The greeting, a comment line in the event stream format, has to be the very first thing
        // sent; starts_with rejects anything before it.
        return stream.wait_for_text(": connected\n\n").starts_with(": connected\n\n");
    }

    testing::TestAssets m_assets;
    std::unique_ptr<HttpBridge> m_bridge;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_waiting_for_database = 0;
};

TEST_F(BridgeLoadTest, OpenPagesAndCallsWaitingForTheDatabaseLeaveTheRestAnswering) {
    start({}, 40);  // the dispatcher's own limits
    std::vector<std::unique_ptr<EventStreamReader>> pages;
    for (int i = 0; i < 40; ++i) pages.push_back(open_page_stream());
    // Each stream is confirmed before the next step, otherwise the extra page might connect while
    // a place is still free.
    for (auto& page : pages) ASSERT_TRUE(connected(*page));

    // One page beyond the cap is refused at once, and told why.
    EventStreamReader refused(m_bridge->port(), "/events?token=" + m_bridge->token());
    EXPECT_EQ(refused.wait_for_end(), 503);
    EXPECT_EQ(refused.wait_for_text(TOO_MANY_STREAMS), TOO_MANY_STREAMS);

    std::vector<std::future<httplib::Result>> waiting;
    {
        auto db = m_state->lock_db();  // as a pass does while it writes what it decided
        // 35 calls are sent but just 32 need to have reached the lock before the test goes on.
        // Nothing is claimed about the other three until the lock is free, when all 35 must answer
        // 200.
        for (int i = 0; i < 35; ++i) waiting.push_back(invoke_later("get_status"));
        ASSERT_TRUE(wait_until_waiting_for_database(32));

        const auto info = invoke("app_info");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, 200);
        EXPECT_TRUE(info->body.starts_with(R"({"version":)")) << info->body;
        const auto page = client().Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->body, INDEX_HTML);
        // Every page still hears the events.
        m_bridge->broadcast("vantoli://updated", "null");
        // Checked while the lock is still held, so delivering events can't depend on the database
        // either.
        for (auto& stream : pages)
            EXPECT_NE(stream->wait_for_text("event: vantoli://updated\n").find("event: vantoli://updated\n"),
                      std::string::npos);
    }
    // Has to follow the block above: get waits for the reply, and these calls can't finish while
    // this thread holds the lock.
    for (auto& call : waiting) {
        const auto res = call.get();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, R"({"running":false})");
    }

    // A page that goes away gives its place to the next one.
    pages.pop_back();
    std::unique_ptr<EventStreamReader> next;
    EXPECT_TRUE(testing::wait_for([&] {
        // Retried because the bridge may notice the closed stream only after a while. Each attempt
        // replaces the reader of the one before, which closes it.
        next = open_page_stream();
        return connected(*next);
    }));
}

TEST_F(BridgeLoadTest, CallsBeyondWhatTheDatabaseCanTakeAreAnsweredBusyAtOnce) {
    // The three waiting calls use up all 3 database places and equal the most threads the pool may
    // have, so one more database call is over the limit.
    start({.pool = {.core_threads = 1, .max_threads = 3, .idle_exit = std::chrono::seconds(1)}, .database_calls = 3},
          4);
    std::vector<std::future<httplib::Result>> waiting;
    {
        auto db = m_state->lock_db();
        for (int i = 0; i < 3; ++i) waiting.push_back(invoke_later("get_status"));
        // Without this wait a later call could take one of the three places and hang on the lock
        // instead of being refused.
        ASSERT_TRUE(wait_until_waiting_for_database(3));

        struct BusyCase {
            const char* name;
            std::string command;
            int status;
        };
        // The limit covers synchronous commands that touch the database as well, so get_settings
        // is refused just like get_status. The two that need no database must still answer, though
        // three calls are stuck.
        const BusyCase cases[] = {
            {"another call that needs the database", "get_status", 503},
            {"a synchronous one that reads the settings", "get_settings", 503},
            {"one that needs no database", "app_info", 200},
            {"another that needs none", "capabilities", 200},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Answered while the lock is still held: a call that waited would fail here.
            const auto res = invoke(c.command);
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, c.status);
            if (c.status == 503) {
                EXPECT_EQ(res->body, BUSY);
                // The wait is in seconds and tells the page when to try again.
                EXPECT_EQ(res->get_header_value("Retry-After"), "1");
            }
        }
        const auto page = client().Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }
    // The calls that held the places were only delayed: once the lock is released, each must end
    // normally and not as busy.
    for (auto& call : waiting) {
        const auto res = call.get();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    // The places are given back as the calls end.
    const auto again = invoke("get_status");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

}  // namespace
}  // namespace vantoli
