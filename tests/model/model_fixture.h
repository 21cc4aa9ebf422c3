// A temporary home with a real database held by an AppState, the learning
// and model commands registered with a dispatcher over it as the program
// wires them, and a fake model server the test's handler answers for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings_rows.h"
#include "learn_commands/learn_commands.h"
#include "learn_commands/learning_engine.h"
#include "model/fake_model_server.h"
#include "model/model_commands.h"
#include "support/app_state_home.h"

namespace vantoli::testing {

class ModelHome : public AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        Settings settings = default_settings();
        settings.watched = {home() / "Downloads"};
        open_state(home() / "vantoli.db", std::move(settings));
        CommandTable table;
        register_learning_commands(table, learning_engine());
        register_model_commands(table);
        start(std::move(table));
    }
    void TearDown() override {
        m_dispatcher.reset();
        m_server.reset();
        m_host.reset();
        AppStateHome::TearDown();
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

    using Answer = CommandAnswer;
    // The answer of one call through the dispatcher, waited for with a deadline.
    Answer call(std::string_view name, const OrderedJson& args = OrderedJson::object(),
                std::chrono::seconds deadline = std::chrono::seconds(60)) {
        return call_json(*m_dispatcher, name, args, deadline);
    }

    void set_use_ai(bool on) { m_state->lock_settings()->use_ai = on; }

    std::unique_ptr<FakeModelServer> m_server;
    std::unique_ptr<ModelHostScope> m_host;
};

}  // namespace vantoli::testing
