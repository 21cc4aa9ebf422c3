/*
 * Checks how dates, warranties and amounts are read from a document's text, using hand-written
 * tables, generated bills and PDF files on disk. Whole texts go through extract_deadlines or
 * read_document_dates, and describe flattens the findings into one string, so a missing, extra or
 * wrong finding shows as a difference between strings. The generated tests cross label, layout and
 * distractor tables from the bill_table helpers and gather their failures into one report. The
 * amount tests call read_bill_amount and amount_in_words directly, so a fault in an amount can be
 * told from one in a date.
 */
#include "lifeadmin/deadline_extraction.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "lifeadmin/bill_amounts.h"
#include "support/bill_table.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace testing::bill_table;

// "kind date what amount" per finding, joined by "; ".
std::string describe(const std::vector<DeadlineFinding>& findings) {
    // No findings give an empty string, which is what the tables expect of a text with nothing to
    // track. The findings keep the order they came in, so the same ones in another order fail the
    // comparison too.
    std::string out;
    for (const DeadlineFinding& f : findings) {
        if (!out.empty()) out += "; ";
        out += fmt::format("{} {} {}", deadline_kind_key(f.kind), format_day(f.date), f.what);
        // The space belongs to the amount, so a finding without one ends at its label, as "expiry
        // 2030-01-12 Passport" does. An amount read where none is expected therefore breaks the
        // match.
        if (f.amount) out += " " + *f.amount;
    }
    return out;
}

// Rows are filled by position, and all four fields have one type, so the compiler won't notice two
// that are swapped. The path is real input: in "passport scan" the word Passport stands only in
// the file name, yet the expected label is Passport. The views own nothing; the tables here fill
// them with string literals.
struct DocumentCase {
    std::string_view name, path, text, expected;
};

