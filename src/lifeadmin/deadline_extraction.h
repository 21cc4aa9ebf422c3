// Reads the dated items of one document from its text: an expiry, a renewal,
// a warranty end and a due date, at most one of each, with a short label
// ("Passport", "Electricity bill") and, for renewals and bills, the amount.
// Pure: touches neither the database nor the file system.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/categories.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {

// What one reading of a document gives: its findings and the document's own
// date (document_date: its labelled date, else the first date of its name or
// text), which payment matching compares with the bills a proof may settle and
// a warranty given by its length is counted from.
struct DocumentDates {
    std::vector<DeadlineFinding> findings;
    std::optional<std::chrono::year_month_day> document_date;
};
// `category` is the one stored with the text; without it the text is
// classified for it.
DocumentDates read_document_dates(std::string_view path, std::string_view text, std::optional<Category> category);

// Findings in the order warranty, renewal, due, expiry; a finding dated the
// same day as the one just before it is dropped. A warranty without an end
// date may be given by its length ("Warranty: 24 months from the date of
// purchase"), counted from the document's own date.
std::vector<DeadlineFinding> extract_deadlines(std::string_view path, std::string_view text);

}  // namespace vantoli
