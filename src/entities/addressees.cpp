#include "entities/addressees.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/text.h"
#include "entities/entity_candidates.h"
#include "understand/name_tokens.h"
#include "understand/party_names.h"
#include "understand/plan_names.h"

namespace vantoli {
namespace {

constexpr size_t ADDRESSEE_WINDOW = 1500;     // characters read for labels and salutations
constexpr size_t ADDRESS_BLOCK_WINDOW = 600;  // characters read for courtesy titles and bare names
constexpr size_t MIN_NAME_WORDS = 2;
constexpr size_t MAX_NAME_WORDS = 4;
constexpr size_t NAME_READ_BYTES = 240;     // enough for titles, a name and the word after it
constexpr size_t MAX_SHORT_WORD = 2;        // "We", "As": after two name words, no more of one
constexpr size_t MAX_BARE_RUN = 3;          // a town before the name: "Berlin Jonas Becker"
constexpr size_t MAX_TITLE_BYTES = 12;      // "Mademoiselle"
constexpr size_t MAX_SALUTATION_BYTES = 7;  // "bonjour"

// Who a document names as the person it is for. Each is a label alone
// ("Employee:"), before "name" ("Employee name:", "Employee's name:") and
// after "name of (the)" ("Name of the employee:").
constexpr auto PERSON_NOUNS =
    std::to_array<std::string_view>({"employee", "candidate", "student", "applicant", "patient", "holder", "insured",
                                     "account holder", "cardholder", "card holder", "policyholder", "policy holder",
                                     "customer", "passenger", "guest", "member", "tenant", "recipient"});

// Other labels of the same, lower case.
constexpr auto ADDRESSEE_LABELS = std::to_array<std::string_view>(
    {// English
     "name", "full name", "your name", "account name", "insured person", "addressee", "to", "attn", "attention",
     // German
     "vor- und nachname", "mitarbeiter", "mitarbeiterin", "arbeitnehmer", "arbeitnehmerin", "kunde", "kundin",
     "kundenname", "kontoinhaber", "kontoinhaberin", "mieter", "mieterin", "versicherungsnehmer",
     "versicherungsnehmerin", "versicherte person", "patientin", "empfänger", "empfängerin", "an",
     // French
     "nom", "nom et prénom", "nom complet", "salarié", "salariée", "titulaire", "titulaire du compte", "locataire",
     "assuré", "assurée", "destinataire"});

// A word just before a label that makes it another party's: "Bank name:",
// "Father's name:", "Pay to:", "Valid to:".
constexpr auto OTHER_PARTY_WORDS = std::to_array<std::string_view>(
    {"state",      "company",   "bank",     "branch",      "file",      "product",      "item",         "city",
     "district",   "place",     "business", "trade",       "firm",      "organisation", "organization", "school",
     "college",    "institute", "father",   "father's",    "fathers",   "mother",       "mother's",     "mothers",
     "husband",    "husband's", "wife",     "wife's",      "guardian",  "guardian's",   "spouse",       "spouse's",
     "nominee",    "user",      "display",  "project",     "course",    "plan",         "app",          "domain",
     "brand",      "shop",      "store",    "vendor",      "supplier",  "party",        "agent",        "authorised",
     "authorized", "signatory", "director", "manager",     "hr",        "doctor",       "consultant",   "referred",
     "ref",        "pay",       "paid",     "payable",     "transfer",  "valid",        "due",          "up",
     "from",       "reply",     "return",   "sender",      "emergency", "contact",      "beneficiary",  "payee",
     "employer",   "landlord",  "insurer",  "arbeitgeber", "vermieter", "employeur",    "bailleur",     "last",
     "first",      "given",     "family",   "middle",      "maiden",    "sur",          "fore",         "nick"});

// Words that begin a salutation, lower case.
constexpr auto SALUTATIONS =
    std::to_array<std::string_view>({"dear", "hello", "hi", "sehr geehrte", "sehr geehrter", "liebe", "lieber", "hallo",
                                     "guten tag", "bonjour", "chère", "cher"});

// Courtesy titles, as written (capitalised), without their full stop.
constexpr auto COURTESY_TITLES =
    std::to_array<std::string_view>({"Mr", "Mrs", "Ms", "Miss", "Mx", "Dr", "Prof", "Herr", "Herrn", "Frau", "Monsieur",
                                     "Madame", "Mme", "Mlle", "Shri", "Smt", "Kumari"});

// Words that are no part of a person's name: whom a form letter greets,
// closing words, field words that follow a name, and a house's words.
constexpr auto NOT_NAME_WORDS = std::to_array<std::string_view>(
    {"customer",  "customers",  "client",      "clients",      "member",    "members",   "valued",   "sir",
     "madam",     "colleague",  "colleagues",  "friend",       "friends",   "team",      "all",      "everyone",
     "user",      "subscriber", "holder",      "resident",     "occupier",  "homeowner", "parent",   "parents",
     "guardian",  "applicant",  "student",     "patient",      "tenant",    "account",   "accounts", "employee",
     "staff",     "support",    "care",        "pvt",          "private",   "and",       "or",       "the",
     "of",        "for",        "to",          "from",         "date",      "number",    "no",       "id",
     "address",   "phone",      "email",       "mobile",       "reference", "ref",       "page",     "total",
     "amount",    "payment",    "period",      "dear",         "regards",   "kind",      "best",     "sincerely",
     "yours",     "faithfully", "und",         "oder",         "damen",     "herren",    "kunde",    "kundin",
     "kunden",    "mitglied",   "mitarbeiter", "grüße",        "gruß",      "et",        "ou",       "madame",
     "monsieur",  "mesdames",   "messieurs",   "cordialement", "flat",      "apartment", "apt",      "unit",
     "suite",     "po",         "box",         "road",         "street",    "st",        "lane",     "avenue",
     "close",     "drive",      "way",         "court",        "square",    "crescent",  "terrace",  "rue",
     "boulevard", "chemin",     "impasse",     "allée"});

// Endings of German street words ("Hauptstraße") and field words ("Kundennummer").
constexpr auto STREET_ENDINGS =
    std::to_array<std::string_view>({"straße", "strasse", "weg", "platz", "allee", "gasse"});
constexpr auto FIELD_ENDINGS = std::to_array<std::string_view>({"nummer", "datum", "betrag", "zeitraum"});

// Words that make an organisation's name, lower case: institutions,
// company suffixes and trades.
constexpr auto ORGANISATION_WORDS = std::to_array<std::string_view>(
    {"school",   "college",   "academy",      "institute",  "vidyalaya",   "university", "polytechnic", "bank",
     "hospital", "clinic",    "diagnostics",  "ministry",   "department",  "commission", "authority",   "municipality",
     "trust",    "society",   "council",      "foundation", "association", "company",    "group",       "services",
     "service",  "solutions", "technologies", "technology", "systems",     "software",   "infotech",    "labs",
     "studio",   "studios",   "global",       "office",     "agency",      "insurance",  "mutual",      "energy",
     "telecom",  "broadband", "water",        "dental",     "medical",     "health",     "finance",     "tax",
     "revenue",  "utilities"});

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

using AddresseeWords = std::unordered_set<std::string_view>;

template <size_t N>
AddresseeWords addressee_word_set(const std::array<std::string_view, N>& list) {
    return AddresseeWords(list.begin(), list.end());
}

bool is_not_name_word(std::string_view lower) {
    static const AddresseeWords words = addressee_word_set(NOT_NAME_WORDS);
    return words.contains(lower);
}

bool is_organisation_word(std::string_view lower) {
    static const AddresseeWords words = addressee_word_set(ORGANISATION_WORDS);
    return words.contains(lower);
}

// A character that ends a line: line feed, vertical tab, form feed, carriage
// return, next line, line and paragraph separators.
bool ends_line(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The top of the text, every run of white space one line feed when it ends a
// line and one space (U+0020) otherwise.
std::string addressee_window(std::string_view text, size_t characters) {
    std::string out;
    out.reserve(std::min(text.size(), characters * 2));
    size_t offset = 0, taken = 0;
    while (taken < characters && offset < text.size()) {
        // A run of white space.
        bool white = false, line_end = false;
        while (taken < characters && offset < text.size()) {
            const unsigned char byte = static_cast<unsigned char>(text[offset]);
            if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r')) break;
            if (byte >= 0x80) {
                const CodePoint c = decode_utf8_at(text, offset);
                if (!c.valid || !is_whitespace(c.value)) break;
                line_end = line_end || ends_line(c.value);
                offset += c.length;
            } else {
                line_end = line_end || ends_line(byte);
                ++offset;
            }
            ++taken;
            white = true;
        }
        if (white && !out.empty() && taken < characters && offset < text.size()) out += line_end ? '\n' : ' ';
        // A run of anything else, copied at once.
        const size_t start = offset;
        while (taken < characters && offset < text.size()) {
            const unsigned char byte = static_cast<unsigned char>(text[offset]);
            if (byte == ' ' || (byte >= '\t' && byte <= '\r')) break;
            if (byte >= 0x80) {
                const CodePoint c = decode_utf8_at(text, offset);
                if (c.valid && is_whitespace(c.value)) break;
                offset += c.length;
            } else {
                ++offset;
            }
            ++taken;
        }
        out.append(text.substr(start, offset - start));
    }
    return out;
}

std::string_view leading_chars(std::string_view text, size_t count) {
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < text.size(); ++taken)
        offset += static_cast<unsigned char>(text[offset]) < 0x80 ? 1 : decode_utf8_at(text, offset).length;
    return text.substr(0, offset);
}

// The word without the punctuation a name may be followed by.
std::string_view name_part(std::string_view word) {
    while (!word.empty() && std::string_view(",;.:").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    return word;
}

bool joins_name(char32_t c) { return c == U'-' || c == U'\'' || c == U'\u2019'; }

// "Ellery", "ELLERY", "O'Brien", "Mei-Lin", "Jürgen": a capital letter, then
// letters, an apostrophe or hyphen only between letters.
bool is_person_name_word(std::string_view word) {
    if (word.empty()) return false;
    size_t letters = 0;
    bool after_joiner = false;
    for (size_t offset = 0; offset < word.size();) {
        const CodePoint c = decode_utf8_at(word, offset);
        if (!c.valid || (offset == 0 && !u_isUUppercase(static_cast<UChar32>(c.value)))) return false;
        offset += c.length;
        if (is_letter(c.value)) {
            ++letters;
            after_joiner = false;
        } else if (joins_name(c.value) && letters > 0 && !after_joiner) {
            after_joiner = true;
        } else {
            return false;
        }
    }
    return letters >= 2 && !after_joiner;
}

// "J." or "J": an initial, passed over.
bool is_name_initial(std::string_view word) {
    const std::string_view letter = name_part(word);
    if (letter.empty()) return false;
    const CodePoint c = decode_utf8_at(letter, 0);
    return c.valid && c.length == letter.size() && u_isUUppercase(static_cast<UChar32>(c.value));
}

bool names_organisation(std::string_view word) {
    const std::string_view stripped = name_part(word);
    return is_organisation_word(to_lower(stripped)) || is_legal_form_word(stripped);
}

// A capitalised word that is still no part of a person's name.
bool ends_person_name(std::string_view word) {
    const std::string_view stripped = name_part(word);
    const std::string lower = to_lower(stripped);
    if (is_not_name_word(lower) || is_organisation_word(lower) || is_legal_form_word(stripped) ||
        is_document_kind_word(stripped))
        return true;
    auto ends_with = [&](std::string_view ending) { return lower.ends_with(ending); };
    return std::any_of(STREET_ENDINGS.begin(), STREET_ENDINGS.end(), ends_with) ||
           std::any_of(FIELD_ENDINGS.begin(), FIELD_ENDINGS.end(), ends_with);
}

// A word written in capitals in capitalised form; others as written.
std::string capitalised_name_word(std::string_view word) {
    bool lower = false;
    for (size_t offset = 0; offset < word.size();) {
        const CodePoint c = decode_utf8_at(word, offset);
        offset += c.length;
        lower = lower || (c.valid && u_isULowercase(static_cast<UChar32>(c.value)));
    }
    if (lower) return std::string(word);
    return capitalize_word(to_lower(word));
}

bool is_courtesy_title(std::string_view word) {
    const std::string_view title = name_part(word);
    if (title.size() < 2 || title.size() > MAX_TITLE_BYTES ||
        std::string_view("mdphfsk").find(ascii_lower(title.front())) == std::string_view::npos)
        return false;
    return std::any_of(COURTESY_TITLES.begin(), COURTESY_TITLES.end(),
                       [&](std::string_view known) { return equals_ignoring_ascii_case(title, known); });  // "MR" too
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// `text` up to its first line feed, and the rest after it.
std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return {text, {}};
    return {text.substr(0, end), text.substr(end + 1)};
}

// The person's name at the start of `text` (a window's: its white space is
// single spaces and line feeds): courtesy titles and initials passed over,
// two to four name words, on the line it starts on, or on the next when
// nothing but titles is left of that one ("Name:", "Herrn" alone on a line).
// It ends with its line, at punctuation (a field's value may be written
// `surname_first`, with a comma: "Ellery, Tomas"), at a word that is no
// name's, and after two words at a common or short word ("Tomas Ellery We
// write", in a text whose lines were run together). Nothing when an
// organisation's word follows it on its line.
std::optional<std::string> person_name_at(std::string_view text, bool surname_first = false) {
    auto [line, rest] = first_line(text.substr(0, NAME_READ_BYTES));
    std::vector<std::string_view> words = whitespace_words(line);
    size_t at = 0;
    while (at < words.size() && is_courtesy_title(words[at])) ++at;
    if (at == words.size() && !rest.empty()) {
        words = whitespace_words(first_line(rest).first);
        at = 0;
        while (at < words.size() && is_courtesy_title(words[at])) ++at;
    }
    std::vector<std::string> taken;
    for (bool ended = false; at < words.size() && !ended && taken.size() < MAX_NAME_WORDS; ++at) {
        const std::string_view word = words[at];
        const std::string_view name = name_part(word);
        if (is_name_initial(word)) continue;
        if (!is_person_name_word(name) || ends_person_name(name)) break;
        if (taken.size() >= MIN_NAME_WORDS && (count_chars(name) <= MAX_SHORT_WORD || is_common_word(name))) break;
        taken.push_back(capitalised_name_word(name));
        ended = name.size() < word.size() && (taken.size() >= MIN_NAME_WORDS || !surname_first);
    }
    if (taken.size() < MIN_NAME_WORDS) return std::nullopt;
    if (at < words.size() && names_organisation(words[at])) return std::nullopt;
    return joined(taken);
}

// Every addressee label, lower case, one space between words, an
// apostrophe as U+0027.
const AddresseeWords& addressee_labels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out(ADDRESSEE_LABELS.begin(), ADDRESSEE_LABELS.end());
        for (std::string_view word : PERSON_NOUNS) {
            const std::string noun(word);
            for (std::string label : {noun, noun + " name", noun + "'s name", "name of " + noun, "name of the " + noun})
                out.push_back(std::move(label));
        }
        return out;
    }();
    static const AddresseeWords set(labels.begin(), labels.end());
    return set;
}

constexpr size_t MAX_LABEL_WORDS = 5;  // "name of the account holder"

// The start of the addressee label that ends just before `colon`, when the
// words there end with one (the longest); npos otherwise.
size_t label_start_before(std::string_view window, size_t colon) {
    // A label lies on its colon's line.
    const size_t line = window.rfind('\n', colon);
    const size_t line_start = line == std::string_view::npos ? 0 : line + 1;
    std::string_view head = window.substr(line_start, colon - line_start);
    while (head.ends_with(' ')) head.remove_suffix(1);
    // The starts of the last words, nearest first.
    std::vector<size_t> starts;
    for (size_t end = head.size(); end > 0 && starts.size() < MAX_LABEL_WORDS;) {
        const size_t space = head.rfind(' ', end - 1);
        const size_t start = space == std::string_view::npos ? 0 : space + 1;
        starts.push_back(start);
        if (space == std::string_view::npos) break;
        end = space;
    }
    for (size_t n = starts.size(); n >= 1; --n) {
        size_t start = starts[n - 1];
        // What stands glued before the label's first letter ("(Name") is no part of it.
        while (start < head.size()) {
            const CodePoint c = decode_utf8_at(head, start);
            if (c.valid && is_letter(c.value)) break;
            start += c.length;
        }
        std::string label = to_lower(head.substr(start));
        for (size_t at; (at = label.find("\u2019")) != std::string::npos;) label.replace(at, 3, "'");
        if (addressee_labels().contains(label)) return line_start + start;
    }
    return std::string_view::npos;
}

// The words of a window (its white space is single spaces and line feeds).
std::vector<std::string_view> window_words(std::string_view window) {
    std::vector<std::string_view> words;
    words.reserve(window.size() / 4);
    for (size_t start = 0; start < window.size();) {
        const size_t space = window.find_first_of(" \n", start);
        const size_t end = space == std::string_view::npos ? window.size() : space;
        if (end > start) words.push_back(window.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// How many words from `at` make a salutation ("Dear", "Sehr geehrter"); 0
// when none begins there.
size_t salutation_length(std::span<const std::string_view> words, size_t at) {
    // Each salutation as its first word and the word after it, if any.
    static const std::vector<std::pair<std::string_view, std::string_view>> parts = [] {
        std::vector<std::pair<std::string_view, std::string_view>> out;
        for (std::string_view salutation : SALUTATIONS) {
            const size_t space = salutation.find(' ');
            out.emplace_back(salutation.substr(0, space),
                             space == std::string_view::npos ? std::string_view() : salutation.substr(space + 1));
        }
        return out;
    }();
    // Most words begin none: a look at their first letter and length will do.
    const std::string_view word = words[at];
    if (word.size() < 2 || word.size() > MAX_SALUTATION_BYTES ||
        std::string_view("dhslgbc").find(ascii_lower(word.front())) == std::string_view::npos)
        return 0;
    for (const auto& [first, second] : parts) {
        if (!equals_ignoring_ascii_case(word, first)) continue;
        if (second.empty()) return 1;
        if (at + 1 < words.size() && equals_ignoring_ascii_case(words[at + 1], second)) return 2;
    }
    return 0;
}

// The last word before `offset` on its line, lower case, without what is
// neither a letter nor an apostrophe at either end ("(Father's" gives
// "father's").
std::string word_before(std::string_view window, size_t offset) {
    // The window's white space is single spaces and line feeds.
    std::string_view head = window.substr(0, offset);
    while (head.ends_with(' ')) head.remove_suffix(1);
    if (const size_t line = head.rfind('\n'); line != std::string_view::npos) head.remove_prefix(line + 1);
    const size_t space = head.rfind(' ');
    const std::string_view word = space == std::string_view::npos ? head : head.substr(space + 1);
    size_t start = word.size(), end = 0;
    for (size_t at = 0; at < word.size();) {
        const CodePoint c = decode_utf8_at(word, at);
        if (c.valid && (is_letter(c.value) || c.value == U'\'' || c.value == U'\u2019')) {
            start = std::min(start, at);
            end = at + c.length;
        }
        at += c.length;
    }
    return start < end ? to_lower(word.substr(start, end - start)) : std::string();
}

bool starts_with_digit(std::string_view word) { return !word.empty() && word.front() >= '0' && word.front() <= '9'; }

// A word that begins an address below a name: a house number, "Flat 2",
// "PO Box", "Hauptstraße 12".
bool begins_address(std::string_view word) {
    if (starts_with_digit(word)) return true;
    const std::string lower = to_lower(name_part(word));
    for (std::string_view start : {"flat", "apartment", "apt", "unit", "suite", "po", "c/o"})
        if (lower == start) return true;
    return std::any_of(STREET_ENDINGS.begin(), STREET_ENDINGS.end(),
                       [&](std::string_view ending) { return lower.ends_with(ending); });
}

bool holds_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Within one line, names written just above an address, below another
// address: the last two words of a run of at most three name words that
// follows a word with a digit (a postcode, a date) and that an address
// follows. "… Leeds LS1 4AB Tomas Ellery 4 Elm Road" gives Tomas Ellery, "…
// 10115 Berlin Jonas Becker Hauptstraße 12" Jonas Becker; the sender's name
// at the start, or after "&", gives none. A text whose lines were run
// together is one line.
void names_above_addresses_in_line(std::span<const std::string_view> words, std::vector<std::string>& names) {
    std::vector<std::string_view> run;
    bool after_digit = false;  // the word before the run holds a digit
    for (size_t at = 0; at < words.size(); ++at) {
        const std::string_view name = name_part(words[at]);
        size_t next = at;
        // A run that no digit comes before is never read: its words are not looked at.
        if ((after_digit || !run.empty()) && is_person_name_word(name) && !ends_person_name(name)) {
            run.push_back(name);
            // "Tomas Ellery, 4 Elm Road": a comma ends the run.
            if (name.size() == words[at].size()) continue;
            next = at + 1;
        }
        if (after_digit && run.size() >= MIN_NAME_WORDS && run.size() <= MAX_BARE_RUN && next < words.size() &&
            begins_address(words[next]))
            names.push_back(capitalised_name_word(run[run.size() - 2]) + " " + capitalised_name_word(run.back()));
        run.clear();
        after_digit = next == at && holds_digit(words[at]);
    }
}

// The name a line holds and nothing else: two to four name words, courtesy
// titles and initials passed over, a comma or full stop after the last.
std::optional<std::string> name_alone(std::span<const std::string_view> words) {
    size_t at = 0;
    while (at < words.size() && is_courtesy_title(words[at])) ++at;
    std::vector<std::string> taken;
    for (; at < words.size(); ++at) {
        if (is_name_initial(words[at])) continue;
        const std::string_view name = name_part(words[at]);
        if (!is_person_name_word(name) || ends_person_name(name) || taken.size() == MAX_NAME_WORDS) return std::nullopt;
        if (name.size() < words[at].size() && at + 1 < words.size()) return std::nullopt;  // "Ellery, Tomas"
        taken.push_back(capitalised_name_word(name));
    }
    if (taken.size() < MIN_NAME_WORDS) return std::nullopt;
    return joined(taken);
}

// Names written just above an address, below another address, in the
// window's `block`: within a line (names_above_addresses_in_line), and a
// line that holds a name alone, between a line with a digit (the sender's
// postcode, a date) and a line an address begins.
std::vector<std::string> names_above_addresses(std::string_view block) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = block; !rest.empty();) {
        const auto [line, after] = first_line(rest);
        lines.push_back(line);
        rest = after;
    }
    std::vector<std::string> names;
    std::vector<std::string_view> next = lines.empty() ? std::vector<std::string_view>() : window_words(lines[0]);
    for (size_t at = 0; at < lines.size(); ++at) {
        const std::vector<std::string_view> words = std::move(next);
        next = at + 1 < lines.size() ? window_words(lines[at + 1]) : std::vector<std::string_view>();
        names_above_addresses_in_line(words, names);
        if (at > 0 && holds_digit(lines[at - 1]) && !next.empty() && begins_address(next.front()))
            if (auto name = name_alone(words)) names.push_back(std::move(*name));
    }
    return names;
}

void add_addressee(std::vector<std::string>& names, std::optional<std::string> name) {
    if (!name || names_this_program(*name)) return;
    const std::string key = person_key(*name);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& known) { return person_key(known) == key; }))
        names.push_back(std::move(*name));
}

}  // namespace

