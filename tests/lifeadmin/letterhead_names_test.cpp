// The name a person reads from the first two lines of a letter or a bill,
// for every layout of the shared table letterheads/names.tsv: each row read
// as written, and again with names of the test's own in the same layout
// (other given names and surnames, other trade words, other kinds of
// institution, other markings, units and events). The table is read when the
// test runs, so rows added to it are checked as they come.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "entities/entity_candidates.h"
#include "entities/entity_extractor.h"
#include "extract/text_decoding.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/deadlines.h"
#include "understand/english_words.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "watcher/institutions.h"

namespace vantoli::letterhead_table {
namespace {
namespace fs = std::filesystem;

struct Row {
    std::vector<std::string> line1, line2;         // words; line 2 empty when the name stands on line 1
    std::optional<std::vector<std::string>> name;  // nothing: no firm or institution may be read
    std::vector<std::string> forbidden;            // words no name read may hold
    std::string source;                            // the table's line, for the failure
};

// Empty pieces are kept, so two tabs in a row give an empty field and the later fields stay in
// their places. An empty text gives one empty piece, and a separator at the end gives an empty
// last one.
std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(by, at);
        out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view word : whitespace_words(text)) out.emplace_back(word);
    return out;
}

std::vector<Row> read_table() {
    // The expectation below does not stop a function that returns a value. When the table is
    // missing the loop reads nothing, and the test ends at its own check for an empty list of
    // rows.
    std::ifstream in(fs::path(build_paths::TESTDATA) / "letterheads" / "names.tsv");
    EXPECT_TRUE(in) << "letterheads/names.tsv is missing";
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        // A table saved with Windows line ends would otherwise carry the '\r' into the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string> fields = split(line, '\t');
        // A row may leave out its last fields: they are filled in as empty, so that fields[1] to
        // fields[3] can be read. Extra fields are ignored.
        fields.resize(std::max<size_t>(fields.size(), 4));
        Row row{.line1 = words_of(fields[0]), .line2 = words_of(fields[1]), .source = line};
        // Only a lone "-" means that no name may be read. An empty or missing third field gives a
        // name that is present but has no words, which is a different expectation.
        if (trim_whitespace(fields[2]) != "-") row.name = words_of(fields[2]);
        // Each piece between commas has to be one plain word: holds_word compares it with single
        // words stripped of punctuation, so a piece with a space inside would match nothing.
        for (const std::string& word : split(fields[3], ','))
            if (!trim_whitespace(word).empty()) row.forbidden.emplace_back(trim_whitespace(word));
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Names of the test's own in a row's layout

std::string lower(std::string_view word) { return to_lower(word); }

// Only `word` is lowered, so the entries of `list` must be written in lower case to be found.
bool in(std::initializer_list<std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), lower(word)) != list.end();
}

// The pool that vary picks given names from. is_given accepts these too, so a name added here is
// recognised in the table as well.
const std::vector<std::string_view> GIVEN = {"Dorothy", "Gareth", "Harriet", "Ruth",   "Florence", "Helena",
                                             "Thomas",  "David",  "Martin",  "Imogen", "Arthur",   "Edith"};
// Names no dictionary holds, used as surnames and as a firm's or place's own word.
const std::vector<std::string_view> INVENTED = {"Quarrendon", "Vellacott", "Ormsworth", "Trevithick", "Polglase",
                                                "Carnwath",   "Penhallow", "Kellaway",  "Treloar",    "Rosewarne",
                                                "Tregothnan", "Chenoweth", "Bosanko",   "Tresillian"};
const std::vector<std::string_view> TRADES = {
    "Plumbing", "Electrical",  "Architects", "Roofing", "Removals",   "Catering",   "Dentistry", "Builders",
    "Joinery",  "Cleaning",    "Plastering", "Glazing", "Surveyors",  "Carpentry",  "Florists",  "Opticians",
    "Kitchens", "Landscaping", "Fencing",    "Tiling",  "Decorators", "Scaffolding"};
// A kind of institution in two words, the second its institution word.
const std::vector<std::pair<std::string_view, std::string_view>> KINDS = {
    {"Primary", "School"},   {"Memorial", "Hospital"}, {"Grammar", "School"},    {"Community", "Hospital"},
    {"Junior", "School"},    {"Dental", "Clinic"},     {"Technical", "College"}, {"Infant", "School"},
    {"General", "Hospital"}, {"Community", "College"},
};
// Each form here must also be known to is_legal_form, because vary and compared_words drop the
// form from a name after it has been replaced.
const std::vector<std::string_view> LEGAL_FORMS = {"Ltd", "Limited", "LLP"};

