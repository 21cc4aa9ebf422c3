#include "understand/party_names.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "understand/english_words.h"
#include "understand/given_names.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"

namespace vantoli {

namespace {

constexpr std::array<std::string_view, 3> LEADING_LABELS{"address", "name", "details"};

constexpr std::array<std::string_view, 47> LABEL_WORDS{
    "gstin",    "gst",      "gstinuin", "uin",      "pan",     "vat",     "state",   "address", "attn",    "phone",
    "mobile",   "mob",      "email",    "tel",      "contact", "invoice", "place",   "date",    "dated",   "india",
    "plot",     "house",    "flat",     "floor",    "road",    "street",  "near",    "opp",     "sector",  "block",
    "building", "tower",    "complex",  "district", "city",    "pin",     "pincode", "code",    "account", "customer",
    "ship",     "shipping", "billing",  "details",  "no",      "number",  "id",
};

constexpr std::array<std::string_view, 18> ADDRESS_WORDS{
    "road",  "rd",     "street", "lane", "marg",   "nagar",  "colony", "vihar",  "enclave",
    "chowk", "bazaar", "bazar",  "gali", "avenue", "bridge", "gate",   "market", "mandi",
};

constexpr std::array<std::string_view, 12> LEGAL_FORM_WORDS{
    "pvt", "ltd", "private", "limited", "llp", "inc", "llc", "corp", "corporation", "co", "gmbh", "plc",
};

constexpr std::array<std::string_view, 13> ISSUER_STOP_WORDS{
    "invoice", "tax", "gst", "receipt", "page", "of", "bill", "original", "from", "sold", "by", "statement", "proforma",
};

// Kinds of document, singular; a plural "s" is taken off before looking.
constexpr std::array<std::string_view, 18> DOCUMENT_KIND_WORDS{
    "payslip",  "paystub",  "invoice",  "receipt", "statement", "bill",    "remittance", "quote",        "quotation",
    "estimate", "proforma", "passport", "visa",    "licence",   "license", "membership", "subscription", "lease",
};

// Kinds written in two words whose first word alone may begin a name ("Pay",
// "Credit", "Salary", "Tax").
constexpr std::array<std::array<std::string_view, 2>, 17> DOCUMENT_KIND_PHRASES{{
    {"tax", "invoice"},
    {"vat", "invoice"},
    {"gst", "invoice"},
    {"tax", "receipt"},
    {"salary", "slip"},
    {"salary", "statement"},
    {"salary", "advice"},
    {"pay", "slip"},
    {"pay", "statement"},
    {"pay", "advice"},
    {"pay", "stub"},
    {"wage", "slip"},
    {"payment", "advice"},
    {"credit", "note"},
    {"debit", "note"},
    {"driving", "licence"},
    {"driving", "license"},
}};

constexpr std::array<std::string_view, 12> MONTH_NAMES{"january",   "february", "march",    "april",
                                                       "may",       "june",     "july",     "august",
                                                       "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 12> SHORT_MONTH_NAMES{"jan", "feb", "mar",  "apr", "jun", "jul",
                                                             "aug", "sep", "sept", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> DAY_NAMES{"monday", "tuesday",  "wednesday", "thursday",
                                                    "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 10> SHORT_DAY_NAMES{"mon",  "tue",   "tues", "wed", "thu",
                                                           "thur", "thurs", "fri",  "sat", "sun"};
// "ORIGINAL FOR RECIPIENT", "DUPLICATE FOR TRANSPORTER", "Triplicate copy".
constexpr std::array<std::string_view, 3> COPY_MARKS{"original", "duplicate", "triplicate"};
constexpr std::array<std::string_view, 5> COPY_HOLDERS{"recipient", "transporter", "supplier", "buyer", "customer"};
// Labels after which a month alone is a date ("Period: March").
constexpr std::array<std::string_view, 4> DATE_LABELS{"date", "dated", "period", "month"};

// The words read before a run, for a date or a copy of the name that starts there.
constexpr size_t LOOKBACK_WORDS = 8;
// Words a short name may leave out of the full name that follows it.
constexpr size_t SHORT_NAME_LEFT_OUT = 2;
// The words of a heading line looked at: room for a name written twice.
constexpr size_t OPEN_WORDS = 24;

constexpr std::array<std::string_view, 4> TITLED_SHORT_WORDS{"THE", "AND", "OF", "FOR"};

constexpr size_t WORDS_READ = 8;
constexpr size_t WORDS_KEPT = 6;
constexpr size_t TITLE_CASE_MIN_BYTES = 5;

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool name_char(char32_t c) { return is_alphanumeric(c) || c == U'&' || c == U'.'; }

// Byte offset of the first character at or after `at` for which `wanted` holds.
template <class Wanted>
size_t skip_until(std::string_view text, size_t at, Wanted wanted) {
    while (at < text.size()) {
        const CodePoint c = decode_utf8_at(text, at);
        if (wanted(c.value)) break;
        at += c.length;
    }
    return at;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// The word without what precedes its first name character or follows its
// last, and without trailing dots ("(Acme)," gives "Acme", "Ltd." gives "Ltd").
std::string_view trim_word(std::string_view word) {
    size_t first = skip_until(word, 0, name_char);
    size_t end = first;
    for (size_t at = first; at < word.size();) {
        const CodePoint c = decode_utf8_at(word, at);
        at += c.length;
        if (name_char(c.value)) end = at;
    }
    std::string_view trimmed = word.substr(first, end - first);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    return trimmed;
}

// The leading run of letters and digits.
std::string_view head_of(std::string_view word) {
    return word.substr(0, skip_until(word, 0, [](char32_t c) { return !is_alphanumeric(c); }));
}

bool has_ascii_digit(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters_capital(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8_at(text, at);
        at += c.length;
        if (is_letter(c.value) && !u_isUUppercase(static_cast<UChar32>(c.value))) return false;
    }
    return true;
}

std::string to_upper(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// The word lower-cased, without what is neither a letter nor a digit at
// either end: "(Oct," gives "oct", "&" and "—" give nothing.
std::string bare_lower(std::string_view word) {
    const size_t first = skip_until(word, 0, is_alphanumeric);
    size_t end = first;
    for (size_t at = first; at < word.size();) {
        const CodePoint c = decode_utf8_at(word, at);
        at += c.length;
        if (is_alphanumeric(c.value)) end = at;
    }
    return to_lower(word.substr(first, end - first));
}

bool only_ascii_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_month(std::string_view bare) { return is_one_of(MONTH_NAMES, bare) || is_one_of(SHORT_MONTH_NAMES, bare); }
bool is_day_name(std::string_view bare) { return is_one_of(DAY_NAMES, bare) || is_one_of(SHORT_DAY_NAMES, bare); }

// "3", "03", "21st".
bool is_day_number(std::string_view bare) {
    for (std::string_view ordinal : {"st", "nd", "rd", "th"}) {
        if (bare.size() > ordinal.size() && bare.ends_with(ordinal)) {
            bare.remove_suffix(ordinal.size());
            break;
        }
    }
    if (!only_ascii_digits(bare) || bare.size() > 2) return false;
    const int day = bare.size() == 1 ? bare[0] - '0' : (bare[0] - '0') * 10 + (bare[1] - '0');
    return day >= 1 && day <= 31;
}

bool is_year(std::string_view bare) { return bare.size() == 4 && only_ascii_digits(bare); }

// A date in one word: "15/10/2026", "2026-10-15", "15-Oct-2026", "Oct-2026".
bool is_one_word_date(std::string_view bare) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= bare.size()) {
        const size_t end = bare.find_first_of("/-.", at);
        parts.push_back(bare.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    const bool named = std::any_of(parts.begin(), parts.end(), is_month);
    for (std::string_view part : parts) {
        if (!is_month(part) && !(only_ascii_digits(part) && part.size() <= 4)) return false;
    }
    // Two numbers alone are an amount ("39.90"), not a date.
    return named || (parts.size() == 3 && (parts[0].size() == 4 || parts[2].size() >= 2));
}

// How many of the words from `at` on write a date: "15 Oct", "Monday 3
// March 2026", "March 14, 2026", "Mon 3rd", "March 2026"; 0 for none.
size_t date_length(std::span<const std::string> bare, size_t at) {
    size_t next = at;
    auto word = [&](size_t i) { return i < bare.size() ? std::string_view(bare[i]) : std::string_view(); };
    const bool day_name = is_day_name(word(next));
    if (day_name) ++next;
    if (is_one_word_date(word(next))) return next + 1 - at;
    if (is_day_number(word(next))) {
        ++next;
        const size_t month = word(next) == "of" ? next + 1 : next;
        if (is_month(word(month))) {
            next = month + 1;
            if (is_year(word(next))) ++next;
            return next - at;
        }
        return day_name ? next - at : 0;
    }
    if (is_month(word(next))) {
        ++next;
        if (is_day_number(word(next))) {
            ++next;
            if (is_year(word(next))) ++next;
            return next - at;
        }
        if (is_year(word(next))) return next + 1 - at;
        // A month alone after a date's label: "Period: March".
        if (!day_name && at > 0 && is_one_of(DATE_LABELS, word(at - 1))) return next - at;
    }
    return 0;
}

// Which words belong to a date, read from the first word on.
std::vector<bool> date_words(std::span<const std::string> bare) {
    std::vector<bool> dated(bare.size(), false);
    for (size_t at = 0; at < bare.size();) {
        const size_t length = date_length(bare, at);
        if (length == 0) {
            ++at;
            continue;
        }
        std::fill(dated.begin() + static_cast<std::ptrdiff_t>(at),
                  dated.begin() + static_cast<std::ptrdiff_t>(at + length), true);
        at += length;
    }
    return dated;
}

// Which words mark the copy a document is ("ORIGINAL FOR RECIPIENT",
// "Duplicate copy"): a title, no part of a name.
std::vector<bool> copy_mark_words(std::span<const std::string> bare) {
    std::vector<bool> marked(bare.size(), false);
    for (size_t at = 0; at + 1 < bare.size(); ++at) {
        if (!is_one_of(COPY_MARKS, std::string_view(bare[at]))) continue;
        size_t length = 0;
        if (bare[at + 1] == "copy") {
            length = 2;
        } else if (bare[at + 1] == "for" && at + 2 < bare.size() &&
                   is_one_of(COPY_HOLDERS, std::string_view(bare[at + 2]))) {
            length = 3;
        }
        std::fill(marked.begin() + static_cast<std::ptrdiff_t>(at),
                  marked.begin() + static_cast<std::ptrdiff_t>(at + length), true);
    }
    return marked;
}

// How many words from `at` (before `end`) name a kind of document: 0, 1 or 2.
size_t kind_length(std::span<const std::string> bare, size_t at, size_t end) {
    if (at >= end) return 0;
    if (at + 1 < end) {
        for (const auto& phrase : DOCUMENT_KIND_PHRASES) {
            if (bare[at] == phrase[0] && bare[at + 1] == phrase[1]) return 2;
        }
    }
    return is_document_kind_word(bare[at]) ? 1 : 0;
}

bool starts_lower(std::string_view word) {
    const CodePoint first = decode_utf8_at(word, 0);
    return !word.empty() && u_isULowercase(static_cast<UChar32>(first.value));
}

// "Electricity": a capital, then small letters.
bool title_cased(std::string_view word) {
    if (word.empty()) return false;
    const CodePoint first = decode_utf8_at(word, 0);
    return u_isUUppercase(static_cast<UChar32>(first.value)) && first.length < word.size() &&
           starts_lower(word.substr(first.length));
}

// Legal forms that end a name read from a line; "Private" and "Co" may stand
// inside one.
constexpr std::array<std::string_view, 8> NAME_ENDING_FORMS{"ltd", "limited", "llp",  "inc",
                                                            "llc", "corp",    "gmbh", "plc"};

// The field labels of identity documents (passports, identity cards, driving
// licences, residence permits), lower-cased: what follows one is the holder's
// data, and neither it nor the label is ever part of a party's name. Words
// that organisations' names also use ("Authority", "Signature", "Name") count
// only in the longer forms a label takes.
constexpr std::array<std::string_view, 15> FIELD_LABEL_WORDS{
    "surname", "surnames", "forename", "forenames", "nationality", "nationalité", "citizenship", "sex",
    "gender",  "height",   "dob",      "prénom",    "prénoms",     "prenoms",     "nom"};
constexpr std::array<std::array<std::string_view, 3>, 33> FIELD_LABEL_PHRASES{{
    {"given", "name", ""},      {"given", "names", ""},        {"first", "name", ""},
    {"first", "names", ""},     {"last", "name", ""},          {"family", "name", ""},
    {"middle", "name", ""},     {"middle", "names", ""},       {"issuing", "authority", ""},
    {"issuing", "country", ""}, {"issuing", "state", ""},      {"country", "code", ""},
    {"personal", "no", ""},     {"personal", "number", ""},    {"passport", "no", ""},
    {"passport", "number", ""}, {"document", "no", ""},        {"document", "number", ""},
    {"card", "no", ""},         {"card", "number", ""},        {"licence", "no", ""},
    {"license", "no", ""},      {"holder's", "signature", ""}, {"holders", "signature", ""},
    {"birth", "date", ""},      {"expiry", "date", ""},        {"issue", "date", ""},
    {"date", "of", "birth"},    {"place", "of", "birth"},      {"date", "of", "issue"},
    {"date", "of", "expiry"},   {"country", "of", "birth"},    {"valid", "until", ""},
}};

// A word as a label compares: lower-cased, without the punctuation around
// it, and of a label written in two languages ("Surname/Nom") its first.
std::string label_form(std::string_view word) {
    std::string bare = bare_lower(word);
    if (const size_t slash = bare.find('/'); slash != std::string::npos) bare = bare_lower(bare.substr(0, slash));
    return bare;
}

// How many words from `at` make a field label, 0 when none does. A word of
// the machine-readable zone ("P<UTOOSTERBY<<ANNA") counts as one.
size_t field_label_length(std::span<const std::string_view> words, std::span<const std::string> forms, size_t at) {
    if (at >= forms.size()) return 0;
    if (words[at].find('<') != std::string_view::npos) return 1;
    for (const auto& phrase : FIELD_LABEL_PHRASES) {
        const size_t length = phrase[2].empty() ? 2 : 3;
        if (at + length > forms.size()) continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k) same = forms[at + k] == phrase[k];
        if (same) return length;
    }
    return is_one_of(FIELD_LABEL_WORDS, std::string_view(forms[at])) ? 1 : 0;
}

// Where a name read from `words` ends before an identity document's field:
// `words.size()` when no field label is among them.
size_t before_field_label(std::span<const std::string_view> words) {
    std::vector<std::string> forms;
    forms.reserve(words.size());
    for (std::string_view word : words) forms.push_back(label_form(word));
    for (size_t at = 0; at < words.size(); ++at)
        if (field_label_length(words, forms, at) != 0) return at;
    return words.size();
}

// The words of a name stay on one line (join_name_lines puts a name's
// continued lines on one first); "&" or "and" joins two of its words.
const Regex& company_suffix_pattern() {
    return VTL_STATIC_REGEX(
        R"(\b([A-Z][A-Za-z0-9&]+(?:[ ,]+(?:(?:&|and)[ ,]+)?[A-Z][A-Za-z0-9&]+){0,3})[ ,]+(?:Pvt\.?\s*Ltd\.?|Private\s+Limited|LLP|Ltd\.?|Limited|Inc\.?|LLC|GmbH|Corp\.?|Corporation)(?:\W|$))");
}

// Legal forms that may open the line that completes a name ("Ltd" under
// "Harrow & Finch"). "Limited", "Private", "Co" and "Corporation" also open
// lines of other kinds ("Limited warranty", "Co. reg. no."), so they complete
// a name only on a line of nothing else.
constexpr std::array<std::string_view, 8> OPENING_FORMS{"ltd", "llp", "llc", "inc", "plc", "gmbh", "pvt", "corp"};

// A company's own suffix words, which may stand on a line of their own under
// its name ("Technologies Ltd").
constexpr std::array<std::string_view, 7> SUFFIX_WORDS{"technologies", "solutions", "infotech", "software",
                                                       "labs",         "studio",    "studios"};

// Words that end a firm's name as its kind of business, and so finish a name
// begun on the line above ("Kestrel Telecom" over "Services Ltd"): the
// suffix words and these.
constexpr std::array<std::string_view, 5> MORE_FIRM_WORDS{"services", "systems", "group", "holdings", "partners"};

bool is_firm_word(std::string_view bare) { return is_one_of(SUFFIX_WORDS, bare) || is_one_of(MORE_FIRM_WORDS, bare); }

// The last word of an institution's name ("Ashford Primary" over "School",
// "Northgate Eye" over "Clinic"). A unit of an organisation ("Billing
// Department") is no end of the name above it.
constexpr std::array<std::string_view, 22> INSTITUTION_WORDS{
    "school", "college",  "university", "academy", "institute", "vidyalaya",   "polytechnic", "nursery",
    "bank",   "hospital", "clinic",     "surgery", "practice",  "diagnostics", "pharmacy",    "centre",
    "center", "trust",    "foundation", "society", "council",   "association",
};

// Small words that stand inside a name ("Hale and Orme", "Bank of Baroda").
constexpr std::array<std::string_view, 10> NAME_JOINERS{"and", "of", "the", "for", "de", "du", "la", "van", "von", "&"};

// Words of a line that labels the line under it, or addresses or greets
// someone, rather than beginning a name: "Supplier" over "Acme Ltd", "Dr
// Jane Hale" over "Harbour Clinic".
constexpr std::array<std::string_view, 46> NOT_A_NAME_START{
    "to",      "from",      "dear",        "attn",     "re",       "subject",  "address",  "name",
    "details", "supplier",  "vendor",      "seller",   "merchant", "provider", "employer", "company",
    "issuer",  "insurer",   "lender",      "landlord", "payee",    "payer",    "customer", "client",
    "buyer",   "consignee", "beneficiary", "billed",   "sold",     "by",       "ship",     "deliver",
    "account", "holder",    "agent",       "party",    "business", "branch",   "office",   "mr",
    "mrs",     "ms",        "miss",        "dr",       "prof",     "sir",
};

bool is_joiner(std::string_view bare_word, std::string_view word) {
    return bare_word == "and" || (bare_word.empty() && trim_whitespace(word) == "&");
}

// A word as a name writes it: a capital first ("Brightwater", "ENERGY",
// "O'Neill"), or a small joining word ("and", "of", "&").
bool written_as_a_name_word(std::string_view word, std::string_view bare) {
    if (is_one_of(NAME_JOINERS, bare) || is_joiner(bare, word)) return true;
    if (has_ascii_digit(word) || word.find(':') != std::string_view::npos || word.find(',') != std::string_view::npos)
        return false;
    const CodePoint first = decode_utf8_at(word, 0);
    return first.valid && u_isUUppercase(static_cast<UChar32>(first.value));
}

// Whether `line` may be the first part of a name that runs on to the next
// line: a few words written as a name, none of them a kind of document, a
// copy's mark, a label or a courtesy title, and not already a whole name
// (ending with a legal form or an institution word).
bool may_begin_a_name(std::span<const std::string_view> words, std::span<const std::string> bare) {
    if (words.empty() || words.size() > 4) return false;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!written_as_a_name_word(words[i], bare[i])) return false;
        if (is_document_kind_word(bare[i]) || is_one_of(COPY_MARKS, std::string_view(bare[i])) ||
            is_one_of(NOT_A_NAME_START, std::string_view(bare[i])))
            return false;
    }
    if (words.back().ends_with('.')) return false;  // the end of a sentence
    if (is_one_of(NAME_JOINERS, std::string_view(bare.front()))) return false;
    const std::string_view last = bare.back();
    return !is_one_of(LEGAL_FORM_WORDS, last) && !is_one_of(INSTITUTION_WORDS, last);
}

// What a letter writes above the name of the firm or institution it comes
// from, and which is never the start of that name.

// A marking of the letter: "Private & Confidential", "Strictly Private",
// "Urgent", "Final Notice", "Draft".
constexpr auto MARKING_WORDS = std::to_array<std::string_view>({
    "private",   "confidential", "personal",    "strictly",  "highly",     "urgent",   "copy",        "draft",
    "important", "immediate",    "attention",   "sensitive", "restricted", "secret",   "official",    "only",
    "addressee", "without",      "prejudice",   "reminder",  "final",      "notice",   "fao",         "duplicate",
    "original",  "provisional",  "specimen",    "overdue",   "action",     "required", "information", "please",
    "read",      "open",         "immediately", "response",  "reply",      "enclosed", "enclosure",   "not",
    "do",        "bend",         "handle",      "with",      "care",
});

// The words that mark a letter standing alone on their line ("Urgent",
// "Confidential"); the others mark only with another ("Action Required",
// "Final Notice", "Please Read"), and one alone may begin a name ("Action"
// over "Roofing Ltd").
constexpr auto LONE_MARKING_WORDS = std::to_array<std::string_view>({
    "private",
    "confidential",
    "personal",
    "urgent",
    "copy",
    "draft",
    "important",
    "immediate",
    "reminder",
    "overdue",
    "duplicate",
    "provisional",
    "specimen",
    "sensitive",
    "restricted",
    "secret",
});

// A unit of an organisation, by its last word: "Billing Department",
// "Finance Team", "Admissions Office".
constexpr auto UNIT_WORDS = std::to_array<std::string_view>({
    "department",
    "dept",
    "team",
    "office",
    "desk",
    "division",
    "section",
    "helpdesk",
    "registry",
    "reception",
    "bursary",
});

// The words of a unit named by what it does, all of them one of these:
// "Accounts Receivable", "Credit Control", "Customer Services", "Human
// Resources".
constexpr auto FUNCTION_WORDS = std::to_array<std::string_view>({
    "accounts",   "receivable", "payable",    "credit",    "control",    "collections",    "collection",
    "billing",    "finance",    "payroll",    "sales",     "purchasing", "procurement",    "admissions",
    "enquiries",  "inquiries",  "support",    "care",      "customer",   "customers",      "human",
    "resources",  "legal",      "compliance", "marketing", "operations", "administration", "admin",
    "facilities", "fees",       "payments",   "revenue",   "claims",     "complaints",     "service",
    "services",   "student",    "students",   "patient",   "patients",   "member",         "members",
    "records",    "ledger",     "purchase",   "debt",      "recovery",   "arrears",        "management",
    "registrar",  "bursar",     "pensions",   "benefits",  "income",     "rates",          "tax",
    "enquiry",    "inquiry",    "accounting", "lettings",  "reception",
});

// An event, by its last word: "Spring Fair", "Open Evening", "Annual
// Review", "Sports Day".
constexpr auto EVENT_WORDS = std::to_array<std::string_view>({
    "fair",     "fete",        "evening",  "day",      "night",  "week",       "weekend",    "meeting",     "concert",
    "festival", "ball",        "gala",     "ceremony", "review", "show",       "conference", "seminar",     "workshop",
    "event",    "celebration", "assembly", "launch",   "appeal", "raffle",     "exhibition", "performance", "dinner",
    "reunion",  "tournament",  "disco",    "auction",  "term",   "newsletter", "bulletin",   "trip",        "visit",
    "sale",     "awards",      "barbecue", "picnic",   "quiz",
});

// The last word of a place, which a given name may begin ("Victoria Park",
// "Rose Hill"): such a line is no person's name.
constexpr auto PLACE_WORDS = std::to_array<std::string_view>({
    "park",  "hill",   "hills",   "green",  "vale",  "valley",  "bay",     "bridge", "gate",   "court", "house",
    "grove", "lane",   "field",   "fields", "view",  "cross",   "heath",   "wood",   "woods",  "brook", "dale",
    "mead",  "meadow", "meadows", "farm",   "mill",  "street",  "square",  "road",   "castle", "abbey", "manor",
    "lodge", "hall",   "gardens", "place",  "ridge", "harbour", "village", "close",  "way",    "row",   "end",
    "rise",  "point",  "common",  "moor",   "lake",  "quay",    "wharf",   "forest", "garden", "mount", "island",
});

constexpr std::array<std::string_view, 7> COURTESY_TITLES{"mr", "mrs", "ms", "miss", "dr", "prof", "sir"};

// One letter, with or without its dot: "J", "J.".
bool is_initial(std::string_view word) {
    std::string_view letters = word;
    while (letters.ends_with('.')) letters.remove_suffix(1);
    return count_chars(letters) == 1 && is_letter(decode_utf8_at(letters, 0).value);
}

// A person's name, two or three words: a common given name or an initial,
// then the surname ("Imogen Sefton", "J Hale", "Priya K Nand").
bool names_a_person(std::span<const std::string_view> words, std::span<const std::string> bare) {
    if (words.size() < 2 || words.size() > 3) return false;
    if (!is_initial(words.front()) && !is_given_name(bare.front())) return false;
    for (size_t i = 1; i + 1 < words.size(); ++i)
        if (!is_initial(words[i]) && !is_given_name(bare[i])) return false;
    const std::string_view surname = bare.back();
    return !is_initial(words.back()) && !is_one_of(PLACE_WORDS, surname) && !is_firm_word(surname);
}

enum class Heading { None, Marking, Unit, Event, Person };

// What `words`, a line that may begin a name, heads the letter as instead:
// a marking, a unit of the organisation, an event or a person. A line of two
// names joined ("Hale & Day") is none of them. `below_first` is the first
// word of the line under it: "Day" over "Nursery" begins a day nursery.
Heading what_heads(std::span<const std::string_view> words, std::span<const std::string> bare,
                   std::string_view below_first) {
    auto all_of = [&](auto in_list) {
        for (size_t i = 0; i < words.size(); ++i)
            if (!in_list(std::string_view(bare[i])) && !is_joiner(bare[i], words[i]) &&
                !is_one_of(NAME_JOINERS, std::string_view(bare[i])))
                return false;
        return true;
    };
    if (all_of([](std::string_view word) { return is_one_of(MARKING_WORDS, word); })) return Heading::Marking;
    if (all_of([](std::string_view word) { return is_one_of(FUNCTION_WORDS, word); })) return Heading::Unit;
    for (size_t i = 0; i < words.size(); ++i)
        if (is_joiner(bare[i], words[i]) || is_one_of(NAME_JOINERS, std::string_view(bare[i]))) return Heading::None;
    const std::string_view last = bare.back();
    if (words.size() >= 2 && is_one_of(UNIT_WORDS, last)) return Heading::Unit;
    if (words.size() >= 2 && is_one_of(EVENT_WORDS, last) && !is_one_of(INSTITUTION_WORDS, below_first))
        return Heading::Event;
    if (names_a_person(words, bare)) return Heading::Person;
    return Heading::None;
}

// Whether `words`, a line, marks the letter even where the line under it is
// no name by itself: a marking of two words or more, or of one that marks
// alone ("Urgent", not "Action").
bool marks_the_letter(std::span<const std::string_view> words, std::span<const std::string> bare,
                      std::string_view below_first) {
    return what_heads(words, bare, below_first) == Heading::Marking &&
           (words.size() > 1 || is_one_of(LONE_MARKING_WORDS, std::string_view(bare.front())));
}

// Trade words that the English word list does not hold: newer ones
// ("Telecom", "Lettings", "Online"), short ones, and those of other
// languages a firm's name is written in ("Maschinenbau").
constexpr std::array<std::string_view, 28> MORE_TRADE_WORDS{
    "telecom",      "telecoms",   "consultancy", "lettings",   "pharma",    "biotech",    "fintech",
    "online",       "healthcare", "broadband",   "ecommerce",  "webdesign", "motorsport", "europe",
    "maschinenbau", "bau",        "technik",     "logistik",   "handel",    "elektro",    "immobilien",
    "gruppe",       "werke",      "transporte",  "logistique", "groupe",    "bouw",       "groep",
};

// Whether the word of a line is a name of its own ("Orvane", "Askerby",
// "Brackenholt") rather than a word of the language or of a trade
// ("Plumbing", "Logistics", "Surveyors", "Properties", "Maschinenbau"). A
// short word ("UK", "IT") is taken for a word, not a name.
bool is_proper_name_word(std::string_view bare) {
    if (count_chars(bare) < 3 || has_ascii_digit(bare)) return false;
    if (is_one_of(MORE_TRADE_WORDS, bare) || is_english_word_form(bare)) return false;
    if (bare.ends_with("ies") && is_english_word(std::string(bare.substr(0, bare.size() - 3)) + "y")) return false;
    return true;
}

// Whether `words`, a line, finishes a name begun on the line above: written
// as a name, it ends with a legal form ("Energy Ltd"), is or ends with an
// institution word ("School", "Eye Clinic"), or holds firm words
// ("Services"), with at most one word of its own besides. A line of two
// words or more of its own before its legal form is a name by itself
// ("Ashcombe Dairy" over "Kestrel Farms Ltd").
// A line whose own word is a name ("Orvane Ltd", "Brackenholt School") is a
// name by itself; one that finishes a name is none by itself ("Plumbing
// Ltd", "Dental Surgery Ltd", "Primary School").
bool finishes_a_name(std::span<const std::string_view> words, std::span<const std::string> bare) {
    constexpr size_t MOST_WORDS = 6, MOST_OWN_WORDS = 1;
    if (words.empty() || words.size() > MOST_WORDS) return false;
    size_t own = 0;
    bool firm_word = false, proper_name = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = bare[i];
        // A legal form may be written in small letters ("plc").
        if (is_one_of(LEGAL_FORM_WORDS, word) && !has_ascii_digit(words[i])) continue;
        if (!written_as_a_name_word(words[i], word) || is_document_kind_word(word)) return false;
        if (is_firm_word(word)) {
            firm_word = true;
        } else if (!is_one_of(INSTITUTION_WORDS, word) && !is_one_of(NAME_JOINERS, word) &&
                   !is_joiner(word, words[i])) {
            ++own;
            proper_name = proper_name || is_proper_name_word(word);
        }
    }
    const std::string_view last = bare.back();
    return own <= MOST_OWN_WORDS && !proper_name &&
           (firm_word || is_one_of(LEGAL_FORM_WORDS, last) || is_one_of(INSTITUTION_WORDS, last));
}

std::vector<std::string> bare_words(std::span<const std::string_view> words) {
    std::vector<std::string> bare;
    bare.reserve(words.size());
    for (std::string_view word : words) bare.push_back(bare_lower(word));
    return bare;
}

// Whether `next`, the line under `line` with the lines that complete it,
// completes the name that `line` ends with instead of beginning something
// else.
bool continues_name(std::string_view line, std::string_view next) {
    const std::vector<std::string_view> above = whitespace_words(line);
    const std::vector<std::string_view> below = whitespace_words(next);
    if (above.empty() || below.empty()) return false;
    // "Stoneybrook Joinery &" above "Sons".
    if (is_joiner(bare_lower(above.back()), above.back())) return true;
    // "& Sons", "and Daughters".
    const std::string first = bare_lower(below.front());
    if (is_joiner(first, below.front())) return true;
    if (is_one_of(OPENING_FORMS, std::string_view(first))) return true;
    // "Limited", "Private Limited", "Technologies Ltd": only suffixes and forms.
    const std::vector<std::string> bare_below = bare_words(below);
    if (std::ranges::all_of(bare_below, [](std::string_view bare) {
            return !bare.empty() && (is_one_of(LEGAL_FORM_WORDS, bare) || is_one_of(SUFFIX_WORDS, bare));
        }))
        return true;
    // A name stacked over two lines: "Brightwater" over "Energy Ltd",
    // "Ashford Primary" over "School". A line under a name that writes it
    // again ("ASHGROVE" over "Ashgrove Music Academy") is a line of its own.
    // The lower line decides: one that is no name by itself is finished by
    // the line above, whatever begins it there (a person, "Martin Quarrendon"
    // over "Plumbing Ltd"; ordinary words, "Sunny Day" over "Removals Ltd"),
    // save a marking of the letter ("Private & Confidential"). One that is a
    // name by itself stays apart from what heads it.
    const std::vector<std::string> bare_above = bare_words(above);
    if (bare_above.front() == bare_below.front() || !may_begin_a_name(above, bare_above)) return false;
    if (!finishes_a_name(below, bare_below)) return false;
    return !marks_the_letter(above, bare_above, bare_below.front());
}

// The line that starts at `at`: up to its line feed or the end.
std::string_view line_at(std::string_view text, size_t at) {
    const size_t feed = text.find('\n', at);
    return text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
}

// The lines of `text` and which of them the line under it continues.
struct JoinedLines {
    std::vector<std::string_view> lines;
    std::vector<bool> joins_next;  // whether line i's feed becomes a space
};

// The first `most_lines` lines of `text`, read from the last up, so that a
// line is judged with the lines that complete it ("Brightwater" over
// "Energy" over "Ltd").
JoinedLines join_lines(std::string_view text, size_t most_lines) {
    JoinedLines out;
    for (size_t at = 0; out.lines.size() < most_lines;) {
        const std::string_view line = line_at(text, at);
        out.lines.push_back(line);
        at += line.size();
        if (at >= text.size()) break;
        ++at;  // the line feed
    }
    out.joins_next.assign(out.lines.size(), false);
    // The end of the lines that the line below the one judged begins: its
    // words are read across their line feeds.
    const char* chain_end = out.lines.back().data() + out.lines.back().size();
    for (size_t i = out.lines.size() - 1; i-- > 0;) {
        const char* below = out.lines[i + 1].data();
        out.joins_next[i] =
            continues_name(out.lines[i], std::string_view(below, static_cast<size_t>(chain_end - below)));
        if (!out.joins_next[i]) chain_end = out.lines[i].data() + out.lines[i].size();
    }
    return out;
}

// The lines a name may run over: more than the words a name is read from.
constexpr size_t NAME_LINES = WORDS_READ + 1;

// The first line of `text` with the lines that complete a name on it, joined
// by spaces.
std::string first_name_line(std::string_view text) {
    const JoinedLines joined = join_lines(text, NAME_LINES);
    std::string out;
    for (size_t i = 0; i < joined.lines.size(); ++i) {
        if (i > 0) out += ' ';
        out += joined.lines[i];
        if (!joined.joins_next[i]) break;
    }
    return out;
}

}  // namespace

