/*
 * Turns requests and replies into length-prefixed byte frames and back. Both encoders start a
 * frame with four zero bytes, append the fields, and have put_length fill in the length once the
 * body is complete. The decoders take a body without those four bytes, consume it from the front
 * and return nothing as soon as a field doesn't fit. Nothing in the bytes names a field, so an
 * encoder and its decoder must keep the same order and widths.
 */
#include "extract/worker_protocol.h"

#include <cstring>

#include "extract/worker_engines.h"

namespace vantoli {
namespace {

template <typename T>
void put(std::string& out, T value) {
    // Fields are packed without padding and may sit at unaligned offsets, hence the byte copy.
    // sizeof(T) is the width in the frame, so callers pass fixed-width types.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Reads a T from the front of `in`, consuming it; false when too short.
template <typename T>
bool take(std::string_view& in, T& value) {
    if (in.size() < sizeof(T)) return false;
    std::memcpy(&value, in.data(), sizeof(T));
    in.remove_prefix(sizeof(T));
    return true;
}

void put_length(std::string& frame) {
    // The length doesn't count itself: path "/a" without arguments gives a body of 1 + 1 + 2 + 4 +
    // 2 = 10 in a frame of 14 bytes.
    const auto length = static_cast<std::uint32_t>(frame.size() - sizeof(std::uint32_t));
    std::memcpy(frame.data(), &length, sizeof length);
}

}  // namespace

// Here rather than beside Poppler, so that the app's side of the protocol
// links no Poppler through it.
std::string_view cut_at_character(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped; while it is a UTF-8 continuation byte, the cut would
    // split a character. "aé" (61 C3 A9) with limit 2 steps back from A9 to C3 and keeps "a".
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string encode_request(const WorkerRequest& request) {
    std::string frame(sizeof(std::uint32_t), '\0');
    put(frame, static_cast<std::uint8_t>(request.kind));
    put(frame, static_cast<std::uint8_t>(request.source));
    put(frame, static_cast<std::uint16_t>(1 + request.args.size()));
    auto put_string = [&](std::string_view s) {
        put(frame, static_cast<std::uint32_t>(s.size()));
        frame.append(s);
    };
    // The path slot is written even for a descriptor, because the decoder takes argument 0 as the
    // path.
    put_string(request.source == DocumentSource::Path ? std::string_view(request.path) : std::string_view());
    for (const std::string& arg : request.args) put_string(arg);
    put_length(frame);
    return frame;
}

std::optional<WorkerRequest> decode_request(std::string_view body) {
    std::uint8_t kind = 0, source = 0;
    std::uint16_t count = 0;
    if (!take(body, kind) || !take(body, source) || !take(body, count) || count == 0) return std::nullopt;
    WorkerRequest request;
    // A kind byte counts as known only if the name it maps to parses back to a kind.
    const auto parsed = parse_worker_kind(worker_kind_name(static_cast<WorkerKind>(kind)));
    if (!parsed || source > 1) return std::nullopt;
    request.kind = *parsed;
    request.source = static_cast<DocumentSource>(source);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        // Checked against what is left before remove_prefix, which is undefined past the end of
        // the view.
        if (!take(body, length) || length > body.size()) return std::nullopt;
        std::string value(body.substr(0, length));
        body.remove_prefix(length);
        if (i == 0)
            request.path = std::move(value);
        else
            request.args.push_back(std::move(value));
    }
    if (!body.empty()) return std::nullopt;
    // Refuses both mismatches: a path source without a path, and a descriptor that comes with one.
    if ((request.source == DocumentSource::Path) == request.path.empty()) return std::nullopt;
    return request;
}

std::string encode_reply(int code, std::uint64_t peak_memory_kib, std::string_view text) {
    if (code != WORKER_EXIT_TEXT) text = {};
    // Keeps the text within the limit that decode_reply enforces.
    text = cut_at_character(text, WORKER_TEXT_LIMIT);
    std::string frame;
    frame.reserve(sizeof(std::uint32_t) + WORKER_REPLY_HEADER + text.size());
    frame.assign(sizeof(std::uint32_t), '\0');
    put(frame, static_cast<std::uint8_t>(code));
    put(frame, peak_memory_kib);
    frame.append(text);
    put_length(frame);
    return frame;
}

std::optional<WorkerReply> decode_reply(std::string_view body) {
    std::uint8_t code = 0;
    WorkerReply reply;
    // Once both takes have succeeded, `body` holds just the text, so its size can be compared with
    // the text limit.
    if (!take(body, code) || !take(body, reply.peak_memory_kib) || body.size() > WORKER_TEXT_LIMIT) return std::nullopt;
    reply.code = code;
    reply.text.assign(body);
    return reply;
}

}  // namespace vantoli
