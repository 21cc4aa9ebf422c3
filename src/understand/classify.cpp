#include "understand/classify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "base/text.h"
#include "understand/dates.h"
#include "understand/kinds_by_extension.h"
#include "understand/name_tokens.h"
#include "understand/reads.h"
#include "understand/sensitive_files.h"
#include "understand/text_signals.h"
#include "understand/vendors.h"
#include "understand/word_match.h"

namespace vantoli {

namespace {

// Keywords in token form; within a set, in the order they are tried.
constexpr std::string_view ID_NAMES[] = {
    "passport", "aadhaar",           "aadhar", "pan card", "driving licence", "driving license",
    "voter id", "birth certificate", "visa",
};
constexpr std::string_view HEALTH_NAMES[] = {
    "prescription",      "lab report",    "medical report",          "blood test",
    "discharge summary", "health report", "vaccination certificate",
};
constexpr std::string_view PAYSLIP_NAMES[] = {"payslip", "pay slip", "salary slip", "pay stub", "paystub"};
constexpr std::string_view INVOICE_NAMES[] = {"invoice", "invoices", "tax invoice", "bill of supply", "inv"};
constexpr std::string_view RECEIPT_NAMES[] = {"receipt", "receipts", "payment confirmation", "order confirmation"};
constexpr std::string_view STATEMENT_NAMES[] = {"bank statement", "account statement", "card statement", "statement",
                                                "estatement"};
// "form16" and "w2" are kept as listed although a token text always splits
// letters from digits: "Form16" is found through "form 16".
constexpr std::string_view TAX_NAMES[] = {"tax return", "itr", "form 16", "form16", "w2", "1099", "gst return", "tax"};
constexpr std::string_view QUOTATION_NAMES[] = {"quotation", "quote", "estimate"};
constexpr std::string_view CONTRACT_NAMES[] = {"contract", "agreement", "nda", "mou", "lease"};
constexpr std::string_view PROPOSAL_NAMES[] = {"proposal", "pitch deck", "pitch", "rfp"};
constexpr std::string_view RESUME_NAMES[] = {"resume", "cv", "curriculum vitae"};
constexpr std::string_view TRAVEL_NAMES[] = {"boarding pass", "e ticket",  "eticket",
                                             "ticket",        "itinerary", "booking confirmation"};
constexpr std::string_view EMPLOYMENT_NAMES[] = {"offer letter",      "appointment letter",     "relieving letter",
                                                 "experience letter", "experience certificate", "joining letter"};
constexpr std::string_view SPECIFICATION_NAMES[] = {"spec", "specs", "specification", "requirements",
                                                    "prd",  "srs",   "design doc",    "rfc"};
constexpr std::string_view MANUAL_NAMES[] = {"manual", "user guide", "handbook", "documentation", "tutorial"};
constexpr std::string_view EDUCATION_NAMES[] = {"syllabus",   "assignment", "lecture",        "marksheet",
                                                "mark sheet", "transcript", "question paper", "semester"};
constexpr std::string_view REPORT_NAMES[] = {"report"};

constexpr std::array<KeywordSet, 17> NAME_KEYWORDS{{
    {Category::IdDocument, ID_NAMES},
    {Category::HealthRecord, HEALTH_NAMES},
    {Category::Payslip, PAYSLIP_NAMES},
    {Category::Invoice, INVOICE_NAMES},
    {Category::Receipt, RECEIPT_NAMES},
    {Category::Statement, STATEMENT_NAMES},
    {Category::TaxDocument, TAX_NAMES},
    {Category::Quotation, QUOTATION_NAMES},
    {Category::Contract, CONTRACT_NAMES},
    {Category::Proposal, PROPOSAL_NAMES},
    {Category::Resume, RESUME_NAMES},
    {Category::Travel, TRAVEL_NAMES},
    {Category::EmploymentLetter, EMPLOYMENT_NAMES},
    {Category::Specification, SPECIFICATION_NAMES},
    {Category::Manual, MANUAL_NAMES},
    {Category::Education, EDUCATION_NAMES},
    {Category::Report, REPORT_NAMES},
}};

// Also found inside longer words ("myinvoice2024").
struct CompactKeyword {
    std::string_view keyword;
    Category category;
};
constexpr std::array<CompactKeyword, 11> COMPACT_KEYWORDS{{
    {"payslip", Category::Payslip},
    {"salaryslip", Category::Payslip},
    {"invoice", Category::Invoice},
    {"receipt", Category::Receipt},
    {"statement", Category::Statement},
    {"quotation", Category::Quotation},
    {"contract", Category::Contract},
    {"agreement", Category::Contract},
    {"proposal", Category::Proposal},
    {"itinerary", Category::Travel},
    {"boardingpass", Category::Travel},
}};

// Larger side, smaller side: common displays of computers, phones and tablets.
struct ScreenSize {
    uint64_t larger;
    uint64_t smaller;
};
constexpr std::array<ScreenSize, 42> SCREEN_SIZES{{
    {1280, 720},  {1280, 800},  {1366, 768},  {1440, 900},  {1536, 864},  {1600, 900},  {1680, 1050},
    {1920, 1080}, {1920, 1200}, {2048, 1152}, {2560, 1440}, {2560, 1600}, {2560, 1664}, {2880, 1800},
    {2880, 1864}, {2940, 1912}, {3024, 1964}, {3420, 2224}, {3456, 2234}, {3840, 2160}, {5120, 2880},
    {6016, 3384}, {1334, 750},  {1792, 828},  {1920, 1080}, {2340, 1080}, {2400, 1080}, {2436, 1125},
    {2532, 1170}, {2556, 1179}, {2622, 1206}, {2688, 1242}, {2778, 1284}, {2796, 1290}, {2868, 1320},
    {1600, 720},  {2732, 2048}, {2388, 1668}, {2360, 1640}, {2266, 1488}, {2224, 1668}, {2160, 1620},
}};

// The confidence of a file that no rule recognised, by kind (FileKind order).
constexpr std::array<uint8_t, FILE_KIND_COUNT> FALLBACK_CONFIDENCE{
    77,  // pdf
    78,  // document
    80,  // spreadsheet
    82,  // presentation
    80,  // image
    85,  // video
    85,  // audio
    76,  // archive
    90,  // installer
    75,  // code
    85,  // design
    90,  // font
    88,  // ebook
    82,  // certificate
    20,  // folder
    20,  // other
};

constexpr size_t DATE_TEXT_CHARS = 4000;

// A bill known only by its due or renewal date: as sure as a text with one
// or two invoice fields.
constexpr uint8_t BILL_CONFIDENCE = 80;

bool starts_with_any(std::string_view tokens, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return tokens.starts_with(p); });
}