bool is_document_kind_word(std::string_view word) {
    const std::string bare = bare_lower(word);
    if (is_one_of(DOCUMENT_KIND_WORDS, std::string_view(bare))) return true;
    return bare.size() > 1 && bare.back() == 's' &&
           is_one_of(DOCUMENT_KIND_WORDS, std::string_view(bare).substr(0, bare.size() - 1));
}

bool heads_the_name_below(std::string_view line, std::string_view below) {
    std::vector<std::string_view> above = whitespace_words(line);
    const std::vector<std::string_view> under = whitespace_words(below);
    if (above.empty() || under.size() < 2) return false;
    const std::vector<std::string> bare_under = bare_words(under);
    const std::string_view last = bare_under.back();
    if (!is_one_of(LEGAL_FORM_WORDS, last) && !is_one_of(INSTITUTION_WORDS, last)) return false;
    // "Annual Review 2025": the year goes with the event.
    if (above.size() > 1 && is_year(bare_lower(above.back()))) above.pop_back();
    const std::vector<std::string> bare_above = bare_words(above);
    if (above.size() > 4) return false;
    if (is_one_of(COURTESY_TITLES, std::string_view(bare_above.front()))) return above.size() >= 2;
    for (size_t i = 0; i < above.size(); ++i)
        if (!written_as_a_name_word(above[i], bare_above[i])) return false;
    // A unit named by its last word may be one that begins no name either
    // ("Admissions Office").
    if (above.size() >= 2 && is_one_of(UNIT_WORDS, std::string_view(bare_above.back()))) return true;
    return what_heads(above, bare_above, bare_under.front()) != Heading::None;
}

