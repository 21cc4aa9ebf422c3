// The frames a long-lived extraction worker and the app exchange over their
// Unix socket (the worker's descriptors 0 and 1). One request, then one reply,
// then the next request; the worker never writes unasked.
//
// Every frame is a 4-byte length (host order: both ends run on the same
// machine) followed by that many bytes.
//   request: u8 kind, u8 source (0: the path below, 1: the descriptor sent
//            with the frame as SCM_RIGHTS), u16 argument count, then each
//            argument as u32 length + bytes; argument 0 is the path (empty
//            when the document comes as a descriptor), the rest are the job's
//            extra arguments.
//   reply:   u8 end code (WORKER_EXIT_*), u64 the worker's peak resident
//            memory in KiB so far, then the text (only for WORKER_EXIT_TEXT).
// Kept apart from both sides so that the workers link only this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/worker.h"

namespace vantoli {

// Largest request body either side accepts: a path and a few arguments.
inline constexpr std::uint32_t WORKER_REQUEST_LIMIT = 1 << 20;
// Bytes of a reply before its text.
inline constexpr std::uint32_t WORKER_REPLY_HEADER = 1 + 8;

enum class DocumentSource : std::uint8_t {
    Path = 0,
    Descriptor = 1,
};

struct WorkerRequest {
    WorkerKind kind = WorkerKind::PdfText;
    DocumentSource source = DocumentSource::Path;
    std::string path;               // empty for DocumentSource::Descriptor
    std::vector<std::string> args;  // the job's extra arguments
};

// The whole frame, length included.
std::string encode_request(const WorkerRequest& request);
// The body of a request frame (after its length); nothing when malformed.
std::optional<WorkerRequest> decode_request(std::string_view body);

struct WorkerReply {
    int code = WORKER_EXIT_NO_TEXT;
    std::uint64_t peak_memory_kib = 0;
    std::string text;
};

// The whole frame, length included; the text is cut at WORKER_TEXT_LIMIT.
std::string encode_reply(int code, std::uint64_t peak_memory_kib, std::string_view text);
// The body of a reply frame; nothing when malformed.
std::optional<WorkerReply> decode_reply(std::string_view body);

}  // namespace vantoli
