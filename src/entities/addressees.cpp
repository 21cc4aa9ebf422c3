#include "entities/addressees.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/regex.h"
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
constexpr size_t NAME_READ_BYTES = 240;  // enough for titles, a name and the word after it
constexpr size_t MAX_SHORT_WORD = 2;     // "We", "As": after two name words, no more of one
constexpr size_t MAX_BARE_RUN = 3;       // a town before the name: "Berlin Jonas Becker"

// Who a document names as the person it is for. Each is a label alone
// ("Employee:"), before "name" ("Employee name:", "Employee's name:") and
// after "name of (the)" ("Name of the employee:").
constexpr std::array PERSON_NOUNS = {"employee",     "candidate",     "student",        "applicant",  "patient",
                                     "holder",       "insured",       "account holder", "cardholder", "card holder",
                                     "policyholder", "policy holder", "customer",       "passenger",  "guest",
                                     "member",       "tenant",        "recipient"};

// Other labels of the same, lower case.
constexpr std::array ADDRESSEE_LABELS = {
    // English
    "name", "full name", "your name", "account name", "insured person", "addressee", "to", "attn", "attention",
    // German
    "vor- und nachname", "mitarbeiter", "mitarbeiterin", "arbeitnehmer", "arbeitnehmerin", "kunde", "kundin",
    "kundenname", "kontoinhaber", "kontoinhaberin", "mieter", "mieterin", "versicherungsnehmer",
    "versicherungsnehmerin", "versicherte person", "patientin", "empfänger", "empfängerin", "an",
    // French
    "nom", "nom et prénom", "nom complet", "salarié", "salariée", "titulaire", "titulaire du compte", "locataire",
    "assuré", "assurée", "destinataire"};

// A word just before a label that makes it another party's: "Bank name:",
// "Father's name:", "Pay to:", "Valid to:".
constexpr std::array OTHER_PARTY_WORDS = {
    "state",      "company",   "bank",     "branch",      "file",      "product",      "item",         "city",
    "district",   "place",     "business", "trade",       "firm",      "organisation", "organization", "school",
    "college",    "institute", "father",   "father's",    "fathers",   "mother",       "mother's",     "mothers",
    "husband",    "husband's", "wife",     "wife's",      "guardian",  "guardian's",   "spouse",       "spouse's",
    "nominee",    "user",      "display",  "project",     "course",    "plan",         "app",          "domain",
    "brand",      "shop",      "store",    "vendor",      "supplier",  "party",        "agent",        "authorised",
    "authorized", "signatory", "director", "manager",     "hr",        "doctor",       "consultant",   "referred",
    "ref",        "pay",       "paid",     "payable",     "transfer",  "valid",        "due",          "up",
    "from",       "reply",     "return",   "sender",      "emergency", "contact",      "beneficiary",  "payee",
    "employer",   "landlord",  "insurer",  "arbeitgeber", "vermieter", "employeur",    "bailleur",     "last",
    "first",      "given",     "family",   "middle",      "maiden",    "sur",          "fore",         "nick"};

// Words that begin a salutation, lower case.
constexpr std::array SALUTATIONS = {"dear",   "hello", "hi",        "sehr geehrte", "sehr geehrter", "liebe",
                                    "lieber", "hallo", "guten tag", "bonjour",      "chère",         "cher"};

// Courtesy titles, as written (capitalised), without their full stop.
constexpr std::array COURTESY_TITLES = {"Mr",   "Mrs",      "Ms",     "Miss", "Mx",   "Dr",   "Prof", "Herr",  "Herrn",
                                        "Frau", "Monsieur", "Madame", "Mme",  "Mlle", "Shri", "Smt",  "Kumari"};

// Words that are no part of a person's name: whom a form letter greets,
// closing words, field words that follow a name, and a house's words.
constexpr std::array NOT_NAME_WORDS = {
    "customer",  "customers",  "client",      "clients",      "member",    "members",   "valued",   "sir",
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
    "boulevard", "chemin",     "impasse",     "allée"};

