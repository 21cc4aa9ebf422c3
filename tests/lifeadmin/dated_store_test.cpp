/*
 * Checks how found dates are stored in the deadlines table, and the text helpers that name a
 * document's sender, reference number and sales invoices. The store tests write real files,
 * because a row is tied to its document by path and also by a fingerprint of the content, which
 * tells a copy from a moved document. The caller takes the fingerprint first and passes it in with
 * the open database. The text helpers are tried on tables of sample texts without a database, and
 * the last tests pin down which bytes the fingerprint covers.
 */
#include "lifeadmin/dated_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lifeadmin/fingerprint.h"
#include "understand/vendors.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using testing::write_file;

// The day must be a valid YYYY-MM-DD, since the parsed value is used unchecked. Leaving out the
// amount stands for a document that names none.
DeadlineFinding due(std::string what, std::string_view day, std::optional<std::string> amount = std::nullopt) {
    return {.what = std::move(what), .amount = std::move(amount), .date = *parse_day(day), .kind = DeadlineKind::Due};
}

class DatedStore : public testing::StepTest {
protected:
    // "path|kind|date|what|amount|dismissed" of every row, by id.
    std::vector<std::string> rows() {
        auto db = state().lock_db();
        auto q =
            db->query("SELECT path, kind, date, what, COALESCE(amount, '-'), dismissed FROM deadlines ORDER BY id");
        std::vector<std::string> out;
        while (q && *q->step())
            out.push_back(q->text(0) + "|" + q->text(1) + "|" + q->text(2) + "|" + q->text(3) + "|" + q->text(4) + "|" +
                          q->text(5));
        return out;
    }
    // As the readers do it: the fingerprint read before the lock is taken.
    Result<void> store(const fs::path& path, const DeadlineFinding& finding) {
        // Taken in its own statement so that reading the file, which can be slow, does not happen
        // while the database is locked.
        const auto print = document_fingerprint(path);
        return store_deadline(*state().lock_db(), path.string(), finding, print);
    }
};

TEST_F(DatedStore, OneRowPerDocumentKindAndDayWithTheFirstAmountAndTheLatestLabel) {
    const fs::path bill = home() / "Documents" / "power.pdf";
    write_file(bill, "Electricity bill");
    ASSERT_TRUE(store(bill, due("Bill", "2026-03-15")));
    // Storing the same finding twice must succeed and change nothing, as happens when a document
    // is read again.
    ASSERT_TRUE(store(bill, due("Bill", "2026-03-15")));
    EXPECT_EQ(rows(), std::vector<std::string>{bill.string() + "|due|2026-03-15|Bill|-|0"});

    // A missing amount is filled once, then kept; the label follows.
    ASSERT_TRUE(store(bill, due("Electricity bill", "2026-03-15", "₹1,499")));
    // The row already has ₹1,499, so ₹9 is dropped, while the label would still be replaced.
    ASSERT_TRUE(store(bill, due("Electricity bill", "2026-03-15", "₹9")));
    EXPECT_EQ(rows(), std::vector<std::string>{bill.string() + "|due|2026-03-15|Electricity bill|₹1,499|0"});

    // A dismissed row is refreshed without coming back.
    sql("UPDATE deadlines SET dismissed = 1");
    // No amount is given this time: the stored one stays, the label changes, and dismissed remains
    // 1.
    ASSERT_TRUE(store(bill, due("Power bill", "2026-03-15")));
    EXPECT_EQ(rows(), std::vector<std::string>{bill.string() + "|due|2026-03-15|Power bill|₹1,499|1"});
}

