// The binary Office and Outlook readers. The first byte chooses what the
// rest is: a whole compound file under one of the seven extensions, or one
// stream given straight to a format reader (a container rarely survives
// mutation, so the readers are reached directly too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "extract/excel_binary.h"
#include "extract/ole.h"
#include "extract/powerpoint_binary.h"
#include "extract/text_runs.h"
#include "extract/word_binary.h"

namespace {

void check_text(std::string_view text, size_t bound) {
    if (!vantoli::is_valid_utf8(text) || text.size() > bound) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantoli;
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr std::string_view EXTENSIONS[] = {"doc", "dot", "xls", "xlt", "ppt", "pps", "msg"};
    switch (selector % 6) {
        case 0: {
            auto text = compound_document_text(std::string(rest), EXTENSIONS[(selector / 6) % 7]);
            if (text) check_text(*text, 8 * 1024 * 1024);
            break;
        }
        case 1: {
            // WordDocument and the table stream, split where the second byte says.
            size_t split = rest.empty() ? 0 : (static_cast<uint8_t>(rest[0]) * rest.size()) / 256;
            std::string_view word = rest.substr(0, split), table = rest.substr(split);
            auto text = word_text(word, table);
            if (text) check_text(*text, 65'536 + 4 * 200'000 + 8);
            break;
        }
        case 2:
            check_text(excel_text(rest), 65'536 + 4 * 65'536 + 8);
            break;
        case 3:
            check_text(powerpoint_text(rest), 65'535 + 4 * size + 8);
            break;
        case 4:
            check_text(scan_text_runs(rest), 65'535 + 4 * size + 8);
            break;
        default: {
            std::vector<TextRun> runs;
            keep_text_run(runs, 0, rest);
            break;
        }
    }
    return 0;
}