// Endings of German street words ("Hauptstraße") and field words ("Kundennummer").
constexpr std::array STREET_ENDINGS = {"straße", "strasse", "weg", "platz", "allee", "gasse"};
constexpr std::array FIELD_ENDINGS = {"nummer", "datum", "betrag", "zeitraum"};

// Words that make an organisation's name, lower case: institutions,
// company suffixes and trades.
constexpr std::array ORGANISATION_WORDS = {
    "school",   "college",   "academy",      "institute",  "vidyalaya",   "university", "polytechnic", "bank",
    "hospital", "clinic",    "diagnostics",  "ministry",   "department",  "commission", "authority",   "municipality",
    "trust",    "society",   "council",      "foundation", "association", "company",    "group",       "services",
    "service",  "solutions", "technologies", "technology", "systems",     "software",   "infotech",    "labs",
    "studio",   "studios",   "global",       "office",     "agency",      "insurance",  "mutual",      "energy",
    "telecom",  "broadband", "water",        "dental",     "medical",     "health",     "finance",     "tax",
    "revenue",  "utilities"};

template <size_t N>
bool listed(const std::array<const char*, N>& list, std::string_view word) {
    return std::any_of(list.begin(), list.end(), [&](const char* entry) { return word == entry; });
}

// The top of the text, every run of white space one space (U+0020).
std::string addressee_window(std::string_view text, size_t characters) {
    std::string out;
    out.reserve(std::min(text.size(), characters * 2));
    bool space = false;
    size_t offset = 0;
    for (size_t taken = 0; taken < characters && offset < text.size(); ++taken) {
        const unsigned char byte = static_cast<unsigned char>(text[offset]);
        size_t length = 1;
        bool white = byte == ' ' || (byte >= '\t' && byte <= '\r');
        if (byte >= 0x80) {
            const CodePoint c = decode_utf8_at(text, offset);
            length = c.length;
            white = c.valid && is_whitespace(c.value);
        }
        if (white) {
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out.append(text, offset, length);
        }
        offset += length;
    }
    return out;
}

std::string_view leading_chars(std::string_view text, size_t count) {
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < text.size(); ++taken)
        offset += decode_utf8_at(text, offset).length;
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
    return listed(ORGANISATION_WORDS, to_lower(stripped)) || is_legal_form_word(stripped);
}