TEST_F(DatedStore, ACopyIsNotStoredAndAMovedDocumentKeepsItsRow) {
    const fs::path first = home() / "Documents" / "policy.pdf";
    const fs::path copy = home() / "Desktop" / "policy copy.pdf";
    write_file(first, "Policy 42 renews on 01/06/2026");
    write_file(copy, "Policy 42 renews on 01/06/2026");
    ASSERT_TRUE(store(first, due("Policy", "2026-06-01")));
    // Set by hand to values a fresh row would not have, so the checks below can tell a row taken
    // over from one inserted anew.
    sql("UPDATE deadlines SET reminded = '30,', dismissed = 1");

    // The first file still exists at this point, which makes the second a copy and not a move.
    ASSERT_TRUE(store(copy, due("Policy", "2026-06-01")));
    EXPECT_EQ(rows().size(), 1u) << "a copy of a tracked document adds no row";

    // The first place is gone: the same content elsewhere takes the row over,
    // with its reminders and dismissal.
    fs::remove(first);
    // Marks the row as already noticed missing; taking it over has to clear this again.
    sql("UPDATE deadlines SET missing_since = 5");
    ASSERT_TRUE(store(copy, due("Policy", "2026-06-01")));
    EXPECT_EQ(rows(), std::vector<std::string>{copy.string() + "|due|2026-06-01|Policy|-|1"});
    auto db = state().lock_db();
    // Reads what rows() leaves out: the reminders survive the move, missing_since is NULL again,
    // and fingerprint and size fit the file at its new path.
    auto q = db->query("SELECT reminded, missing_since IS NULL, fingerprint, size FROM deadlines");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->text(0), "30,");
    EXPECT_EQ(q->int64(1), 1);
    EXPECT_EQ(q->text(2), document_fingerprint(copy)->digest);
    EXPECT_EQ(q->int64(3), static_cast<std::int64_t>(fs::file_size(copy)));
}

// A fingerprint the caller read before it took the lock is the one used:
// the file is not read again.
TEST_F(DatedStore, AGivenFingerprintIsUsedAsRead) {
    const fs::path first = home() / "Documents" / "policy.pdf";
    // Written with other bytes: only the fingerprint given says it is the same.
    const fs::path moved = home() / "Desktop" / "policy.pdf";
    write_file(first, "Policy 42 renews on 01/06/2026");
    write_file(moved, "something else");
    const auto print = document_fingerprint(first);
    ASSERT_TRUE(print);
    ASSERT_TRUE(store_deadline(*state().lock_db(), first.string(), due("Policy", "2026-06-01"), print));
    fs::remove(first);
    // The moved file's own bytes would give another fingerprint and so a second row. That the old
    // row is taken over shows the given one was used.
    ASSERT_TRUE(store_deadline(*state().lock_db(), moved.string(), due("Policy", "2026-06-01"), print));
    EXPECT_EQ(rows(), std::vector<std::string>{moved.string() + "|due|2026-06-01|Policy|-|0"});

    // Nothing given (the file could not be read): a new row without one.
    const fs::path other = home() / "Documents" / "other.pdf";
    write_file(other, "Other policy");
    // Without a fingerprint the document cannot be compared with others, but its date is stored
    // all the same.
    ASSERT_TRUE(store_deadline(*state().lock_db(), other.string(), due("Other", "2026-07-01"), std::nullopt));
    auto db = state().lock_db();
    // In id order the first row is the policy's, which kept its fingerprint, and the second is the
    // one stored without any.
    auto q = db->query("SELECT fingerprint, size FROM deadlines ORDER BY id");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->optional_text(0), print->digest);
    EXPECT_EQ(q->optional_int64(1), print->size);
    ASSERT_TRUE(*q->step());
    EXPECT_FALSE(q->optional_text(0));
    EXPECT_FALSE(q->optional_int64(1));
}

TEST_F(DatedStore, DetailsFillOnlyWhatIsEmpty) {
    const fs::path bill = home() / "Documents" / "bill.pdf";
    write_file(bill, "x");
    ASSERT_TRUE(store(bill, due("Bill", "2026-03-15")));
    // Fills the reference beforehand, so that the INV-2231 in the text below must not replace it.
    sql("UPDATE deadlines SET reference = 'Bill No. 1'");
    {
        auto db = state().lock_db();
        // One call shows each column's rule: the party loses its company form "Pvt Ltd", the
        // reference is kept, and the details become one line with runs of spaces and line breaks
        // reduced to a single space.
        ASSERT_TRUE(store_document_details(
            *db, bill.string(), "TAX INVOICE\nNorthgrid Power Pvt Ltd\nInvoice # INV-2231\n  Amount   due 10"));
        // A path without a row is no error; there is simply nothing to fill.
        ASSERT_TRUE(store_document_details(*db, (home() / "none.pdf").string(), "Invoice # X-9999"));
        auto q = db->query("SELECT party, reference, details, file_name FROM deadlines");
        ASSERT_TRUE(q && *q->step());
        EXPECT_EQ(q->optional_text(0), "Northgrid Power");
        EXPECT_EQ(q->text(1), "Bill No. 1");
        EXPECT_EQ(q->text(2), "TAX INVOICE Northgrid Power Pvt Ltd Invoice # INV-2231 Amount due 10");
        EXPECT_EQ(q->text(3), "bill.pdf");
    }
}