bool names_nothing_alone(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    const size_t feed_before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    if (feed_before == std::string_view::npos || feed_before == 0) return false;
    const size_t start = feed_before + 1;
    const size_t above_start = text.rfind('\n', feed_before - 1);
    const std::vector<std::string_view> above =
        whitespace_words(text.substr(above_start == std::string_view::npos ? 0 : above_start + 1,
                                     feed_before - (above_start == std::string_view::npos ? 0 : above_start + 1)));
    const std::vector<std::string_view> line = whitespace_words(line_at(text, start));
    if (above.empty() || line.empty()) return false;
    const std::vector<std::string> bare_line = bare_words(line);
    return finishes_a_name(line, bare_line) && marks_the_letter(above, bare_words(above), bare_line.front());
}

bool is_legal_form_word(std::string_view word) {
    return is_one_of(LEGAL_FORM_WORDS, std::string_view(bare_lower(word)));
}

std::string join_name_lines(std::string_view text) {
    const JoinedLines joined = join_lines(text, std::numeric_limits<size_t>::max());
    std::string out(text);
    for (size_t i = 0; i + 1 < joined.lines.size(); ++i) {
        const size_t feed = static_cast<size_t>(joined.lines[i].data() - text.data()) + joined.lines[i].size();
        if (joined.joins_next[i]) out[feed] = ' ';
    }
    return out;
}