bool is_screen_size(uint64_t width, uint64_t height) {
    uint64_t larger = std::max(width, height);
    uint64_t smaller = std::min(width, height);
    return std::any_of(SCREEN_SIZES.begin(), SCREEN_SIZES.end(),
                       [&](const ScreenSize& s) { return s.larger == larger && s.smaller == smaller; });
}

// Long documents whose names often carry money words ("Invoice process
// manual"): such a name word wins over the others.
bool is_long_document_name_category(Category category) {
    return category == Category::Proposal || category == Category::Specification || category == Category::Manual ||
           category == Category::Education;
}

// What a long text that does not back a money name may turn out to be.
bool is_long_document_category(Category category) {
    return is_long_document_name_category(category) || category == Category::Report;
}

// What a photo's text may reveal it to be: papers people photograph.
bool is_photographed_document_category(Category category) {
    return is_money_category(category) || category == Category::Contract || category == Category::IdDocument ||
           category == Category::HealthRecord;
}

std::string lower_label(Category category) { return to_lower(category_label(category, FileKind::Other)); }

// Linux names and stored texts may hold bytes that are not UTF-8; the
// patterns see nothing in such text, so stray bytes become U+FFFD and the
// rest is still read.
std::string_view valid_utf8(std::string_view text, std::string& storage) {
    if (is_valid_utf8(text)) return text;
    storage = to_valid_utf8(text);
    return storage;
}