// Bills, renewals, payslips and receipts as their text reads once extracted.
constexpr DocumentCase DOCUMENTS[] = {
    {"electricity bill", "/h/Documents/Northgrid bill March.pdf",
     "NORTHGRID POWER DISTRIBUTION LTD\nElectricity Bill\nConsumer No. 1234567\nBill Date: 01/03/2026\n"
     "Payment due date: 15/03/2026\nTotal Amount Due: Rs. 1,499.00\n",
     "due 2026-03-15 Electricity bill ₹1,499"},
    {"car insurance renewal", "/h/Documents/policy schedule.pdf",
     "Car Insurance Policy Schedule\nPolicy No. 99887766\nPolicy expiry date: 31 Mar 2027\n"
     "Renewal premium (in ₹) 12,345.50\nNext renewal 31-03-2027",
     "renewal 2027-03-31 Car insurance ₹12,345.50"},
    {"passport scan", "/h/Desktop/Passport scan.pdf", "REPUBLIC OF INDIA\nDate of expiry: 12 Jan 2030\n",
     "expiry 2030-01-12 Passport"},
    {"warranty card", "/h/Documents/dishwasher.pdf",
     "Thank you for your purchase.\nWarranty valid till 10-10-2027\nModel DW-500", "warranty 2027-10-10 Warranty"},
    {"laptop receipt with the warranty's length before its end", "/h/Documents/receipt.pdf",
     "Pixelhaus Electronics Receipt Laptop 14 Paid 1,299.00 Warranty: 24 months, valid until 18 January 2027",
     "warranty 2027-01-18 Warranty"},
    {"warranty in brackets, then until", "/h/x.pdf", "Warranty (2 years) until 18/01/2027",
     "warranty 2027-01-18 Warranty"},
    {"warranty mentioned in another sentence", "/h/x.pdf", "Warranty card enclosed. Valid until 18/01/2027",
     "expiry 2027-01-18 Warranty"},
    {"payslip has no dates to track", "/h/Documents/Payslip Feb 2026.pdf",
     "Payslip for February 2026\nEmployee: R. Iyer\nNet pay: Rs. 84,000\nPay date 28/02/2026", ""},
    {"receipt with its own due date", "/h/Downloads/broadband receipt.pdf",
     "Broadband receipt\nDue date: Sept 5, 2026\nAmount paid $49.99\nStatus: Paid", "due 2026-09-05 Internet bill"},
    {"due date written month first", "/h/x.pdf", "Due date 03/15/2026", "due 2026-03-15 Bill"},
    {"day first when both fit", "/h/x.pdf", "Due date 05/06/2026", "due 2026-06-05 Bill"},
    {"a day that does not exist, then a real one", "/h/x.pdf", "Valid till 31/04/2026. Expiry date 30 Apr 2027",
     "expiry 2027-04-30 Document"},
    {"two-digit year only in figures", "/h/x.pdf", "Due on 12 Mar 26. Later: due date 12/03/26", "due 2026-03-12 Bill"},
    {"year out of range", "/h/x.pdf", "Valid till 01/01/1999", ""},
    {"renewal and due on one day keep the renewal", "/h/x.pdf",
     "Health insurance. Renewal date: 2026-07-01. Payment due by 2026-07-01", "renewal 2026-07-01 Health insurance"},
    {"licence runs on", "/h/x.pdf", "Driving license no. 1. Valid till 2031-02-03",
     "expiry 2031-02-03 Driving licence"},
    {"visas is not visa, e-visa is", "/h/x.pdf", "All visas. e-visa expires on 2027-05-06", "expiry 2027-05-06 Visa"},
    {"an identity document without a label row", "/h/Documents/Voter ID.pdf", "Date of expiry: 2030-01-12",
     "expiry 2030-01-12 ID document"},
    {"empty text", "/h/x.pdf", "", ""},
    // "Due" alone is a bill's label only in a bill.
    {"an assignment's due day", "/h/Documents/assignment 3.pdf",
     "Assignment 3: the water cycle\nDue: 12/03/2026\nHand it in at the school office.", ""},
    {"a library book's", "/h/Documents/library.pdf", "Fenwick Library\nThe Hobbit\nDate due 14/03/2026", ""},
    {"due by after a date, in any document", "/h/x.pdf", "Form 7\nReturn date due by 14/03/2026",
     "due 2026-03-14 Bill"},
    {"a bill's, beside its amount", "/h/Documents/water.pdf", "Northmoor Water\nDue 02.12.2026\nAmount due: £45.00",
     "due 2026-12-02 Bill £45"},
    {"in a sentence", "/h/Documents/water.pdf",
     "Northmoor Water\nYour last bill, due 3/11/2025, was paid.\nPayment due by 2 December 2026\nAmount due: £45.00",
     "due 2026-12-02 Bill £45"},
    {"phone bill with a bare total", "/h/Downloads/dalmoro-march.pdf",
     "Dalmoro Telecom Ltd\nInvoice No. DT-2026-0311\nInvoice date 14 March 2026\nDue date 28 March 2026\n"
     "Total: EUR 39.90",
     "due 2026-03-28 Bill €39.90"},
};

// The rows fix how a date in figures is read: 05/06/2026 is 5 June, day first, while 03/15/2026
// has to be month first because there is no month 15. An impossible day such as 31/04/2026 is
// passed over and the search goes on to the next date, and 1999 is too early to count.
TEST(ExtractDeadlines, DatesKindsLabelsAndAmountsOfDocuments) {
    for (const DocumentCase& c : DOCUMENTS) {
        SCOPED_TRACE(c.name);
        // Equality of the whole string also checks how findings are merged. The car insurance text
        // gives 31 March 2027 twice, once as the policy's expiry and once as its next renewal, and
        // must come back as a single renewal.
        EXPECT_EQ(describe(extract_deadlines(c.path, c.text)), c.expected);
    }
}

// The document's own date is the labelled one, not its invoice number's digits.
TEST(ReadDocumentDates, TheLabelledDateBeatsADateShapedReference) {
    // The digits in DT-2026-0311 could be read as 11 March 2026 and come first in the text, so
    // taking the first thing shaped like a date would be three days off.
    const DocumentDates dates = read_document_dates(
        "/h/Downloads/dalmoro-march.pdf",
        "Dalmoro Telecom Ltd\nInvoice No. DT-2026-0311\nInvoice date 14 March 2026\nDue date 28 March 2026",
        std::nullopt);
    // document_date is an optional and is compared without being dereferenced: when no date was
    // found it is unequal to the day, and the test fails cleanly instead of reading an empty
    // value.
    EXPECT_EQ(dates.document_date, *parse_day("2026-03-14"));
}

