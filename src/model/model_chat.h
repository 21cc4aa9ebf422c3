// One question to the local language model: a non-streaming chat request
// whose answer the model shapes by a JSON schema the caller gives, handed
// back parsed. Rule reading and organize hints both ask through here, with
// the same system message.
//
// Usage:
//     const ModelBackend backend = current_backend();
//     if (!backend) return std::nullopt;
//     auto answer = chat_with_model(backend->address, backend->model, message, schema);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "model/local_http.h"

namespace vantoli {

inline constexpr std::string_view MODEL_SYSTEM_MESSAGE =
    "You help organize files on a personal computer. You only choose among the folders you are given, and answer "
    "none when no folder is clearly meant for the file or when it's unclear what the file is. A wrong folder is "
    "worse than none.";

// A chat reply comes whole when the model is done: up to 90 seconds of
// silence, three minutes in all, and a few megabytes (an answer the schema
// shapes is a few hundred bytes).
inline constexpr LocalHttpLimits CHAT_LIMITS{
    .receive_seconds = 90, .deadline = std::chrono::minutes(3), .max_reply_bytes = std::size_t{4} << 20};

// The request body: compact JSON, the members of every object (the schema's
// included) in ascending byte order of their keys, non-ASCII text as UTF-8.
std::string chat_request_body(std::string_view model, std::string_view user_message, const OrderedJson& schema);

// The answer: the reply's message content parsed as one JSON value, or
// nothing (no server, time-out, another status, no text content, content that
// is not JSON or names a member twice). Blocking; changes no state; never
// logs. `limits` are for tests; callers keep the default.
std::optional<OrderedJson> chat_with_model(std::string_view address, std::string_view model,
                                           std::string_view user_message, const OrderedJson& schema,
                                           const LocalHttpLimits& limits = CHAT_LIMITS);

// "- a\n- b": each text after "- ", one per line, no line feed after the
// last; empty for no texts.
std::string bullet_list(std::span<const std::string> texts);

}  // namespace vantoli
