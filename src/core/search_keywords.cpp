/*
 * Maps a typed word to a category label or a file kind through one constant table. Lookup scans
 * the rows in order and hands back a pointer into that table, so the result stays valid for the
 * whole run and nobody has to free it.
 */
#include "core/search_keywords.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantoli {
namespace {

// A row fills either the label or the kind and leaves the other empty; interpreted_line relies on
// this to choose its text.
constexpr std::array<SearchKeyword, SEARCH_KEYWORD_COUNT> SEARCH_KEYWORDS{{
    {{"screenshot", "screenshots"}, "Screenshot", std::nullopt},
    {{"invoice", "invoices", "bill", "bills"}, "Invoice", std::nullopt},
    {{"receipt", "receipts"}, "Receipt", std::nullopt},
    {{"statement", "statements"}, "Statement", std::nullopt},
    {{"payslip", "payslips"}, "Payslip", std::nullopt},
    {{"contract", "contracts", "agreement", "agreements"}, "Contract", std::nullopt},
    {{"proposal", "proposals"}, "Proposal", std::nullopt},
    {{"resume", "resumes", "cv"}, "Resume", std::nullopt},
    {{"ticket", "tickets", "boarding", "itinerary"}, "Travel", std::nullopt},
    {{"photo", "photos", "picture", "pictures", "pics"}, "Photo", std::nullopt},
    {{"image", "images"}, {}, FileKind::Image},
    {{"pdf", "pdfs"}, {}, FileKind::Pdf},
    {{"spreadsheet", "spreadsheets", "excel", "sheet", "sheets"}, {}, FileKind::Spreadsheet},
    {{"presentation", "presentations", "slides", "deck", "decks"}, {}, FileKind::Presentation},
    {{"video", "videos", "recording", "recordings"}, {}, FileKind::Video},
    {{"installer", "installers"}, {}, FileKind::Installer},
    {{"zip", "zips", "archive", "archives"}, {}, FileKind::Archive},
}};

}  // namespace

// The empty word must be refused first, since it would match the unused slots of a row with fewer
// than five words.
bool SearchKeyword::has_word(std::string_view word) const {
    return !word.empty() && std::find(words.begin(), words.end(), word) != words.end();
}

// The kind wins when set, because the label of such a row is empty; "Invoice" gives "Invoices".
std::string SearchKeyword::interpreted_line() const { return fmt::format("{}s", kind ? kind_label(*kind) : category); }

const std::array<SearchKeyword, SEARCH_KEYWORD_COUNT>& search_keywords() { return SEARCH_KEYWORDS; }

const SearchKeyword* find_search_keyword(std::string_view word) {
    for (const SearchKeyword& row : SEARCH_KEYWORDS)
        if (row.has_word(word)) return &row;
    return nullptr;
}

}  // namespace vantoli