// A receipt that gives its warranty's length, not its end: the warranty ends
// that long after the receipt's own date, whichever way either is written.
TEST(ExtractDeadlines, AWarrantyGivenByItsLengthEndsThatLongAfterTheReceiptsDate) {
    // The end is counted from 19 January 2025, the day that every entry of RECEIPT_DATES names.
    // Changing that day in one table means working out the other again.
    struct Length {
        std::string_view written, end;
    };
    // Months and years keep the day of the month, so eighteen months lead to 19 July 2026. Days
    // are counted one by one: 90 days are 12 left in January, 28 in February, 31 in March and 19
    // in April, which gives 2025-04-19.
    constexpr Length LENGTHS[] = {
        {"24 months", "2027-01-19"}, {"12 months", "2026-01-19"},       {"6 months", "2025-07-19"},
        {"1 year", "2026-01-19"},    {"2 years", "2027-01-19"},         {"3 yrs", "2028-01-19"},
        {"two years", "2027-01-19"}, {"eighteen months", "2026-07-19"}, {"thirty-six months", "2028-01-19"},
        {"90 days", "2025-04-19"},   {"one (1) year", "2026-01-19"},
    };
    // Each phrasing needs exactly one {} for the length. The length stands before the word
    // warranty in one of them and after it in the others, with different words between the two.
    constexpr std::string_view PHRASINGS[] = {
        "Warranty: {} from the date of purchase.",
        "Warranty period: {}",
        "This product carries a warranty of {} from purchase.",
        "Warranty {} (parts and labour)",
        "Comes with {} manufacturer's warranty.",
        "Extended warranty for {}.",
    };
    // The reference numbers are traps: 2025-0311 and 20250311 look like 11 March 2025. Counting
    // from there, a warranty of 24 months would end on 2027-03-11 and not on 2027-01-19. The last
    // entry puts its reference after the date, the others before it.
    constexpr std::string_view RECEIPT_DATES[] = {
        "Receipt RC-2025-0311 dated 19 January 2025",
        "Receipt RC-2025-0311 Date: 19/01/2025",
        "Order no. OR-2025-0311 Date of purchase: January 19, 2025",
        "Receipt date 2025-01-19 Receipt no. 20250311",
    };
    for (const Length& length : LENGTHS)
        for (std::string_view phrasing : PHRASINGS)
            for (std::string_view receipt : RECEIPT_DATES) {
                // fmt checks format strings at compile time, and a phrasing picked in a loop isn't
                // known then, so it has to go through fmt::runtime. A phrasing with a broken
                // placeholder would therefore only show when the test runs.
                const std::string text = fmt::format("Pixelhaus Electronics\n{}\nDishwasher DW-500 Paid £499.00\n{}",
                                                     receipt, fmt::format(fmt::runtime(phrasing), length.written));
                SCOPED_TRACE(text);
                // The receipt's own date serves only as the start of the count and must not become
                // a finding itself. The three tables cross to 11 × 6 × 4 = 264 texts.
                EXPECT_EQ(describe(extract_deadlines("/h/Documents/receipt.pdf", text)),
                          fmt::format("warranty {} Warranty", length.end));
            }

    // A day the target month lacks falls back to that month's last day: 31 January plus one month
    // is 28 February, and 29 February 2024 plus a year is 28 February 2025. Only a length that
    // belongs to the warranty counts, so "Return within 30 days" must not turn into an end on 18
    // February 2025.
    const DocumentCase others[] = {
        {"the length before the word", "/h/r.pdf", "Dated 19 January 2025. 2-year warranty included.",
         "warranty 2027-01-19 Warranty"},
        {"a year's warranty", "/h/r.pdf", "Dated 19 January 2025. 1 year's warranty.", "warranty 2026-01-19 Warranty"},
        {"years' warranty", "/h/r.pdf", "Dated 19 January 2025. Two years' limited warranty.",
         "warranty 2027-01-19 Warranty"},
        {"the month's last day", "/h/r.pdf", "Dated 31 January 2025. Warranty: 1 month",
         "warranty 2025-02-28 Warranty"},
        {"a leap day", "/h/r.pdf", "Dated 29 February 2024. Warranty: 1 year", "warranty 2025-02-28 Warranty"},
        {"an end date wins over the length", "/h/r.pdf",
         "Dated 19 January 2025. Warranty: 2 years, valid until 18/01/2027", "warranty 2027-01-18 Warranty"},
        {"no date to count from", "/h/r.pdf", "Warranty: 24 months from the date of purchase", ""},
        {"a lifetime warranty", "/h/r.pdf", "Dated 19 January 2025. Lifetime warranty.", ""},
        {"no length", "/h/r.pdf", "Dated 19 January 2025. Warranty card enclosed. Return within 30 days.", ""},
    };
    for (const DocumentCase& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(extract_deadlines(c.path, c.text)), c.expected);
    }
}

