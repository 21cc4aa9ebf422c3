// The per-file half of finding the organisations and people the user's files
// are about: one file's name and the top of its stored text are read for
// person names (on personal documents, after a "Name:" label or an
// honorific) and for organisation names (ending in a company suffix or an
// institution word), and every accepted name is recorded as a mention in a
// candidate table that the extractor (entity_extractor.h) merges and ranks.
// Pure computation over fixed word tables, patterns and the English word
// list; safe to call from any thread on its own table.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantoli {

enum class EntityKind : uint8_t {
    Company = 0,
    School = 1,
    Bank = 2,
    Hospital = 3,
    Government = 4,
    Organization = 5,
    Person = 6,
    None = 255,  // no kind known yet; only inside a candidate table
};

// "company", "school", ..., "person"; None reads as "company".
std::string_view entity_kind_key(EntityKind kind);

// What the candidate table keeps for one name key.
struct EntityCandidate {
    std::string name;              // as written at the first mention
    std::set<std::string> files;   // paths of the files that mention it
    std::set<std::string> groups;  // their file groups ("document", "image", ...)
    bool prominent = false;        // one mention at least was prominent
    EntityKind kind = EntityKind::None;
    bool name_from_text = false;       // `name` is written so in a document, not only in a file's name
    std::vector<std::string> aliases;  // shorter names folded into this one (entity_extractor.h)
};

// Where a mention's name was read.
enum class NameSource : uint8_t { Text, FileName };

// Name key -> candidate.
using CandidateTable = std::unordered_map<std::string, EntityCandidate>;

// The file group of a path by its extension: "document", "image", "media",
// "archive", "code" or "other".
std::string_view file_group(std::string_view path);

// Adds one mention. Names whose key is shorter than 4 characters or only
// digits are ignored. A specific kind, once recorded, is never replaced;
// company can still become any other kind. The display name is the first
// one recorded, unless a later one comes from a document's text and the
// kept one only from file names.
void record_mention(CandidateTable& table, std::string_view name, std::string_view path, bool prominent,
                    EntityKind kind, NameSource source = NameSource::Text);

// Records the mentions of one file: its name's words, then people at the top
// of its text, then organisation names in the first 400 characters of its
// stem and text; of a statement's or payslip's text (`payment_list`) only its
// heading, before the payment lines. `own_names` is the sorted list of the
// user's own name keys. Whether the text reads as a business document
// (is_business_document), whose people are not read.
bool scan_document(CandidateTable& table, std::string_view path, std::optional<std::string_view> text,
                   std::span<const std::string> own_names, bool payment_list = false);

// Whether the top of a text marks it as a business document (an invoice, a
// quotation, a statement of account): the people it names are its parties,
// not whom it is about.
bool is_business_document(std::string_view text);

// A generic file word, an English word, or an inflection of one.
bool is_common_word(std::string_view word);

// Two to four capitalised words read from the start of `text`, stopping at a
// stop word, a word with anything but letters, or (after two) a common word.
std::optional<std::string> person_name_from_words(std::string_view text);

// Whether the name, or every word of it, is one of the user's own name keys
// (sorted).
bool is_own_name(std::string_view name, std::span<const std::string> own_names);

// is_own_name, or two words in a row of the name are own name keys: "Tomas
// Ellery Brightwater", read past the end of the user's name, is the user.
bool names_the_user(std::string_view name, std::span<const std::string> own_names);

// The first character upper-cased (full Unicode mapping), the rest unchanged.
std::string capitalize_word(std::string_view word);

}  // namespace vantoli