std::vector<std::string> document_addressees(std::string_view text) {
    const std::string window = addressee_window(text, ADDRESSEE_WINDOW);
    std::vector<std::string> names;
    for (size_t colon = window.find(':'); colon != std::string::npos; colon = window.find(':', colon + 1)) {
        const size_t label = label_start_before(window, colon);
        if (label == std::string_view::npos || listed(OTHER_PARTY_WORDS, word_before(window, label))) continue;
        add_addressee(names, person_name_at(std::string_view(window).substr(colon + 1), true));
    }
    const std::vector<std::string_view> words = window_words(window);
    const std::string_view block = leading_chars(window, ADDRESS_BLOCK_WINDOW);
    size_t block_words = 0;  // the words that lie whole in the block
    auto rest_from = [&](size_t at) { return std::string_view(window).substr(words[at].data() - window.data()); };
    for (size_t at = 0; at < words.size(); ++at) {
        const bool in_block = words[at].data() + words[at].size() <= block.data() + block.size();
        if (in_block) block_words = at + 1;
        if (const size_t salutation = salutation_length(words, at); salutation > 0) {
            if (at + salutation < words.size()) add_addressee(names, person_name_at(rest_from(at + salutation)));
        } else if (in_block && is_courtesy_title(words[at]) && at + 1 < words.size() &&
                   u_isUUppercase(static_cast<UChar32>(decode_utf8_at(words[at + 1], 0).value))) {
            add_addressee(names, person_name_at(rest_from(at)));
        }
    }
    if (!names.empty() || block_words == 0) return names;
    const std::string_view last = words[block_words - 1];
    for (std::string& name : names_above_addresses(block.substr(0, last.data() + last.size() - block.data())))
        add_addressee(names, std::move(name));
    return names;
}

std::string person_key(std::string_view name) {
    std::vector<std::string> keys;
    for (std::string_view word : whitespace_words(name)) {
        if (std::string key = name_key(word); !key.empty()) keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    return joined(keys);
}

}  // namespace vantoli
