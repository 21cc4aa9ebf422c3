// What a document's own wording says it is: the keywords of each document
// category found in its text, a category named by a title among its first
// words, how long it is and how many money amounts it holds. The classifier
// decides or confirms a document's category with these, and recognises a
// photographed document by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/categories.h"

namespace vantoli {

// The content keywords of one category that a text holds, in table order.
// The views point into the program's constant tables.
struct CategoryHits {
    Category category = Category::General;
    std::vector<std::string_view> keywords;

    bool operator==(const CategoryHits&) const = default;
};

struct TextSignals {
    // One entry per category with at least one keyword, in table order.
    std::vector<CategoryHits> hits;
    // The category of the first title phrase among the first 13 words.
    std::optional<Category> title_category;
    // The phrase that gave the title category; empty without one.
    std::string_view title_phrase;
    // White-space separated words of the whole text.
    size_t words = 0;
    // Money amounts in the first 8,000 characters.
    size_t amounts = 0;

    bool operator==(const TextSignals&) const = default;
};

// What the wording decides: one or two reasons, a category and a confidence.
struct ContentVerdict {
    std::vector<std::string> reasons;
    Category category = Category::General;
    uint8_t confidence = 0;

    bool operator==(const ContentVerdict&) const = default;
};

// Invoice, Receipt, Payslip, Statement, Tax document and Quotation: the
// documents that carry amounts.
bool is_money_category(Category category);

// Statements and payslips: documents that list payments, so a name among
// their lines tells where money went, not whom the document is from.
bool lists_payments(Category category);

// The heading of a statement or payslip: its text before the first payment
// line. That line begins at the first amount ("Basic pay 3,100.00" keeps
// "Basic pay"), or at a date a few words before it ("15 Oct Dalmoro Telecom
// Ltd −39.90" all goes). Amounts have two decimals and are not part of a
// date; a text without one is all heading.
std::string_view text_before_payments(std::string_view text);

// The first `chars` characters (code points) of a text: the bounded part of a
// document that the classifier reads.
std::string_view leading_chars(std::string_view text, size_t chars);

// The signals of a text; nothing when no text is given. An empty text gives
// signals with no hits, no title and zero counts. Only the first 8,000
// characters are searched for keywords and amounts, the first 13 words for a
// title; only the word count walks the whole text.
std::optional<TextSignals> read_text_signals(std::optional<std::string_view> text);

// The matched keywords of one category, empty when it has none.
std::span<const std::string_view> category_keywords(const TextSignals& signals, Category category);

// Whether the wording backs `category`. The bar rises with the length of the
// text (2 keywords below 401 words, 3 up to 1,500, 5 beyond), so a long
// document that merely mentions a "due date" is not taken for a bill. A money
// category counts two or more amounts as one more keyword, and past 400 words
// needs at least one amount.
bool text_supports_category(const TextSignals& signals, Category category);

// The category the wording decides, from the keywords ("Invoice fields found:
// ...") or the title ("Title says it's a ..."), or nothing.
std::optional<ContentVerdict> content_verdict(const TextSignals& signals);

}  // namespace vantoli
