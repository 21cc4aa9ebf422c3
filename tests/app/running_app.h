// The executable running headless in a test's home, with the address and
// token its bridge published, so a test calls commands as the page does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/launch.h"
#include "base/json.h"
#include "platform/user_dirs.h"
#include "support/bridge_call.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli::testing {

class RunningApp {
public:
    // Starts it with `home` as HOME; its output goes to "<name>.stdout" and
    // "<name>.stderr" there. A start that publishes no bridge is reported.
    RunningApp(const std::filesystem::path& home, const std::string& name) {
        const std::filesystem::path bridge = data_dir() / "bridge.json";
        std::filesystem::remove(bridge);
        m_launch = std::make_unique<Launch>(LaunchSpec{
            .home = home, .data = data_dir().parent_path(), .logs = home, .args = {"--headless"}, .name = name});
        if (!m_launch->started() || !wait_for([&] { return std::filesystem::exists(bridge); })) {
            ADD_FAILURE() << "no bridge file: " << m_launch->error_output();
            return;
        }
        const OrderedJson published = parse_json(read_file(bridge)).value_or(OrderedJson());
        const std::string url = published.value("url", "");
        m_token = published.value("token", "");
        const std::string prefix = "http://127.0.0.1:";
        if (url.starts_with(prefix)) m_port = std::stoi(url.substr(prefix.size()));
    }

    OrderedJson call(const std::string& name, const std::string& body = "{}") {
        return call_bridge(m_port, m_token, name, body);
    }

    // The call's HTTP status and body, whatever the status; status 0 when
    // no answer came.
    std::pair<int, std::string> post(const std::string& name, const std::string& body = "{}") {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(std::chrono::seconds(120));
        const auto res =
            client.Post("/invoke/" + name, {{"Authorization", "Bearer " + m_token}}, body, "application/json");
        if (!res) return {0, {}};
        return {res->status, res->body};
    }

    // Whether it published a bridge to call.
    bool ready() const { return m_port != 0; }
    Launch& launch() { return *m_launch; }

private:
    std::unique_ptr<Launch> m_launch;
    int m_port = 0;
    std::string m_token;
};

}  // namespace vantoli::testing