TEST(DocumentReference, LabelAndNumber) {
    // The label is brought to one spelling, so "A/C No:" and "policy number:" become "Account No."
    // and "Policy No.", while the number is kept as written, masked card digits included.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"A/C No: 1234567890", "Account No. 1234567890"},
        {"Invoice # INV-2231 dated", "Invoice No. INV-2231"},
        {"policy number: 12345678", "Policy No. 12345678"},
        {"Card No. XXXX XXXX XXXX 1234 ", "Card No. XXXX XXXX XXXX 1234"},
        {"Consumer No. 1234567", "Consumer No. 1234567"},
        {"ref id 12", std::nullopt},
        {"no reference here", std::nullopt},
        // A table head's words are no number; the first number with a digit is.
        {"Invoice No. invoice date 03 Nov 2026", std::nullopt},
        {"Invoice number Invoice date 03 Nov 2026 Invoice No: PH-2026-118", "Invoice No. PH-2026-118"},
    };
    for (const auto& [text, reference] : cases) EXPECT_EQ(document_reference(text), reference) << text;
}

// Stored texts are one line: the sender's name runs on into the document's
// title and labels, which are not part of it.
TEST(DocumentParty, TheSenderAtTheHeadOfAOneLineText) {
    // The name ends where a title or label begins, and titles in front of it are skipped. All
    // capitals are toned down (NORTHGRID POWER becomes Northgrid Power), "Pvt Ltd" is dropped but
    // "AB" stays, and a passport, which has only labels and a holder, gives no sender.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"FitPoint Studios Membership renewal Member: Alex Moreau Membership no: FP-20431 Renewal date: 10 January "
         "2027 Amount: €49.00",
         "FitPoint Studios"},
        {"PASSPORT Surname: MOREAU Given names: ALEX Date of expiry: 12 Jan 2030", std::nullopt},
        {"PAYSLIP Korvant Systems AB Employee: Alex Moreau Pay date: 25 March 2026 Net pay: EUR 3,120.00",
         "Korvant Systems AB"},
        {"Salary Slip Korvant Systems AB Period: March 2026", "Korvant Systems AB"},
        {"NORTHGRID POWER Electricity bill Invoice No. 55210098 Due date: 20/03/2026", "Northgrid Power"},
        {"Lindqvist Bank Account statement for November 2026 Opening balance 1,200.00", "Lindqvist Bank"},
        {"Bank of Baroda Credit card statement Payment due date: 05/12/2026", "Bank of Baroda"},
        {"TAX INVOICE Acme Traders Pvt Ltd Invoice # INV-2231", "Acme Traders"},
        {"amazon.in Order receipt Order # 402-1234", "amazon.in"},
    };
    // document_party works on the result of find_bill_to, not on the raw text, so these cases
    // depend on both.
    for (const auto& [text, party] : cases) EXPECT_EQ(document_party(find_bill_to(text)), party) << text;
}

