// A general English dictionary (about 233,000 lower-case words of 3 to 28
// letters a-z, common given names and place names among them), compiled into
// the program and unpacked into a hash set on first use; it then stays for
// the life of the process. The entity finder and the party-name reader use it
// to tell ordinary words from names.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantoli {

// Whether `word` (lower case) is in the list. Thread-safe.
bool is_english_word(std::string_view word);

// Whether `word` (lower case) is in the list or an inflection of a word in
// it: a plural, a past or an "-ing" form ("surveyors", "catering").
bool is_english_word_form(std::string_view word);

// Number of words in the list.
std::size_t english_word_count();

}  // namespace vantoli
