/*
 * Judges a request from the facts handed in, without touching a socket. check_request runs the
 * checks in order and returns at the first that fails, so a foreign Host gets 403 even when the
 * token is missing too. Only for paths that need one does presented_token pick out a token, which
 * token_matches then compares. Nothing here keeps state, so calls on several threads don't affect
 * each other.
 */
#include "bridge/request_checks.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstring>

#include "base/text.h"

namespace vantoli {
namespace {

constexpr std::string_view BEARER = "bearer ";

}  // namespace

bool peer_is_loopback(std::string_view address) {
    const std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool host_is_ours(std::string_view host, int port) {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool origin_is_ours(std::optional<std::string_view> origin, int port) {
    if (!origin) return true;
    return *origin == fmt::format("http://127.0.0.1:{}", port) || *origin == fmt::format("http://localhost:{}", port);
}

bool token_matches(std::string_view given, std::string_view expected) {
    // sodium_memcmp reads the same number of bytes from both, so a shorter text must be turned
    // away first.
    if (expected.empty() || given.size() != expected.size()) return false;
    return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bool path_needs_token(std::string_view path) { return path.starts_with("/invoke/") || path == "/events"; }

std::optional<std::string_view> presented_token(const RequestFacts& request) {
    if (request.authorization) {
        const std::string_view value = *request.authorization;
        // The strict comparison leaves out a bare "Bearer " with no token after it.
        if (value.size() > BEARER.size() && equals_ignoring_ascii_case(value.substr(0, BEARER.size()), BEARER))
            return value.substr(BEARER.size());
    }
    if (request.path == "/events" && request.token_param) return request.token_param;
    return std::nullopt;
}

std::optional<Refusal> check_request(const RequestFacts& request, int port, std::string_view token) {
    if (!peer_is_loopback(request.peer))
        return Refusal{403, "Only this computer may connect.", "the peer is not on this computer"};
    if (!request.host || !host_is_ours(*request.host, port))
        return Refusal{403, "This address isn't Vantoli's.", "the Host is not the bridge's address"};
    if (!origin_is_ours(request.origin, port))
        return Refusal{403, "Requests from other sites are refused.", "the Origin is another site"};
    if (path_needs_token(request.path)) {
        const auto given = presented_token(request);
        if (!given) return Refusal{401, "This request needs Vantoli's token.", "no token"};
        if (!token_matches(*given, token)) return Refusal{401, "This request needs Vantoli's token.", "a wrong token"};
    }
    return std::nullopt;
}

}  // namespace vantoli
