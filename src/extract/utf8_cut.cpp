#include "extract/utf8_cut.h"

#include "base/text.h"

namespace vantoli {

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `tail` is the start of some well-formed sequence, cut short.
bool is_cut_sequence(std::string_view tail) {
    if (tail.empty()) return false;
    auto lead = static_cast<unsigned char>(tail[0]);
    size_t need = sequence_length(lead);
    if (need == 0 || tail.size() >= need) return false;
    for (size_t i = 1; i < tail.size(); ++i) {
        auto c = static_cast<unsigned char>(tail[i]);
        unsigned char low = 0x80, high = 0xBF;
        if (i == 1) {
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (c < low || c > high) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> utf8_up_to_cut(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    // The cut character began at most three bytes before the end.
    size_t earliest = bytes.size() >= 3 ? bytes.size() - 3 : 0;
    for (size_t start = bytes.size(); start-- > earliest;) {
        auto c = static_cast<unsigned char>(bytes[start]);
        if ((c & 0xC0) == 0x80) continue;
        if (is_cut_sequence(bytes.substr(start)) && is_valid_utf8(bytes.substr(0, start))) {
            return bytes.substr(0, start);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vantoli