namespace {

std::string_view sender_name_as_written(const HeadingRun& heading) {
    const std::string_view text = heading.text;
    const std::string_view run = heading.run;
    const bool inside = run.data() >= text.data() && run.data() + run.size() <= text.data() + text.size();

    // The words before the run come first, so that a date or a copy of the
    // name that begins there is seen whole.
    std::vector<std::string_view> words;
    if (inside) {
        const std::vector<std::string_view> before =
            whitespace_words(text.substr(0, static_cast<size_t>(run.data() - text.data())));
        const size_t from = before.size() > LOOKBACK_WORDS ? before.size() - LOOKBACK_WORDS : 0;
        words.assign(before.begin() + static_cast<std::ptrdiff_t>(from), before.end());
    }
    const size_t run_start = words.size();
    for (std::string_view word : whitespace_words(run)) words.push_back(word);
    std::vector<std::string> bare;
    bare.reserve(words.size());
    for (std::string_view word : words) bare.push_back(bare_lower(word));
    // Words of a date or of a copy's mark, which begin no name.
    std::vector<bool> marked = date_words(bare);
    const std::vector<bool> copy_marks = copy_mark_words(bare);
    for (size_t i = 0; i < marked.size(); ++i) marked[i] = marked[i] || copy_marks[i];

    size_t first = run_start;
    size_t end = words.size();
    auto drop_leading = [&] {
        while (first < end) {
            if (bare[first].empty() || marked[first]) {
                ++first;
            } else if (const size_t kind = kind_length(bare, first, end)) {
                first += kind;
            } else if (heading.stop_word && end - first > heading.keep && heading.stop_word(bare[first])) {
                ++first;
            } else {
                break;
            }
        }
    };
    if (heading.end == NameEnd::Found) {
        for (size_t at = first; at < end;) {
            const size_t kind = kind_length(bare, at, end);
            at += kind == 0 ? 1 : kind;
            if (kind != 0) first = at;
        }
        drop_leading();
    } else {
        drop_leading();
        end = std::min(end, first + OPEN_WORDS);
        for (size_t at = first + 1; at < end; ++at) {
            if (kind_length(bare, at, end) != 0) {
                // A title in sentence case ("NORTHGRID POWER Electricity
                // bill") takes its capitalised first word with it.
                end = at - 1 > first && starts_lower(words[at]) && title_cased(words[at - 1]) ? at - 1 : at;
                break;
            }
            if (is_one_of(NAME_ENDING_FORMS, std::string_view(bare[at]))) {
                end = at + 1;
                break;
            }
        }
    }

    // A copy of the name right before it: the run's words before `at` are
    // all part of it, and it spells the start of the name from `at` on.
    // Read Found, the copy may begin before the run.
    auto key = [&](size_t i) -> std::string_view {
        if (bare[i].empty() && words[i].find('&') != std::string_view::npos) return "and";
        return bare[i];
    };
    auto copy_before = [&](size_t at) {
        std::vector<size_t> name;
        for (size_t i = at; i < end; ++i) {
            if (!key(i).empty()) name.push_back(i);
        }
        std::vector<size_t> copy;  // nearest first
        const size_t floor = heading.end == NameEnd::Found ? 0 : first;
        for (size_t i = at; i-- > floor;) {
            if (!key(i).empty()) copy.push_back(i);
        }
        const size_t inside_run =
            static_cast<size_t>(std::count_if(copy.begin(), copy.end(), [&](size_t i) { return i >= first; }));
        const size_t most = heading.end == NameEnd::Found ? std::min(name.size(), copy.size()) : inside_run;
        for (size_t length = std::max<size_t>(inside_run, 1); length <= most && length <= name.size(); ++length) {
            bool same = true;
            for (size_t k = 0; k < length && same; ++k) same = key(copy[length - 1 - k]) == key(name[k]);
            if (same) return true;
        }
        // A short name that leaves words out of the full one ("Nettlefold
        // Trust", then "Nettlefold Heritage Trust"): its words in the same
        // order among the full name's first words, the first one first.
        if (inside_run < 2 || name.empty() || key(copy[inside_run - 1]) != key(name[0])) return false;
        const size_t reach = std::min(name.size(), inside_run + SHORT_NAME_LEFT_OUT);
        size_t found = 1;
        for (size_t k = 1; k < reach && found < inside_run; ++k) {
            if (key(name[k]) == key(copy[inside_run - 1 - found])) ++found;
        }
        return found == inside_run;
    };
    for (bool again = true; again;) {
        again = false;
        for (size_t at = first + 1; at < end; ++at) {
            if (key(at).empty() || !copy_before(at)) continue;
            first = at;
            again = true;
            break;
        }
    }

    // An identity document's field ends the name; one at its start leaves none.
    if (first < end) end = first + before_field_label(std::span(words).subspan(first, end - first));

    while (end > first && bare[end - 1].empty()) --end;
    if (first >= end) return run.substr(0, 0);
    const char* begin = words[first].data();
    const char* stop = words[end - 1].data() + words[end - 1].size();
    return std::string_view(begin, static_cast<size_t>(stop - begin));
}

}  // namespace

