#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vantoli {

std::string to_lower(std::string_view utf8) {
    std::string out;
    // ICU measures text in int32_t; longer text is lowered in parts at
    // character boundaries.
    constexpr size_t CHUNK = size_t{1} << 30;
    while (!utf8.empty()) {
        std::string_view part = utf8.size() > CHUNK ? truncate_to_bytes(utf8, CHUNK) : utf8;
        if (part.empty()) part = utf8.substr(0, CHUNK);
        out.reserve(out.size() + part.size());
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode status = U_ZERO_ERROR;
        // "" selects the root locale (nullptr would be the process default).
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(part.data(), static_cast<int32_t>(part.size())), sink,
                                  nullptr, status);
        if (U_FAILURE(status)) out.append(part);  // only on allocation failure inside ICU
        utf8.remove_prefix(part.size());
    }
    return out;
}

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_numeric(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_letter(c) || is_numeric(c); }

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

CodePoint decode_utf8_at(std::string_view text, size_t offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = offset;
    UChar32 c;
    U8_NEXT(bytes, i, text.size(), c);
    if (c < 0) return CodePoint{REPLACEMENT_CHARACTER, offset, i - offset, false};
    return CodePoint{static_cast<char32_t>(c), offset, i - offset, true};
}

std::vector<CodePoint> decode_utf8(std::string_view text) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        CodePoint cp = decode_utf8_at(text, i);
        i += cp.length;
        out.push_back(cp);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        CodePoint cp = decode_utf8_at(text, i);
        if (!cp.valid) return false;
        i += cp.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        CodePoint cp = decode_utf8_at(text, i);
        if (cp.valid)
            out.append(text.substr(i, cp.length));
        else
            append_utf8(out, REPLACEMENT_CHARACTER);
        i += cp.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

size_t count_chars(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) i += decode_utf8_at(text, i).length;
    return count;
}

std::string_view truncate_to_bytes(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t next = i + decode_utf8_at(text, i).length;
        if (next > max_bytes) break;
        end = i = next;
    }
    return text.substr(0, end);
}

namespace {

// `text` without the characters at its end for which `strip` holds.
template <typename Strip>
std::string_view trim_end(std::string_view text, Strip strip) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character (at most 4 bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        CodePoint cp = decode_utf8_at(text, start);
        if (!cp.valid || start + cp.length != end || !strip(cp.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool ends_a_sentence(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_OTHER_PUNCTUATION:    // . ! ? , ; : …
        case U_DASH_PUNCTUATION:     // - – —
        case U_INITIAL_PUNCTUATION:  // “ ‘ «
        case U_FINAL_PUNCTUATION:    // ” ’ »
            return true;
        default:
            return is_whitespace(c);
    }
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        CodePoint cp = decode_utf8_at(text, begin);
        if (!cp.valid || !is_whitespace(cp.value)) break;
        begin += cp.length;
    }
    return trim_end(text.substr(begin), is_whitespace);
}

std::string_view trim_trailing_punctuation(std::string_view text) {
    return trim_whitespace(trim_end(text, ends_a_sentence));
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string count_noun(std::uint64_t count, std::string_view singular, std::string_view plural) {
    std::string out = std::to_string(count);
    out += ' ';
    if (count == 1)
        out += singular;
    else if (!plural.empty())
        out += plural;
    else
        (out += singular) += 's';
    return out;
}

std::string as_sentence(std::string text) {
    const std::string_view body = trim_whitespace(text);
    if (body.empty()) return text;
    // A closing quotation mark or bracket after the stop still ends the sentence.
    std::string_view end = body;
    for (std::string_view closer : {"\u201D", "\u2019", "\"", "'", ")"})
        while (end.ends_with(closer) && end.size() > closer.size()) end.remove_suffix(closer.size());
    for (std::string_view stop : {".", "!", "?", "\u2026"})
        if (end.ends_with(stop)) return text;
    text.resize(static_cast<std::size_t>(body.data() - text.data()) + body.size());
    text += '.';
    return text;
}

}  // namespace vantoli
