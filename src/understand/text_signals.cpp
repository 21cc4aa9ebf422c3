/*
 * Judges what kind of document a text is from its wording. read_text_signals() gathers the
 * evidence: word count, a title phrase near the start, keyword hits and money amounts.
 * content_verdict() then weighs that evidence without the text, asking text_supports_category()
 * which categories clear the bar and letting either the title or the strongest keywords decide.
 * The keyword and title tables drive both steps, and their order settles ties.
 * text_before_payments() works apart from the signals, with patterns of its own that find where a
 * payment line begins.
 */
#include "understand/text_signals.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/regex.h"
#include "base/text.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "understand/word_match.h"

namespace vantoli {

namespace {

// Keywords are in token form (tokenize_name), as the text is compared in that form.
constexpr std::string_view INVOICE_WORDS[] = {
    "tax invoice",   "invoice number", "invoice no",  "invoice date", "invoice id",
    "bill to",       "billed to",      "ship to",     "sold by",      "gstin",
    "gst no",        "gst number",     "hsn",         "sac code",     "place of supply",
    "subtotal",      "sub total",      "grand total", "total amount", "amount due",
    "balance due",   "due date",       "unit price",  "qty",          "quantity",
    "taxable value", "cgst",           "sgst",        "igst",         "vat number",
    "payment terms",
};
constexpr std::string_view RECEIPT_WORDS[] = {
    "payment receipt", "receipt no", "receipt number", "amount paid", "payment received", "transaction id", "paid on",
    "payment method",  "order id",   "order number",   "order total", "paid via",         "upi ref",
};
constexpr std::string_view STATEMENT_WORDS[] = {
    "account statement", "bank statement",    "statement period", "statement of account",
    "opening balance",   "closing balance",   "account number",   "ifsc",
    "transaction date",  "available balance", "withdrawal",       "deposit",
};
// "hra" is shorter than SUBSTRING_KEYWORD_BYTES, so only contains_words() can find it, while
// "payslip" has exactly seven bytes and is also found inside "payslips".
constexpr std::string_view PAYSLIP_WORDS[] = {
    "payslip", "salary slip",      "pay slip",    "gross earnings", "net pay",    "net salary",     "basic salary",
    "hra",     "total deductions", "employee id", "employee code",  "pay period", "provident fund",
};
constexpr std::string_view TAX_WORDS[] = {
    "assessment year", "income tax return", "form 16", "tds", "acknowledgement number", "itr v",
};
constexpr std::string_view QUOTATION_WORDS[] = {
    "quotation no", "quotation number", "quote valid", "valid until", "estimate no",
};
constexpr std::string_view CONTRACT_WORDS[] = {
    "this agreement",       "hereinafter",    "witness whereof", "governing law",  "party of the first part",
    "terms and conditions", "effective date", "indemnif",        "non disclosure", "confidentiality",
};
constexpr std::string_view RESUME_WORDS[] = {
    "work experience",  "professional experience", "employment history", "curriculum vitae",
    "career objective", "technical skills",        "key skills",         "education",
    "certifications",   "references available",
};
constexpr std::string_view TRAVEL_WORDS[] = {
    "pnr",       "boarding pass",     "departure", "arrival",  "seat no",
    "flight no", "booking reference", "itinerary", "check in",
};
constexpr std::string_view ID_WORDS[] = {
    "passport no",
    "date of birth",
    "place of birth",
    "nationality",
    "aadhaar",
    "permanent account number",
    "income tax department",
    "driving licence",
    "voter",
    "unique identification authority",
};
constexpr std::string_view HEALTH_WORDS[] = {
    "patient name", "diagnosis",       "prescribed", "prescription", "hospital",   "clinic",
    "lab report",   "reference range", "specimen",   "dosage",       "consultant", "medical",
};

struct ContentKeywords {
    Category category;
    std::span<const std::string_view> keywords;
};

// Row order is the order of signals.hits, and the stable sort in content_verdict() keeps it
// between categories with equally many keywords, so Invoice wins a tie with Receipt. The row count
// is part of the type: a row taken out without lowering it leaves an empty row that can never hit.
constexpr std::array<ContentKeywords, 11> CONTENT_KEYWORDS{{
    {Category::Invoice, INVOICE_WORDS},
    {Category::Receipt, RECEIPT_WORDS},
    {Category::Statement, STATEMENT_WORDS},
    {Category::Payslip, PAYSLIP_WORDS},
    {Category::TaxDocument, TAX_WORDS},
    {Category::Quotation, QUOTATION_WORDS},
    {Category::Contract, CONTRACT_WORDS},
    {Category::Resume, RESUME_WORDS},
    {Category::Travel, TRAVEL_WORDS},
    {Category::IdDocument, ID_WORDS},
    {Category::HealthRecord, HEALTH_WORDS},
}};

// Listed as the table reads; title_phrases() tries them longest first.
constexpr std::string_view SPECIFICATION_TITLES[] = {
    "specification",
    "spec",
    "specs",
    "requirements",
    "requirement document",
    "prd",
    "srs",
    "design document",
    "design doc",
    "technical design",
    "rfc",
    "architecture",
    "functional specification",
    "feature specification",
};
constexpr std::string_view MANUAL_TITLES[] = {
    "user guide", "user manual", "manual",          "handbook", "documentation",
    "tutorial",   "how to",      "getting started", "guide",
};
constexpr std::string_view EDUCATION_TITLES[] = {
    "syllabus",   "assignment", "lecture",  "question paper", "marksheet",
    "mark sheet", "transcript", "semester", "course outline", "exam",
};
constexpr std::string_view PROPOSAL_TITLES[] = {"proposal", "pitch deck", "statement of work", "rfp"};
constexpr std::string_view REPORT_TITLES[] = {"report",     "analysis",    "findings",
                                              "whitepaper", "white paper", "case study"};
constexpr std::string_view RESUME_TITLES[] = {"resume", "curriculum vitae"};
constexpr std::string_view EMPLOYMENT_TITLES[] = {
    "offer letter",     "appointment letter", "letter of appointment",
    "relieving letter", "experience letter",  "offer of employment",
};

// read_text_signals() stops at the first row with a match, so row order, not position in the
// title, picks the category: "User guide to the design document" gives Specification. Resume is
// the only category that CONTENT_KEYWORDS holds too; the other six can be reached by title alone.
constexpr std::array<ContentKeywords, 7> TITLE_PHRASES{{
    {Category::Specification, SPECIFICATION_TITLES},
    {Category::Manual, MANUAL_TITLES},
    {Category::Education, EDUCATION_TITLES},
    {Category::Proposal, PROPOSAL_TITLES},
    {Category::Report, REPORT_TITLES},
    {Category::Resume, RESUME_TITLES},
    {Category::EmploymentLetter, EMPLOYMENT_TITLES},
}};

struct TitleRow {
    Category category;
    std::vector<std::string_view> phrases;  // longest first
};

// A longer phrase names the document more precisely ("functional
// specification" before "specification"), so each row is tried longest first.
const std::vector<TitleRow>& title_phrases() {
    // Built on the first call and then shared; the language makes other threads wait meanwhile.
    // The order within a row changes only which phrase is quoted as the reason, as its phrases all
    // give the same category.
    static const std::vector<TitleRow> rows = [] {
        std::vector<TitleRow> built;
        for (const ContentKeywords& row : TITLE_PHRASES) {
            TitleRow sorted{row.category, {row.keywords.begin(), row.keywords.end()}};
            std::stable_sort(sorted.phrases.begin(), sorted.phrases.end(),
                             [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
            built.push_back(std::move(sorted));
        }
        return built;
    }();
    return rows;
}

// Currency sign or code before a number, a grouped number with two decimals,
// or any number with two decimals. \s and \d are Unicode-aware, so "₹ 1,180.00"
// with a no-break space counts.
const Regex& amount_pattern() {
    // The first alternative takes whole numbers too, as the currency mark shows them to be money:
    // "Rs. 500" counts and a bare "500" does not. The second allows groups of two digits, so
    // "1,18,000.00" is matched as one whole amount.
    return VTL_STATIC_REGEX(
        R"((?i)(?:₹|rs\.?|inr|usd|\$|€|eur|£|gbp)\s?\d[\d,]*(?:\.\d{1,2})?|\b\d{1,3}(?:,\d{2,3})+\.\d{2}\b|\b\d+\.\d{2}\b)");
}

// A sum with two decimals, signed or with a currency sign, grouped by commas,
// dots or spaces; never a piece of a longer number or of a date
// ("31.12.2026"), nor a rate ("2.50 %").
const Regex& payment_amount_pattern() {
    // The lookbehind and lookahead stop a match from starting or ending inside a longer figure: in
    // "31.12.2026", "31.12" is refused because ".2" follows, and "12.20" because a dot stands
    // before it. The sign belongs to the match, so the text before the match ends ahead of the
    // minus.
    return VTL_STATIC_REGEX(
        R"((?<![\d.,])[-−+]?(?:[€$£₹]\s?)?(?:\d{1,3}(?:[,. \x{A0}\x{202F}]\d{3})+|\d+)[.,]\d{2}(?![.,]?\d)(?!\s?%))");
}

// A day's date: "15 Oct", "15 October", "02.12.2026", "2026-12-02", "Oct 15".
const Regex& payment_date_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(?:\d{1,2}[./-]\d{1,2}[./-]\d{2,4}|\d{4}-\d{1,2}-\d{1,2}|\d{1,2}\s+(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?|(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+\d{1,2})\b)");
}

// A payment line's date stands at most this many words before its amount.
constexpr size_t PAYMENT_LINE_WORDS = 8;

constexpr size_t HEAD_CHARS = 8000;
constexpr size_t TITLE_WORDS = 13;
// Keywords this long are also found inside longer words ("indemnif" in "indemnification").
constexpr size_t SUBSTRING_KEYWORD_BYTES = 7;

// Counts the white-space separated words and keeps the first `keep` of them.
size_t split_words_at_white_space(std::string_view text, size_t keep, std::vector<std::string_view>& kept) {
    // An ill-formed sequence is not white space and so stays part of its word. Counting goes on
    // after `keep` words are stored, and the kept views point into `text`, which must outlive
    // them.
    size_t count = 0;
    size_t word_start = 0;
    bool in_word = false;
    auto close_word = [&](size_t end) {
        if (kept.size() < keep) kept.push_back(text.substr(word_start, end - word_start));
        ++count;
        in_word = false;
    };
    for (size_t at = 0; at < text.size();) {
        CodePoint c = decode_utf8_at(text, at);
        bool white = c.valid && is_whitespace(c.value);
        if (white && in_word) close_word(at);
        if (!white && !in_word) {
            in_word = true;
            word_start = at;
        }
        at += c.length;
    }
    if (in_word) close_word(text.size());
    return count;
}

// Takes the number of different keywords, without the extra point that amounts give, so a money
// category that qualified with a single keyword gets 80.
uint8_t keyword_confidence(size_t matched) {
    if (matched <= 2) return 80;
    if (matched <= 4) return 86;
    return 92;
}

std::string joined(std::span<const std::string_view> words, size_t at_most) {
    std::string out;
    for (size_t i = 0; i < words.size() && i < at_most; ++i) {
        if (i > 0) out += ", ";
        out += words[i];
    }
    return out;
}

}  // namespace

// Steps by whole code points, so the cut does not split a well-formed character: one character of
// "₹5" is three bytes. It stops at the limit without reading the rest, and the result is a view
// into `text`.
std::string_view leading_chars(std::string_view text, size_t chars) {
    size_t at = 0;
    for (size_t n = 0; n < chars && at < text.size(); ++n) at += decode_utf8_at(text, at).length;
    return text.substr(0, at);
}

bool is_money_category(Category category) {
    switch (category) {
        case Category::Invoice:
        case Category::Receipt:
        case Category::Payslip:
        case Category::Statement:
        case Category::TaxDocument:
        case Category::Quotation:
            return true;
        default:
            return false;
    }
}

std::optional<TextSignals> read_text_signals(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    TextSignals signals;

    std::vector<std::string_view> first_words;
    signals.words = split_words_at_white_space(*text, TITLE_WORDS, first_words);
    std::string title_text;
    for (std::string_view word : first_words) {
        if (!title_text.empty()) title_text += ' ';
        title_text += word;
    }
    const std::string title_tokens = tokenize_name(title_text);
    for (const TitleRow& row : title_phrases()) {
        auto phrase = std::find_if(row.phrases.begin(), row.phrases.end(),
                                   [&](std::string_view p) { return contains_words(title_tokens, p); });
        if (phrase != row.phrases.end()) {
            signals.title_category = row.category;
            // The view is into the constant table, not title_text, so it stays valid after this
            // function returns.
            signals.title_phrase = *phrase;
            break;
        }
    }

    std::string_view head = leading_chars(*text, HEAD_CHARS);
    const std::string head_tokens = tokenize_name(head);
    for (const ContentKeywords& row : CONTENT_KEYWORDS) {
        CategoryHits hits{row.category, {}};
        for (std::string_view keyword : row.keywords) {
            // As a bare substring "hra" would turn up in "phrase", so short keywords must match as
            // words. A keyword is counted once however often it occurs.
            if (contains_words(head_tokens, keyword) ||
                (keyword.size() >= SUBSTRING_KEYWORD_BYTES && head_tokens.find(keyword) != std::string::npos)) {
                hits.keywords.push_back(keyword);
            }
        }
        if (!hits.keywords.empty()) signals.hits.push_back(std::move(hits));
    }

    // The pattern never matches inside ill-formed UTF-8; a text read from
    // outside may hold some, and its amounts still count.
    std::string valid_head;
    if (!is_valid_utf8(head)) {
        valid_head = to_valid_utf8(head);
        // `head` now views valid_head, which is declared outside this block so that it lives until
        // the amounts are counted. The keyword search above has already used the unrepaired text.
        head = valid_head;
    }
    signals.amounts = amount_pattern().find_all(head).size();
    return signals;
}

bool lists_payments(Category category) { return category == Category::Statement || category == Category::Payslip; }

std::string_view text_before_payments(std::string_view text) {
    // The patterns need well-formed UTF-8, so other text is returned whole, as if it had no
    // payment line.
    if (!is_valid_utf8(text)) return text;
    const std::optional<RegexMatch> amount = payment_amount_pattern().find(text);
    if (!amount) return text;
    size_t end = amount->start();
    const std::string_view before = text.substr(0, end);
    std::optional<size_t> date_start;
    // The last date wins, as the one nearest the amount; an earlier one, such as the start of a
    // statement's period, stays in the heading.
    for (const RegexMatch& date : payment_date_pattern().find_all(before)) date_start = date.start();
    // The date's own words count too: "15 Oct Card payment −39.90" has four words from the date up
    // to the amount, so the cut moves back to "15". With more than eight, the date is left in the
    // heading and the cut stays at the amount.
    if (date_start && whitespace_words(before.substr(*date_start)).size() <= PAYMENT_LINE_WORDS) end = *date_start;
    return trim_whitespace(text.substr(0, end));
}

// The span views the list inside `signals`, so it must not outlive that object or a change to its
// hits.
std::span<const std::string_view> category_keywords(const TextSignals& signals, Category category) {
    for (const CategoryHits& hits : signals.hits) {
        if (hits.category == category) return hits.keywords;
    }
    return {};
}

bool text_supports_category(const TextSignals& signals, Category category) {
    size_t matched = category_keywords(signals, category).size();
    // At 600 words the bar is 3: an invoice with two keywords and two amounts reaches it, with one
    // amount it does not.
    size_t threshold = signals.words < 401 ? 2 : signals.words <= 1500 ? 3 : 5;
    if (is_money_category(category)) {
        if (signals.amounts >= 2) ++matched;
        // A money category without a single hit gets at most one point from amounts, below the
        // lowest bar of 2, so amounts alone never support it. Below 401 words, keywords alone can
        // be enough.
        return matched >= threshold && (signals.amounts >= 1 || signals.words < 401);
    }
    return matched >= threshold;
}

std::optional<ContentVerdict> content_verdict(const TextSignals& signals) {
    struct Candidate {
        Category category;
        std::span<const std::string_view> keywords;
    };
    std::vector<Candidate> candidates;
    for (const CategoryHits& hits : signals.hits) {
        if (text_supports_category(signals, hits.category)) candidates.push_back({hits.category, hits.keywords});
    }
    // Ranks by keywords alone; the extra point for amounts may have helped a category qualify but
    // does not lift it here.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.keywords.size() > b.keywords.size(); });

    if (candidates.empty() && !signals.title_category) return std::nullopt;

    // A title usually names the document better than scattered keywords; only
    // a short document with many keywords of another category overrules it.
    bool by_keywords = !candidates.empty() &&
                       (!signals.title_category || (candidates.front().category != *signals.title_category &&
                                                    candidates.front().keywords.size() >= 6 && signals.words <= 1200));
    // A title with "report", 900 words and seven invoice keywords with an amount give Invoice at
    // 92. With five keywords the title stands, at 86. It also stands when the strongest keywords
    // name its own category.
    ContentVerdict verdict;
    if (by_keywords) {
        const Candidate& top = candidates.front();
        verdict.category = top.category;
        verdict.reasons.push_back(
            fmt::format("{} fields found: {}", category_label(top.category, FileKind::Other), joined(top.keywords, 4)));
        if (is_money_category(top.category) && signals.amounts >= 1) {
            verdict.reasons.push_back(
                fmt::format("{} amount{} in the document", signals.amounts, signals.amounts == 1 ? "" : "s"));
        }
        verdict.confidence = keyword_confidence(top.keywords.size());
    } else {
        // title_category holds a value here: without one, the function has either returned above
        // or taken the keyword branch.
        verdict.category = *signals.title_category;
        verdict.reasons.push_back(fmt::format("Title says it's a {} (“{}”)",
                                              to_lower(category_label(verdict.category, FileKind::Other)),
                                              signals.title_phrase));
        verdict.confidence = 86;
    }
    return verdict;
}

}  // namespace vantoli