std::string_view sender_name(const HeadingRun& heading) {
    const std::string_view name = sender_name_as_written(heading);
    // A heading of the program's own (a saved report) names no sender.
    return names_this_program(name) ? std::string_view() : name;
}

bool keys_overlap(std::string_view key, std::string_view own_key) {
    return own_key.find(key) != std::string_view::npos || key.find(own_key) != std::string_view::npos;
}

namespace {

// Whether the field word at `at` ("Mobile", "House", "Code") labels a field
// rather than ends a name ("Skylark Mobile", "Cedar House Publishing"): it
// begins the words, carries a colon, or is followed by a value (a number, an
// address, a colon) or by another label. A country after a name ("IBM
// INDIA") says where the party is and ends the name too.
bool labels_a_field(std::span<const std::string_view> words, size_t at, std::string_view word_head) {
    if (at == 0 || words[at].back() == ':' || word_head == "india") return true;
    if (at + 1 == words.size()) return false;
    const std::string_view next = words[at + 1];
    if (next.front() == ':' || next.front() == '+' || next.front() == '(' || has_ascii_digit(next) ||
        next.find('@') != std::string_view::npos)
        return true;
    const std::string lowered = to_lower(trim_word(next));
    const std::string_view head = head_of(lowered);
    return is_one_of(LABEL_WORDS, head) || is_one_of(LEADING_LABELS, head);
}

}  // namespace

