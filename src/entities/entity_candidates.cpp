/*
 * Reads candidate names out of one file at a time, from its name and the head of its text, and
 * merges them into a table keyed by name key. scan_document runs the passes in order: the words of
 * the file name, then people unless the text is a business document, then organisations. Each pass
 * hands its names to record_mention, which does the writing to the table and settles spelling and
 * kind, so the order of mentions can decide both. The passes share no other state. Lists of the
 * user's own names must be sorted name keys, since they are searched by bisection.
 */
#include "entities/entity_candidates.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "core/categories.h"
#include "understand/english_words.h"
#include "understand/kinds_by_extension.h"
#include "understand/name_tokens.h"
#include "understand/party_names.h"
#include "understand/plan_names.h"
#include "understand/text_signals.h"

namespace vantoli {
namespace {

// Counted in bytes of the name key: a key of three bytes is dropped, one of four is kept.
constexpr size_t MIN_KEY = 4;
// This and the next three windows are counted in characters by first_chars, so outside ASCII a
// window holds more bytes than its number.
constexpr size_t BUSINESS_WINDOW = 1500;
constexpr size_t LABEL_WINDOW = 1500;
constexpr size_t HONORIFIC_WINDOW = 600;
constexpr size_t ORGANISATION_WINDOW = 400;
// Compared with size(), so this and MIN_RUN_WORD count bytes, and a word with accented letters
// reaches them sooner.
constexpr size_t MIN_DISTINCTIVE_WORD = 5;
constexpr size_t MIN_RUN_WORD = 3;
constexpr size_t MAX_PERSON_WORDS = 4;
// Shorter generic words count as whole words only. "mobile" has six letters and is also found
// inside a longer word; "photo" has five and is not.
constexpr size_t MIN_GENERIC_INSIDE = 6;
// Two different names are tolerated and the earlier one is taken; a third makes scan_people record
// nobody.
constexpr size_t MAX_DISTINCT_LABELLED = 2;
constexpr size_t MAX_PROMINENT_ORGANISATIONS = 2;

using WordSet = std::unordered_set<std::string_view>;

// Matched against whole lower-cased words of the file's stem. One hit turns the entire file name
// into a personal document's, and the matched words then separate the runs that may be a person's
// name.
constexpr std::array PERSONAL_DOCUMENT_WORDS = {
    "resume",  "cv",       "biodata",      "aadhar",      "aadhaar",    "adhar",      "aadharcard", "pan",
    "pancard", "passport", "marksheet",    "payslip",     "salaryslip", "salary",     "offer",      "appointment",
    "birth",   "medical",  "prescription", "certificate", "licence",    "license",    "dl",         "voter",
    "admit",   "idcard",   "visa",         "insurance",   "policy",     "transcript", "degree"};

// Looked up as plain substrings of the lower-cased top of the text, so "invoice" also covers
// "Invoices". An entry with a capital letter would not match.
constexpr std::array BUSINESS_MARKERS = {"invoice",
                                         "gstin",
                                         "quotation",
                                         "estimate no",
                                         "statement of account",
                                         "account statement",
                                         "bank statement",
                                         "purchase order",
                                         "bill of supply",
                                         "receipt no",
                                         "upi",
                                         "transaction id",
                                         "utr",
                                         "place of supply",
                                         "hsn"};

constexpr std::array COMPANY_SUFFIX_WORDS = {"technologies", "technology", "solutions", "infotech", "software",
                                             "labs",         "studio",     "studios",   "services", "systems",
                                             "private",      "pvt",        "global",    "india"};

// Words that, directly after an institution's name, turn it into a field label: "Orrin Bank
// Details" is a heading for account data, not a mention of the bank as sender.
constexpr std::array NOT_AFTER_INSTITUTION = {"details", "detail", "name", "transfer", "charges", "board",
                                              "fees",    "fee",    "code", "ifsc",     "a",       "reference"};

// Words that, directly before a name label, say that it is not the document's own person who is
// named, as in "Father's Name:" or "Branch Name:". Forms with and without the apostrophe are
// listed because the lookup is exact.
constexpr std::array LABEL_QUALIFIERS = {
    "state",    "company",   "bank",     "branch",     "file",       "product",      "item",         "city",
    "district", "place",     "business", "trade",      "firm",       "organisation", "organization", "school",
    "college",  "institute", "father",   "father's",   "fathers",    "mother",       "mother's",     "mothers",
    "husband",  "husband's", "guardian", "guardian's", "spouse",     "nominee",      "user",         "display",
    "project",  "course",    "plan",     "app",        "domain",     "brand",        "shop",         "store",
    "vendor",   "supplier",  "party",    "agent",      "authorised", "authorized",   "signatory",    "director",
    "manager",  "hr",        "doctor",   "consultant", "referred",   "ref"};

// These words end a name rather than being skipped: person_name_from_words stops at the first one,
// and sender_name receives the same list as its stop test. Entries must be in lower case.
constexpr std::array NAME_STOP_WORDS = {
    "father",    "mother",   "husband",    "wife",         "son",        "daughter",    "guardian",   "date",
    "dob",       "birth",    "address",    "gender",       "male",       "female",      "age",        "id",
    "no",        "number",   "roll",       "class",        "section",    "designation", "department", "employee",
    "signature", "mobile",   "phone",      "email",        "account",    "card",        "the",        "and",
    "of",        "for",      "to",         "from",         "not",        "applicable",  "na",         "nil",
    "pvt",       "ltd",      "limited",    "llp",          "inc",        "school",      "college",    "university",
    "bank",      "hospital", "clinic",     "technologies", "technology", "solutions",   "services",   "india",
    "private",   "company",  "group",      "enterprises",  "industries", "traders",     "store",      "infotech",
    "software",  "labs",     "foundation", "trust",        "government", "ministry",    "department", "office",
    "branch",    "invoice",  "bill",       "total",        "amount",     "payment"};

// Words too general to stand for a company when found in a file name. Entries that appear twice do
// no harm, as the list is loaded into a set.
constexpr std::array GENERIC_FILE_WORDS = {
    "image",     "images",      "photo",       "photos",       "screenshot",   "screen",    "recording",
    "whatsapp",  "untitled",    "document",    "documents",    "final",        "draft",     "copy",
    "scan",      "invoice",     "receipt",     "report",       "statement",    "proposal",  "contract",
    "resume",    "logo",        "banner",      "design",       "file",         "files",     "export",
    "download",  "new",         "old",         "test",         "testing",      "sample",    "template",
    "version",   "update",      "updated",     "edited",       "backup",       "data",      "list",
    "notes",     "meeting",     "project",     "presentation", "video",        "audio",     "letter",
    "form",      "application", "certificate", "payment",      "bill",         "order",     "details",
    "summary",   "feature",     "features",    "spec",         "requirements", "website",   "mobile",
    "android",   "iphone",      "chatgpt",     "gemini",       "google",       "microsoft", "apple",
    "amazon",    "india",       "team",        "management",   "student",      "students",  "school",
    "college",   "class",       "fees",        "salary",       "employee",     "client",    "customer",
    "user",      "admin",       "dashboard",   "page",         "home",         "about",     "contact",
    "product",   "products",    "service",     "services",     "price",        "pricing",   "plan",
    "plans",     "standard",    "premium",     "basic",        "free",         "trial",     "demo",
    "frame",     "mockup",      "icon",        "favicon",      "brand",        "card",      "cards",
    "flyer",     "poster",      "post",        "story",        "reel",         "january",   "february",
    "march",     "april",       "may",         "june",         "july",         "august",    "september",
    "october",   "november",    "december",    "monday",       "tuesday",      "wednesday", "thursday",
    "friday",    "saturday",    "sunday",      "today",        "jpeg",         "jpg",       "png",
    "pdf",       "docx",        "xlsx",        "csv",          "html",         "json",      "dummy",
    "random",    "temp",        "misc",        "other",        "with",         "from",      "this",
    "that",      "your",        "into",        "about",        "after",        "before",    "first",
    "last",      "next",        "more",        "media",        "share",        "shared",    "public",
    "private",   "personal",    "work",        "office",       "official",     "company",   "group",
    "addon",     "addons",      "icon",        "icons",        "edit",         "check",     "mark",
    "tag",       "logo",        "logos",       "scaled",       "color",        "colour",    "acct",
    "accts",     "acc",         "txn",         "ref",          "img",          "pic",       "pics",
    "doc",       "docs",        "qty",         "amt",          "bal",          "stmt",      "dept",
    "mgmt",      "govt",        "freelance",   "freelancer",   "freelancers",  "vendor",    "supplier",
    "wireframe", "sitemap",     "handoff",     "letterhead",   "vector",       "wallpaper", "background",
    "templates", "stock"};

struct InstitutionKind {
    std::string_view word;
    EntityKind kind;
};

// The size is written out and has to be raised with each new row. A word that institution_pattern
// accepts but that has no row here gives EntityKind::None.
constexpr std::array<InstitutionKind, 21> INSTITUTION_KINDS = {
    {{"school", EntityKind::School},           {"college", EntityKind::School},
     {"academy", EntityKind::School},          {"institute", EntityKind::School},
     {"vidyalaya", EntityKind::School},        {"university", EntityKind::School},
     {"polytechnic", EntityKind::School},      {"bank", EntityKind::Bank},
     {"hospital", EntityKind::Hospital},       {"clinic", EntityKind::Hospital},
     {"diagnostics", EntityKind::Hospital},    {"ministry", EntityKind::Government},
     {"department", EntityKind::Government},   {"commission", EntityKind::Government},
     {"authority", EntityKind::Government},    {"municipality", EntityKind::Government},
     {"trust", EntityKind::Organization},      {"society", EntityKind::Organization},
     {"council", EntityKind::Organization},    {"foundation", EntityKind::Organization},
     {"association", EntityKind::Organization}}};

// Written without dots; the comparison strips trailing dots from the document's word first, so
// "Ltd." is found as "ltd".
constexpr std::array CORPORATE_WORDS = {"limited", "pvt", "ltd", "llp", "inc"};

// The set holds views, not copies. That works because the arrays contain string literals, which
// live as long as the program.
template <size_t N>
WordSet word_set(const std::array<const char*, N>& words) {
    return WordSet(words.begin(), words.end());
}

// This and the accessors after it build their set on the first call. C++ runs such an
// initialisation once, even when several threads arrive together.
const WordSet& personal_document_words() {
    static const WordSet set = word_set(PERSONAL_DOCUMENT_WORDS);
    return set;
}
const WordSet& company_suffix_words() {
    static const WordSet set = word_set(COMPANY_SUFFIX_WORDS);
    return set;
}
const WordSet& not_after_institution() {
    static const WordSet set = word_set(NOT_AFTER_INSTITUTION);
    return set;
}
const WordSet& label_qualifiers() {
    static const WordSet set = word_set(LABEL_QUALIFIERS);
    return set;
}
const WordSet& name_stop_words() {
    static const WordSet set = word_set(NAME_STOP_WORDS);
    return set;
}
const WordSet& generic_file_words() {
    static const WordSet set = word_set(GENERIC_FILE_WORDS);
    return set;
}
// The generic words that also count when they occur inside a longer word.
const std::vector<std::string_view>& long_generic_words() {
    // Collected once, because is_common_word walks this list for each word it tests.
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        for (std::string_view word : generic_file_words()) {
            if (word.size() >= MIN_GENERIC_INSIDE) out.push_back(word);
        }
        return out;
    }();
    return words;
}

// Group 1 is the name alone: two to four capitalised words, with any title such as "Mr" left
// outside. The label ignores case, but a colon, hyphen or en dash must follow it. "[^\S\n]" is
// white space other than a line feed, which keeps label and name on one line.
const Regex& name_label_pattern() {
    return VTL_STATIC_REGEX(
        "(?i:\\b(?:full[^\\S\\n]+name|name[^\\S\\n]+of[^\\S\\n]+(?:the[^\\S\\n]+)?(?:employee|candidate|student|"
        "applicant|patient|holder|insured|account[^\\S\\n]+holder)|(?:employee|candidate|student|applicant|patient|"
        "account[^\\S\\n]+holder|card[^\\S\\n]*holder|holder|insured|beneficiary|customer|passenger|guest|member)(?:'"
        "s)?[^\\S\\n]+name|name))[^\\S\\n]*[:\\-\u2013][^\\S\\n]*(?:(?i:mr|mrs|ms|miss|dr|shri|smt|kumari|master)\\.?["
        "^\\S\\n]+)?([A-Z][A-Za-z]+(?:[^\\S\\n]+[A-Z][A-Za-z]+){1,3})");
}
// Needs no label, but the title must be written in this capitalisation and be followed by two or
// three capitalised words, so "Dr Orme" alone gives nothing.
const Regex& honorific_pattern() {
    return VTL_STATIC_REGEX(
        "\\b(?:Mr|Mrs|Ms|Miss|Dr|Shri|Smt|Kumari)\\.?[^\\S\\n]+([A-Z][A-Za-z]+(?:[^\\S\\n]+[A-Z][A-Za-z]+){1,2})");
}
// The words of an organisation's name stay on one line, its suffix too: a
// heading above it ("TAX INVOICE") or a line under it is not part of it. An
// "&" joins two of its words.
const Regex& company_suffix_pattern() {
    // Group 1 is one to three words and leaves the suffix out. It is greedy: in "Plover Yard
    // Studio Ltd" the group is "Plover Yard Studio" and the suffix "Ltd", while in "Plover Yard
    // Studio" the group is "Plover Yard" and the suffix "Studio".
    return VTL_STATIC_REGEX(
        "\\b([A-Z][A-Za-z0-9&]{2,}(?:[^\\S\\n]+(?:&[^\\S\\n]+)?[A-Z][A-Za-z0-9&]+){0,2})[^\\S\\n]+(?:Pvt\\.?\\s*"
        "Ltd\\.?|"
        "Private\\s+Limited|LLP|Ltd\\.?|Limited|Inc\\.?|LLC|Technologies|Solutions|Infotech|Software|Labs|Studios?)"
        "\\b");
}
// Up to four capitalised words and then the institution word, which belongs to the group. Being
// greedy, it runs to the last such word in reach: "Orrin School Trust" is one match. A bare
// "School" matches as well and is dropped later for having fewer than two words.
const Regex& institution_pattern() {
    return VTL_STATIC_REGEX(
        "\\b((?:[A-Z][A-Za-z0-9&.']*[^\\S\\n]+(?:&[^\\S\\n]+)?){0,4}(?:School|College|University|Academy|Institute|"
        "Vidyalaya|Polytechnic|Bank|Hospital|Clinic|Diagnostics|Ministry|Department|Municipal Corporation|"
        "Municipality|Authority|Commission|Trust|Foundation|Society|Council|Association))\\b");
}

// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, size_t count) {
    // Moves by whole decoded characters, so the cut cannot fall inside one. A shorter text is
    // returned whole, and the result is a view into the caller's text.
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        offset += decode_utf8_at(text, offset).length;
    }
    return text.substr(0, offset);
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// True for an empty text, which makes any_char false there. A broken byte still reaches the test,
// marked as not valid, so each test decides for itself what to do with it.
template <class Test>
bool all_chars(std::string_view text, Test&& test) {
    for (size_t offset = 0; offset < text.size();) {
        const CodePoint c = decode_utf8_at(text, offset);
        if (!test(c)) return false;
        offset += c.length;
    }
    return true;
}