// Every bill of the table reads as one due date on its day with its amount,
// and the bill's own date as the one under its label.
TEST(ExtractDeadlines, TheDueDateAndAmountUnderEveryLabelLayoutAndForm) {
    struct Day {
        int y;
        unsigned m, d;
    };
    // 2 December can be misread as 12 February when written in figures, so it tests the day-first
    // rule. 19 January cannot be turned round, and it puts the due date in the year after the
    // bill's own date.
    constexpr Day DUE_DAYS[] = {{2026, 12, 2}, {2027, 1, 19}};
    // Holds 14 November 2026 in every written form. It is indexed below with the position of the
    // due date's form, so written_forms has to return the same number of forms, in the same order,
    // whatever the day.
    const std::vector<std::string> own_forms = written_forms(2026, 11, 14);
    std::vector<std::string> failures;
    size_t tried = 0;
    for (const Day& day : DUE_DAYS) {
        const std::vector<std::string> forms = written_forms(day.y, day.m, day.d);
        const std::string due_day = fmt::format("{}-{:02}-{:02}", day.y, day.m, day.d);
        for (size_t form = 0; form < forms.size(); ++form)
            for (std::string_view due_label : DUE_LABELS)
                for (std::string_view layout : BILL_LAYOUTS)
                    for (std::string_view distractor : BILL_DISTRACTORS) {
                        // Every bill is tried in two renderings, so half of tried is the bill's
                        // running number: at tried = 6 three bills are done and n is 3. Own
                        // labels, amounts and amount labels rotate by n instead of having loops of
                        // their own, which would multiply the number of texts. Using tried itself
                        // would move on by two and skip every other entry of a table of even
                        // length.
                        const size_t n = tried / 2;
                        const Amount& amount = BILL_AMOUNTS[n % std::size(BILL_AMOUNTS)];
                        // Both dates are written in the same form, so the reader can't tell the
                        // due date from the bill's own date by style, only by label and place.
                        const std::string text = bill_text(distractor, layout, OWN_LABELS[n % std::size(OWN_LABELS)],
                                                           own_forms[form], due_label, forms[form],
                                                           AMOUNT_LABELS[n % std::size(AMOUNT_LABELS)], amount.written);
                        const std::string expected = fmt::format("due {} Bill {}", due_day, amount.read);
                        // Each bill is read as laid out and again as single_spaced returns it, and
                        // both must give the same result.
                        for (const std::string& rendered : {text, single_spaced(text)}) {
                            ++tried;
                            const DocumentDates dates =
                                read_document_dates("/h/Downloads/water.pdf", rendered, std::nullopt);
                            const std::string found = describe(dates.findings);
                            // A missing date becomes the word "none", which differs from the
                            // expected day and can be printed in the failure line.
                            const std::string own =
                                dates.document_date ? format_day(*dates.document_date) : std::string("none");
                            // Failures are collected, not reported one at a time, because one
                            // broken rule can fail a great many of these combinations.
                            if (found != expected || own != "2026-11-14")
                                failures.push_back(fmt::format("“{}” gave “{}”, dated {}", rendered, found, own));
                        }
                    }
    }
    // At most 20 failures are printed, and min keeps the end iterator inside the vector when there
    // are fewer. The <size_t> is needed because size() and the literal 20 have different types.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " failed, among them:\n"
                                  << fmt::format(
                                         "{}",
                                         fmt::join(failures.begin(),
                                                   failures.begin() + std::min<size_t>(failures.size(), 20), "\n"));
}

