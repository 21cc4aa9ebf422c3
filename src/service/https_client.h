// The one way this program talks to the maker's service: HTTPS through
// libcurl, the peer's certificate and host name always verified, redirects
// only to HTTPS. Nothing here knows what is sent; callers build the bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// Called for every chunk received; `total` is the announced length
// (Content-Length), absent when unknown. Returning false aborts the transfer.
using ChunkFn = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;

// An answer's body is never longer than this unless the request says so.
inline constexpr std::uint64_t DEFAULT_ANSWER_LIMIT = std::uint64_t{1} << 20;

struct HttpsRequest {
    std::string url;
    std::string post_json{};  // sent as POST with Content-Type application/json when `post` is set
    bool post = false;
    long timeout_seconds = 30;  // for the whole request, connecting included; at least 1
    std::filesystem::path ca_file{};
    ChunkFn on_chunk{};  // when set, the body goes here and not into the answer
    // A longer body, or an announced length above it, ends the transfer
    // (error tag "too_large"); so does the time-out ("timeout") and a
    // transfer slower than 1 KiB/s for a minute.
    std::uint64_t max_bytes = DEFAULT_ANSWER_LIMIT;
};

struct HttpsAnswer {
    long status = 0;
    std::string body;
};

// An answer with any status, or the transport's failure described
// ("Couldn't connect to server", "SSL peer certificate ... was not OK", ...).
Result<HttpsAnswer> https_request(const HttpsRequest& request);

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(long status);

}  // namespace vantoli