// A capitalised word that is still no part of a person's name.
bool ends_person_name(std::string_view word) {
    const std::string_view stripped = name_part(word);
    const std::string lower = to_lower(stripped);
    if (listed(NOT_NAME_WORDS, lower) || names_organisation(stripped) || is_document_kind_word(stripped)) return true;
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
    return listed(COURTESY_TITLES, capitalised_name_word(name_part(word)));  // "MR" too
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The person's name at the start of `text`: courtesy titles and initials
// passed over, two to four name words. It ends at punctuation (a field's
// value may be written `surname_first`, with a comma: "Ellery, Tomas"), at a
// word that is no name's, and after two words at a common or short word
// ("Tomas Ellery We write"). Nothing when an organisation's word follows it.
std::optional<std::string> person_name_at(std::string_view text, bool surname_first = false) {
    const std::vector<std::string_view> words = whitespace_words(text.substr(0, NAME_READ_BYTES));
    std::vector<std::string> taken;
    size_t at = 0;
    while (at < words.size() && is_courtesy_title(words[at])) ++at;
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

std::string label_alternatives() {
    std::vector<std::string> labels(ADDRESSEE_LABELS.begin(), ADDRESSEE_LABELS.end());
    for (const char* word : PERSON_NOUNS) {
        const std::string noun = word;
        labels.push_back(noun);
        labels.push_back(noun + " name");
        labels.push_back(noun + "'s name");
        labels.push_back("name of " + noun);
        labels.push_back("name of the " + noun);
    }
    // The longest first, so that "customer name" is read before "customer".
    std::stable_sort(labels.begin(), labels.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out;
    for (const std::string& label : labels) {
        if (!out.empty()) out += '|';
        for (const char c : label) {
            if (c == ' ')
                out += "\\s+";
            else if (c == '-')
                out += "\\-";
            else if (c == '\'')
                out += "['\u2019]";
            else
                out += c;
        }
    }
    return out;
}

const Regex& label_pattern() {
    static const Regex pattern = Regex::built_in(
        "(?<![\\p{L}\\p{N}'\u2019])(?:" + label_alternatives() + ")\\s*[:\uFF1A]", {.case_insensitive = true});
    return pattern;
}

const Regex& salutation_pattern() {
    static const Regex pattern = [] {
        std::string alternatives;
        for (std::string_view salutation : SALUTATIONS) {
            if (!alternatives.empty()) alternatives += '|';
            for (const char c : salutation) alternatives += c == ' ' ? std::string("\\s+") : std::string(1, c);
        }
        return Regex::built_in("(?<![\\p{L}\\p{N}])(?:" + alternatives + ")\\s+", {.case_insensitive = true});
    }();
    return pattern;
}

const Regex& courtesy_title_pattern() {
    static const Regex pattern = [] {
        std::string alternatives;
        for (std::string_view title : COURTESY_TITLES) {
            if (!alternatives.empty()) alternatives += '|';
            alternatives += title;
        }
        return Regex::built_in("(?<![\\p{L}\\p{N}])(?:" + alternatives + ")\\.?\\s+(?=\\p{Lu})");
    }();
    return pattern;
}

// The last word before `offset`, lower case, without what is neither a
// letter nor an apostrophe at either end ("(Father's" gives "father's").
std::string word_before(std::string_view window, size_t offset) {
    // The window's white space is single spaces.
    std::string_view head = window.substr(0, offset);
    while (head.ends_with(' ')) head.remove_suffix(1);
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

// Names written just above an address, below another address: the last
// two words of a run of at most three name words that follows a word with a
// digit (a postcode, a date) and that an address follows. "… Leeds LS1 4AB
// Tomas Ellery 4 Elm Road" gives Tomas Ellery, "… 10115 Berlin Jonas Becker
// Hauptstraße 12" Jonas Becker; the sender's name at the start, or after
// "&", gives none.
std::vector<std::string> names_above_addresses(std::string_view window) {
    const std::vector<std::string_view> words = whitespace_words(window);
    std::vector<std::string> names;
    std::vector<std::string_view> run;
    bool after_digit = false;  // the word before the run holds a digit
    for (size_t at = 0; at < words.size(); ++at) {
        const std::string_view name = name_part(words[at]);
        size_t next = at;
        if (is_person_name_word(name) && !ends_person_name(name)) {
            run.push_back(name);
            // "Tomas Ellery, 4 Elm Road": a comma ends the run.
            if (name.size() == words[at].size()) continue;
            next = at + 1;
        }
        if (after_digit && run.size() >= MIN_NAME_WORDS && run.size() <= MAX_BARE_RUN && next < words.size() &&
            begins_address(words[next]))
            names.push_back(capitalised_name_word(run[run.size() - 2]) + " " + capitalised_name_word(run.back()));
        run.clear();
        after_digit =
            next == at && std::any_of(words[at].begin(), words[at].end(), [](char c) { return c >= '0' && c <= '9'; });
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
    for (const RegexMatch& match : label_pattern().find_all(window)) {
        if (listed(OTHER_PARTY_WORDS, word_before(window, match.start()))) continue;
        add_addressee(names, person_name_at(std::string_view(window).substr(match.end()), true));
    }
    for (const RegexMatch& match : salutation_pattern().find_all(window))
        add_addressee(names, person_name_at(std::string_view(window).substr(match.end())));
    const std::string_view block = leading_chars(window, ADDRESS_BLOCK_WINDOW);
    for (const RegexMatch& match : courtesy_title_pattern().find_all(block))
        add_addressee(names, person_name_at(block.substr(match.end())));
    if (!names.empty()) return names;
    for (std::string& name : names_above_addresses(block)) add_addressee(names, std::move(name));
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
