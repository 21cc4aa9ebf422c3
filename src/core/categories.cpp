/*
 * Turns file kinds and categories into their texts and back through two constant tables indexed by
 * the enum values. Going to a text, the index is checked against the table size first; going back
 * is a linear search for the exact text, with a catch-all value when no row matches. General has
 * no row of its own, so its label and folder come from the file's kind. The returned views point
 * at string literals and stay valid for the whole run.
 */
#include "core/categories.h"

#include <string>

namespace vantoli {
namespace {

struct KindTexts {
    std::string_view key;
    std::string_view label;
    std::string_view general_folder;  // the folder of a General file of this kind
};

// The row number is the FileKind value (row 4 is Image), so rows must follow the enum's order. A
// row left out at the end would still compile and leave that kind with empty texts.
constexpr std::array<KindTexts, FILE_KIND_COUNT> KINDS = {{
    {"pdf", "PDF", "Docs"},
    {"document", "Document", "Docs"},
    {"spreadsheet", "Spreadsheet", "Sheets"},
    {"presentation", "Presentation", "Presentations"},
    {"image", "Image", "Images"},
    {"video", "Video", "Videos"},
    {"audio", "Audio", "Docs"},
    {"archive", "Archive", "Docs"},
    {"installer", "Installer", "Docs"},
    {"code", "Code", "Docs"},
    {"design", "Design file", "Design"},
    {"font", "Font", "Docs"},
    {"ebook", "Ebook", "Docs"},
    {"certificate", "Certificate", "Docs"},
    {"folder", "Folder", "Docs"},
    {"other", "File", "Docs"},
}};

struct CategoryTexts {
    std::string_view label;
    std::string_view folder;
};

// Every category but General, in value order.
constexpr std::array<CategoryTexts, CATEGORY_COUNT - 1> CATEGORIES = {{
    {"Invoice", "Invoices"},
    {"Receipt", "Receipts"},
    {"Payslip", "Payslips"},
    {"Statement", "Statements"},
    {"Tax document", "Tax"},
    {"Quotation", "Quotations"},
    {"Contract", "Contracts"},
    {"Proposal", "Proposals"},
    {"Resume", "Resumes"},
    {"Travel", "Travel"},
    {"Report", "Reports"},
    {"Specification", "Specs"},
    {"Manual", "Manuals"},
    {"Education", "Education"},
    {"Employment letter", "Career"},
    {"ID document", "IDs"},
    {"Health record", "Health"},
    {"Screenshot", "Screenshots"},
    {"Screen recording", "Recordings"},
    {"Photo", "Photos"},
    {"SSH key", "SSH Keys"},
    {"Secret", "Secrets"},
    {"Connection file", "Connections"},
    {"Certificate", "Certificates"},
    {"API collection", "API Collections"},
    {"API spec", "API Specs"},
    {"Log", "Logs"},
    {"Notebook", "Notebooks"},
    {"App build", "Builds"},
    {"Database dump", "Databases"},
    {"Config file", "Config"},
    {"Code", "Code"},
    {"Design file", "Design"},
    {"Design export", "Design Exports"},
    {"Stock photo", "Stock Photos"},
    {"Mockup", "Mockups"},
    {"Logo", "Logos"},
    {"Icon", "Icons"},
}};

// A byte read from outside the program may hold any value; out of range
// reads as the catch-all of each enumeration.
const KindTexts& kind_texts(FileKind kind) {
    auto index = static_cast<size_t>(kind);
    return KINDS[index < KINDS.size() ? index : static_cast<size_t>(FileKind::Other)];
}

const CategoryTexts* category_texts(Category category) {
    // General has the value 38, which equals the table size, so it yields null just as an
    // out-of-range byte does; callers then fall back to the kind.
    auto index = static_cast<size_t>(category);
    return index < CATEGORIES.size() ? &CATEGORIES[index] : nullptr;
}

}  // namespace

std::string_view category_label(Category category, FileKind kind) {
    const auto* texts = category_texts(category);
    return texts ? texts->label : kind_label(kind);
}

Category parse_category_label(std::string_view label) {
    // The bound ends the search at value 37, the last category that has a row.
    for (size_t i = 0; i + 1 < CATEGORY_COUNT; ++i) {
        const auto category = static_cast<Category>(i);
        if (const auto* texts = category_texts(category); texts && texts->label == label) return category;
    }
    return Category::General;
}

std::string_view category_folder_name(Category category, FileKind kind) {
    const auto* texts = category_texts(category);
    // Invoice with Spreadsheet gives "Invoices", the kind being ignored; General with Spreadsheet
    // gives "Sheets".
    return texts ? texts->folder : kind_texts(kind).general_folder;
}

std::string_view kind_label(FileKind kind) { return kind_texts(kind).label; }

std::string_view file_kind_key(FileKind kind) { return kind_texts(kind).key; }

FileKind parse_file_kind(std::string_view key) {
    // The index of the matching row is itself the kind: "image" matches row 4 and gives Image,
    // while "Image" matches no key and gives Other.
    for (size_t i = 0; i < KINDS.size(); ++i)
        if (KINDS[i].key == key) return static_cast<FileKind>(i);
    return FileKind::Other;
}

void write_file_kind_json(OrderedJson& object, std::string_view member, FileKind kind) {
    object[std::string(member)] = std::string(file_kind_key(kind));
}

}  // namespace vantoli