// Lines replaced whole, by lines of as many words (so that the row's words
// map one to one).
const std::vector<std::vector<std::string_view>> MARKINGS = {
    {"Urgent"},
    {"Personal"},
    {"Confidential"},
    {"Strictly", "Private"},
    {"Final", "Notice"},
    {"Strictly", "Confidential"},
    {"Private", "&", "Confidential"},
    {"PRIVATE", "AND", "CONFIDENTIAL"},
    {"Personal", "&", "Confidential"},
};
const std::vector<std::vector<std::string_view>> UNITS = {
    {"Accounts", "Department"}, {"Finance", "Department"}, {"Billing", "Department"},
    {"Finance", "Office"},      {"Credit", "Control"},     {"Customer", "Services", "Department"},
    {"Accounts", "Team"},
};
// Every entry has two words, so replace_line finds no match for an event line of another length,
// and that line is then mapped word by word.
const std::vector<std::vector<std::string_view>> EVENTS = {
    {"Summer", "Fair"}, {"Open", "Evening"}, {"Sports", "Day"}, {"Christmas", "Concert"}, {"Spring", "Fete"},
};
const std::vector<std::vector<std::string_view>> ORDINARY = {
    {"Action"},         {"Premier"},        {"Sterling"},       {"Top", "Notch"},   {"Home", "Team"},
    {"Fun", "Day"},     {"Dream", "Team"},  {"Sunny", "Day"},   {"Bright", "Star"}, {"Clean", "Sweep"},
    {"Good", "Life"},   {"Blue", "Sky"},    {"Payroll"},        {"Happy", "Days"},  {"Pure", "Water"},
    {"First", "Class"}, {"Golden", "Hour"}, {"Magic", "Touch"}, {"Open", "Door"},   {"Silver", "Lining"},
};

bool is_marking_word(std::string_view word) {
    return in({"private", "confidential", "strictly", "urgent", "final", "notice", "personal", "&", "and"}, word);
}
bool is_unit_word(std::string_view word) { return in({"department", "team", "office", "desk"}, word); }
bool is_event_word(std::string_view word) {
    return in({"fair", "fete", "evening", "day", "concert", "festival", "show", "review"}, word);
}
// "J" and "J." are initials; "J.K." is not, since only the dots at the end are taken off. A word
// of dots alone ends up empty and is refused by the length check.
bool is_initial(std::string_view word) {
    std::string_view letters = word;
    while (letters.ends_with('.')) letters.remove_suffix(1);
    return letters.size() == 1 && std::isupper(static_cast<unsigned char>(letters[0]));
}
// The second list adds names that are recognised but never picked, such as Margaret and Oliver.
bool is_given(std::string_view word) {
    return std::any_of(GIVEN.begin(), GIVEN.end(), [&](std::string_view g) { return lower(g) == lower(word); }) ||
           in({"dorothy", "gareth", "harriet", "ruth", "florence", "helena", "thomas", "david", "margaret", "oliver",
               "martin", "sophie", "george"},
              word);
}
template <class List>
bool listed(const List& list, std::string_view word) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return lower(w) == lower(word); });
}
bool is_trade(std::string_view word) {
    return listed(TRADES, word) || in({"glass", "electrical", "services", "removals"}, word);
}
bool is_institution_word(std::string_view word) {
    return in({"school", "college", "academy", "hospital", "clinic", "surgery", "university"}, word);
}
// Looks at the first word of a kind only. vary also asks for an institution word right after it,
// so "General" or "Community" standing elsewhere is not taken for a kind.
bool is_kind_word(std::string_view word) {
    return std::any_of(KINDS.begin(), KINDS.end(), [&](const auto& kind) { return lower(kind.first) == lower(word); });
}
bool is_legal_form(std::string_view word) { return in({"ltd", "limited", "llp", "plc"}, word); }

// The row in its own layout with other names: every word mapped, the lines,
// the name and the forbidden words alike. Variant 0 is the row as written.
struct Variant {
    std::vector<std::string> line1, line2;
    std::optional<std::vector<std::string>> name;
    std::vector<std::string> forbidden;
};

