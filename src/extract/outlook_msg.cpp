#include "extract/outlook_msg.h"

#include <array>

#include "extract/legacy_chars.h"
#include "extract/text_decoding.h"

namespace vantoli {

namespace {

// Subject, sender name, sender address, displayed To, displayed Cc, body.
constexpr std::array<std::string_view, 6> PROPERTY_TAGS = {"0037", "0C1A", "0C1F", "0E04", "0E03", "1000"};
constexpr std::string_view UNICODE_TYPE = "001F";
constexpr std::string_view BYTE_TYPE = "001E";

}  // namespace

std::string message_text(const CompoundFile& message) {
    std::string text;
    for (std::string_view tag : PROPERTY_TAGS) {
        for (std::string_view type : {UNICODE_TYPE, BYTE_TYPE}) {
            std::string name = "__substg1.0_";
            name += tag;
            name += type;
            auto property = find_stream(message, name, MESSAGE_PROPERTY_LIMIT);
            if (!property) continue;
            // 8-bit properties are in the sender's code page, which the file
            // does not reliably name: the shared guess decodes them.
            std::string value = type == UNICODE_TYPE ? utf16le_text(*property) : decode_text_bytes(*property);
            while (!value.empty() && value.back() == '\0') value.pop_back();
            text += value;
            text.push_back('\n');
        }
    }
    return text;
}

}  // namespace vantoli
