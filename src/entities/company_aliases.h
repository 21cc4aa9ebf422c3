// The other names (aliases) a company is known by, checked alike whichever
// way they come in: typed by the user (set_company_aliases), sent with a new
// company (add_company), carried by a suggestion the watcher adopts, or read
// back from the store. An alias counts as a mention of its company wherever
// it stands as a word of a file's name, so one that names a kind of document
// ("invoice") would take in every sender's invoices.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli {

// The fewest characters of an alias's name key.
inline constexpr std::size_t MIN_ALIAS_KEY = 2;
// The most characters of an alias, trimmed.
inline constexpr std::size_t MAX_ALIAS_CHARS = 100;
// The most aliases one company keeps.
inline constexpr std::size_t MAX_ALIASES = 50;

// Whether a word or name key names a sort of document or file rather than
// who it is from: a word of the search box's table (search_keywords), a
// category's or kind's name or folder name, each also in its other number
// ("invoice", "invoices", "taxdocument", "ids", "itineraries").
bool is_kind_word(std::string_view key);

// Why `alias` (already trimmed) cannot stand for a company, as one sentence
// for the user, or none: a control character (NUL and line breaks included),
// more than MAX_ALIAS_CHARS characters, a name key shorter than
// MIN_ALIAS_KEY, a slash, or only words that name kinds of documents, unless
// the alias is the company's own short form in capitals ("CV" of Corvanta);
// `company_key` is the name key of the company's name.
std::optional<std::string> alias_refusal(std::string_view alias, std::string_view company_key);

// The aliases to store for the company named `company_name`, from what a
// caller sent: each trimmed, in order, dropping those whose name key is the
// company's own or repeats an earlier one. More than MAX_ALIASES, or any one
// alias_refusal answers for, refuses the whole list with that sentence.
Result<std::vector<std::string>> checked_aliases(std::span<const std::string> aliases, std::string_view company_name);

// The same for aliases no one can be asked about (a suggestion's): those
// alias_refusal answers for are left out, and so is every one after the
// first MAX_ALIASES kept.
std::vector<std::string> acceptable_aliases(std::span<const std::string> aliases, std::string_view company_name);

}  // namespace vantoli
