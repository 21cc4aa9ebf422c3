/*
 * Pins down the tables that turn a category and a file kind into a label, a folder name, a number
 * and a text key. For General the kind decides the label and the folder; in the rows for named
 * categories the category decides and the kind changes nothing. Text or numbers that name no kind
 * fall back to Other, and a number that names no category is treated as General.
 */
#include "core/categories.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantoli {
namespace {

TEST(Categories, LabelsAndFoldersOfTheEdgeCases) {
    struct Case {
        const char* name;
        Category category;
        FileKind kind;
        const char* label;
        const char* folder;
    };
    // The general rows show that label and folder are chosen apart: audio keeps its own label
    // "Audio" but shares the folder "Docs" with PDFs, while a spreadsheet has both a label and a
    // folder of its own. The two tax rows differ in kind only and must give the same result.
    const Case cases[] = {
        {"general pdf", Category::General, FileKind::Pdf, "PDF", "Docs"},
        {"general other", Category::General, FileKind::Other, "File", "Docs"},
        {"general design reads like category 32", Category::General, FileKind::Design, "Design file", "Design"},
        {"general audio", Category::General, FileKind::Audio, "Audio", "Docs"},
        {"general spreadsheet", Category::General, FileKind::Spreadsheet, "Spreadsheet", "Sheets"},
        {"general presentation", Category::General, FileKind::Presentation, "Presentation", "Presentations"},
        {"general image", Category::General, FileKind::Image, "Image", "Images"},
        {"general video", Category::General, FileKind::Video, "Video", "Videos"},
        {"general folder", Category::General, FileKind::Folder, "Folder", "Docs"},
        {"design file category", Category::DesignFile, FileKind::Image, "Design file", "Design"},
        {"tax document, pdf", Category::TaxDocument, FileKind::Pdf, "Tax document", "Tax"},
        {"tax document, image", Category::TaxDocument, FileKind::Image, "Tax document", "Tax"},
        {"employment letter", Category::EmploymentLetter, FileKind::Document, "Employment letter", "Career"},
        {"id document", Category::IdDocument, FileKind::Image, "ID document", "IDs"},
        {"first", Category::Invoice, FileKind::Pdf, "Invoice", "Invoices"},
        {"ssh key", Category::SshKey, FileKind::Other, "SSH key", "SSH Keys"},
        {"last named", Category::Icon, FileKind::Image, "Icon", "Icons"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(category_label(c.category, c.kind), c.label);
        EXPECT_EQ(category_folder_name(c.category, c.kind), c.folder);
    }
    // Stored as "Image", so a grouping by lower(category) puts it under "image".
    EXPECT_EQ(category_label(Category::General, FileKind::Image), "Image");
}

// A few numbers spread over the enums catch a shift anywhere before them. One value inserted right
// after TaxDocument, for instance, would leave that at 4 but move Screenshot from 17 to 18.
TEST(Categories, NumberingIsFixed) {
    EXPECT_EQ(static_cast<int>(Category::TaxDocument), 4);
    EXPECT_EQ(static_cast<int>(Category::Screenshot), 17);
    EXPECT_EQ(static_cast<int>(Category::Certificate), 23);
    EXPECT_EQ(static_cast<int>(Category::Code), 31);
    EXPECT_EQ(static_cast<int>(Category::General), 38);
    EXPECT_EQ(static_cast<int>(FileKind::Design), 10);
    EXPECT_EQ(static_cast<int>(FileKind::Other), 15);

    // Every named category has a label of its own and a folder.
    std::set<std::string> labels;
    // The bound stops one short of the count to leave out General, the last value, whose label
    // depends on the kind.
    for (size_t i = 0; i + 1 < CATEGORY_COUNT; ++i) {
        auto category = static_cast<Category>(i);
        EXPECT_FALSE(category_folder_name(category, FileKind::Other).empty());
        labels.emplace(category_label(category, FileKind::Other));
    }
    // The set drops duplicates, so two categories sharing a label would leave it one short.
    EXPECT_EQ(labels.size(), CATEGORY_COUNT - 1);
}

TEST(FileKinds, KeysRoundTripAndParsingIsExact) {
    std::set<std::string> keys;
    for (size_t i = 0; i < FILE_KIND_COUNT; ++i) {
        auto kind = static_cast<FileKind>(i);
        SCOPED_TRACE(file_kind_key(kind));
        EXPECT_EQ(parse_file_kind(file_kind_key(kind)), kind);
        keys.emplace(file_kind_key(kind));
    }
    EXPECT_EQ(keys.size(), FILE_KIND_COUNT);

    struct Case {
        const char* text;
        FileKind kind;
    };
    // Capitals, a trailing space and display labels are not keys. "File" gives Other because it
    // matches nothing, not because it is the label of Other; the result alone can't tell unknown
    // text from a real "other".
    const Case cases[] = {
        {"folder", FileKind::Folder},
        {"design", FileKind::Design},
        {"Spreadsheet", FileKind::Other},
        {"PDF", FileKind::Other},
        {"", FileKind::Other},
        {"pdf ", FileKind::Other},
        {"File", FileKind::Other},
        {"certificate", FileKind::Certificate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_file_kind(c.text), c.kind);
    }
    EXPECT_EQ(kind_label(FileKind::Other), "File");
    // The round trip above can't prove this key, since any text the parser doesn't know also comes
    // back as Other.
    EXPECT_EQ(file_kind_key(FileKind::Other), "other");
}

TEST(FileKinds, TravelAsTheirKeyInJson) {
    OrderedJson object = OrderedJson::object();
    object["name"] = "a.sketch";
    write_file_kind_json(object, "fileKind", FileKind::Design);
    object["kind"] = FileKind::Ebook;
    // The whole text is compared, so the order of insertion counts as well as the values. Both
    // ways of writing a kind, the helper and plain assignment, must give the key.
    EXPECT_EQ(dump_json(object), R"({"name":"a.sketch","fileKind":"design","kind":"ebook"})");

    // A byte from outside the program that names no kind reads as other.
    auto stray = static_cast<FileKind>(200);
    EXPECT_EQ(file_kind_key(stray), "other");
    // 200 is past the last category, so the kind chooses the label, just as it does for General.
    EXPECT_EQ(category_label(static_cast<Category>(200), FileKind::Pdf), "PDF");
}

}  // namespace
}  // namespace vantoli
