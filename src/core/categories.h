// What a file is: its FileKind (the sort of file) and its Category (the sort
// of document). Both travel as one-byte values inside the program and as
// texts everywhere else: a kind as its key ("pdf"), a category as its display
// name. The numbering is fixed: plans, analyses and the set of sensitive
// categories are indexed by these values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantoli {

enum class FileKind : uint8_t {
    Pdf,
    Document,
    Spreadsheet,
    Presentation,
    Image,
    Video,
    Audio,
    Archive,
    Installer,
    Code,
    Design,
    Font,
    Ebook,
    Certificate,
    Folder,
    Other,
};

inline constexpr size_t FILE_KIND_COUNT = 16;

enum class Category : uint8_t {
    Invoice,
    Receipt,
    Payslip,
    Statement,
    TaxDocument,
    Quotation,
    Contract,
    Proposal,
    Resume,
    Travel,
    Report,
    Specification,
    Manual,
    Education,
    EmploymentLetter,
    IdDocument,
    HealthRecord,
    Screenshot,
    ScreenRecording,
    Photo,
    SshKey,
    Secret,
    ConnectionFile,
    Certificate,
    ApiCollection,
    ApiSpec,
    Log,
    Notebook,
    AppBuild,
    DatabaseDump,
    ConfigFile,
    Code,
    DesignFile,
    DesignExport,
    StockPhoto,
    Mockup,
    Logo,
    Icon,
    // No name of its own: shown and filed by the file's kind.
    General,
};

inline constexpr size_t CATEGORY_COUNT = 39;

static_assert(static_cast<size_t>(FileKind::Other) + 1 == FILE_KIND_COUNT);
static_assert(static_cast<size_t>(Category::General) + 1 == CATEGORY_COUNT);

// The display name; for General the kind's label ("Spreadsheet", "File").
// This is also the text stored in the category columns.
std::string_view category_label(Category category, FileKind kind);
// The category stored as `label` (exact match); General for a kind's label
// or any other text.
Category parse_category_label(std::string_view label);
// The folder a category's files go to ("Invoices", "Career"); for General
// the folder chosen by the kind ("Sheets", "Images", "Docs", ...).
std::string_view category_folder_name(Category category, FileKind kind);

// "PDF", "Design file", "File", ...
std::string_view kind_label(FileKind kind);
// "pdf", "design", "other", ...: the text stored and sent for a kind.
std::string_view file_kind_key(FileKind kind);
// Exact, case-sensitive match of a key; any other text gives Other.
FileKind parse_file_kind(std::string_view key);

// Writes `member` into a JSON object with the kind's key as its value.
void write_file_kind_json(OrderedJson& object, std::string_view member, FileKind kind);

// A kind assigned to a JSON value is written as its key, never as a number.
template <class BasicJson>
void to_json(BasicJson& json, FileKind kind) {
    json = std::string(file_kind_key(kind));
}
// A category is written only through category_label, which needs the kind
// beside it; assigning one to a JSON value does not compile.
template <class BasicJson>
void to_json(BasicJson& json, Category category) = delete;

}  // namespace vantoli
