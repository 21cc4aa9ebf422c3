// The pieces of reading an iWork package (Keynote, Pages, Numbers): the order
// in which its object members are read, and the text runs found in the
// Snappy-compressed chunks of one member. The package reader itself is
// iwork_text in office_zip.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// A chunk is skipped when it claims to decompress to more than this; real
// chunks are far smaller, and the claim is checked before any allocation.
inline constexpr size_t LARGEST_IWA_CHUNK = 16'777'216;

// Less-than on member names: "Index/Document.iwa" first, then names holding
// "DataList", then by bytes.
bool iwork_entry_order(std::string_view a, std::string_view b);

// The readable runs of one decompressed chunk, each followed by a line feed:
// pieces between control characters and invalid bytes in which letters make
// up at least half of the visible characters.
std::string iwa_text_runs(std::string_view decompressed);

// Walks the chunks of one member's bytes and appends the text runs of every
// chunk that decompresses. Stops at a chunk that runs past the end of the
// bytes (a member cut short keeps the chunks before it) and once
// `*decompressed_budget` bytes have been decompressed (it is decreased by
// what each chunk takes).
void append_iwa_member_text(std::string_view member, std::string& out, size_t* decompressed_budget);

// Reads the text layer of a preview PDF held in memory.
using PreviewPdfReader = std::function<std::optional<std::string>(std::string_view pdf)>;

// iwork_text with the preview PDF read by `read_preview` (pdf_bytes_text in
// the application).
std::optional<std::string> iwork_text(const std::filesystem::path& path, const PreviewPdfReader& read_preview);

}  // namespace vantoli
