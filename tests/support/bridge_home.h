// A temporary home with the real store whose commands answer through the
// real HTTP bridge on a loopback port, as the front end reaches them.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "bridge/bridge_dispatch.h"
#include "bridge/http_bridge.h"
#include "support/app_state_home.h"

namespace vantoli::testing {

struct BridgeAnswer {
    int status = 0;
    std::string code;  // the Vantoli-Error header
    std::string text;  // the JSON text of the body
};

class BridgeHome : public AppStateHome {
protected:
    // Starts `table` and the bridge in front of it.
    void start_bridge(CommandTable table) {
        start(std::move(table));
        auto bridge =
            HttpBridge::start({.invoke = invoke_through(*m_dispatcher), .assets = {}, .log = [](std::string) {}});
        ASSERT_TRUE(bridge) << bridge.error().full();
        m_bridge = std::move(*bridge);
    }
    void TearDown() override {
        m_bridge.reset();
        AppStateHome::TearDown();
    }

    BridgeAnswer post(const std::string& name, const std::string& body, const httplib::Headers& headers) const {
        httplib::Client client("127.0.0.1", m_bridge->port());
        client.set_read_timeout(COMMAND_DEADLINE);
        const auto res = client.Post("/invoke/" + name, headers, body, "application/json");
        if (!res) return {};
        return {res->status, res->get_header_value("Vantoli-Error"), res->body};
    }
    httplib::Headers with_token() const { return {{"Authorization", "Bearer " + m_bridge->token()}}; }

    std::unique_ptr<HttpBridge> m_bridge;
};

}  // namespace vantoli::testing
