// The words that name a sort of document or file: "invoice", "bills",
// "payslips", "pdf", "spreadsheet", ... Each row selects a category label or a
// file kind. The search box and the ask box read a typed word through it;
// the companies code keeps these words from standing for a company.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/categories.h"

namespace vantoli {

// One row of the word table: any of `words` (compared exactly with a
// lower-cased word) selects a category label or a file kind.
struct SearchKeyword {
    std::array<std::string_view, 5> words;  // unused slots are empty
    std::string_view category;              // the label; empty on a kind row
    std::optional<FileKind> kind;           // set on a kind row

    bool has_word(std::string_view word) const;
    // "Invoices", "PDFs": the label followed by "s".
    std::string interpreted_line() const;
};

inline constexpr size_t SEARCH_KEYWORD_COUNT = 17;
const std::array<SearchKeyword, SEARCH_KEYWORD_COUNT>& search_keywords();
// The first row holding `word` exactly, or null.
const SearchKeyword* find_search_keyword(std::string_view word);

}  // namespace vantoli
