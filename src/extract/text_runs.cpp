#include "extract/text_runs.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.h"
#include "extract/legacy_chars.h"

namespace vantoli {

namespace {

constexpr size_t TEXT_LIMIT = 65'535;

// Fonts, styles and stream names that nearly every Office file carries.
// clang-format off
constexpr std::array<std::string_view, 23> BOILERPLATE = {
    "Times New Roman", "Arial", "Calibri", "Cambria", "Symbol", "Wingdings", "Courier New", "Normal",
    "Default Paragraph Font", "Table Normal", "No List", "Microsoft Word", "Microsoft Excel",
    "Microsoft PowerPoint", "Root Entry", "WordDocument", "SummaryInformation", "DocumentSummaryInformation",
    "Heading", "Title", "Body Text", "Office Theme", "Calibri Light"};
// clang-format on

bool readable(char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x370 && c <= 0x52F) ||
           (c >= 0x600 && c <= 0x6FF) || (c >= 0x900 && c <= 0xDFF) || (c >= 0x2010 && c <= 0x202F) ||
           (c >= 0x20A0 && c <= 0x20BF);
}

bool counts_as_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c >= 0xAA && is_letter(c);
}

// The runs of one pass, in offset order. A pass keeps each text once and
// stops once its texts alone fill the result: every later run of the pass
// would come after that point in the merged order, so keeping it could not
// change the result, and memory stays bounded on hostile streams.
class PassRuns {
public:
    explicit PassRuns(std::vector<TextRun>& runs) : m_runs(runs) {}

    void end_run(size_t offset, std::string& run) {
        if (!run.empty() && !full()) {
            if (keep_text_run(m_runs, offset, run)) {
                if (m_seen.insert(m_runs.back().text).second)
                    m_bytes += m_runs.back().text.size() + 1;
                else
                    m_runs.pop_back();
            }
        }
        run.clear();
    }

    bool full() const { return m_bytes > TEXT_LIMIT + 1; }

private:
    std::vector<TextRun>& m_runs;
    std::unordered_set<std::string> m_seen;
    size_t m_bytes = 0;
};

void utf16_pass(std::string_view bytes, size_t start, std::vector<TextRun>& runs) {
    PassRuns pass(runs);
    std::string run;
    size_t run_offset = 0;
    for (size_t i = start; i + 1 < bytes.size() && !pass.full(); i += 2) {
        char32_t c = static_cast<uint8_t>(bytes[i]) | (static_cast<char32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
        if (readable(c)) {
            if (run.empty()) run_offset = i;
            append_utf8(run, c);
        } else {
            pass.end_run(run_offset, run);
        }
    }
    pass.end_run(run_offset, run);
}

void byte_pass(std::string_view bytes, std::vector<TextRun>& runs) {
    PassRuns pass(runs);
    std::string run;
    size_t run_offset = 0;
    char32_t last = 0;
    for (size_t i = 0; i < bytes.size() && !pass.full(); ++i) {
        auto byte = static_cast<uint8_t>(bytes[i]);
        char32_t c = legacy_8bit_char(byte);
        bool extends = false;
        if (byte >= 0x20 && byte != 0x7F && byte != 0xFF && readable(c)) {
            // An accented letter belongs to the word before it, but never
            // starts a run: lone high bytes are mostly binary noise.
            extends = byte < 0x80 || (!run.empty() && counts_as_letter(last));
        }
        if (extends) {
            if (run.empty()) run_offset = i;
            append_utf8(run, c);
            last = c;
        } else {
            pass.end_run(run_offset, run);
        }
    }
    pass.end_run(run_offset, run);
}

}  // namespace

bool keep_text_run(std::vector<TextRun>& runs, size_t offset, std::string_view text) {
    std::string_view trimmed = trim_whitespace(text);
    size_t chars = 0, letters = 0, visible = 0;
    for (size_t i = 0; i < trimmed.size();) {
        CodePoint cp = decode_utf8_at(trimmed, i);
        ++chars;
        if (counts_as_letter(cp.value)) ++letters;
        if (!is_whitespace(cp.value)) ++visible;
        i += cp.length;
    }
    if (letters < 3 || chars < 4 || 2 * letters < visible) return false;
    if (std::find(BOILERPLATE.begin(), BOILERPLATE.end(), trimmed) != BOILERPLATE.end()) return false;
    runs.push_back({offset, std::string(trimmed)});
    return true;
}

std::string scan_text_runs(std::string_view bytes) {
    std::vector<TextRun> runs;
    utf16_pass(bytes, 0, runs);
    utf16_pass(bytes, 1, runs);
    byte_pass(bytes, runs);
    std::stable_sort(runs.begin(), runs.end(), [](const TextRun& a, const TextRun& b) { return a.offset < b.offset; });

    std::string text;
    std::unordered_set<std::string_view> taken;
    for (const TextRun& run : runs) {
        if (!taken.insert(run.text).second) continue;
        text += run.text;
        if (text.size() > TEXT_LIMIT) break;
        text.push_back('\n');
    }
    return text;
}

}  // namespace vantoli