// Each amount label, in each layout, beside each distractor, with each currency.
TEST(ReadBillAmount, EveryLabelInEveryLayout) {
    std::vector<std::string> failures;
    size_t tried = 0;
    for (std::string_view label : AMOUNT_LABELS)
        for (std::string_view layout : BILL_LAYOUTS)
            for (std::string_view distractor : BILL_DISTRACTORS)
                for (const Amount& amount : BILL_AMOUNTS) {
                    // The dates stay the same throughout, so only label, layout, distractor and
                    // amount vary. Their figures stand near the amount, and none of them may be
                    // taken for it.
                    const std::string text = bill_text(distractor, layout, "Bill date", "14/11/2026", "Due date",
                                                       "2/12/2026", label, amount.written);
                    // Each line break or tab becomes exactly one space, so gaps of several
                    // characters stay as wide as they were. The single_spaced rendering is the
                    // second form tried.
                    std::string flat = text;
                    std::ranges::replace(flat, '\n', ' ');
                    std::ranges::replace(flat, '\t', ' ');
                    for (const std::string& rendered : {flat, single_spaced(text)}) {
                        ++tried;
                        const auto read = read_bill_amount(rendered, DeadlineKind::Due);
                        // The expected text is wrapped in an optional, so "nothing read" counts as
                        // a mismatch and never as an empty amount.
                        if (read != std::optional<std::string>(std::string(amount.read)))
                            failures.push_back(fmt::format("“{}” gave {}", rendered, read.value_or("none")));
                    }
                }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " failed, among them:\n"
                                  << fmt::format(
                                         "{}",
                                         fmt::join(failures.begin(),
                                                   failures.begin() + std::min<size_t>(failures.size(), 20), "\n"));
}

TEST(ExtractDeadlines, RealInvoices) {
    const fs::path folder = fs::path(VANTOLI_TESTDATA) / "documents/personal-documents-for-t";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SammyMaystoneLinesTest.pdf", "due 2022-01-31 Bill $127.50"},
        {"AzureInterior.pdf", "due 2023-04-04 Bill $279.84"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = folder / name;
        // Each file gets a fresh budget, so what one extraction uses up can't affect the next.
        RecognitionBudget budget;
        const ExtractResult read = extract_text(file, "pdf", fs::file_size(file), budget);
        // The text is dereferenced on the next line, so a failed extraction has to end the test
        // here; an EXPECT would carry on. The extracted text is printed on a mismatch, which tells
        // a reading fault from an extraction fault.
        ASSERT_TRUE(read.is_text());
        EXPECT_EQ(describe(extract_deadlines(file.string(), read.text()->view())), expected) << read.text()->view();
    }
}

// An empty amount means that nothing may be read from the text, not that the result doesn't
// matter.
struct AmountCase {
    std::string_view name, text;
    DeadlineKind kind;
    std::optional<std::string_view> amount;
};

