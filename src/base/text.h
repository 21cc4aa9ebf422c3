// Unicode text helpers (ICU): lower-casing, character classes, UTF-8
// decoding and trimming. Text is UTF-8 in std::string; ill-formed bytes are
// never fatal: each helper says what it does with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Full Unicode lower-casing with the root locale's rules (so "İ" becomes
// "i" followed by U+0307, and a final capital sigma becomes "ς"). Ill-formed
// bytes are copied through unchanged.
std::string to_lower(std::string_view utf8);

// ASCII-only lower-casing, for protocol and format names (MIME headers, tag
// names, file-system device names) and wherever a rule must match SQLite's
// lower(): "A"-"Z" become "a"-"z", every other byte stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// Equal once both are lower-cased the ASCII way.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Unicode Alphabetic property: letters, and the marks and letter numbers
// that behave as letters (a Devanagari vowel sign, a Roman numeral).
bool is_letter(char32_t c);
// Unicode decimal digits (general category Nd): ASCII 0-9, Arabic-Indic, ...
bool is_digit(char32_t c);
// Any Unicode number (general category N: Nd, Nl, No).
bool is_numeric(char32_t c);
// is_letter or is_numeric.
bool is_alphanumeric(char32_t c);
// Unicode White_Space property (includes U+00A0 and U+3000, not U+200B).
bool is_whitespace(char32_t c);

// One decoded character: an ill-formed sequence decodes to one
// REPLACEMENT_CHARACTER per maximal ill-formed subpart, as ICU and the
// Unicode standard recommend; `length` is the bytes it took in the source.
struct CodePoint {
    char32_t value;
    size_t offset;
    size_t length;
    bool valid;
};

// The character starting at `offset` (which must be < text.size()).
CodePoint decode_utf8_at(std::string_view text, size_t offset);
std::vector<CodePoint> decode_utf8(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Copy of the text with every ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `c` (U+FFFD for a surrogate or a value past
// U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Number of characters (code points; an ill-formed subpart counts as one).
size_t count_chars(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not cut a
// character in two.
std::string_view truncate_to_bytes(std::string_view text, size_t max_bytes);

// The text without leading and trailing White_Space characters.
std::string_view trim_whitespace(std::string_view text);
// The text without leading and trailing white space and without the
// punctuation that closes a sentence or a quotation at its end ("Acme?!",
// "Acme…", "Acme”"); brackets stay ("Acme (UK)").
std::string_view trim_trailing_punctuation(std::string_view text);

// A count with its noun in the form the count takes: "1 file", "0 files",
// "3 copies" (`plural` when given, else the singular with an "s").
std::string count_noun(std::uint64_t count, std::string_view singular, std::string_view plural = {});

// The text as a finished sentence: one full stop added when it ends in no
// mark that closes a sentence (". ! ? …"), before nothing else is changed.
std::string as_sentence(std::string text);

}  // namespace vantoli