// Texts keep their lines: the sender's name is read on its line, the next
// line joining it only to complete it or to write it again in full.
TEST(DocumentParty, TheSenderOnItsLine) {
    // "& Sons" completes the line before it, and "Kestwick" gives way to the fuller name on the
    // next line, but "Gifts and homeware" is not joined to "Tinley & Rowe". Leading titles and
    // dates are passed over.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"Amberlee Electronics\nOrder 55821\nTotal 20.00", "Amberlee Electronics"},
        {"Tinley & Rowe\nGifts and homeware\nReceipt 4", "Tinley & Rowe"},
        {"Cobalt Harbour Bank\nCurrent Account Statement\nOpening balance 10.00", "Cobalt Harbour Bank"},
        {"Hartwell & Pryce Insurance\nHome Insurance Policy Schedule", "Hartwell & Pryce Insurance"},
        {"Marrick Joinery\n& Sons\nInvoice 4", "Marrick Joinery & Sons"},
        {"TAX INVOICE\nORIGINAL FOR RECIPIENT\nKestwick Dairy\nInvoice 4", "Kestwick Dairy"},
        {"14 Oct 2025\nKestwick Dairy\nRemittance advice", "Kestwick Dairy"},
        {"Kestwick\nKestwick Dairy Farms Ltd - Invoice", "Kestwick Dairy Farms"},
        {"PASSPORT\nSurname\nOSTERBY\nGiven names\nANNA", std::nullopt},
        {"Receipt\nReceipt no. R-5521\nConsultation 80.00", std::nullopt},
    };
    for (const auto& [text, party] : cases) EXPECT_EQ(document_party(find_bill_to(text)), party) << text;
}

// A copy's mark above or below the sender's name is no part of it, whatever
// the sender and however the mark and its date are written.
TEST(DocumentParty, ACopysMarkIsNoSender) {
    const std::vector<std::string_view> senders = {"Wrenholt Broadband", "Calloway Water", "Brisk & Day Energy"};
    const std::vector<std::string_view> marks = {"Duplicate printed 3 September 2025", "COPY",
                                                 "Reprinted on 03/09/2025", "DUPLICATE", "Copy reissued 3 Sep 2025"};
    // Every sender meets every mark in both places: 3 senders, 5 marks and 2 positions make 30
    // texts. None may let the mark or its date into the name.
    for (std::string_view sender : senders) {
        for (std::string_view mark : marks) {
            for (const bool above : {true, false}) {
                const std::string text = above ? fmt::format("{}\n{}\nBill\nTotal to pay GBP 42.10", mark, sender)
                                               : fmt::format("{}\n{}\nBill\nTotal to pay GBP 42.10", sender, mark);
                EXPECT_EQ(document_party(find_bill_to(text)), std::string(sender)) << text;
            }
        }
    }
}

TEST(HeadingWords, TitlesAndBareMarks) {
    // Case and punctuation around a word do not count, and a lone dash or bullet passes as a
    // heading word too.
    for (std::string_view word : {"TAX", "Invoice:", "(ORIGINAL", "—", "-", "•", "cum"})
        EXPECT_TRUE(is_heading_word(word)) << word;
    // "Taxi" begins with a heading word, so the whole word has to match and not just its start.
    for (std::string_view word : {"Northgrid", "Taxi", "2026"}) EXPECT_FALSE(is_heading_word(word)) << word;
}

TEST_F(DatedStore, OwnBusinessNamesAndSalesInvoices) {
    // The list is split at commas: the empty entry between two commas is dropped, but the space
    // before "beta" is kept as part of the name.
    set_marker("own_businesses", "acmestudio,, beta");
    EXPECT_EQ(own_business_names(*state().lock_db()), (std::vector<std::string>{"acmestudio", " beta"}));

    // Here the own business stands at the head and the customer under "Bill To:"; in the next text
    // the two have changed places. The own name is stored as "acmestudio", so it has to match
    // "Acme Studio" regardless of case and spaces.
    const std::string sale = "Acme Studio\nTax Invoice\nBill To:\nZenith Traders\n12 Park Road\nDue date 15/03/2026";
    const std::string bought = "Zenith Traders Pvt Ltd\nInvoice\nBill To:\nAcme Studio\nDue date 15/03/2026";
    const std::vector<std::string> own = {"acmestudio"};
    const std::vector<DeadlineFinding> findings = {
        due("Bill", "2026-03-15"),
        {.what = "Warranty", .amount = std::nullopt, .date = *parse_day("2027-01-01"), .kind = DeadlineKind::Warranty}};
    // A sale turns the due date into money to be received, so that label names the customer; the
    // warranty in the same text keeps its own.
    const auto sold = label_sales_invoices(findings, sale, own);
    EXPECT_EQ(sold[0].what, "Payment from Zenith Traders");
    EXPECT_EQ(sold[1].what, "Warranty");
    EXPECT_EQ(label_sales_invoices(findings, bought, own)[0].what, "Bill");
    // With no own business known, no text can be told to be a sale, and the label stays.
    EXPECT_EQ(label_sales_invoices(findings, sale, {})[0].what, "Bill");
}