template <class Test>
bool any_char(std::string_view text, Test&& test) {
    // Some character passes exactly when not all of them fail.
    return !all_chars(text, [&](const CodePoint& c) { return !test(c); });
}

// A byte that does not decode is not a letter, whatever its value.
bool is_letter_char(const CodePoint& c) { return c.valid && is_letter(c.value); }

bool only_letters(std::string_view word) { return all_chars(word, is_letter_char); }

bool is_ascii_digit(const CodePoint& c) { return c.value >= '0' && c.value <= '9'; }

// The text with leading and trailing characters removed that fail `keep`.
template <class Keep>
std::string_view trim_chars(std::string_view text, Keep&& keep) {
    // UTF-8 is decoded forwards here, so the end is found in a second forward pass that moves
    // `end` behind each character worth keeping. Inner characters that fail survive: keeping
    // letters, "(a-b)" gives "a-b". If nothing passes, start equals end and the result is empty.
    size_t start = 0;
    while (start < text.size()) {
        const CodePoint c = decode_utf8_at(text, start);
        if (keep(c)) break;
        start += c.length;
    }
    size_t end = start;
    for (size_t offset = start; offset < text.size();) {
        const CodePoint c = decode_utf8_at(text, offset);
        offset += c.length;
        if (keep(c)) end = offset;
    }
    return text.substr(start, end - start);
}

