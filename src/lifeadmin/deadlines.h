// The dated-documents store as its readers see it: table `deadlines` turned
// into Deadline records counted against the local calendar day, the upcoming
// list (tray, reminders, summaries), the dates due (tray and status) and the
// one-line phrase of a date.
//
// The caller holds AppState's database lock: reading may stamp
// `missing_since` on rows whose document is gone, and moves the rows of a
// document that was renamed or moved to its new place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

// Renewal and due are the payable kinds (bills).
enum class DeadlineKind { Expiry, Renewal, Warranty, Due };

// "expiry", "renewal", "warranty", "due".
std::string_view deadline_kind_key(DeadlineKind kind);
// Exactly "renewal", "warranty" or "due" give that kind; any other text is expiry.
DeadlineKind parse_deadline_kind(std::string_view text);

struct Deadline {
    std::int64_t id = 0;
    std::string path;
    std::string name;  // the stored file name, else the path's last component
    DeadlineKind kind = DeadlineKind::Expiry;
    std::string date;  // "%Y-%m-%d" as stored
    std::string what;
    std::int64_t days_left = 0;  // whole calendar days from today; negative once past
    bool missing = false;        // the document can no longer be examined at its path
    std::optional<std::string> amount;
    bool done = false;  // dismissed or settled
    std::optional<std::string> party;
    std::optional<std::string> reference;
    std::optional<std::string> paid_by;  // the paid copy's file name
    std::optional<std::string> details;
};

// {id, path, name, kind, date, what, daysLeft, missing, amount, done, party,
// reference, paidBy, details, label (deadline_label)}; absent values are null,
// never left out.
OrderedJson to_json(const Deadline& deadline);
// A JSON array of to_json, in list order.
OrderedJson deadlines_json(const std::vector<Deadline>& list);

// One dated item read from a document's text.
struct DeadlineFinding {
    std::string what;
    std::optional<std::string> amount;  // renewals and bills only
    std::chrono::year_month_day date;
    DeadlineKind kind = DeadlineKind::Expiry;

    bool operator==(const DeadlineFinding&) const = default;
};

// The local calendar day at `unix_seconds`.
std::chrono::year_month_day local_date(std::int64_t unix_seconds);
// "%Y-%m-%d".
std::string format_day(std::chrono::year_month_day day);
// Exactly "%Y-%m-%d" naming a real day; nothing otherwise.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text);

// What of a row of table `deadlines` tells whether it stands for the same
// document as another: copies of one document at several paths.
struct DatedRowKeys {
    DeadlineKind kind = DeadlineKind::Expiry;
    std::string date;
    bool done = false;
    std::optional<std::string> fingerprint{};  // with `size`, the document's content
    std::optional<std::int64_t> size{};
    std::optional<std::string> party{};  // the sender
    std::optional<std::string> amount{};
    std::optional<std::string> reference{};  // "{Label} No. {number}"
};

// Rows of one kind, day and state (done or open) are one document when they
// have the same content (fingerprint and size), or name the same sender
// (letter case and spacing aside) with amounts that agree or where either
// amount was not read, unless both hold a number of the same label (an
// account, policy or invoice number) and the numbers differ. A row without
// a sender is one document with another only by its content: two bills of
// different senders due the same day are two bills, whatever their labels.
// For each row, the index of the first row of the list standing for its
// document (its own index when none before it does). A row joins the first
// document before it that it may be a copy of, which then holds the amount
// and numbers of all its copies. Linear in the rows, save for the documents
// of one sender, kind and day, which a row of that sender is compared with.
std::vector<std::size_t> same_document_heads(const std::vector<DatedRowKeys>& rows);

// The ids of the rows the reader shows as one date with row `id`: the rows
// of its day and state (done or open), read in the reader's order, that
// same_document_heads folds with it, `id` among them. Empty when no row has
// that id or its date is no day.
Result<std::vector<std::int64_t>> same_document_rows(Database& db, std::int64_t id);

// Rows dated from `from` to `to` (both included), in date order (rows of
// one day in the order they were stored), with the copies of one document
// (same_document_heads) folded into the first, wherever they sit among that
// day's rows. Rows whose date is no valid day are left out. The rows follow
// their files first (follow_dated_files), so every view lists a renamed or
// moved document under its new name. Any database error ends the read.
Result<std::vector<Deadline>> read_deadlines(Database& db, std::chrono::year_month_day today,
                                             std::chrono::year_month_day from, std::chrono::year_month_day to,
                                             bool include_dismissed);

// How far back the open dates reach: the status counts, the tray lists and
// Bills, Home and the panel list the same overdue bills.
inline constexpr int OPEN_DATES_DAYS_BACK = 60;

// Not dismissed records dated from `days_back` days before today to 366 days after it.
Result<std::vector<Deadline>> upcoming_deadlines(Database& db, std::chrono::year_month_day today, int days_back);

// The first overdue bill (renewal or due, days_left below 0) at or after
// `cursor`; the cursor moves past it. Nothing at the end.
std::optional<Deadline> next_overdue_bill(const std::vector<Deadline>& list, std::size_t& cursor);

// The dates that need attention on `today`: overdue bills and renewals (as
// far back as OPEN_DATES_DAYS_BACK), and anything dated 0 to 7 days ahead,
// each in date order. The tray lists them and the status counts them.
struct DatesDue {
    std::vector<Deadline> overdue{};
    std::vector<Deadline> soon{};
};
Result<DatesDue> dates_due(Database& db, std::chrono::year_month_day today);

// "Passport expires in 12 days", "Electricity bill from Brightwell was due yesterday".
std::string deadline_phrase(const Deadline& deadline);
// What the date is, naming who sent it for a bill or renewal whose sender is
// known ("Bill from Dalmoro Telecom", or the sender alone when it holds the
// what: "Acme Insurance"); `what` itself otherwise.
std::string deadline_label(const Deadline& deadline);

}  // namespace vantoli
