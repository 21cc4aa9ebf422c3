// Regular expressions over file names shared by the organizing pass and the
// name tokenizer. Each is compiled on first use and kept for the process.
#pragma once

#include <string_view>

#include "base/regex.h"

namespace vantoli {

// A stem ending in a copy marker: "report (2)", "report copy",
// "report copy 3", "report - copy". Group "base" is the stem without it.
const Regex& copy_suffix_pattern();

// Whether a stem carries a marker that file managers and browsers give a
// copy, in any case: "report (2)", "report copy", "report copy 3",
// "report - Copy", "report (copy)", "report (another copy)",
// "report (3rd copy)", "Copy of report". This is what tells which of two
// identical files is the copy.
bool has_copy_marker(std::string_view stem);

// Whether `copy_stem` is `original_stem` with such a marker, or with a number
// joined by a dash or an underscore ("report-1", "report_1"). Markers are
// matched in any case; the rest must be the original stem exactly.
bool is_copy_name_of(std::string_view copy_stem, std::string_view original_stem);

// Version numbers and version words inside a name ("v2", "rev 10", "final",
// "draft", ...). Written in lower case: callers match lower-cased names.
const Regex& version_word_pattern();

// The three patterns that split a name into words.
struct NameTokenPatterns {
    const Regex& lower_upper;   // "([a-z])([A-Z])": a camelCase boundary
    const Regex& separators;    // "[^a-z0-9]+": a run of anything else
    const Regex& letter_digit;  // "([a-z])(\d)|(\d)([a-z])": letters meeting digits
};
const NameTokenPatterns& name_token_patterns();

}  // namespace vantoli