std::optional<std::string> party_after_label(std::string_view text) {
    text.remove_prefix(skip_until(text, 0, is_alphanumeric));
    for (std::string_view label : LEADING_LABELS) {
        if (starts_with_ascii_nocase(text, label)) {
            text.remove_prefix(skip_until(text, label.size(), is_alphanumeric));
            break;
        }
    }

    // The name ends where its line ends, unless the next line completes it.
    const std::string line = first_name_line(text);
    std::vector<std::string_view> words = whitespace_words(line);
    if (words.size() > WORDS_READ) words.resize(WORDS_READ);
    // The holder's data on an identity document is no party: the name ends
    // before a field label, and one at the start leaves none.
    words.resize(before_field_label(words));

    std::vector<std::string_view> kept;
    for (size_t at = 0; at < words.size(); ++at) {
        const std::string_view word = words[at];
        const bool ends_clause = word.back() == ',' || word.back() == ':';
        const std::string_view trimmed = trim_word(word);
        const std::string lowered = to_lower(trimmed);
        const std::string_view head = head_of(lowered);
        if (trimmed.empty() || has_ascii_digit(trimmed)) break;
        if (is_one_of(LABEL_WORDS, head) && labels_a_field(words, at, head)) break;
        if (is_one_of(ADDRESS_WORDS, head)) {
            // "Acme Industries Gandhi Nagar": the word before a street or area
            // word names the place, not the party.
            if (kept.size() >= 3) kept.pop_back();
            break;
        }
        kept.push_back(trimmed);
        if (ends_clause || kept.size() == WORDS_KEPT) break;
    }

    while (!kept.empty() && is_one_of(LEGAL_FORM_WORDS, std::string_view(to_lower(kept.back())))) kept.pop_back();
    if (kept.empty()) return std::nullopt;
    const auto single_letters =
        std::count_if(kept.begin(), kept.end(), [](std::string_view word) { return count_chars(word) == 1; });
    if (2 * static_cast<size_t>(single_letters) >= kept.size()) return std::nullopt;

    std::string name;
    for (std::string_view word : kept) {
        if (!name.empty()) name += ' ';
        name += word;
    }
    if (name.size() >= TITLE_CASE_MIN_BYTES && all_letters_capital(name)) {
        std::string titled;
        for (std::string_view word : kept) {
            if (!titled.empty()) titled += ' ';
            titled += title_case_word(word);
        }
        name = std::move(titled);
    }
    return name;
}

