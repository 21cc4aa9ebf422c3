// The tax-year presets offered for a tax pack, and the collector of a year's
// financial documents.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/regular_file.h"
#include "core/app_state.h"
#include "core/database.h"

namespace vantoli {

struct TaxYear {
    std::string label;  // "FY 2025-26 (Apr 2025 – Mar 2026)", "2026 (Jan – Dec)"
    std::chrono::year_month_day from;
    std::chrono::year_month_day to;
};

// The April–March year holding `today`, the two before it, then the calendar
// year of `today` and the one before it.
std::vector<TaxYear> tax_year_ranges(std::chrono::year_month_day today);

// {"label", "from", "to"}, the days written "%Y-%m-%d".
void to_json(OrderedJson& json, const TaxYear& year);

// A calendar day written exactly "%Y-%m-%d"; the error says what is wrong
// ("input is out of range", "premature end of input", "trailing input", ...).
Result<std::chrono::year_month_day> parse_ymd_date(std::string_view text);

// One financial document of a tax pack.
struct TaxPreviewItem {
    std::string path;
    std::string name;   // the path's last component
    std::string group;  // "Invoices", "Receipts", "Salary slips", "Bank statements", "Tax documents"
    std::string date;   // "%Y-%m-%d": the date the name or text gives, else the local day of its modification
    std::optional<std::string> vendor;
    // Why a pack cannot take the document as it stands (one of the reasons
    // below); none for a document a pack takes.
    std::optional<std::string> left_out;

    bool operator==(const TaxPreviewItem&) const = default;
};
// {"path", "name", "group", "date", "vendor"}, then "reason" for a document
// left out.
void to_json(OrderedJson& json, const TaxPreviewItem& item);

// Why a document is left out of a pack, as the user reads it; any other
// failure is the system's message.
inline constexpr std::string_view TAX_DOCUMENT_GONE = "It was moved or deleted";
inline constexpr std::string_view TAX_DOCUMENT_LINK = "It is a link to another file";
inline constexpr std::string_view TAX_DOCUMENT_NOT_REGULAR = "It is not a regular file";

// The reason for a document whose open or read failed with errno `code`.
std::string tax_document_reason(int code);

// Opens a document as a pack reads it: never through a link at its place,
// never waiting on a pipe, only a regular file. The error is the reason it is
// left out.
std::expected<RegularFile, std::string> open_tax_document(const std::string& path);

// The financial documents among the stored files dated from `from` to `to`
// (both included): files outside any "Vantoli Archive" folder that classify
// as one of the five groups, the first readable file of each content only,
// sorted by group and date. A document renamed or moved since a pass recorded
// it is listed once, at its new place (followed_path). A document a pack could not take (gone, a link, a
// pipe, a folder, unreadable) is kept with its reason in `left_out`, unless a
// readable copy of its content is there; only these few documents are opened
// (and closed at once), nothing is read. The caller holds the database lock.
Result<std::vector<TaxPreviewItem>> collect_tax_documents(Database& db, std::chrono::year_month_day from,
                                                          std::chrono::year_month_day to);

// collect_tax_documents, and then each document it found gone looked for in
// the usual folders (deadline_search_roots) by the file a pass recorded at
// its path, so one moved where no pass lists it (into a new folder) is taken
// from there; the walk runs without the database lock. Last, the documents
// the user left out (leave_out_excluded) are taken out. The caller holds no
// lock.
Result<std::vector<TaxPreviewItem>> collect_followed_tax_documents(AppState& state, std::chrono::year_month_day from,
                                                                   std::chrono::year_month_day to,
                                                                   std::span<const std::string> excluded);

// Takes out of `items` the documents the user left out by their paths in a
// preview: the file at each such path now and the one a pass recorded there,
// wherever it has been renamed or moved to since. The caller holds the lock.
Result<void> leave_out_excluded(Database& db, std::vector<TaxPreviewItem>& items,
                                std::span<const std::string> excluded);

}  // namespace vantoli
