/*
 * Checks how one document, given by its path and optional text, becomes entries in a
 * CandidateTable, and which words count as names. The table-driven cases scan a document into a
 * new table, flatten the result to a map of plain Seen values and compare whole maps, so an extra
 * candidate fails a case just as a missing one does. The remaining tests call record_mention and
 * the word and name helpers directly. No state passes from one case to the next, so rows can be
 * added or reordered freely.
 */
#include "entities/entity_candidates.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "understand/english_words.h"

namespace vantoli {
namespace {

// What one candidate ended as, in a form that prints readably.
struct Seen {
    // The spelling kept for display, as against the key: "Quillon & Tallow" is found under
    // "quillontallow".
    std::string name;
    // The size of the candidate's file set, so a name that occurs twice in one text still gives 1.
    size_t files = 0;
    // Stays false below for names taken from a path alone, and for three organisations that share
    // one text.
    bool prominent = false;
    std::string kind;

    // Compares all fields, which lets EXPECT_EQ match whole maps. A field added to Seen joins the
    // comparison by itself, but PrintTo must be extended by hand to show it.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside Seen;
// without it a failing case would print the raw bytes of the struct.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{" << seen.name << ", files " << seen.files << (seen.prominent ? ", prominent" : "") << ", " << seen.kind
         << "}";
}

// None is answered here, before entity_kind_key is asked, so the tables can write "none" whatever
// that function gives for it.
std::string kind_text(EntityKind kind) {
    return kind == EntityKind::None ? "none" : std::string(entity_kind_key(kind));
}

// Keeps the table's keys but reduces each file set to its size: cases check how many files named a
// candidate, not which. The groups are dropped as well, so a test that needs them reads the table
// itself.
std::map<std::string, Seen> seen(const CandidateTable& table) {
    std::map<std::string, Seen> out;
    for (const auto& [key, candidate] : table) {
        // The braces fill Seen in member order; reordering its fields means changing this line and
        // the expected tables too.
        out[key] = {candidate.name, candidate.files.size(), candidate.prominent, kind_text(candidate.kind)};
    }
    return out;
}

struct ScanCase {
    const char* name;
    const char* path;
    // Left empty, the file has no text and only its path can yield candidates.
    std::optional<const char*> text;
    // An empty map is a real expectation: nothing at all may be recorded.
    std::map<std::string, Seen> expected;
};

// Many rows sit right at a limit. Of the five words in "Meera Priya Nikhil Verma Sharma" the first
// four are kept. "Acme Technologies Pvt Ltd" loses its legal form and leaves two words, while
// "Acme Pvt Ltd" leaves one English word and so nothing. "IBM Inc" leaves a key of three letters,
// which is too short to record.
TEST(EntityCandidates, OneFileRecordsTheNamesItIsAbout) {
    const std::vector<ScanCase> cases{
        // File names.
        {"person on a personal document",
         "/h/Resume_Priya_Menon.pdf",
         {},
         {{"priyamenon", {"Priya Menon", 1, false, "person"}}}},
        {"an English given name is no name", "/h/john_resume.pdf", {}, {}},
        {"generic words and numbers end a run",
         "/h/passport_scan_nikhilverma_2024.pdf",
         {},
         {{"nikhilverma", {"Nikhilverma", 1, false, "person"}}}},
        {"distinctive word of an ordinary file",
         "/h/acmecorp_invoice_march.pdf",
         {},
         {{"acmecorp", {"Acmecorp", 1, false, "none"}}}},
        {"short words say nothing", "/h/ab_cd_efgh.pdf", {}, {}},
        // People in texts.
        {"business documents name no person", "/h/a.pdf", "Tax Invoice\nName: Meera Iyer\n", {}},
        {"a qualified label is passed over",
         "/h/a.pdf",
         "Father's Name: Ramesh Iyer\nName: Meera Iyer\n",
         {{"meeraiyer", {"Meera Iyer", 1, true, "person"}}}},
        {"three labelled names name nobody",
         "/h/a.pdf",
         "Name: Meera Iyer\nStudent Name: Priya Menon\nHolder Name: Nikhil Verma\n",
         {}},
        {"the same name twice counts once",
         "/h/a.pdf",
         "Name: Meera Iyer\nDear Ms. Meera Iyer,\n",
         {{"meeraiyer", {"Meera Iyer", 1, true, "person"}}}},
        {"capitals are read as a name",
         "/h/a.pdf",
         "NAME: ANITA DESAI\n",
         {{"anitadesai", {"Anita Desai", 1, true, "person"}}}},
        {"at most four words",
         "/h/a.pdf",
         "Name: Meera Priya Nikhil Verma Sharma\n",
         {{"meerapriyanikhilverma", {"Meera Priya Nikhil Verma", 1, true, "person"}}}},
        // Organisations.
        // A name keeps its own words; only its legal form goes.
        {"a legal form goes, the name's suffix word stays",
         "/h/a.pdf",
         "Acme Technologies Pvt Ltd\n",
         {{"acmetechnologies", {"Acme Technologies", 1, true, "company"}}}},
        {"legal forms down to an English word", "/h/a.pdf", "Acme Pvt Ltd\n", {}},
        {"a company suffix", "/h/a.pdf", "Zentrix Labs\n", {{"zentrixlabs", {"Zentrix Labs", 1, true, "company"}}}},
        {"a studio",
         "/h/a.pdf",
         "Plover Yard Studio\n",
         {{"ploveryardstudio", {"Plover Yard Studio", 1, true, "company"}}}},
        {"a bank before an allowed word",
         "/h/a.pdf",
         "State Bank of India\n",
         {{"statebank", {"State Bank", 1, true, "bank"}}}},
        {"a school followed by fees", "/h/a.pdf", "Delhi Public School Fees\n", {}},
        {"a corporate word rejects an institution", "/h/a.pdf", "Sunrise Pvt. Ltd. School\n", {}},
        {"the copy found first keeps its kind",
         "/h/a.pdf",
         "ABC Bank Ltd\n",
         {{"abcbank", {"ABC Bank", 1, true, "company"}}}},
        {"three organisations, none prominent",
         "/h/a.pdf",
         "Zentrix Labs and Punjab National Bank and Orbix Inc\n",
         {{"zentrixlabs", {"Zentrix Labs", 1, false, "none"}},
          {"punjabnationalbank", {"Punjab National Bank", 1, false, "none"}},
          {"orbix", {"Orbix", 1, false, "none"}}}},
        {"three-letter keys are never recorded", "/h/a.pdf", "IBM Inc\n", {}},
        // A heading or label before a name is not part of it.
        {"a heading on the line above",
         "/h/a.pdf",
         "TAX INVOICE\nAcme Traders Pvt Ltd\n",
         {{"acmetraders", {"Acme Traders", 1, true, "company"}}}},
        {"a label word on the same line",
         "/h/a.pdf",
         "Invoice Kestrel Traders Ltd\n",
         {{"kestreltraders", {"Kestrel Traders", 1, true, "company"}}}},
        {"a heading above a bank",
         "/h/a.pdf",
         "STATEMENT\nLindqvist Bank\n",
         {{"lindqvistbank", {"Lindqvist Bank", 1, true, "bank"}}}},
        {"an article before a bank",
         "/h/a.pdf",
         "The Lindqvist Bank\n",
         {{"lindqvistbank", {"Lindqvist Bank", 1, true, "bank"}}}},
        // The name as the document writes it, whole.
        {"the document's way of writing a name beats the file's",
         "/h/quillontallow_invoice.pdf",
         "Quillon & Tallow Ltd\n",
         {{"quillontallow", {"Quillon & Tallow", 1, true, "company"}}}},
        {"a word of the file's name that the heading writes whole",
         "/h/quillon_invoice.pdf",
         "Quillon & Tallow\nInvoice 4\n",
         {{"quillontallow", {"Quillon & Tallow", 1, false, "none"}}}},
        {"a word the heading does not begin with stays a word",
         "/h/quillon_invoice.pdf",
         "Invoice 4\nPaid to Marta Quillon\n",
         {{"quillon", {"Quillon", 1, false, "none"}}}},
        {"a short name above the same name in full",
         "/h/a.pdf",
         "Nettlefold Trust\nNettlefold Heritage Trust\n",
         {{"nettlefoldheritagetrust", {"Nettlefold Heritage Trust", 1, true, "organization"}}}},
        {"a registered name keeps its first word",
         "/h/a.pdf",
         "Dalmoro Telecom Ltd\n",
         {{"dalmorotelecom", {"Dalmoro Telecom", 1, true, "company"}}}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, because scan_document adds to the table it is given and names
        // would otherwise carry over into the next row.
        CandidateTable table;
        // The check comes before the dereference because reading an empty optional is undefined; a
        // row without text passes on nullopt, not an empty string.
        scan_document(table, c.path, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, {});
        EXPECT_EQ(seen(table), c.expected);
    }
}

// A statement or payslip names whoever heads it; the payees in its lines are
// not what it is about. Texts stored as one line, as they were before their
// lines were kept, read so too. A day or month begins
// no name where it belongs to a date before it.
TEST(EntityCandidates, AStatementOrPayslipGivesWhoHeadsItNotWhomItPaid) {
    struct Row {
        const char* name;
        const char* text;
        // Handed to scan_document as its last argument. The first two rows run the same text with
        // both values, so the flag alone explains their different results.
        bool payment_list;
        std::map<std::string, Seen> expected;
    };
    // Being one line, the text has only its words to show where a name starts or ends. "15 Oct"
    // and "21 Oct" stand right before company names, so a month read as a name word would give
    // "Oct Dalmoro Telecom".
    const char* statement =
        "Lindqvist Bank Account statement for October 2026 Opening balance 1,200.00 Date Description Amount "
        "15 Oct Dalmoro Telecom Ltd −39.90 21 Oct Orbix Labs −12.00";
    // With the flag set, the first text yields its bank alone, and prominent; without it, three
    // names and none prominent. Date words are dropped by context: "3 March Kestrel Traders Ltd"
    // loses March, while "Sun Pharma Ltd" and "Monday Lindqvist Bank" keep their first word.
    const std::vector<Row> rows{
        {"a statement: its bank", statement, true, {{"lindqvistbank", {"Lindqvist Bank", 1, true, "bank"}}}},
        {"the same lines in another document: no month in a name",
         statement,
         false,
         {{"lindqvistbank", {"Lindqvist Bank", 1, false, "none"}},
          {"dalmorotelecom", {"Dalmoro Telecom", 1, false, "none"}},
          {"orbixlabs", {"Orbix Labs", 1, false, "none"}}}},
        {"a statement whose lines start with a full date",
         "Nordhavn Bank Account statement 02.12.2026 Card payment Orbix Labs -12.50",
         true,
         {{"nordhavnbank", {"Nordhavn Bank", 1, true, "bank"}}}},
        {"a payslip: its employer",
         "Korvant Software Ltd Payslip December 2026 Basic pay 3,100.00 Phone allowance Dalmoro Telecom Ltd 25.00",
         true,
         {{"korvantsoftware", {"Korvant Software", 1, true, "company"}}}},
        {"a telephone company's own statement",
         "Dalmoro Telecom Ltd Account statement 15 Oct Monthly plan 39.90",
         true,
         {{"dalmorotelecom", {"Dalmoro Telecom", 1, true, "company"}}}},
        {"a month's full name before a name",
         "Invoice 3 March Kestrel Traders Ltd",
         false,
         {{"kestreltraders", {"Kestrel Traders", 1, true, "company"}}}},
        {"a short day name with no date is a name",
         "Sun Pharma Ltd",
         false,
         {{"sunpharma", {"Sun Pharma", 1, true, "company"}}}},
        {"a day's date before a bank",
         "Paid 15 Oct Lindqvist Bank",
         false,
         {{"lindqvistbank", {"Lindqvist Bank", 1, true, "bank"}}}},
        {"a weekday's date before a bank",
         "Monday 3 March Lindqvist Bank",
         false,
         {{"lindqvistbank", {"Lindqvist Bank", 1, true, "bank"}}}},
        {"a day name that belongs to no date is a name",
         "Monday Lindqvist Bank",
         false,
         {{"mondaylindqvistbank", {"Monday Lindqvist Bank", 1, true, "bank"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CandidateTable table;
        // The path's own word, "document", yields no candidate, so what the rows expect comes from
        // the text.
        scan_document(table, "/h/document.pdf", row.text, {}, row.payment_list);
        EXPECT_EQ(seen(table), row.expected);
    }
}

// Three spellings share the key "zenith" and merge into one entry: the first spelling stays, the
// three paths are counted, and one prominent mention is enough to set the flag.
TEST(EntityCandidates, ASpecificKindIsNeverReplaced) {
    CandidateTable table;
    // The order of these calls matters: Company comes first so that School can replace it, and
    // Bank comes last to show that School then holds.
    record_mention(table, "Zenith", "/h/a.pdf", false, EntityKind::Company);
    record_mention(table, "ZENITH", "/h/b.png", true, EntityKind::School);
    record_mention(table, "zenith", "/h/c.pdf", false, EntityKind::Bank);
    // A name of digits alone must leave no entry, or the map below would have a second key.
    record_mention(table, "1234 5678", "/h/c.pdf", false, EntityKind::Bank);
    EXPECT_EQ(seen(table), (std::map<std::string, Seen>{{"zenith", {"Zenith", 3, true, "school"}}}));
    // The two PDFs share a group and the PNG has its own, so three files give two groups.
    EXPECT_EQ(table.at("zenith").groups, (std::set<std::string>{"document", "image"}));
}

TEST(EntityCandidates, WordsAndNames) {
    // Catches a word list that is missing or cut short; with an empty one, the words expected to
    // be uncommon would still pass.
    EXPECT_GT(english_word_count(), 200'000u);
    struct {
        const char* word;
        bool common;
    } const words[]{{"screenshot2", true}, {"invoices", true}, {"march", true},    {"john", true},
                    {"walked", true},      {"priya", false},   {"zentrix", false}, {"hoping", true}};
    // The word is added to the message because the loop sets no trace to tell the entries apart.
    for (const auto& w : words) EXPECT_EQ(is_common_word(w.word), w.common) << w.word;

    // Reading stops at "Date", the first word that is no part of a name, and the case of each word
    // is evened out.
    EXPECT_EQ(person_name_from_words("RAMESH kumar Date of birth"), "Ramesh Kumar");
    EXPECT_EQ(person_name_from_words("Ramesh"), std::nullopt);
    // The initial is not skipped over to piece together "Ramesh Iyer".
    EXPECT_EQ(person_name_from_words("Ramesh K. Iyer"), std::nullopt);
    // The capital of ß is two letters, so the result is one letter longer than the input.
    EXPECT_EQ(capitalize_word("ßeta"), "SSeta");

    const std::vector<std::string> own{"kumar", "ravi", "ravikumarshah", "shah"};
    // Accepted word by word: "ravi" and "shah" are both listed, though the joined "ravishah" is
    // not.
    EXPECT_TRUE(is_own_name("Ravi Shah", own));
    EXPECT_TRUE(is_own_name("Kumar", own));
    // One word outside the list is enough to refuse the whole name, even though "ravi" is in it.
    EXPECT_FALSE(is_own_name("Ravi Menon", own));
    EXPECT_FALSE(is_own_name("Ravi", {}));
}

}  // namespace
}  // namespace vantoli
