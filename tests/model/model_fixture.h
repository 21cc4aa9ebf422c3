// A temporary home with a real database held by an AppState, the learning
// and model commands registered with a dispatcher over it as the program
// wires them, and a fake model server the test's handler answers for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/learning_engine.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings_rows.h"
#include "learn/learn_commands.h"
#include "model/fake_model_server.h"
#include "model/model_commands.h"
#include "support/temp_home.h"

namespace vantoli::testing {

class ModelHome : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        auto db = open_database(home() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.watched = {home() / "Downloads"};
        m_state = std::make_shared<AppState>(std::move(*db), settings);
        CommandTable table;
        register_learning_commands(table, app::learning_engine());
        register_model_commands(table);
        m_dispatcher.emplace(std::move(table), m_state);
    }
    void TearDown() override {
        m_dispatcher.reset();
        m_server.reset();
        m_host.reset();
        m_state.reset();
        TempHome::TearDown();
    }

    // Starts the fake server and points OLLAMA_HOST at it.
    FakeModelServer& serve(FakeModelServer::Handler handler) {
        m_host.reset();
        m_server.reset();
        m_server = std::make_unique<FakeModelServer>(std::move(handler));
        m_host = std::make_unique<ModelHostScope>(m_server->address());
        return *m_server;
    }
    // OLLAMA_HOST at a port nothing listens on.
    void serve_nothing() {
        m_server.reset();
        std::string address;
        {
            FakeModelServer gone([](const FakeRequest&) { return plain_reply(""); });
            address = gone.address();
        }
        m_host = std::make_unique<ModelHostScope>(address);
    }

    struct Answer {
        bool ok = false;
        OrderedJson value;
        std::string error;
    };
    // The answer of one call through the dispatcher, waited for with a deadline.
    Answer call(std::string_view name, const OrderedJson& args = OrderedJson::object(),
                std::chrono::seconds deadline = std::chrono::seconds(60)) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        if (!m_dispatcher->invoke(name, dump_json(args),
                                  [promise](Reply reply) { promise->set_value(std::move(reply)); }))
            return {.ok = false, .value = {}, .error = "not handled"};
        if (future.wait_for(deadline) != std::future_status::ready)
            return {.ok = false, .value = {}, .error = "no answer"};
        const Reply reply = future.get();
        if (reply.kind != Reply::Kind::Ok) return {.ok = false, .value = {}, .error = reply.text};
        auto value = parse_json(reply.text);
        return {.ok = true, .value = value ? *value : OrderedJson(), .error = {}};
    }

    void set_use_ai(bool on) { m_state->lock_settings()->use_ai = on; }

    void sql(std::string_view batch) {
        auto db = m_state->lock_db();
        auto done = db->exec(batch);
        ASSERT_TRUE(done) << done.error().full();
    }
    // The first column of every row as text.
    std::vector<std::string> column(std::string_view query) {
        auto db = m_state->lock_db();
        std::vector<std::string> values;
        auto rows = db->prepare(query);
        EXPECT_TRUE(rows) << rows.error().full();
        if (!rows) return values;
        while (true) {
            auto more = rows->step();
            if (!more || !*more) break;
            values.push_back(rows->text(0));
        }
        return values;
    }

    std::shared_ptr<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
    std::unique_ptr<FakeModelServer> m_server;
    std::unique_ptr<ModelHostScope> m_host;
};

}  // namespace vantoli::testing