Variant vary(const Row& row, size_t v) {
    if (v == 0) return {row.line1, row.line2, row.name, row.forbidden};
    std::map<std::string, std::string> map;  // by the word as written
    // The salt moves the pick on for each new word, so neighbouring words of one sort differ. In
    // variant 1 the first word, if invented, takes index 10 of 14 (Tregothnan) and the second, if
    // invented, index 13 (Tresillian). With the three legal forms the salt cancels out: variant 1
    // gives Limited, variant 2 LLP, variant 3 Ltd.
    auto pick = [&](const auto& list, size_t salt) { return std::string(list[(v * 7 + salt * 3) % list.size()]); };
    // Changes nothing but the map. When no candidate has as many words as the line, the map stays
    // as it is and the words are handled one by one further down.
    auto replace_line = [&](const std::vector<std::string>& line, const auto& lines) {
        std::vector<const std::vector<std::string_view>*> same;
        for (const auto& candidate : lines)
            if (candidate.size() == line.size()) same.push_back(&candidate);
        if (same.empty()) return;
        // The index runs over the candidates of equal length only. For a two-word marking there
        // are three: variant 1 takes 5 % 3 = 2, "Strictly Confidential", variant 2 "Final Notice"
        // and variant 3 "Strictly Private".
        const auto& chosen = *same[(v * 5) % same.size()];
        for (size_t i = 0; i < line.size(); ++i) map[line[i]] = std::string(chosen[i]);
    };
    const bool heading = row.name && !row.line2.empty() &&
                         std::none_of(row.line1.begin(), row.line1.end(), [&](const std::string& word) {
                             return std::find(row.name->begin(), row.name->end(), word) != row.name->end();
                         });
    const std::vector<std::string>& top = row.line1;
    // Asked before the other sorts of line. A row with one line is never a marking, because its
    // only line has to carry the name.
    const bool marking = !row.line2.empty() && std::all_of(top.begin(), top.end(), is_marking_word);
    if (marking) {
        replace_line(top, MARKINGS);
    } else if (!row.line2.empty() && !top.empty() && (heading || !row.name) && is_unit_word(top.back())) {
        // Reached only when the line is a heading or the row has no name. A firm whose own name
        // ends in "Team" goes on to the branches below, so its name is not swapped for a
        // department.
        replace_line(top, UNITS);
    } else if (!row.line2.empty() && top.size() >= 2 && heading && is_event_word(top.back())) {
        replace_line(top, EVENTS);
    } else if (!row.line2.empty() && !top.empty() && !heading && row.name &&
               std::all_of(top.begin(), top.end(), [](const std::string& w) {
                   // Words of the language that begin a name, none a name's own word.
                   return !is_given(w) && !is_kind_word(w) && is_english_word_form(lower(w));
               })) {
        // These words belong to the name, so the expected name changes with the line: a two-word
        // beginning becomes "Bright Star" in variant 1 (5 % 16 = 5), in the text and in the name.
        replace_line(top, ORDINARY);
    }
    // Word by word: people, initials, own words, trades, kinds, legal forms.
    std::vector<std::string> all = top;
    all.insert(all.end(), row.line2.begin(), row.line2.end());
    size_t salt = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& word = all[i];
        // A word already mapped keeps its replacement, whether it came from a whole line, from a
        // kind or from an earlier place in the row. A repeated word therefore stays the same word
        // throughout.
        if (map.contains(word)) continue;
        ++salt;
        const std::string next = i + 1 < all.size() ? all[i + 1] : std::string();
        if (is_initial(word)) {
            const char letters[] = "KJMTPW";
            // The dot is kept or left out as in the row. As the first word of variant 1, "J."
            // takes index 2 and becomes "M.".
            map[word] = std::string(1, letters[(v + salt) % 6]) + (word.ends_with('.') ? "." : "");
        } else if (is_given(word)) {
            map[word] = pick(GIVEN, salt);
        } else if (is_kind_word(word) && is_institution_word(next)) {
            // A kind written whole on one line ("Primary School") may become
            // any kind; one whose institution word stands on the next line
            // keeps that word.
            const bool same_line = i + 1 < top.size() || i >= top.size();
            // For a split pair ending in "School" this leaves Primary, Grammar, Junior and Infant.
            std::vector<std::pair<std::string_view, std::string_view>> kinds;
            for (const auto& kind : KINDS)
                if (same_line || lower(kind.second) == lower(next)) kinds.push_back(kind);
            const auto& kind = kinds[(v * 3 + salt) % kinds.size()];
            map[word] = std::string(kind.first);
            // Both words are set together, and the loop then skips the second. Left to itself, the
            // institution word would be kept as written and could end up behind the wrong first
            // word, as in "Memorial School".
            map[next] = std::string(kind.second);
        } else if (is_trade(word)) {
            // The trade test has to come before the dictionary test below, which would keep as
            // written any trade word the dictionary knows.
            map[word] = pick(TRADES, salt);
        } else if (is_legal_form(word)) {
            map[word] = pick(LEGAL_FORMS, salt);
        } else if (is_institution_word(word) || is_marking_word(word) || is_english_word_form(lower(word)) ||
                   !std::isupper(static_cast<unsigned char>(word.front()))) {
            // Ordinary words, markings, institution words and whatever does not begin with a
            // capital, such as "&" or a number, hold the layout together and stay. What is left
            // counts as a name's own word and takes an invented one.
            map[word] = word;
        } else {
            map[word] = pick(INVENTED, salt);
        }
    }
    auto mapped = [&](const std::vector<std::string>& words) {
        std::vector<std::string> out;
        // A word on neither line, as a forbidden word may be, has no entry and stays as written.
        for (const std::string& word : words) out.push_back(map.contains(word) ? map[word] : word);
        return out;
    };
    Variant out{mapped(row.line1), mapped(row.line2), std::nullopt, mapped(row.forbidden)};
    if (row.name) {
        // A legal form is no word of the name.
        std::vector<std::string> name;
        // Filtered after the mapping, when a form may have turned into another one: "Ltd" may be
        // "LLP" by now, and is still dropped.
        for (const std::string& word : mapped(*row.name))
            if (!is_legal_form(word)) name.push_back(word);
        out.name = name;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// A name's words as the table compares them: its words of letters or digits,
// without a legal form.
std::vector<std::string> compared_words(std::string_view name) {
    std::vector<std::string> out;
    for (std::string_view word : whitespace_words(name)) {
        std::string bare;
        // Bytes with the high bit set belong to UTF-8 letters such as "é" and are kept; ASCII
        // punctuation goes. "O'Brien" becomes "OBrien", and "&" becomes empty and is dropped.
        for (char c : word)
            if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80)) bare += c;
        // Tested on the bare word, so "Ltd." is dropped like "Ltd".
        if (!bare.empty() && !is_legal_form(bare)) out.push_back(bare);
    }
    return out;
}