// The name keyword that decides: the first naming a long document, else the
// first of all ("Project Proposal - Invoice" is a proposal).
void apply_name_keywords(Classification& result, std::string_view tokens) {
    std::vector<KeywordHit> hits = name_keyword_hits(NAME_KEYWORDS, tokens);
    if (!hits.empty()) {
        auto chosen = std::find_if(hits.begin(), hits.end(),
                                   [](const KeywordHit& hit) { return is_long_document_name_category(hit.category); });
        if (chosen == hits.end()) chosen = hits.begin();
        result.reasons.push_back(fmt::format("Name mentions “{}”", chosen->keyword));
        result.category = chosen->category;
        result.confidence = 90;
        return;
    }
    const std::vector<std::string_view> words = split_words(tokens);
    for (const CompactKeyword& compact : COMPACT_KEYWORDS) {
        bool inside_longer = std::any_of(words.begin(), words.end(), [&](std::string_view word) {
            return word.size() > compact.keyword.size() && word.find(compact.keyword) != std::string_view::npos;
        });
        if (inside_longer) {
            result.reasons.push_back(fmt::format("Name contains “{}”", compact.keyword));
            result.category = compact.category;
            result.confidence = 86;
            return;
        }
    }
}

// A document that says when to pay or when it renews is a bill, as the
// reader of dated documents lists it, even without an invoice's fields
// ("Broadband … Payment due by 17 March 2026", "Membership renews on 1 May
// 2026"): it is filed where bills go. "Due" alone says so beside an amount
// of money ("Due 02.12.2026 … Total due: $99.99").
void apply_bill_dates(Classification& result, std::string_view text, const TextSignals& signals) {
    for (const RoleDate& dated : dates_by_role(text, signals.amounts > 0)) {
        if (dated.role != DateRole::Due && dated.role != DateRole::Renewal) continue;
        result.reasons.push_back(fmt::format("Reads like a {} (“{}”)",
                                             dated.role == DateRole::Due ? "bill" : "renewal notice", dated.phrase));
        result.category = Category::Invoice;
        result.confidence = BILL_CONFIDENCE;
        result.decided_by_text = true;
        return;
    }
}

void apply_document_text(Classification& result, std::string_view text) {
    const std::optional<TextSignals> signals = read_text_signals(text);
    const std::optional<ContentVerdict> verdict = content_verdict(*signals);

    if (result.category == Category::General) {
        if (verdict) {
            result.reasons.insert(result.reasons.end(), verdict->reasons.begin(), verdict->reasons.end());
            result.category = verdict->category;
            result.confidence = verdict->confidence;
            result.decided_by_text = true;
        } else {
            apply_bill_dates(result, text, *signals);
        }
        return;
    }
    if (!is_money_category(result.category)) return;

    if (text_supports_category(*signals, result.category)) {
        std::span<const std::string_view> hits = category_keywords(*signals, result.category);
        std::string shown;
        for (size_t i = 0; i < hits.size() && i < 3; ++i) {
            if (i > 0) shown += ", ";
            shown += hits[i];
        }
        result.reasons.push_back(fmt::format("Contents confirm it: {}", shown));
        result.confidence = 94;
        return;
    }
    // A short text that does not back the name proves little; a long one that
    // reads like a report says the name is only a mention.
    if (signals->words < 1201) return;
    if (verdict && is_long_document_category(verdict->category)) {
        result.reasons = verdict->reasons;
        result.category = verdict->category;
        result.confidence = verdict->confidence;
        result.decided_by_text = true;
    } else {
        result.reasons.push_back(
            fmt::format("…but the contents read like a long document, not a {}", lower_label(result.category)));
        result.confidence = 62;
    }
}

