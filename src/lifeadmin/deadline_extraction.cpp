#include "lifeadmin/deadline_extraction.h"

#include <array>
#include <filesystem>
#include <string>

#include "base/regex.h"
#include "base/text.h"
#include "lifeadmin/bill_amounts.h"
#include "understand/classify.h"
#include "understand/dates.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

constexpr size_t LABEL_CONTEXT_CHARS = 2000;

struct LabelRow {
    std::string_view keyword;
    std::string_view label;
};

constexpr LabelRow LABELS[] = {
    {"passport", "Passport"},
    {"driving licen", "Driving licence"},
    {"visa", "Visa"},
    {"aadhaar", "Aadhaar card"},
    {"pan card", "PAN card"},
    {"car insurance", "Car insurance"},
    {"two wheeler", "Two-wheeler insurance"},
    {"vehicle insurance", "Vehicle insurance"},
    {"motor insurance", "Vehicle insurance"},
    {"health insurance", "Health insurance"},
    {"mediclaim", "Health insurance"},
    {"life insurance", "Life insurance"},
    {"term insurance", "Life insurance"},
    {"insurance", "Insurance"},
    {"rent agreement", "Rent agreement"},
    {"lease", "Lease"},
    {"electricity", "Electricity bill"},
    {"water bill", "Water bill"},
    {"gas bill", "Gas bill"},
    {"broadband", "Internet bill"},
    {"postpaid", "Phone bill"},
    {"credit card", "Credit card bill"},
    {"subscription", "Subscription"},
    {"membership", "Membership"},
    {"domain", "Domain"},
    {"ssl", "SSL certificate"},
    {"warranty", "Warranty"},
    {"demand bill", "Bill"},
};

bool alphanumeric_before(std::string_view text, size_t offset) {
    if (offset == 0) return false;
    size_t start = offset - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const CodePoint c = decode_utf8_at(text, start);
    return c.valid && is_alphanumeric(c.value);
}

bool alphanumeric_at(std::string_view text, size_t offset) {
    if (offset >= text.size()) return false;
    const CodePoint c = decode_utf8_at(text, offset);
    return c.valid && is_alphanumeric(c.value);
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
    size_t offset = 0;
    for (size_t n = 0; n < max_chars && offset < text.size(); ++n) offset += decode_utf8_at(text, offset).length;
    return text.substr(0, offset);
}

std::string label_for(DeadlineKind kind, std::string_view file_name, std::string_view text, Category category) {
    const std::string context =
        to_lower(std::string(file_name) + " " + std::string(first_chars(text, LABEL_CONTEXT_CHARS)));
    for (const LabelRow& row : LABELS) {
        for (size_t at = context.find(row.keyword); at != std::string::npos; at = context.find(row.keyword, at + 1)) {
            if (alphanumeric_before(context, at)) continue;
            if (row.keyword != "driving licen" && alphanumeric_at(context, at + row.keyword.size())) continue;
            return std::string(row.label);
        }
    }
    switch (kind) {
        case DeadlineKind::Renewal:
            return "Policy";
        case DeadlineKind::Warranty:
            return "Warranty";
        case DeadlineKind::Due:
            return "Bill";
        case DeadlineKind::Expiry:
            return category == Category::IdDocument ? "ID document" : "Document";
    }
    return "Document";
}

DeadlineKind kind_of(DateRole role) {
    switch (role) {
        case DateRole::Warranty:
            return DeadlineKind::Warranty;
        case DateRole::Renewal:
            return DeadlineKind::Renewal;
        case DateRole::Due:
            return DeadlineKind::Due;
        case DateRole::Expiry:
            break;
    }
    return DeadlineKind::Expiry;
}

}  // namespace

std::vector<DeadlineFinding> extract_deadlines(std::string_view path, std::string_view text) {
    return read_document_dates(path, text, std::nullopt).findings;
}

DocumentDates read_document_dates(std::string_view path, std::string_view text, std::optional<Category> category) {
    const fs::path p{std::string(path)};
    const std::string stem = to_valid_utf8(p.stem().native());
    std::string ext = p.extension().native();
    if (!ext.empty()) ext = to_lower(to_valid_utf8(ext.substr(1)));
    const std::string file_name = to_valid_utf8(p.filename().native());

    // Only the category is wanted of the classifier; the pass that stored the
    // text stored it too.
    if (!category) category = classify_file(stem, ext, text, std::nullopt).category;

    std::string flat(text);
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';

    const std::optional<year_month_day> own_date = document_date(stem, text);
    std::vector<DeadlineFinding> findings;
    for (const RoleDate& found : dates_by_role(text)) {
        const DeadlineKind kind = kind_of(found.role);
        DeadlineFinding finding{.what = label_for(kind, file_name, text, *category),
                                .amount = std::nullopt,
                                .date = found.date,
                                .kind = kind};
        if (kind == DeadlineKind::Renewal || kind == DeadlineKind::Due) finding.amount = read_bill_amount(flat, kind);
        findings.push_back(std::move(finding));
    }

    std::vector<DeadlineFinding> kept;
    for (DeadlineFinding& finding : findings) {
        if (!kept.empty() && kept.back().date == finding.date) continue;
        kept.push_back(std::move(finding));
    }
    return {.findings = std::move(kept), .document_date = own_date};
}

}  // namespace vantoli