// Whether `read` is the name the table gives; a leading initial may be left out of either.
bool reads_as(std::string_view read, const std::vector<std::string>& name) {
    // Case counts here, unlike in holds_word: a name read in capitals does not match one the table
    // writes in mixed case.
    std::vector<std::string> got = compared_words(read);
    std::vector<std::string> want = compared_words(join(name));
    if (got == want) return true;
    // At most one initial goes from each side, and only from the front: "J. Ormsworth Roofing"
    // matches "Ormsworth Roofing", while an initial further in must match.
    if (!got.empty() && is_initial(got.front())) got.erase(got.begin());
    if (!want.empty() && is_initial(want.front())) want.erase(want.begin());
    return got == want;
}

// Whole words are compared without regard to case, so a forbidden "Account" is not found in
// "Accounts".
bool holds_word(std::string_view name, std::string_view word) {
    for (const std::string& w : compared_words(name))
        if (lower(w) == lower(word)) return true;
    return false;
}

// The lines put around a letterhead. The name must read the same in each of these surroundings,
// with nothing taken from them.
struct Layout {
    std::string_view name;
    std::vector<std::string_view> above, below;
};

const Layout LAYOUTS[] = {
    {"a bill",
     {},
     {"14 Quarry Lane, Penmor PM4 2QL", "Invoice no. 4471", "Invoice date: 06/05/2025", "Bill to: Marta Quinlan",
      "Work carried out 120.00", "Total due 120.00 by 20/05/2025"}},
    {"a bill under a copy's mark",
     {"ORIGINAL FOR RECIPIENT"},
     {"14 Quarry Lane, Penmor PM4 2QL", "Invoice no. 4471", "Amount due: EUR 64.20 by 20/03/2025"}},
    {"a letter",
     {},
     {"21 Chapel Street, Penmor PM4 2QL", "6 May 2025", "Dear Parent or Carer,",
      "Please return the slip to the office by Friday.", "Yours sincerely,"}},
};

// Puts the raw lines through finish_text, so the sender and the entities are read from its result
// and not from the text as typed here.
std::string stored_text(const std::string& raw) { return finish_text(raw)->str(); }

// Kinds without a counterpart, a person among them, give nothing. An entity kind added later falls
// there too, and check then fails for a name found with that kind.
std::optional<InstitutionKind> institution_kind(EntityKind kind) {
    switch (kind) {
        case EntityKind::Company:
            return InstitutionKind::Company;
        case EntityKind::School:
            return InstitutionKind::School;
        case EntityKind::Bank:
            return InstitutionKind::Bank;
        case EntityKind::Hospital:
            return InstitutionKind::Hospital;
        case EntityKind::Government:
            return InstitutionKind::Government;
        case EntityKind::Organization:
            return InstitutionKind::Organization;
        default:
            return std::nullopt;
    }
}

