// Calls a command over the loopback bridge as the page does: a POST to
// /invoke/<name> with the bridge's token.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "base/json.h"

namespace vantoli::testing {

// The answer's JSON; a failed request or a status other than 200 is reported
// and gives null.
inline OrderedJson call_bridge(int port, const std::string& token, const std::string& name,
                               const std::string& body = "{}") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    const auto res = client.Post("/invoke/" + name, {{"Authorization", "Bearer " + token}}, body, "application/json");
    EXPECT_TRUE(res) << name;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << name << ": " << res->body;
    return parse_json(res->body).value_or(OrderedJson());
}

}  // namespace vantoli::testing