void apply_image_facts(Classification& result, const ImageFacts& image) {
    if (image.screenshot_mark) {
        if (result.category == Category::Screenshot) {
            result.reasons.push_back("Screenshot tag inside the file confirms it");
            result.confidence = std::max<uint8_t>(result.confidence, 97);
        } else {
            result.reasons.push_back("Marked as a screenshot inside the file");
            result.confidence = 97;
        }
        result.category = Category::Screenshot;
    } else if (!image.camera) {
        if (result.category != Category::General) return;
        if (image.png && is_screen_size(image.width, image.height)) {
            result.reasons.push_back(
                fmt::format("Exactly screen-sized ({}×{}) with no camera data", image.width, image.height));
            result.category = Category::Screenshot;
            result.confidence = 85;
        } else if (image.retina) {
            result.reasons.push_back("Retina PNG with no camera data — typical of screen captures");
            result.category = Category::Screenshot;
            result.confidence = 82;
        }
    } else {
        // Camera data outweighs anything the name suggested.
        result.reasons.push_back(fmt::format("Taken with {}", *image.camera));
        result.category = Category::Photo;
        result.confidence = 93;
        result.date = image.taken;
    }
}

void apply_photographed_document(Classification& result, std::optional<std::string_view> text) {
    const std::optional<TextSignals> signals = read_text_signals(text);
    if (!signals) return;
    const std::optional<ContentVerdict> verdict = content_verdict(*signals);
    if (!verdict || !is_photographed_document_category(verdict->category) || verdict->confidence < 80) return;
    std::vector<std::string> reasons{
        fmt::format("A photo of a document — its text reads like {}", lower_label(verdict->category))};
    reasons.insert(reasons.end(), verdict->reasons.begin(), verdict->reasons.end());
    result.reasons = std::move(reasons);
    result.category = verdict->category;
    result.confidence = std::min<uint8_t>(verdict->confidence, 88);
    result.decided_by_text = true;
}

std::string wrong_extension_note(std::string_view real_ext, std::string_view own_ext) {
    std::string_view label = kind_label(kind_for_extension(real_ext));
    bool vowel = !label.empty() && std::string_view("AEIOU").find(label.front()) != std::string_view::npos;
    std::string named = own_ext.empty() ? std::string("has no extension") : fmt::format("is named .{}", own_ext);
    return fmt::format("Contents are really {} {} (it {})", vowel ? "an" : "a", label, named);
}

}  // namespace

std::optional<std::chrono::year_month_day> document_date(std::string_view stem, std::optional<std::string_view> text,
                                                         Reads& reads) {
    const int32_t year = static_cast<int32_t>(int(reads.local_year()));
    std::string stem_storage, text_storage;
    stem = valid_utf8(stem, stem_storage);
    std::optional<std::string_view> head;
    if (text) head = leading_chars(valid_utf8(*text, text_storage), DATE_TEXT_CHARS);
    // A date written in the name comes first; a reference number in the name
    // shaped like a date ("TW-2026-0311.pdf") gives way to the date the text
    // names as the document's own.
    const std::optional<FoundDate> in_name = find_date_in_text(stem, year);
    if (in_name && in_name->written_alone) return in_name->date;
    if (head)
        if (auto day = labelled_date_in_text(*head, year)) return day;
    if (in_name) return in_name->date;
    if (!head) return std::nullopt;
    return date_in_text(*head, year);
}

