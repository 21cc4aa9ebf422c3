/*
 * Checks how a document's text becomes counts of words and amounts, keyword hits and a title, and
 * how those become a category verdict. Tests run read_text_signals on a made-up text;
 * text_supports_category and content_verdict then judge from the signals alone, without seeing the
 * text. The opening words of a text set its keywords and title, and filler words set its length,
 * because the thresholds depend on both. The last two tests check helpers that take no signals. No
 * state is shared between tests, so their order does not matter.
 */
#include "understand/text_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantoli {
namespace {

// `lead` followed by filler words up to `total` white-space separated words.
// The filler names no category and no title.
std::string text_of_words(std::string_view lead, size_t total) {
    std::string text(lead);
    // Words are counted at plain spaces only, which suits the leads used here. "Subtotal Quantity"
    // with a total of 250 counts 2 and gains 248 fillers; a lead that already has `total` words or
    // more comes back unchanged.
    size_t words = 0;
    bool in_word = false;
    for (char c : lead) {
        bool white = c == ' ';
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    // An empty lead gets its first filler without a space, so the text does not begin with white
    // space.
    for (; words < total; ++words) text += text.empty() ? "lorem" : " lorem";
    return text;
}

// Turns a missing category into the word "none", so rows with and without a verdict go through one
// comparison and a failure prints readable labels.
std::string category_name(std::optional<Category> category) {
    if (!category) return "none";
    return std::string(category_label(*category, FileKind::Other));
}

TEST(TextSignals, NoTextAndEmptyText) {
    EXPECT_EQ(read_text_signals(std::nullopt), std::nullopt);

    // Empty text is not the same as no text: it gives signals equal to the default ones, and those
    // lead to no verdict.
    const std::optional<TextSignals> empty = read_text_signals("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, TextSignals{});
    EXPECT_EQ(content_verdict(*empty), std::nullopt);
}

TEST(TextSignals, InvoiceWithRupeeAmounts) {
    // The lead has 15 words, so 235 fillers bring it to 250. The two amounts are ₹ 1,180.00 and
    // INR 1000; the 42 has neither a currency nor two decimals and is not counted.
    const std::string text = text_of_words(
        "Acme Traders Tax Invoice GSTIN 29ABCDE1234F1Z5 Invoice No 42 Grand Total ₹ 1,180.00 INR 1000", 250);
    const TextSignals signals = *read_text_signals(text);
    EXPECT_EQ(signals.words, 250u);
    EXPECT_EQ(signals.amounts, 2u);
    // Stops the test if the count differs, because the next lines index the first hit. Its
    // keywords are not in text order: GSTIN stands before Invoice No in the text but after it in
    // the hit.
    ASSERT_EQ(signals.hits.size(), 1u);
    EXPECT_EQ(signals.hits[0].category, Category::Invoice);
    EXPECT_EQ(signals.hits[0].keywords,
              (std::vector<std::string_view>{"tax invoice", "invoice no", "gstin", "grand total"}));
    EXPECT_TRUE(text_supports_category(signals, Category::Invoice));
    EXPECT_FALSE(text_supports_category(signals, Category::Receipt));

    const ContentVerdict verdict = *content_verdict(signals);
    EXPECT_EQ(verdict.category, Category::Invoice);
    EXPECT_EQ(verdict.confidence, 86);
    EXPECT_EQ(verdict.reasons,
              (std::vector<std::string>{"Invoice fields found: tax invoice, invoice no, gstin, grand total",
                                        "2 amounts in the document"}));
}

// The keywords needed rise from two (up to 400 words) to three (up to 1,500) and five beyond that.
// For an invoice, two amounts add one to the keyword count, and in the middle range even three
// keywords fail without an amount.
TEST(TextSignals, SupportThresholdGrowsWithLength) {
    // At 600 words, two keywords plus one for the two amounts make the three needed. At 1,501
    // words, three plus one make four, which is short of five.
    struct Case {
        const char* name;
        std::string_view lead;
        size_t words;
        Category category;
        bool supported;
    };
    // Two invoice keywords (subtotal, quantity); amounts written as "12.00".
    const Case cases[] = {
        {"short, two keywords, no amount", "Subtotal Quantity", 250, Category::Invoice, true},
        {"400 words is still short", "Subtotal Quantity", 400, Category::Invoice, true},
        {"401 words needs three", "Subtotal Quantity", 401, Category::Invoice, false},
        {"mid length, two keywords, no amount", "Subtotal Quantity", 600, Category::Invoice, false},
        {"two amounts count as a keyword", "Subtotal Quantity 12.00 13.00", 600, Category::Invoice, true},
        {"mid length needs an amount", "Subtotal Quantity Due Date", 600, Category::Invoice, false},
        {"mid length, three keywords and an amount", "Subtotal Quantity Due Date 12.00", 600, Category::Invoice, true},
        {"1,500 words still takes three", "Subtotal Quantity Due Date 12.00", 1500, Category::Invoice, true},
        {"1,501 words takes five", "Subtotal Quantity Due Date 12.00 13.00", 1501, Category::Invoice, false},
        {"one keyword and two amounts", "Subtotal 12.00 13.00", 100, Category::Invoice, true},
        {"one keyword and one amount", "Subtotal 12.00", 100, Category::Invoice, false},
        {"other categories ignore amounts", "Hereinafter Governing law 12.00 13.00", 600, Category::Contract, false},
        {"other categories need no amount", "Hereinafter Governing law", 250, Category::Contract, true},
        {"a category without keywords", "Subtotal Quantity", 100, Category::Receipt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextSignals signals = *read_text_signals(text_of_words(c.lead, c.words));
        // Guards the row's premise: a text of another length could fall under another threshold.
        // ASSERT leaves the whole test, so the rows after a failure do not run.
        ASSERT_EQ(signals.words, c.words);
        EXPECT_EQ(text_supports_category(signals, c.category), c.supported);
    }
}

TEST(TextSignals, Verdicts) {
    // Holds six contract phrases. The row about five keywords spells them out without "terms and
    // conditions", and there the title wins.
    const std::string contract_words =
        "This Agreement hereinafter witness whereof governing law terms and conditions effective date";
    // With six contract keywords the title loses at 900 words but wins at 1,300. Without a title
    // the category with more keywords wins: Invoice and Receipt tie at three each and Invoice
    // comes first, but without the due date Invoice has two and Receipt wins.
    struct Case {
        const char* name;
        std::string text;
        std::optional<Category> category;
        // A reason names four keywords at most: the contract row has six and lists the first four.
        std::vector<std::string> reasons;
        // In these rows two keywords give 80, three give 86 and six give 92. A title gives 86,
        // even when many keywords of the same category back it up.
        int confidence;
    };
    const Case cases[] = {
        {"title only",
         text_of_words("Functional Specification for the Billing Service", 300),
         Category::Specification,
         {"Title says it's a specification (“functional specification”)"},
         86},
        {"a title phrase past the 13th word is no title",
         text_of_words("one two three four five six seven eight nine ten eleven twelve thirteen Specification", 300),
         std::nullopt,
         {},
         0},
        {"many keywords of another category beat the title in a short text",
         text_of_words("Project Report " + contract_words, 900),
         Category::Contract,
         {"Contract fields found: this agreement, hereinafter, witness whereof, governing law"},
         92},
        {"the title wins in a long text",
         text_of_words("Project Report " + contract_words, 1300),
         Category::Report,
         {"Title says it's a report (“report”)"},
         86},
        {"the title wins over five keywords",
         text_of_words("Project Report This Agreement hereinafter witness whereof governing law effective date", 300),
         Category::Report,
         {"Title says it's a report (“report”)"},
         86},
        {"the same category in title and keywords gives the title verdict",
         text_of_words("Curriculum Vitae Work experience Technical skills Key skills Education Certifications "
                       "Career objective",
                       300),
         Category::Resume,
         {"Title says it's a resume (“curriculum vitae”)"},
         86},
        {"ties keep the table order",
         text_of_words("Amount paid Transaction ID Order ID Subtotal Due date Quantity 10.00", 100),
         Category::Invoice,
         {"Invoice fields found: subtotal, due date, quantity", "1 amount in the document"},
         86},
        {"most keywords win",
         text_of_words("Amount paid Transaction ID Order ID Subtotal Quantity", 100),
         Category::Receipt,
         {"Receipt fields found: amount paid, transaction id, order id"},
         86},
        {"no amount reason for other categories",
         text_of_words("Patient name Diagnosis 12.00 13.00", 100),
         Category::HealthRecord,
         {"Health record fields found: patient name, diagnosis"},
         80},
        {"nothing supported and no title", text_of_words("Subtotal", 100), std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ContentVerdict> verdict = content_verdict(*read_text_signals(c.text));
        EXPECT_EQ(category_name(verdict ? std::optional(verdict->category) : std::nullopt), category_name(c.category));
        // A missing verdict cannot be dereferenced, and a row that expects none has nothing more
        // to compare. A mismatch between the two has already been reported by the line above.
        if (!verdict || !c.category) continue;
        EXPECT_EQ(verdict->reasons, c.reasons);
        EXPECT_EQ(verdict->confidence, c.confidence);
    }
}

// The two-word "design document" is chosen over the "specification" right after it. The category
// alone would not show which phrase matched, so title_phrase is checked too.
TEST(TextSignals, TitleTriesLongerPhrasesFirst) {
    const TextSignals signals = *read_text_signals("Design Document Specification for Checkout");
    EXPECT_EQ(signals.title_category, Category::Specification);
    EXPECT_EQ(signals.title_phrase, "design document");

    // The colon right after the phrase does not keep it from matching.
    const TextSignals manual = *read_text_signals("Getting started: the user manual");
    EXPECT_EQ(manual.title_category, Category::Manual);
    EXPECT_EQ(manual.title_phrase, "getting started");
}

// "indemnif" is found at the start of a longer word and "confidentiality" at the end of one, so a
// long keyword needs no word boundary on either side.
TEST(TextSignals, KeywordsOfSevenLettersAreFoundInsideWords) {
    const TextSignals signals = *read_text_signals("indemnification nonconfidentiality shrank");
    // std::span has no equality operator, so the keywords are copied into a vector to compare
    // them.
    const std::span<const std::string_view> contract = category_keywords(signals, Category::Contract);
    EXPECT_EQ(std::vector(contract.begin(), contract.end()),
              (std::vector<std::string_view>{"indemnif", "confidentiality"}));
    // "hra" is too short to be found inside a word.
    EXPECT_TRUE(category_keywords(signals, Category::Payslip).empty());
}

// A number counts if a currency sign or code stands before it with at most one space between, or,
// without a currency, if it has exactly two decimals. So INR 1000 and 12,34,567.00 count, while
// 2024, 12.5 and 1,234.567 do not.
TEST(TextSignals, Amounts) {
    struct Case {
        const char* name;
        std::string_view text;
        size_t amounts;
    };
    const Case cases[] = {
        {"dollar sign and a space", "$ 12", 1},
        {"rs with a dot and grouping", "Rs.1,000", 1},
        {"euro code with a decimal comma", "eur 5,00", 1},
        {"rupee code", "INR 1000", 1},
        {"Indian grouping", "12,34,567.00", 1},
        {"Western grouping", "1,234,567.00", 1},
        {"one decimal", "12.5", 0},
        {"three decimals", "1,234.567", 0},
        {"currency letters inside a word", "users 25", 1},
        {"a plain number", "2024", 0},
        {"no-break space after the sign", "₹\u00A01,180.00", 1},
        {"em space after the code", "USD\u2003250", 1},
        {"two spaces are too many", "₹  100", 0},
        {"Devanagari digits", "₹ १,२००", 1},
        {"Arabic-Indic digits with two decimals", "١٢٣.٤٥", 1},
        {"several in a row", "Subtotal $ 112.00 Tax 16.94 Total $ 279.84", 3},
    };
    // In the last row $ 112.00 and $ 279.84 meet both conditions but count once each; with 16.94
    // that makes three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_text_signals(c.text)->amounts, c.amounts);
    }
}

// Runs of white space make no empty words: the first row has four words despite a space at either
// end and two in a row in the middle.
TEST(TextSignals, WordsSplitAtAnyWhiteSpace) {
    struct Case {
        const char* name;
        std::string_view text;
        size_t words;
    };
    // Splitting looks at characters, not bytes: U+00A0 and U+3000 take several bytes in UTF-8 and
    // separate words, while U+200B does not.
    const Case cases[] = {
        {"spaces, tabs and line breaks", " one\ttwo\nthree  four ", 4},
        {"no-break space", "one\u00A0two", 2},
        {"ideographic space", "one\u3000two", 2},
        {"zero-width space is no white space", "one\u200Btwo", 1},
        {"ill-formed bytes are part of a word", "one\xFFtwo three", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_text_signals(c.text)->words, c.words);
    }
    // A title after a no-break space is still among the first words.
    EXPECT_EQ(read_text_signals("Quarterly\u00A0Report")->title_category, Category::Report);
}

TEST(TextSignals, OnlyTheFirst8000CharactersAreSearched) {
    // 5,000 two-byte letters: the keywords stand past byte 8,000 but well
    // within 8,000 characters.
    std::string wide;
    // Gives 10,000 bytes but 5,000 characters; a limit counted in bytes would cut off everything
    // appended below.
    for (int i = 0; i < 5000; ++i) wide += "é";
    const TextSignals within = *read_text_signals(wide + " Subtotal Quantity 12.00");
    EXPECT_EQ(category_keywords(within, Category::Invoice).size(), 2u);
    EXPECT_EQ(within.amounts, 1u);

    // The 8,000 letters use up the whole searched part, so nothing after them yields a keyword or
    // an amount.
    const TextSignals beyond = *read_text_signals(std::string(8000, 'x') + " Subtotal Quantity 12.00");
    EXPECT_TRUE(beyond.hits.empty());
    EXPECT_EQ(beyond.amounts, 0u);
    // Words are still counted over the whole text, which the length thresholds rely on: the run of
    // x, the two keywords and the number.
    EXPECT_EQ(beyond.words, 4u);

    // Ill-formed bytes in the head do not hide its amounts.
    EXPECT_EQ(read_text_signals("\xC3 total $ 5")->amounts, 1u);
}

// Counts characters and keeps them whole: two characters of "añb" are three bytes. A count beyond
// the end gives the whole text.
TEST(TextSignals, LeadingChars) {
    EXPECT_EQ(leading_chars("añb", 2), "añ");
    EXPECT_EQ(leading_chars("ab", 5), "ab");
    EXPECT_EQ(leading_chars("", 3), "");
}

// Stored texts are one line: a payment line is found by its amount and
// the date just before it, never by a line break.
TEST(TextSignals, AStatementsOrPayslipsHeadingEndsAtItsFirstPaymentLine) {
    // The heading ends before the date if one stands close before the first amount, else before
    // the amount itself, and the space at the cut is dropped. In the first row three words
    // separate "15 Oct" from −39.90, so the cut falls before 15; the payslip has no such date and
    // is cut before 3,100.00.
    struct Row {
        std::string_view name;
        std::string_view text;
        std::string_view heading;
    };
    // Some figures with two decimals must not end the heading: the 01.12 in 01.12.2026 belongs to
    // a date, and 2.50 before % is a rate. Without an amount the whole text is the heading.
    const std::vector<Row> rows{
        {"a day and month before the amount",
         "Lindqvist Bank Account statement for October 2026 15 Oct Dalmoro Telecom Ltd −39.90 20 Oct Salary +2,450.00",
         "Lindqvist Bank Account statement for October 2026"},
        {"a period's dates are no payment line",
         "Lindqvist Bank Statement period 01.12.2026 - 31.12.2026 Date Description Amount 02.12.2026 Card payment "
         "Korvant -12.50",
         "Lindqvist Bank Statement period 01.12.2026 - 31.12.2026 Date Description Amount"},
        {"a balance before the payments",
         "Nordhavn Bank Account statement Opening balance 1,200.00 2026-10-03 Brightwell Energy 54.10",
         "Nordhavn Bank Account statement Opening balance"},
        {"a payslip's lines have no date",
         "Korvant Software Ltd Payslip December 2026 Employee Alex Doe Basic pay 3,100.00 Phone allowance Dalmoro "
         "Telecom Ltd 1 200,00",
         "Korvant Software Ltd Payslip December 2026 Employee Alex Doe Basic pay"},
        {"a date far from the amount stays in the heading",
         "Statement date 01.10.2026 Lindqvist Bank Storgatan 12 114 55 Stockholm Sweden Account 5512 Opening "
         "balance 1,200.00",
         "Statement date 01.10.2026 Lindqvist Bank Storgatan 12 114 55 Stockholm Sweden Account 5512 Opening balance"},
        {"an amount not grouped", "Nordhavn Bank Account statement Opening balance 1050.00 Rent 700,00",
         "Nordhavn Bank Account statement Opening balance"},
        {"a rate is no amount", "Lindqvist Bank Savings interest 2.50 % a year",
         "Lindqvist Bank Savings interest 2.50 % a year"},
        {"no amount at all", "Lindqvist Bank Account statement", "Lindqvist Bank Account statement"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text_before_payments(row.text), row.heading);
    }
    // An invoice states amounts too, yet it is not among the categories that list payments.
    EXPECT_TRUE(lists_payments(Category::Statement));
    EXPECT_TRUE(lists_payments(Category::Payslip));
    EXPECT_FALSE(lists_payments(Category::Invoice));
}

}  // namespace
}  // namespace vantoli
