// Character decodings of the legacy binary Office formats: 8-bit text in the
// Windows-1252 code page, and UTF-16LE with a choice of what an unpaired
// surrogate becomes. Output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantoli {

enum class UnpairedSurrogate { Replace, Space };

// Pairs of bytes, low byte first; an odd last byte is ignored and surrogate
// pairs are combined.
void append_utf16le(std::string& out, std::string_view bytes, UnpairedSurrogate unpaired = UnpairedSurrogate::Replace);
std::string utf16le_text(std::string_view bytes, UnpairedSurrogate unpaired = UnpairedSurrogate::Replace);

// One byte of 8-bit text: 0x00-0x7F and 0xA0-0xFF stand for themselves,
// 0x80-0x9F follow Windows-1252, whose five unassigned bytes give a space.
char32_t legacy_8bit_char(uint8_t byte);
void append_8bit(std::string& out, std::string_view bytes);
std::string legacy_8bit_text(std::string_view bytes);

// True when one character is alphabetic or numeric (any script).
bool has_letter_or_digit(std::string_view utf8);

}  // namespace vantoli