Classification classify_file(std::string_view stem, std::string_view ext, std::optional<std::string_view> text,
                             const std::optional<ContentFacts>& facts, Reads& reads) {
    std::string stem_storage, text_storage;
    stem = valid_utf8(stem, stem_storage);
    if (text) text = valid_utf8(*text, text_storage);

    Classification result;
    std::string effective_ext(ext);
    if (facts && facts->mismatch && facts->real_ext) {
        effective_ext = *facts->real_ext;
        result.real_ext = effective_ext;
    }
    result.kind = kind_for_extension(effective_ext);
    const std::string tokens = tokenize_name(stem);

    // A file that holds a secret is that, whatever else its name or contents say.
    if (facts && facts->secret_mark) {
        if (std::optional<SensitiveFinding> finding = detect_sensitive_file(stem, effective_ext, facts->secret_mark)) {
            Classification secret;
            secret.kind = result.kind;
            secret.reasons.push_back(std::move(finding->reason));
            secret.label = std::move(finding->label);
            secret.category = finding->category;
            secret.confidence = finding->confidence;
            return secret;
        }
    }

    // Prefix tests on purpose: "snippet" and "captured" count too.
    const bool screenshot_name = starts_with_any(tokens, {"screenshot", "screen shot", "cleanshot", "snip", "capture"});
    bool read_name_and_text = false;
    switch (result.kind) {
        case FileKind::Pdf:
        case FileKind::Document:
        case FileKind::Spreadsheet:
        case FileKind::Presentation:
            read_name_and_text = true;
            break;
        case FileKind::Image:
            if (screenshot_name) {
                result.reasons.push_back("Named like a screenshot");
                result.category = Category::Screenshot;
                result.confidence = 96;
            } else if (is_camera_name(stem) || tokens.starts_with("whatsapp image") || effective_ext == "heic") {
                result.reasons.push_back("Camera-style photo name");
                result.category = Category::Photo;
                result.confidence = 90;
            } else {
                read_name_and_text = true;
            }
            break;
        case FileKind::Video:
            // GNOME names its recordings "Screencast from …".
            if (starts_with_any(tokens, {"screen recording", "screenrecording", "cleanshot", "screencast"})) {
                result.reasons.push_back("Named like a screen recording");
                result.category = Category::ScreenRecording;
                result.confidence = 95;
            }
            break;
        default:
            break;
    }

    if (read_name_and_text) {
        apply_name_keywords(result, tokens);
        if (text) apply_document_text(result, *text);
    }

    if (result.category == Category::General) {
        if (std::optional<SensitiveFinding> finding = detect_sensitive_file(stem, effective_ext, std::nullopt)) {
            result.reasons.push_back(std::move(finding->reason));
            result.label = std::move(finding->label);
            result.category = finding->category;
            result.confidence = finding->confidence;
        }
    }

    if (facts && facts->image && result.kind == FileKind::Image) apply_image_facts(result, *facts->image);

    if (result.kind == FileKind::Image && result.category == Category::Photo) apply_photographed_document(result, text);

    if (result.real_ext) {
        result.reasons.insert(result.reasons.begin(), wrong_extension_note(*result.real_ext, facts->ext));
    }

    if (std::optional<std::string_view> vendor = known_vendor(tokens)) {
        result.reasons.push_back(fmt::format("Vendor {} in name", *vendor));
        result.vendor = std::string(*vendor);
    } else if (is_money_category(result.category) && text) {
        // The issuer is named before the bill-to block; the buyer's own name
        // after it must not be taken for the vendor, nor a shop a statement
        // lists a payment to.
        const BillToSearch bill_to =
            find_bill_to(lists_payments(result.category) ? text_before_payments(*text) : *text);
        if (std::optional<std::string_view> issuer = known_vendor(tokenize_name(bill_to_window(bill_to)))) {
            result.reasons.push_back(fmt::format("Vendor {} found in contents", *issuer));
            result.vendor = std::string(*issuer);
        }
    }

    if (!result.date) result.date = document_date(stem, text, reads);

    if (result.category == Category::General) {
        result.confidence = FALLBACK_CONFIDENCE[static_cast<size_t>(result.kind)];
        if (result.kind != FileKind::Other) {
            result.reasons.push_back(fmt::format("{} file (.{})", kind_label(result.kind), effective_ext));
        }
    }

    result.generic_name = is_generic_name(stem);
    return result;
}

}  // namespace vantoli
