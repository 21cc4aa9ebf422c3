// Writing dated items into table `deadlines`. Both readers of documents (the
// dated-documents pass and bill payment matching) handle one document the
// same way: read_dated_document without the database lock, the fingerprint
// read unlocked when findings remain, then store_dated_reading under it.
// Every function that takes the connection expects AppState's database lock
// to be held by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/categories.h"
#include "core/database.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/fingerprint.h"
#include "understand/vendors.h"

namespace vantoli {

// The own-business name keys of the settings row "own_businesses", split at
// "," with empty pieces dropped and nothing trimmed. Empty when the row is
// missing or cannot be read.
std::vector<std::string> own_business_names(Database& db);

// A due date on an invoice the user's own business issued is money coming
// in: its label becomes "Payment from {customer}" ("Payment from your
// customer" when none is named). Other findings come back unchanged.
std::vector<DeadlineFinding> label_sales_invoices(std::vector<DeadlineFinding> findings, std::string_view text,
                                                  std::span<const std::string> own_names);

// One finding of the document at `path`: refreshes the row it already has
// (a missing amount, a new label), re-points the row of the same document
// found at a path that is gone (by fingerprint), stores nothing for a copy
// of a document tracked elsewhere, or inserts a new row. `print` is the
// file's fingerprint, read by the caller before it took the lock (nothing
// when the file could not be read); it is used only when the row is new.
Result<void> store_deadline(Database& db, const std::string& path, const DeadlineFinding& finding,
                            const std::optional<Fingerprint>& print);
// Whether the document at `path` already has the row of this finding's kind
// and day: storing the finding then refreshes that row and needs no
// fingerprint.
Result<bool> deadline_stored(Database& db, const std::string& path, const DeadlineFinding& finding);

// What a dated document keeps so that its dates still mean something once
// the file is gone.
struct DocumentDetails {
    std::optional<std::string> party;
    std::optional<std::string> reference;
    std::string details;  // the text's words, single-spaced, at most 900 characters
    std::optional<std::string> file_name;

    bool operator==(const DocumentDetails&) const = default;
};
// A statement's or payslip's (by `category`) party is read from its heading.
DocumentDetails document_details(const std::string& path, std::string_view text,
                                 std::optional<Category> category = std::nullopt);

// Fills the party, reference, details and file name of the path's rows where
// they are still empty; values already stored are kept.
Result<void> store_details(Database& db, const std::string& path, const DocumentDetails& details);
// store_details of document_details.
Result<void> store_document_details(Database& db, const std::string& path, std::string_view text);

// The first reference number of a text as "{Label} No. {number}"
// ("Invoice No. INV-2231", "Account No. XXXX XXXX 1234").
std::optional<std::string> document_reference(std::string_view text);
// The party at the head of a document (the shop, utility or insurer).
std::optional<std::string> document_party(const BillToSearch& search);
// Who sent a document, as Bills and the tax pack name it: document_party of
// its text, of a statement's or payslip's heading only (not the payees its
// lines name). Never the user (the account's own names) nor the person the
// document is addressed to.
std::optional<std::string> document_sender(std::string_view text, std::optional<Category> category);
// A title word such as TAX, INVOICE or ORIGINAL, or a word without any
// letter or digit.
bool is_heading_word(std::string_view word);

// What one document gives table `deadlines`.
struct DatedReading {
    // To store: labelled (label_sales_invoices), a paid copy's own due dates
    // removed, since a bill shown paid is no open bill.
    std::vector<DeadlineFinding> findings;
    std::optional<DocumentDetails> details;  // when findings remain
    // The text shows the payment made (is_payment_proof); its own due dates,
    // not stored, tell which bills it pays.
    bool paid_copy = false;
    std::vector<DeadlineFinding> paid_dues;
    std::optional<std::chrono::year_month_day> document_date;
};
// Pure. `category` is the one stored with the text (the text is classified
// for it without one); `own_names` as own_business_names gives them.
DatedReading read_dated_document(const std::string& path, std::string_view text, std::optional<Category> category,
                                 std::span<const std::string> own_names);

// store_deadline of each finding in order, then store_details when there are
// details. The first database error ends it; what was written before stays.
// The number of findings stored.
Result<std::size_t> store_dated_reading(Database& db, const std::string& path, const DatedReading& reading,
                                        const std::optional<Fingerprint>& print);

// Rows not dismissed.
Result<std::int64_t> count_open_deadlines(Database& db);

// The settings row "dated_docs_left" as a number: 0 without a row or when it
// holds no decimal number; a database error is returned.
Result<std::int64_t> read_dated_docs_left(Database& db);

}  // namespace vantoli