// Reads one letterhead in one layout in two ways, as a document's sender and as an entity drawn
// from several documents, and holds both to the same name. A failed ASSERT leaves only this call,
// so the other layouts and variants still run.
void check(const Variant& variant, const Layout& layout) {
    std::string raw;
    for (std::string_view line : layout.above) raw += std::string(line) + "\n";
    raw += join(variant.line1) + "\n";
    if (!variant.line2.empty()) raw += join(variant.line2) + "\n";
    for (std::string_view line : layout.below) raw += std::string(line) + "\n";
    const std::string text = stored_text(raw);
    SCOPED_TRACE(join(variant.line1) + " / " + join(variant.line2) + " / " + std::string(layout.name));

    // The sender Bills, its title and the tax pack show.
    const std::optional<std::string> sender = document_sender(text, std::nullopt);
    if (variant.name) {
        ASSERT_TRUE(sender) << "no sender";
        EXPECT_TRUE(reads_as(*sender, *variant.name)) << *sender;
        Deadline bill;
        bill.kind = DeadlineKind::Due;
        bill.what = "Bill";
        bill.party = sender;
        // Compared with the sender as it was read, not with the table's name, so an initial that
        // reads_as lets pass does not fail the label.
        EXPECT_EQ(deadline_label(bill), "Bill from " + *sender);
    } else {
        EXPECT_FALSE(sender) << *sender;
    }
    // Stands outside the branches, so a sender read where none is allowed is also checked for
    // forbidden words.
    if (sender)
        for (const std::string& word : variant.forbidden) EXPECT_FALSE(holds_word(*sender, word)) << *sender;

    // The company or institution the documents make, adopted with a folder
    // of its name; and nothing else made of these lines.
    std::vector<FileText> files;
    // Three documents with the same text. Their names, scan_0.pdf to scan_2.pdf, give no hint of
    // the sender, and the paths are plain strings with no files behind them.
    for (int i = 0; i < 3; ++i) files.push_back({"/h/Downloads/scan_" + std::to_string(i) + ".pdf", text, false});
    // All suggestions in one string, so that a failure shows everything that was read.
    std::string names;
    const std::vector<EntitySuggestion> suggestions = extract_entities(files, {}, {}, known_vendor_keys(), {});
    for (const EntitySuggestion& suggestion : suggestions) names += "[" + suggestion.name + "]";
    std::optional<EntitySuggestion> found;
    for (const EntitySuggestion& suggestion : suggestions) {
        for (const std::string& word : variant.forbidden) EXPECT_FALSE(holds_word(suggestion.name, word)) << names;
        // People are left out only after the check for forbidden words, so a person's name may not
        // hold one either. Any other suggestion must be the expected name, and in a row without a
        // name each one is a failure.
        if (suggestion.kind == EntityKind::Person) continue;
        if (variant.name && reads_as(suggestion.name, *variant.name))
            found = suggestion;
        else
            ADD_FAILURE() << "an organisation the lines do not name: " << names;
    }
    if (!variant.name) return;
    ASSERT_TRUE(found) << names;
    EXPECT_TRUE(found->auto_add) << names;
    const auto kind = institution_kind(found->kind);
    ASSERT_TRUE(kind);
    const fs::path folder = institution_folder(*kind, found->name, "/h/Documents/Clients", "/h/Documents");
    // The folder's last part must equal the whole suggested name, so a shortened or altered
    // spelling fails, and so does a name with a path separator in it.
    EXPECT_EQ(folder.filename(), fs::path(found->name));
}

TEST(LetterheadNames, EveryRowOfTheTableReadsAsAPersonReadsIt) {
    const std::vector<Row> rows = read_table();
    // Without this an empty table would pass, as the loops below would check nothing.
    ASSERT_FALSE(rows.empty());
    // Variant 0 is the row as written and 1 to 5 carry other names. With three layouts, each row
    // is checked 18 times.
    constexpr size_t VARIANTS = 6;
    for (const Row& row : rows) {
        for (size_t v = 0; v < VARIANTS; ++v) {
            SCOPED_TRACE(row.source + (v == 0 ? "" : " (names of the test's own)"));
            const Variant variant = vary(row, v);
            for (const Layout& layout : LAYOUTS) check(variant, layout);
        }
    }
}

}  // namespace
}  // namespace vantoli::letterhead_table
