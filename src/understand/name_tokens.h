// The one normaliser behind almost every comparison of names: file names,
// folder names, company names and document text all become token text, and
// keywords, vendors and learned keys are matched against that. Stored keys are
// made from its output, so its answers must never drift.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// Lower-case words made only of a-z and 0-9, separated by single spaces, with
// letters and digits never in one word: "Invoice_ACME-2024-03.pdf" gives
// "invoice acme 2024 03 pdf", "iPhone12Pro" gives "i phone 12 pro". A
// camelCase boundary splits, a run of capitals does not ("HTMLParser" gives
// "htmlparser"); every other character, accented letters included, separates.
std::string tokenize_name(std::string_view text);

// The comparison key of a company, alias, business or vendor name: the token
// text without its spaces ("Acme-Corp Ltd" gives "acmecorpltd"). Empty when
// the name holds no a-z or 0-9.
std::string name_key(std::string_view text);

// The words of a token text: the pieces between single spaces, empty ones dropped.
std::vector<std::string_view> split_words(std::string_view tokens);

// Whether a name holds the program's own name as a word ("Vantoli",
// "vantoli-report", "Vantoli Archive"): what the program wrote names it, and
// it is never a company, a sender or another party of the user's files.
bool names_this_program(std::string_view name);

}  // namespace vantoli
