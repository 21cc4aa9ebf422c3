/*
 * Runs check_request over a table of requests and compares the status of each refusal with the
 * expected one, 0 meaning that the request was let through. The loop turns a row's strings into
 * views, makes the call with one fixed port and token, and looks at the texts of a refusal as well
 * as its status. A second test calls token_matches directly, because an empty expected token
 * cannot come up in a table that runs with a 64-character one.
 */
#include "bridge/request_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantoli {
namespace {

// OWN_HOST and the accepted origins in the table spell this number out, so changing it here alone
// would turn answered rows into 403.
constexpr int PORT = 4321;
// The parentheses matter: they ask for 64 copies of 'a', while braces would make a string of two
// characters. Initialization runs from top to bottom within a file, so TOKEN has to stay above the
// constants and table rows built from it.
const std::string TOKEN(64, 'a');
const std::string BEARER = "Bearer " + TOKEN;
// Has the length of TOKEN and differs only in the last character, so a comparison of lengths or of
// a leading part would wrongly accept it.
const std::string WRONG_TOKEN = std::string(63, 'a') + "b";

struct CheckCase {
    const char* name;
    std::string peer;
    // An absent value and an empty one are different inputs: the row "no Host" has none, the row
    // "Host sent twice" has "". Both must end in 403.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> token_param;
    int status;  // 0: answered
};

const std::optional<std::string> NONE;
const std::string OWN_HOST = "127.0.0.1:4321";

// The checks run in order peer, Host, Origin, token: a request failing several
// is refused for the first, which the status (403 before 401) shows.
const CheckCase CHECK_CASES[] = {
    // Answered
    {"page, no token needed", "127.0.0.1", OWN_HOST, NONE, "/", NONE, NONE, 0},
    {"asset, no token needed", "127.0.0.1", OWN_HOST, NONE, "/assets/index.js", NONE, NONE, 0},
    {"unknown path is left to routing", "127.0.0.1", OWN_HOST, NONE, "/favicon.ico", NONE, NONE, 0},
    {"invoke with the token", "127.0.0.1", OWN_HOST, NONE, "/invoke/get_settings", BEARER, NONE, 0},
    {"invoke from localhost with own origin", "127.0.0.1", "localhost:4321", "http://localhost:4321",
     "/invoke/get_settings", BEARER, NONE, 0},
    {"invoke with the other own origin", "127.0.0.1", OWN_HOST, "http://localhost:4321", "/invoke/x", BEARER, NONE, 0},
    {"lower-case scheme", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", "bearer " + TOKEN, NONE, 0},
    {"events with the token parameter", "127.0.0.1", OWN_HOST, "http://127.0.0.1:4321", "/events", NONE, TOKEN, 0},
    {"events with the header", "127.0.0.1", OWN_HOST, NONE, "/events", BEARER, NONE, 0},
    {"another loopback address", "127.0.0.2", OWN_HOST, NONE, "/invoke/x", BEARER, NONE, 0},
    {"IPv6 loopback", "::1", OWN_HOST, NONE, "/invoke/x", BEARER, NONE, 0},
    {"IPv4-mapped loopback", "::ffff:127.0.0.1", OWN_HOST, NONE, "/invoke/x", BEARER, NONE, 0},

    // The peer
    {"peer on the network", "192.168.1.20", OWN_HOST, NONE, "/invoke/x", BEARER, NONE, 403},
    {"peer on the network, page", "10.0.0.1", OWN_HOST, NONE, "/", NONE, NONE, 403},
    {"IPv4-mapped network peer", "::ffff:10.0.0.1", OWN_HOST, NONE, "/", NONE, NONE, 403},
    {"unreadable peer", "", OWN_HOST, NONE, "/", NONE, NONE, 403},

    // The Host
    {"no Host", "127.0.0.1", NONE, NONE, "/", NONE, NONE, 403},
    {"Host renamed by DNS", "127.0.0.1", "evil.example:4321", NONE, "/", NONE, NONE, 403},
    {"Host of another port", "127.0.0.1", "127.0.0.1:4322", NONE, "/invoke/x", BEARER, NONE, 403},
    {"Host without the port", "127.0.0.1", "127.0.0.1", NONE, "/", NONE, NONE, 403},
    {"Host sent twice", "127.0.0.1", "", NONE, "/", NONE, NONE, 403},
    {"foreign Host before a missing token", "127.0.0.1", "evil.example:4321", NONE, "/invoke/x", NONE, NONE, 403},

    // The Origin
    {"foreign Origin", "127.0.0.1", OWN_HOST, "http://evil.example", "/invoke/x", BEARER, NONE, 403},
    {"Origin of another port", "127.0.0.1", OWN_HOST, "http://127.0.0.1:4322", "/invoke/x", BEARER, NONE, 403},
    {"Origin over https", "127.0.0.1", OWN_HOST, "https://127.0.0.1:4321", "/invoke/x", BEARER, NONE, 403},
    {"opaque Origin", "127.0.0.1", OWN_HOST, "null", "/invoke/x", BEARER, NONE, 403},
    {"foreign Origin on an asset", "127.0.0.1", OWN_HOST, "http://evil.example", "/", NONE, NONE, 403},
    {"foreign Origin before a missing token", "127.0.0.1", OWN_HOST, "http://evil.example", "/events", NONE, NONE, 403},

    // The token
    {"invoke without a token", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", NONE, NONE, 401},
    {"invoke with a wrong token", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", "Bearer " + WRONG_TOKEN, NONE, 401},
    {"invoke with a prefix of the token", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", "Bearer " + TOKEN.substr(0, 32),
     NONE, 401},
    {"invoke with the token and more", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", BEARER + "a", NONE, 401},
    {"invoke with an empty token", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", "Bearer ", NONE, 401},
    {"invoke with another scheme", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", "Basic " + TOKEN, NONE, 401},
    {"invoke with the token parameter only", "127.0.0.1", OWN_HOST, NONE, "/invoke/x", NONE, TOKEN, 401},
    {"invoke with an empty name", "127.0.0.1", OWN_HOST, NONE, "/invoke/", NONE, NONE, 401},
    {"events without a token", "127.0.0.1", OWN_HOST, NONE, "/events", NONE, NONE, 401},
    {"events with a wrong token parameter", "127.0.0.1", OWN_HOST, NONE, "/events", NONE, WRONG_TOKEN, 401},
};

TEST(RequestChecks, EachRequestMeetsPeerHostOriginAndTokenInOrder) {
    for (const auto& c : CHECK_CASES) {
        SCOPED_TRACE(c.name);
        // Keeps an absent value absent instead of turning it into an empty view. The return type
        // is spelled out because the two returns have different types. The argument is taken by
        // reference, so the view points into the table row and not into a copy that ends with the
        // lambda.
        const auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
            if (!s) return std::nullopt;
            return std::string_view(*s);
        };
        const RequestFacts facts{c.peer, view(c.host),          view(c.origin),
                                 c.path, view(c.authorization), view(c.token_param)};
        const auto refusal = check_request(facts, PORT, TOKEN);
        // A missing refusal counts as 0, so a request wrongly let through and one wrongly refused
        // both show up here as a mismatch, under the name of the row.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status);
        if (refusal) {
            EXPECT_FALSE(refusal->message.empty());
            // The row "invoke with the token and more" sends the whole token plus one letter, so a
            // reason that quoted the header would fail here.
            EXPECT_EQ(refusal->reason.find(TOKEN), std::string::npos);
        }
    }
}

// Plain equality would call two empty strings a match, so the first check pins the exception down.
// The last one shows that equal tokens which are not empty still match.
TEST(RequestChecks, AnEmptyExpectedTokenMatchesNothing) {
    EXPECT_FALSE(token_matches("", ""));
    EXPECT_FALSE(token_matches("a", ""));
    EXPECT_TRUE(token_matches(TOKEN, TOKEN));
}

}  // namespace
}  // namespace vantoli
