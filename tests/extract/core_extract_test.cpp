/*
 * Runs extract_text on temporary files and on documents from the test data, and checks which
 * extensions are read, how the text comes out and when nothing is returned. The extract_file
 * helpers look up the file's size and pass it on, with a fresh RecognitionBudget unless the test
 * brings its own. A result either holds text or reports is_no_text, which covers missing, empty,
 * unknown and oversized input alike.
 */
#include <gtest/gtest.h>

#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "extract/ocr_budget.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::testdata_document;
using testing::write_file;

// A file whose size can't be read is passed on as size 0, so the check of a missing file still
// reaches extract_text.
ExtractResult extract_file(const std::filesystem::path& path, std::string_view ext, RecognitionBudget& budget) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return extract_text(path, ext, ec ? 0 : size, budget);
}

ExtractResult extract_file(const std::filesystem::path& path, std::string_view ext) {
    RecognitionBudget budget;
    return extract_file(path, ext, budget);
}

// A result without text becomes an empty string, so a search in it simply fails instead of
// dereferencing a missing text.
std::string text_of(const ExtractResult& result) { return result.text() ? result.text()->str() : std::string(); }

TEST(ExtractText, PlainTextIsReadFromItsHeadDecodedAndFinished) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* ext;
        std::string content;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"notes", "txt", "Meeting notes:\n\tbring the  invoice\n", "Meeting notes:\nbring the invoice"},
        {"every plain-text extension", "sql", "SELECT 1;", "SELECT 1;"},
        {"UTF-16 with a mark", "csv",
         "\xFF\xFE"
         "a\0,\0b\0"s,
         "a,b"},
        {"Windows-1252", "log", "caf\xE9 cr\xE8me", "café crème"},
        {"ligatures", "md", "\uFB01nal o\uFB00er", "final offer"},
        {"empty", "txt", "", std::nullopt},
        {"only white space", "txt", "  \n\r\n\t ", std::nullopt},
        {"text after the 65,536-byte head is not read", "log", std::string(PLAIN_TEXT_HEAD_LIMIT, ' ') + "late",
         std::nullopt},
        {"upper-case extension matches nothing", "TXT", "hello", std::nullopt},
        {"unknown extension", "exe", "hello", std::nullopt},
        {"no extension", "", "hello", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path without an extension, so the ext argument alone selects the
        // reader.
        const auto path = dir.path() / "file";
        write_file(path, c.content);
        const ExtractResult result = extract_file(path, c.ext);
        if (c.text)
            EXPECT_EQ(text_of(result), *c.text);
        else
            EXPECT_TRUE(result.is_no_text()) << ::testing::PrintToString(result);
    }
    EXPECT_TRUE(extract_file(dir.path() / "missing.txt", "txt").is_no_text());
}

TEST(ExtractText, RealFilesReachTheirReaders) {
    RecognitionBudget budget;
    struct Case {
        const char* file;
        const char* ext;
        const char* words;
    };
    const Case cases[] = {
        {"plain-text-in-legacy-or-/stanley-cups-utf-16.csv", "csv", "Stanley Cups"},
        {"html-xml-markdown/nested.md", "md", "# Nesting\nA list featuring nesting:\n- abc"},
        {"icalendar/example.ics", "ics", "BEGIN:VCALENDAR"},
        {"pdf-with-a-text-layer/fake-memo.pdf", "pdf", "bottles of water"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = text_of(extract_file(testdata_document(c.file), c.ext, budget));
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
    }
    // None of these four files needs recognition, the PDF included, because its text layer is
    // used; the shared budget shows that no unit was taken.
    EXPECT_EQ(budget.left(), OCR_BUDGET_PER_PASS);
}

TEST(ExtractText, ContainersOverFortyMebibytesAreNotOpened) {
    struct Case {
        const char* file;
        const char* ext;
        bool reader_present;
    };
    const Case cases[] = {
        {"word-ooxml/fake.docx", "docx", true},
        {"legacy-word-doc/simple.doc", "doc", true},
    };
    RecognitionBudget budget;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = testdata_document(c.file);
        // The size is the caller's: at the limit the reader runs, one byte over it does not.
        EXPECT_EQ(extract_text(path, c.ext, CONTAINER_SIZE_LIMIT, budget).is_text(), c.reader_present);
        // Only the number passed in changes; the same file gave text just before.
        EXPECT_TRUE(extract_text(path, c.ext, CONTAINER_SIZE_LIMIT + 1, budget).is_no_text());
    }
}

}  // namespace
}  // namespace vantoli
