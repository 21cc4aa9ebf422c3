// A temporary home with a real database held by an AppState, and the
// learning commands registered with a dispatcher over it. The engine parts
// the commands set off are recording fakes unless a test puts in its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings_rows.h"
#include "learn/learn_commands.h"
#include "support/temp_home.h"

namespace vantoli::testing {

// What the fake engine was asked to do.
struct EngineCalls {
    std::mutex mutex;
    std::vector<std::vector<std::filesystem::path>> passes;
    std::vector<bool> pass_allowed_to_apply;
    std::vector<std::vector<std::string>> ignored;
    int releases = 0;
};

class LearnCommands : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        start(recording_engine());
    }
    void TearDown() override {
        m_dispatcher.reset();
        m_state.reset();
        TempHome::TearDown();
    }

    // Replaces the dispatcher with one over `engine`; the database stays.
    void start(LearningEngine engine) {
        m_dispatcher.reset();
        if (!m_state) {
            auto db = open_database(home() / "vantoli.db");
            ASSERT_TRUE(db) << db.error().full();
            m_state = std::make_shared<AppState>(std::move(*db), default_settings());
        }
        CommandTable table;
        register_learning_commands(table, std::move(engine));
        m_dispatcher.emplace(std::move(table), m_state);
    }

    LearningEngine recording_engine() {
        return {.organize_paths = [this](Database&, AppState&, const Settings&, const std::filesystem::path&,
                                         const std::vector<std::filesystem::path>& paths,
                                         bool allow) -> Result<OrderedJson> {
                    std::lock_guard lock(m_calls.mutex);
                    m_calls.passes.push_back(paths);
                    m_calls.pass_allowed_to_apply.push_back(allow);
                    return OrderedJson{{"scanned", paths.size()}};
                },
                .ignore_proposals = [this](Database&, const std::vector<std::string>& ids) -> Result<void> {
                    std::lock_guard lock(m_calls.mutex);
                    m_calls.ignored.push_back(ids);
                    return {};
                },
                .release_held_proposals = [this](Database&) -> Result<uint64_t> {
                    std::lock_guard lock(m_calls.mutex);
                    ++m_calls.releases;
                    return 0;
                }};
    }

    // The answer of one call: the JSON value, or the error text.
    struct Answer {
        bool ok = false;
        OrderedJson value;
        std::string error;
    };
    Answer call(std::string_view name, const OrderedJson& args = OrderedJson::object()) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        const bool handled = m_dispatcher->invoke(name, dump_json(args),
                                                  [promise](Reply reply) { promise->set_value(std::move(reply)); });
        if (!handled) return {.ok = false, .value = {}, .error = "not handled"};
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {.ok = false, .value = {}, .error = "no answer"};
        const Reply reply = future.get();
        if (reply.kind != Reply::Kind::Ok) return {.ok = false, .value = {}, .error = reply.text};
        auto value = parse_json(reply.text);
        return {.ok = true, .value = value ? *value : OrderedJson(), .error = {}};
    }
    // The value of a call that must succeed.
    OrderedJson ok(std::string_view name, const OrderedJson& args = OrderedJson::object()) {
        Answer answer = call(name, args);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.error;
        return answer.value;
    }

    // Runs statements on the shared connection, failing the test on an error.
    void sql(std::string_view batch) {
        auto db = m_state->lock_db();
        auto done = db->exec(batch);
        ASSERT_TRUE(done) << done.error().full();
    }
    // The first column of every row as text (integers in decimal).
    std::vector<std::string> column(std::string_view query) {
        auto db = m_state->lock_db();
        std::vector<std::string> values;
        auto rows = db->prepare(query);
        EXPECT_TRUE(rows) << rows.error().full();
        if (!rows) return values;
        while (true) {
            auto more = rows->step();
            EXPECT_TRUE(more) << more.error().full();
            if (!more || !*more) break;
            values.push_back(rows->text(0));
        }
        return values;
    }

    // `count` different files of `key` filed in `dest`, named "{prefix}1.pdf", ...
    void file_examples(const std::string& key, const std::string& dest, int count, const std::string& prefix = "f") {
        auto db = m_state->lock_db();
        for (int i = 1; i <= count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".pdf";
            auto done = db->execute("INSERT INTO learning_examples(key,dest,src,name) VALUES (?1,?2,?3,?4)", key, dest,
                                    "/src/" + dest + "/" + name, name);
            ASSERT_TRUE(done) << done.error().full();
        }
    }

    std::shared_ptr<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
    EngineCalls m_calls;
};

}  // namespace vantoli::testing
