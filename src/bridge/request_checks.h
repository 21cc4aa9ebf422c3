// The checks every request to the loopback bridge meets, in this order: the
// peer is this computer, the Host is our own address (so a page of another
// site that renamed itself to 127.0.0.1 by DNS gets nothing), an Origin if
// sent is our own, and commands and events carry the per-launch token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// What the checks read of a request. A header sent more than once arrives as
// an empty text, which no check accepts.
struct RequestFacts {
    std::string_view peer;  // the remote address, "127.0.0.1"
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::string_view path;                          // without the query
    std::optional<std::string_view> authorization;  // the whole header value
    std::optional<std::string_view> token_param;    // the `token` query parameter
};

struct Refusal {
    int status = 403;     // 403, or 401 for a missing or wrong token
    std::string message;  // the answer's text
    std::string reason;   // for the log line; never holds the token
};

bool peer_is_loopback(std::string_view address);
bool host_is_ours(std::string_view host, int port);
// An absent Origin is ours: same-origin navigations and some fetches omit it.
bool origin_is_ours(std::optional<std::string_view> origin, int port);
// Constant time in the token's bytes; an empty expected token matches nothing.
bool token_matches(std::string_view given, std::string_view expected);

// "/invoke/…" and "/events" need the token; the page's assets do not.
bool path_needs_token(std::string_view path);

// The token a request carries: "Authorization: Bearer <token>", or for the
// event stream (which EventSource cannot give headers) the `token` parameter.
std::optional<std::string_view> presented_token(const RequestFacts& request);

// The first check that fails, or none when the request may be answered.
std::optional<Refusal> check_request(const RequestFacts& request, int port, std::string_view token);

}  // namespace vantoli