std::string title_case_word(std::string_view word) {
    const size_t chars = count_chars(word);
    if ((chars == 2 || chars == 3) && !is_one_of(TITLED_SHORT_WORDS, std::string_view(to_upper(word)))) {
        return std::string(word);
    }
    if (word.empty()) return {};
    const size_t first = decode_utf8_at(word, 0).length;
    return to_upper(word.substr(0, first)) + to_lower(word.substr(first));
}

std::optional<std::string> issuer_name(const BillToSearch& search, std::optional<std::string_view> own_key) {
    const std::string joined = join_name_lines(bill_to_window(search));
    const std::string_view window = joined;
    for (const RegexMatch& match : company_suffix_pattern().find_all(window)) {
        if (names_nothing_alone(window, match.start())) continue;
        const std::string_view group =
            sender_name({.text = window,
                         .run = match.group_text(1),
                         .end = NameEnd::Found,
                         .stop_word = [](std::string_view lower) { return is_one_of(ISSUER_STOP_WORDS, lower); },
                         .keep = 0});
        std::string candidate;
        size_t at = 0;
        while (at < group.size()) {
            size_t end = group.find_first_of(" ,\n", at);
            if (end == std::string_view::npos) end = group.size();
            if (end > at) {
                if (!candidate.empty()) candidate += ' ';
                candidate += group.substr(at, end - at);
            }
            at = end + 1;
        }

        std::optional<std::string> name = party_after_label(candidate);
        if (!name) continue;
        const std::string key = name_key(*name);
        if (key.empty()) continue;
        if (own_key && keys_overlap(key, *own_key)) continue;
        return name;
    }
    return std::nullopt;
}

}  // namespace vantoli