// The final component without its last extension; a name whose only dot
// comes first is kept whole.
std::string file_stem(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // One extension goes and no more: "plan.v2.pdf" becomes "plan.v2".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return to_valid_utf8(name);
}

// The lower-cased stem cut at everything that is neither a letter nor a number.
std::vector<std::string> stem_words(std::string_view stem) {
    // For example "Orrin_Invoice-07" gives "orrin", "invoice" and "07". Digits stay part of a
    // word, so "orrin07" is a single word.
    const std::string lower = to_lower(stem);
    std::vector<std::string> words;
    std::string word;
    for (size_t offset = 0; offset < lower.size();) {
        const CodePoint c = decode_utf8_at(lower, offset);
        if (c.valid && is_alphanumeric(c.value)) {
            word.append(lower, offset, c.length);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it must be emptied before the next
            // word is collected.
            word.clear();
        }
        offset += c.length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Looks the word up as it is given, so it has to be in lower case already.
bool is_name_stop_word(std::string_view lower) { return name_stop_words().contains(lower); }

// Small words that stand inside a name written in title case ("Hale and
// Orme", "Bank of Baroda").
constexpr std::array NAME_JOINERS = {"&", "and", "of", "the", "for", "de", "du", "la", "van", "von"};

bool is_name_joiner(std::string_view word) {
    // Comparing with the std::string from to_lower compares characters; two plain char pointers
    // would be compared by address.
    return std::find(NAME_JOINERS.begin(), NAME_JOINERS.end(), to_lower(word)) != NAME_JOINERS.end();
}

bool starts_lower_case(std::string_view word) {
    const CodePoint first = decode_utf8_at(word, 0);
    return !word.empty() && first.valid && u_isULowercase(static_cast<UChar32>(first.value));
}

std::string join_views(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The name a line at the head of the document writes in full that a word of
// the file's name only begins: "Quillon & Tallow" on the letterhead of
// quillon_invoice.pdf. Nothing when no line's name begins with the word.
std::optional<std::string> fuller_name_in_text(std::string_view word, std::string_view text) {
    const std::string key = name_key(word);
    // `head` and the lines and words cut from it are views into this string, so it has to live
    // until the function returns.
    const std::string lines = join_name_lines(first_chars(text, ORGANISATION_WINDOW));
    const std::string_view head = lines;
    // Takes one line per turn. The last line has no line feed; it is used whole and `rest` becomes
    // empty, which ends the loop.
    for (std::string_view rest = head; !rest.empty();) {
        const size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        const std::vector<std::string_view> words = whitespace_words(
            sender_name({.text = head, .run = line, .end = NameEnd::Open, .stop_word = is_name_stop_word, .keep = 1}));
        // The line's first word must have exactly the file word's key: for "quillon", a line
        // starting with "Quillonia" is passed over. A line of one word cannot be a fuller form.
        if (words.size() < 2 || name_key(words.front()) != key) continue;
        const std::optional<std::string> read = party_after_label(join_views(words));
        if (!read) continue;
        // A name's words begin with capitals: a word in small letters ends it.
        std::vector<std::string_view> name;
        for (std::string_view w : whitespace_words(*read)) {
            // Joiners are exempt, so "Quillon and Tallow" is read through to its end, while
            // "Quillon Tallow invoice" stops before "invoice". Joiners left hanging at the end are
            // removed afterwards.
            if (!name.empty() && starts_lower_case(w) && !is_name_joiner(w)) break;
            name.push_back(w);
        }
        while (name.size() >= 2 && is_name_joiner(name.back())) name.pop_back();
        const std::string fuller = join_views(name);
        const std::string fuller_key = name_key(fuller);
        // party_after_label returned its own reading of the line and words may have been cut
        // since, so length and beginning are checked again. A line that fails here does not end
        // the search; the next one is tried.
        if (name.size() >= 2 && fuller_key.size() > key.size() && fuller_key.starts_with(key)) return fuller;
    }
    return std::nullopt;
}

// Works in one of two ways. If any word marks a personal document, neighbouring remaining words
// are joined into a person's name; otherwise each distinctive word is a candidate by itself.
// "asha_orme_resume.pdf" takes the first way and gives "Asha Orme" as a person, provided neither
// word is a common one.
void scan_file_name(CandidateTable& table, std::string_view path, const std::string& stem,
                    std::optional<std::string_view> text, std::span<const std::string> own_names) {
    const std::vector<std::string> words = stem_words(stem);
    const WordSet& personal = personal_document_words();
    const bool personal_document =
        std::any_of(words.begin(), words.end(), [&](const std::string& word) { return personal.contains(word); });
    if (personal_document) {
        std::vector<std::string> run;
        auto end_run = [&] {
            // A run of more than four words is dropped whole, not shortened. One word is enough
            // here, unlike in person_name_from_words, which wants at least two.
            if (!run.empty() && run.size() <= MAX_PERSON_WORDS) {
                std::vector<std::string> capitalised;
                for (const std::string& word : run) capitalised.push_back(capitalize_word(word));
                const std::string name = join(capitalised);
                if (!names_the_user(name, own_names))
                    record_mention(table, name, path, false, EntityKind::Person, NameSource::FileName);
            }
            run.clear();
        };
        for (const std::string& word : words) {
            // Initials, numbers, common words and the marking words themselves all end the current
            // run, so names on either side of them are recorded separately.
            if (word.size() >= MIN_RUN_WORD && only_letters(word) && !is_common_word(word) &&
                !personal.contains(word)) {
                run.push_back(word);
            } else {
                end_run();
            }
        }
        // The last run has no word after it to end it, so it is closed here.
        end_run();
        // A personal document's remaining words are not tried as company names.
        return;
    }
    for (const std::string& word : words) {
        if (word.size() < MIN_DISTINCTIVE_WORD || is_common_word(word)) continue;
        // A word with any digit in it is taken for a number or code, not a name.
        if (!any_char(word, is_letter_char) || any_char(word, is_ascii_digit)) continue;
        // A word the document's heading writes as the start of a longer name
        // stands for that name.
        if (auto fuller = text ? fuller_name_in_text(word, *text) : std::nullopt) {
            // Recorded as coming from the text, because the spelling does. The short word is then
            // skipped, so the file does not produce a second candidate under the shorter key.
            record_mention(table, *fuller, path, false, EntityKind::None, NameSource::Text);
            continue;
        }
        // A single word says nothing about what it names, so no kind is given; a later mention
        // under the same key can supply one.
        record_mention(table, capitalize_word(word), path, false, EntityKind::None, NameSource::FileName);
    }
}

void scan_people(CandidateTable& table, std::string_view path, std::string_view text,
                 std::span<const std::string> own_names) {
    // Pairs of offset and name. Both windows searched below begin at the start of the text, so
    // offsets from either pattern can be compared.
    std::vector<std::pair<size_t, std::string>> found;
    const std::string_view label_window = first_chars(text, LABEL_WINDOW);
    for (const RegexMatch& match : name_label_pattern().find_all(label_window)) {
        // The match for "Father's Name: Asha Orme" begins at "Name", so the qualifier is the last
        // word in front of it. Labels the pattern knows in full, such as "Customer Name", are part
        // of the match and are not tested here.
        const std::vector<std::string_view> before = whitespace_words(label_window.substr(0, match.start()));
        if (!before.empty()) {
            // Brackets and punctuation around the word go, but the apostrophe counts as part of
            // it: "(Father's" becomes "father's", as listed.
            const std::string qualifier = to_lower(
                trim_chars(before.back(), [](const CodePoint& c) { return is_letter_char(c) || c.value == U'\''; }));
            if (label_qualifiers().contains(qualifier)) continue;
        }
        const auto name_group = match.group(1);
        if (auto name = person_name_from_words(name_group->text)) found.emplace_back(name_group->start, *name);
    }
    for (const RegexMatch& match : honorific_pattern().find_all(first_chars(text, HONORIFIC_WINDOW))) {
        const auto name_group = match.group(1);
        if (auto name = person_name_from_words(name_group->text)) found.emplace_back(name_group->start, *name);
    }
    // Has to return here: with nothing found, min_element would give the end iterator, which is
    // dereferenced below.
    if (found.empty()) return;

    std::set<std::string> distinct;
    // A person found by both patterns, as in "Name: Mr Asha Orme", counts once.
    for (const auto& pair : found) distinct.insert(pair.second);
    if (distinct.size() > MAX_DISTINCT_LABELLED) return;
    // The earliest name; among equal offsets the first found.
    const auto first =
        std::min_element(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The user check applies to the earliest name alone. If that is the user, nobody is recorded,
    // even if a second name was found.
    if (!names_the_user(first->second, own_names)) record_mention(table, first->second, path, true, EntityKind::Person);
}

struct Organisation {
    std::string name;
    EntityKind kind;
    bool from_text = false;  // written in the document, not in its file's name
};

EntityKind institution_kind(std::string_view name) {
    const std::vector<std::string_view> words = whitespace_words(name);
    if (words.empty()) return EntityKind::None;
    // The last word decides, so "Orrin Bank Trust" is an organisation and not a bank.
    const std::string last = to_lower(words.back());
    for (const InstitutionKind& row : INSTITUTION_KINDS) {
        if (row.word == last) return row.kind;
    }
    return EntityKind::None;
}

// The words a name of the company-suffix pattern ends with that are no part
// of it: its legal form ("Pvt", "Ltd"), a country ("India") and an "&" or
// "and" left before them ("Acme & Co").
bool ends_no_name(std::string_view word) {
    // Dots around the word are ignored in these comparisons, so "India." is recognised too.
    const std::string lower = to_lower(trim_chars(word, [](const CodePoint& c) { return c.valid && c.value != U'.'; }));
    return is_legal_form_word(word) || lower == "india" || lower == "&" || lower == "and";
}

// Whether the suffix a match of the company-suffix pattern ends with is one of
// the name's own words ("Studio", "Labs", "Technologies") rather than its
// legal form.
bool suffix_is_a_word_of_the_name(std::string_view suffix) {
    const std::vector<std::string_view> words = whitespace_words(suffix);
    // The legal-form test is needed next to the list, because the list also contains "pvt" and
    // "private".
    return !words.empty() && !is_legal_form_word(words.front()) &&
           company_suffix_words().contains(to_lower(words.front()));
}

// One name read from a window, with where its words stand there.
struct ReadName {
    Organisation organisation;
    // Byte offsets into the window of joined lines, not into the document's text; `end` is one
    // past the last byte.
    size_t start = 0;
    size_t end = 0;
};

// Whether `read` is a short form of `later`, which writes it again in full on
// the next line ("Nettlefold Trust" above "Nettlefold Heritage Trust").
bool written_again_below(std::string_view window, const ReadName& read, const ReadName& later) {
    // `later` must start on the line right after `read`, with one line feed between them. In
    // "Nettlefold Trust" above "Nettlefold Heritage Trust", `read` covers 0 to 16, the feed is at
    // 16 and `later` covers 17 to 42.
    const size_t feed = window.find('\n', read.end);
    if (feed == std::string_view::npos || later.start <= feed) return false;
    const size_t next_feed = window.find('\n', feed + 1);
    if (next_feed != std::string_view::npos && next_feed < later.start) return false;
    const std::string_view both = sender_name({.text = window,
                                               .run = window.substr(read.start, later.end - read.start),
                                               .stop_word = is_name_stop_word,
                                               .keep = 1});
    // sender_name is given both lines as one run and returns a view into the window. If that view
    // begins after the feed, the upper line was not taken as part of the name, so it is the short
    // form.
    return !both.empty() && static_cast<size_t>(both.data() - window.data()) > feed;
}

// Whether `read` is a unit of the sender ("Accounts Department") written
// directly above the name of the firm or institution the letter comes from,
// or run into it on one line: that unit is no organisation of its own. A
// department with no name under it ("Income Tax Department") is one.
bool is_the_senders_unit(std::string_view window, const ReadName& read, const std::vector<ReadName>& found) {
    const std::vector<std::string_view> words = whitespace_words(read.organisation.name);
    if (words.empty() || to_lower(words.back()) != "department") return false;
    // Another read that covers this one and runs on past it contains the unit. The strict test on
    // `end` keeps `read` from matching itself.
    if (std::any_of(found.begin(), found.end(),
                    [&](const ReadName& other) { return other.start <= read.start && other.end > read.end; }))
        return true;
    // Finds where the unit's line begins. With "Ref 12" on the line above, the feed is at 6 and
    // `read` starts at 7: the search goes back from 6 and the line begins at 7. A start of 0 is
    // handled apart, as subtracting one would wrap round.
    const size_t line_start = window.rfind('\n', read.start == 0 ? 0 : read.start - 1);
    const size_t from = line_start == std::string_view::npos || read.start == 0 ? 0 : line_start + 1;
    const size_t feed = window.find('\n', read.end);
    // On the last line there is no name below to belong to, so the unit stands for itself.
    if (feed == std::string_view::npos) return false;
    const size_t next_feed = window.find('\n', feed + 1);
    const std::string_view line = window.substr(from, feed - from);
    // Exactly the one line below, without its line feed; further lines are not considered.
    const std::string_view below =
        window.substr(feed + 1, next_feed == std::string_view::npos ? std::string_view::npos : next_feed - feed - 1);
    return heads_the_name_below(line, below);
}

// Collects the reads of both patterns first and sorts out the false ones afterwards, since those
// tests compare a read with the others. Both patterns need capitals, so a stem written in small
// letters gives nothing.
void find_organisations(std::string_view source, bool from_text, std::vector<Organisation>& out) {
    // A name ends where its line ends, unless the next line completes it.
    const std::string lines = join_name_lines(first_chars(source, ORGANISATION_WINDOW));
    // All words and names below are views into `lines` and are turned into offsets by pointer
    // distance, so `lines` must stay unchanged until the end.
    const std::string_view window = lines;
    std::vector<ReadName> found;
    // Expects at least one word, and each must be a view into the window; a copied string would
    // give a meaningless offset.
    auto add = [&](std::vector<std::string_view> words, EntityKind kind) {
        std::string name;
        for (std::string_view word : words) {
            if (!name.empty()) name += ' ';
            name += word;
        }
        const auto offset = [&](std::string_view word) { return static_cast<size_t>(word.data() - window.data()); };
        found.push_back({.organisation = {std::move(name), kind, from_text},
                         .start = offset(words.front()),
                         .end = offset(words.back()) + words.back().size()});
    };
    for (const RegexMatch& match : company_suffix_pattern().find_all(window)) {
        // The name as the document writes it: "Plover Yard Studio" keeps its
        // "Studio", "Plover Yard Ltd" loses its "Ltd".
        const auto group = match.group(1);
        // Begins with the space between name and suffix, which disappears when the suffix is split
        // into words.
        const std::string_view suffix = window.substr(group->end, match.end() - group->end);
        const std::string_view run = suffix_is_a_word_of_the_name(suffix)
                                         ? window.substr(group->start, match.end() - group->start)
                                         : group->text;
        // sender_name sees the whole window as well as the run and returns the part of the run
        // that is the name.
        std::vector<std::string_view> words =
            whitespace_words(sender_name({.text = window, .run = run, .stop_word = is_name_stop_word, .keep = 1}));
        while (words.size() >= 2 && ends_no_name(words.back())) words.pop_back();
        // One remaining word has to be distinctive: "Premium Ltd" loses its "Ltd", and "Premium"
        // alone is too general to name a company.
        if (words.size() >= 2 || (words.size() == 1 && !is_common_word(words.front()))) {
            add(std::move(words), EntityKind::Company);
        }
    }
    for (const RegexMatch& match : institution_pattern().find_all(window)) {
        const auto group = match.group(1);
        std::vector<std::string_view> words = whitespace_words(
            sender_name({.text = window, .run = group->text, .stop_word = is_name_stop_word, .keep = 2}));
        // An institution word by itself, such as "Bank", names none in particular.
        if (words.size() < 2) continue;
        // A legal form among the words marks a company rather than an institution, so the match is
        // dropped.
        const bool corporate = std::any_of(words.begin(), words.end(), [](std::string_view word) {
            while (word.ends_with('.')) word.remove_suffix(1);
            const std::string lower = to_lower(word);
            return std::find(CORPORATE_WORDS.begin(), CORPORATE_WORDS.end(), lower) != CORPORATE_WORDS.end();
        });
        if (corporate) continue;
        const std::vector<std::string_view> after = whitespace_words(window.substr(group->end));
        if (!after.empty()) {
            // Punctuation around the following word is ignored, so "Orrin Bank (Details)" is
            // treated like "Orrin Bank Details".
            const std::string next = to_lower(
                trim_chars(after.front(), [](const CodePoint& c) { return c.valid && is_alphanumeric(c.value); }));
            if (not_after_institution().contains(next)) continue;
        }
        // The words are pieces of one line: the name runs from the first to the last.
        const std::string_view name(
            words.front().data(),
            static_cast<size_t>(words.back().data() + words.back().size() - words.front().data()));
        if (to_lower(name).starts_with("cbse")) continue;
        const EntityKind kind = institution_kind(name);
        found.push_back({.organisation = {std::string(name), kind, from_text},
                         .start = static_cast<size_t>(name.data() - window.data()),
                         .end = static_cast<size_t>(name.data() - window.data()) + name.size()});
    }
    // Runs after both patterns are done, so that a company can absorb a department and a longer
    // name its short form, whichever pattern found them.
    for (const ReadName& read : found) {
        if (is_the_senders_unit(window, read, found)) continue;
        // Under a marking, a line that is no name by itself ("Primary
        // School") names nothing.
        if (names_nothing_alone(window, read.start)) continue;
        // The read itself is among those compared, but cannot match: it starts before the line
        // feed that `later` has to follow.
        const bool short_form = std::any_of(found.begin(), found.end(), [&](const ReadName& later) {
            return written_again_below(window, read, later);
        });
        if (!short_form) out.push_back(read.organisation);
    }
}

void scan_organisations(CandidateTable& table, std::string_view path, const std::string& stem,
                        std::optional<std::string_view> text, bool payment_list) {
    // Reads from the file name go in first and those from the text after them; the sort below
    // keeps that order among equal names.
    std::vector<Organisation> found;
    find_organisations(stem, false, found);
    // A statement or payslip is from whoever heads it, not from those its
    // payment lines name.
    if (text) find_organisations(payment_list ? text_before_payments(*text) : *text, true, found);
    if (found.size() >= 2) {
        // Stable, so of two equal names the one from the file name stays in front and its kind is
        // the one kept.
        std::stable_sort(found.begin(), found.end(),
                         [](const Organisation& a, const Organisation& b) { return a.name < b.name; });
        std::vector<Organisation> kept;
        std::string last_key;
        for (Organisation& organisation : found) {
            std::string key = name_key(organisation.name);
            if (!kept.empty() && key == last_key) {
                // One name twice keeps its first kind, and the document's way of writing it.
                if (organisation.from_text && !kept.back().from_text) {
                    kept.back().name = std::move(organisation.name);
                    kept.back().from_text = true;
                }
                continue;
            }
            last_key = std::move(key);
            kept.push_back(std::move(organisation));
        }
        found = std::move(kept);
    }
    // A file that names three or more organisations is about none of them.
    const bool prominent = found.size() <= MAX_PROMINENT_ORGANISATIONS;
    // With three or more organisations the names still enter the table and the file is counted for
    // them, but they gain neither a kind nor prominence from it.
    for (const Organisation& organisation : found) {
        record_mention(table, organisation.name, path, prominent, prominent ? organisation.kind : EntityKind::None,
                       organisation.from_text ? NameSource::Text : NameSource::FileName);
    }
}

}  // namespace

// A candidate whose kind was not settled is reported as a company, the same as one known to be a
// company. There is no default case, so a compiler can warn when a new kind is not handled.
std::string_view entity_kind_key(EntityKind kind) {
    switch (kind) {
        case EntityKind::School:
            return "school";
        case EntityKind::Bank:
            return "bank";
        case EntityKind::Hospital:
            return "hospital";
        case EntityKind::Government:
            return "government";
        case EntityKind::Organization:
            return "organization";
        case EntityKind::Person:
            return "person";
        case EntityKind::Company:
        case EntityKind::None:
            break;
    }
    return "company";
}

// Groups are coarse on purpose of counting: a PDF and a spreadsheet that mention the same name add
// one group, "document", while a PDF and a photo add two.
std::string_view file_group(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    std::string ext;
    // A name without a dot, or with its only dot in front, such as ".profile", is looked up with
    // an empty extension.
    if (dot != std::string_view::npos && dot > 0) ext = to_lower(name.substr(dot + 1));
    switch (kind_for_extension(ext)) {
        case FileKind::Pdf:
        case FileKind::Document:
        case FileKind::Spreadsheet:
        case FileKind::Presentation:
        case FileKind::Ebook:
            return "document";
        case FileKind::Image:
        case FileKind::Design:
            return "image";
        case FileKind::Video:
        case FileKind::Audio:
            return "media";
        case FileKind::Archive:
            return "archive";
        case FileKind::Code:
            return "code";
        default:
            return "other";
    }
}

// Merges one mention into the table under its name key. Mentions with a short key, a key of digits
// or the program's own name leave no trace; otherwise the candidate gains the file and its group,
// and spelling, prominence and kind are updated by their own rules.
void record_mention(CandidateTable& table, std::string_view name, std::string_view path, bool prominent,
                    EntityKind kind, NameSource source) {
    std::string key = name_key(name);
    // A key of digits alone is a number such as a year or an account, not a name.
    if (key.size() < MIN_KEY || std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return;
    }
    // The program's own output (a saved report, its archive) names it: that
    // is never a company, a person or an institution of the user's.
    if (names_this_program(name)) return;
    // Creates the candidate on its first mention and otherwise returns the one already there;
    // `added` tells the two apart.
    auto [found, added] = table.try_emplace(std::move(key));
    EntityCandidate& candidate = found->second;
    // The name as a document writes it wins over its form in a file's name
    // ("Quillontallow" from quillontallow_invoice.pdf).
    if (added || (source == NameSource::Text && !candidate.name_from_text)) {
        // Replaced at most once after creation: as soon as a spelling from a text is stored, later
        // spellings are ignored.
        candidate.name = std::string(name);
        candidate.name_from_text = source == NameSource::Text;
    }
    candidate.files.emplace(path);
    candidate.groups.emplace(file_group(path));
    // Once prominent in some file, the candidate stays prominent.
    candidate.prominent = candidate.prominent || prominent;
    // A specific kind is final, while None and Company can still be refined. Mentions as None,
    // Company, Bank and School in that order end as Bank, and a mention without a kind changes
    // nothing.
    const bool specific = candidate.kind != EntityKind::Company && candidate.kind != EntityKind::None;
    if (!specific && kind != EntityKind::None) candidate.kind = kind;
}

// Scans one file into the table and tells the caller whether its text is a business document;
// without a text the answer is false and only the file's name is read.
bool scan_document(CandidateTable& table, std::string_view path, std::optional<std::string_view> text,
                   std::span<const std::string> own_names, bool payment_list) {
    const std::string stem = file_stem(path);
    const std::string valid_path = to_valid_utf8(path);
    std::optional<std::string_view> head = text;
    // For a payment list, the search for a fuller name is limited to the part above the payments,
    // so that a party in a payment line does not lend its name to the file.
    if (text && payment_list) head = text_before_payments(*text);
    scan_file_name(table, valid_path, stem, head, own_names);
    // Judged on the whole text, not on `head`, so markers below the first payment line still count
    // if they are inside the window.
    const bool business = text && is_business_document(*text);
    // On a business document no people are read from the text; a person may still come from the
    // file's name.
    if (text && !business) scan_people(table, valid_path, *text, own_names);
    scan_organisations(table, valid_path, stem, text, payment_list);
    return business;
}

bool is_business_document(std::string_view text) {
    // The markers are ASCII: a top in ASCII is lower-cased byte by byte.
    const std::string_view head = first_chars(text, BUSINESS_WINDOW);
    const bool ascii =
        std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string top = ascii ? ascii_lower(head) : to_lower(head);
    return std::any_of(BUSINESS_MARKERS.begin(), BUSINESS_MARKERS.end(),
                       [&](std::string_view marker) { return top.find(marker) != std::string::npos; });
}

bool is_common_word(std::string_view word) {
    const std::string lower = to_lower(word);
    // A longer word that contains a generic one is common too: "invoices" contains "invoice".
    // Equal length is left to the set lookup below, hence the strict comparison.
    for (std::string_view generic : long_generic_words()) {
        if (generic.size() < lower.size() && lower.find(generic) != std::string::npos) return true;
    }
    return generic_file_words().contains(lower) || is_english_word_form(lower);
}

// Takes words from the front until one cannot belong to a name. "Asha Orme Address" gives "Asha
// Orme", because "address" is a stop word. Fewer than two words or more than four give nothing.
std::optional<std::string> person_name_from_words(std::string_view text) {
    std::vector<std::string> taken;
    for (std::string_view word : whitespace_words(text)) {
        const std::string lower = to_lower(word);
        if (name_stop_words().contains(lower) || !only_letters(lower)) break;
        // Common words end the name only after two words are taken, so a first name or surname
        // that is also an ordinary word does not spoil it.
        if (taken.size() >= 2 && is_common_word(lower)) break;
        // Capitalised from the lower-cased word, so "ASHA ORME" and "Asha Orme" give the same
        // name.
        taken.push_back(capitalize_word(lower));
    }
    if (taken.size() < 2 || taken.size() > MAX_PERSON_WORDS) return std::nullopt;
    return join(taken);
}

// True if the name as a whole is one of the user's names, or if each of its words is. `own_names`
// must hold sorted name keys, or the binary search gives wrong answers.
bool is_own_name(std::string_view name, std::span<const std::string> own_names) {
    if (own_names.empty()) return false;
    auto own = [&](std::string_view text) {
        return std::binary_search(own_names.begin(), own_names.end(), name_key(text));
    };
    if (own(name)) return true;
    const std::vector<std::string_view> words = whitespace_words(name);
    return std::all_of(words.begin(), words.end(), own);
}

// Wider than is_own_name: two of the user's names side by side are enough, whatever surrounds
// them. With "asha" and "orme" as own names, "Asha Orme Portfolio" is the user, but "Asha
// Portfolio" is not.
bool names_the_user(std::string_view name, std::span<const std::string> own_names) {
    if (is_own_name(name, own_names)) return true;
    bool previous = false;
    for (std::string_view word : whitespace_words(name)) {
        const std::string key = name_key(word);
        const bool own = !key.empty() && std::binary_search(own_names.begin(), own_names.end(), key);
        if (own && previous) return true;
        // Any word between two own names breaks the pair, including one whose key is empty.
        previous = own;
    }
    return false;
}

// Changes the first character and leaves the rest as it is, so callers that want "Asha" from
// "ASHA" must lower-case first. A word that starts with a broken byte is returned unchanged.
std::string capitalize_word(std::string_view word) {
    if (word.empty()) return {};
    const CodePoint first = decode_utf8_at(word, 0);
    if (!first.valid) return std::string(word);
    // A string rather than a single character, because upper-casing can lengthen it: "ß" becomes
    // "SS". The root locale keeps the result independent of the system's language, where Turkish
    // would turn "i" into a dotted capital.
    icu::UnicodeString upper(static_cast<UChar32>(first.value));
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    out.append(word.substr(first.length));
    return out;
}

}  // namespace vantoli
