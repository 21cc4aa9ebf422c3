// Two small helpers of folder understanding that other readers share: a
// phrase written across whole words, and the folders directly inside a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantoli {

// How often the phrase occurs in the text as a run of whole words written
// together: "acmecorp" occurs once in "acme corp invoice 2024". Words are
// split at U+0020 only, runs never overlap, and a phrase shorter than three
// bytes counts nothing. Byte for byte: callers pass token texts and name keys.
size_t count_phrase_matches(std::string_view text, std::string_view phrase);

}  // namespace vantoli