// Several rows differ in one detail only. Without a currency 1234.50 is an amount and 1234.5 is
// not; "₹ 12 34 56" joins up to ₹123456, while "1 234" without a sign gives nothing. A labelled
// zero stops the search, so the ₹500 after it isn't taken. Where the sum is also in words, the
// words decide: fifty thousand picks ₹50,000 over the labelled ₹45,000.
constexpr AmountCase AMOUNTS[] = {
    {"rupees abbreviated", "Total Amount Due: Rs. 1,499.00", DeadlineKind::Due, "₹1,499"},
    {"currency in brackets", "Premium payable (in ₹) 12,345.50", DeadlineKind::Renewal, "₹12,345.50"},
    {"currency word", "Amount payable: USD 120", DeadlineKind::Due, "$120"},
    {"one decimal without currency", "Amount due 1234.5", DeadlineKind::Due, std::nullopt},
    {"two decimals without currency", "Amount due 1234.50", DeadlineKind::Due, "1234.50"},
    {"zero ends the search", "Balance due: 0.00 then Grand total ₹500", DeadlineKind::Due, std::nullopt},
    {"negative with currency ends the search", "Amount due: ₹ -250. Grand total ₹500", DeadlineKind::Due, std::nullopt},
    {"negative without currency is passed over", "Amount due: -250. Grand total ₹500", DeadlineKind::Due, "₹500"},
    {"a rate", "Total due 18% GST", DeadlineKind::Due, std::nullopt},
    {"the number continues", "Amount due 1 234", DeadlineKind::Due, std::nullopt},
    {"words name the figure", "Amount due ₹45,000.00 Amount in words: Rupees Fifty Thousand Only. Paid 50,000.00",
     DeadlineKind::Due, "₹50,000"},
    {"premium first for a renewal", "Total premium ₹8,000 Amount due ₹9,000", DeadlineKind::Renewal, "₹8,000"},
    {"only bill labels for a bill", "Total premium ₹8,000 Amount due ₹9,000", DeadlineKind::Due, "₹9,000"},
    {"lakh in words", "in words: twelve lakh only. 12,00,000", DeadlineKind::Due, "₹12,00,000"},
    {"spaced-out figures", "Amount due: ₹ 12 34 56", DeadlineKind::Due, "₹123456"},
    {"a date between label and amount", "Amount payable by 15 March 2026: £75.20", DeadlineKind::Due, "£75.20"},
    // A bare "Total" gives an amount only with a currency before the number.
    {"total with a colon and a code", "Invoice date 14 March 2026 Total: EUR 39.90", DeadlineKind::Due, "€39.90"},
    {"total and a code", "Total EUR 39.90", DeadlineKind::Due, "€39.90"},
    {"total and a sign", "Total: €1,250.00", DeadlineKind::Due, "€1,250"},
    {"total for a renewal", "Total: GBP 120.00", DeadlineKind::Renewal, "£120"},
    {"amount due with a sign", "Amount due: €39.90", DeadlineKind::Due, "€39.90"},
    {"a total without a currency", "Total: 39.90 EUR", DeadlineKind::Due, std::nullopt},
    {"a count of items", "Total items: 3. Prices in EUR", DeadlineKind::Due, std::nullopt},
    {"a subtotal", "Subtotal: EUR 33.53", DeadlineKind::Due, std::nullopt},
    {"a tax line", "Total VAT EUR 6.37", DeadlineKind::Due, std::nullopt},
    {"a labelled amount before the total", "Total: EUR 39.90 Amount due: EUR 12.00", DeadlineKind::Due, "€12"},
    {"a zero total", "Total: EUR 0.00", DeadlineKind::Due, std::nullopt},
};

TEST(ReadBillAmount, LabelsCurrenciesAndWords) {
    for (const AmountCase& c : AMOUNTS) {
        SCOPED_TRACE(c.name);
        const auto amount = read_bill_amount(c.text, c.kind);
        // The table holds views and the reader returns strings, so the expected value is converted
        // first, with an empty one staying empty.
        EXPECT_EQ(amount, c.amount ? std::optional<std::string>(std::string(*c.amount)) : std::nullopt);
    }
}

TEST(AmountInWords, Numbers) {
    // One lakh is 100,000, so the first row is 100,000 + 25 × 1,000 = 125,000. A scale word with
    // no number before it counts once, which makes "hundred" 100. Paise alone and zero give no
    // value at all, not 0.
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        {"In words: One lakh twenty-five thousand only", 125000},
        {"in words: Rupees two hundred and fifty only", 250},
        {"in words: one hundred twenty three rupees", 123},
        {"in words: hundred only", 100},
        {"in words: fifty paise only", std::nullopt},
        {"in words: zero only", std::nullopt},
        {"no words here", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(amount_in_words(text), value) << text;
    // The last three digits form one group and those before them go in pairs: 12345678 splits into
    // 1, 23, 45 and 678. Below a thousand there is no comma.
    EXPECT_EQ(indian_grouping(999), "999");
    EXPECT_EQ(indian_grouping(1234), "1,234");
    EXPECT_EQ(indian_grouping(125000), "1,25,000");
    EXPECT_EQ(indian_grouping(12345678), "1,23,45,678");
}

}  // namespace
}  // namespace vantoli