TEST_F(DatedStore, ReadingLeftAndOpenCount) {
    // A sign is accepted in front of digits, and what is not a number counts as 0. The case
    // without a value has to come first, because it relies on no row having been written yet.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 0}, {"12", 12}, {"+7", 7}, {"-3", -3}, {"twelve", 0}, {"", 0}, {"+-1", 0}};
    for (const auto& [value, count] : cases) {
        if (value) set_marker("dated_docs_left", *value);
        EXPECT_EQ(*read_dated_docs_left(*state().lock_db()), count) << value.value_or("(no row)");
    }
    write_file(home() / "a.pdf", "bill");
    ASSERT_TRUE(store(home() / "a.pdf", due("Bill", "2026-03-15")));
    // Another day for the same document is a row of its own, which gives one row to dismiss and
    // one that stays open.
    ASSERT_TRUE(store(home() / "a.pdf", due("Bill", "2026-04-15")));
    sql("UPDATE deadlines SET dismissed = 1 WHERE date = '2026-03-15'");
    EXPECT_EQ(*count_open_deadlines(*state().lock_db()), 1);
}

TEST(Fingerprint, FirstHalfOfTheDigestWithTheFullSize) {
    testing::TempDir dir;
    write_file(dir.path() / "a.txt", "abc");
    const auto print = document_fingerprint(dir.path() / "a.txt");
    ASSERT_TRUE(print);
    // b3sum of "abc".
    EXPECT_EQ(print->digest, "6437b3ac38465133ffb63b75273a8db5");
    EXPECT_EQ(print->size, 3);
    // A folder and a missing file give no fingerprint rather than a failure, the state in which
    // store_deadline is handed nothing.
    EXPECT_FALSE(document_fingerprint(dir.path()));
    EXPECT_FALSE(document_fingerprint(dir.path() / "gone.txt"));
}

// Only the first 64 MiB count: large files that differ past them share a
// fingerprint, a difference in the last byte read does not. Sparse files keep
// the fixture small on disk.
TEST(Fingerprint, OnlyTheFirst64MiBAreRead) {
    testing::TempDir dir;
    // The ten extra bytes lie beyond the part that is read, which leaves room for a difference the
    // digest cannot see.
    const std::uint64_t size = FINGERPRINT_BYTES + 10;
    const auto sparse = [&](const std::string& name, std::optional<std::uint64_t> marked) {
        const fs::path path = dir.path() / name;
        write_file(path, "");
        fs::resize_file(path, size);
        if (marked) {
            // Opened for reading as well as writing, because writing alone would cut the file to
            // nothing and lose its size. The stream closes at the end of this block, so the byte
            // is on file before the fingerprint is taken.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(*marked));
            file.put('x');
        }
        return document_fingerprint(path);
    };
    const auto plain = sparse("plain.bin", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size, static_cast<std::int64_t>(size));
    // Offsets count from 0, so FINGERPRINT_BYTES is the first byte not read and FINGERPRINT_BYTES
    // - 1 the last one that is.
    const struct {
        std::string_view name;
        std::uint64_t marked;
        bool same;
    } cases[] = {
        {"past the first 64 MiB", FINGERPRINT_BYTES, true},
        {"the last byte read", FINGERPRINT_BYTES - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto print = sparse(std::string(c.name) + ".bin", c.marked);
        ASSERT_TRUE(print);
        // The size is the full length and equal for all these files, so the digest alone decides
        // whether two of them look the same.
        EXPECT_EQ(print->size, plain->size);
        EXPECT_EQ(print->digest == plain->digest, c.same);
    }
}

}  // namespace
}  // namespace vantoli
