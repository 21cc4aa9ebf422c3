// The format-blind fallback for damaged binary Office streams: runs of
// readable text found by looking at the bytes as UTF-16 (at both byte
// alignments) and as 8-bit text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

struct TextRun {
    size_t offset;  // byte offset of the run's first character
    std::string text;
};

// Appends the run, trimmed, unless it is too short, mostly not letters, or
// one of the names every Office file carries (fonts, styles, stream names).
// True when it was kept.
bool keep_text_run(std::vector<TextRun>& runs, size_t offset, std::string_view text);

// The kept runs in stream order, each once, one per line.
std::string scan_text_runs(std::string_view bytes);

}  // namespace vantoli
