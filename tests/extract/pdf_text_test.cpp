/*
 * Runs pdf_text on real and generated PDFs and checks which of two sources its text came from: the
 * PDF's own text layer or recognition of its page pictures. The main evidence, besides the words
 * found, is the RecognitionBudget held by the fixture, since a recognition run takes one unit and
 * a text layer none. Results can also be no text, deferred when the budget is spent, or failed.
 * Environment variables steer the workers, either hiding the recognition languages or making a
 * chosen worker crash or spin, so they must be set before the read they are meant to affect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "extract/extract_fixtures.h"
#include "extract/ocr_budget.h"
#include "extract/pdf.h"
#include "extract/worker.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using namespace std::chrono_literals;
using testing::ScannedPage;
using testing::ScopedEnv;
using testing::TempDir;
using testing::testdata_document;
using testing::write_file;

// Throws for a missing file, so a test with such a path must supply a size of its own.
std::uint64_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

// Leaves the fault argument at its default, under which a failing worker counts as the last try.
// Tests of earlier tries call pdf_text directly.
ExtractResult read_pdf(const std::filesystem::path& path, RecognitionBudget& budget) {
    return pdf_text(path, size_of(path), budget);
}

// Gives an empty string for results without text, so a failed read shows up as a word not found
// and not as a null access.
std::string text_of(const ExtractResult& result) { return result.text() ? result.text()->str() : std::string(); }

// GoogleTest builds a new fixture for each test, so the budget starts full at OCR_BUDGET_PER_PASS
// and spending doesn't carry over.
class PdfText : public ::testing::Test {
protected:
    RecognitionBudget m_budget;

    // A scan of real pages: pictures only, optionally with stray characters.
    std::filesystem::path scanned_pdf(const std::string& name, std::vector<ScannedPage> pages,
                                      const std::string& stray = "") {
        // The pages were taken by value, so setting the stray text doesn't reach the caller's
        // copies. With the default empty string the scan has no text layer.
        for (auto& page : pages) page.stray_text = stray;
        const auto path = m_dir.path() / name;
        write_file(path, testing::image_only_pdf(pages));
        return path;
    }
    static std::vector<ScannedPage> pages_of(const std::string& relative) {
        return testing::scan_pages(testdata_document(relative));
    }
    static ScannedPage blank_page() {
        ScannedPage page;
        page.width = 200;
        page.height = 260;
        // One byte per pixel, 0xFF being white. The vector must have width times height entries,
        // here 52,000.
        page.pixels.assign(200 * 260, '\xFF');
        return page;
    }

    TempDir m_dir;
};

TEST_F(PdfText, RealDocumentsAreReadFromTheirTextLayerFinishedAndWithoutRecognition) {
    struct Case {
        const char* file;
        const char* words;
    };
    const Case cases[] = {
        {"pdf-with-a-text-layer/testPDF_bookmarks.pdf", "This is a page about France This is a page about Denmark"},
        {"pdf-with-a-text-layer/fake-memo.pdf", "There were 20,000 bottles of water, 10,000 blankets"},
        {"pdf-with-a-text-layer/right_to_left_02.pdf", "الحكومة"},
        {"personal-documents-for-t/AzureInterior.pdf", "Invoice INV/2023/03/0008"},
        {"personal-documents-for-t/SammyMaystoneLinesTest.pdf", "Taylor Riddel"},
    };
    m_budget.set(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ExtractResult result = read_pdf(testdata_document(c.file), m_budget);
        ASSERT_TRUE(result.is_text()) << ::testing::PrintToString(result);
        const std::string text = text_of(result);
        std::string flowed = text;
        // A phrase may run over a line end in the PDF, so it is searched for in a copy with line
        // breaks turned into spaces. The white space check needs the text as it was returned.
        std::replace(flowed.begin(), flowed.end(), '\n', ' ');
        EXPECT_NE(flowed.find(c.words), std::string::npos) << text;
        // White space collapsed: one space, or one line break where a line ends.
        for (std::string_view run : {"  ", "\n\n", " \n", "\n "}) EXPECT_EQ(text.find(run), std::string::npos) << run;
    }
    EXPECT_EQ(m_budget.left(), 5u) << "no recognition for a real text layer";
}

TEST_F(PdfText, CallersOnSeveralThreadsEachGetTheirOwnDocument) {
    const std::pair<const char*, const char*> documents[] = {
        {"pdf-with-a-text-layer/testPDF_bookmarks.pdf", "about Denmark"},
        {"pdf-with-a-text-layer/fake-memo.pdf", "bottles of water"},
        {"personal-documents-for-t/AzureInterior.pdf", "Azure Interior"},
        {"personal-documents-for-t/SammyMaystoneLinesTest.pdf", "Sammy Maystone"},
    };
    // The eight reads are all started before the first get, so they overlap and share m_budget. A
    // mix-up between callers would show as another document's words.
    std::vector<std::future<std::string>> readers;
    for (int round = 0; round < 2; ++round)
        for (const auto& [file, words] : documents)
            readers.push_back(std::async(
                std::launch::async, [this, file] { return text_of(read_pdf(testdata_document(file), m_budget)); }));
    for (size_t i = 0; i < readers.size(); ++i) {
        // Readers were added in the order of the documents, round by round, so index 5 belongs to
        // documents[1].
        const auto& [file, words] = documents[i % std::size(documents)];
        SCOPED_TRACE(file);
        EXPECT_NE(readers[i].get().find(words), std::string::npos);
    }
    // Looked at after the last get, when no reader can still be using the budget.
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS);
}

TEST_F(PdfText, ALongDocumentGivesItsFirst6000CharactersAsIfReadWhole) {
    // The worker stops reading pages once later ones cannot change the result.
    auto line = [](int page, int line) {
        return fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog.", page, line);
    };
    // The 15,000 lines that a complete reading would give. Passing them through finish_text yields
    // the expected text without repeating its rules here. A page has about 3,040 characters, so
    // the limit already falls on page 2.
    std::string whole;
    for (int page = 1; page <= 300; ++page)
        for (int l = 1; l <= 50; ++l) whole += line(page, l) + "\n";
    const auto path = m_dir.path() / "long.pdf";
    write_file(path, testing::text_pdf(300, 50, line));

    const ExtractResult result = read_pdf(path, m_budget);
    ASSERT_TRUE(result.is_text()) << ::testing::PrintToString(result);
    EXPECT_EQ(result.text()->str(), finish_text(whole)->str());
    // The text is plain ASCII, so its size in bytes equals its number of characters.
    EXPECT_EQ(result.text()->str().size(), DOCUMENT_TEXT_CHAR_LIMIT);
}

TEST_F(PdfText, AScanIsRecognisedFromItsFirstTwoPagesForOneUnitOfBudget) {
    auto pages = pages_of("pdf-with-a-text-layer/testPDF_bookmarks.pdf");
    auto memo = pages_of("pdf-with-a-text-layer/fake-memo.pdf");
    // The page count matters: with two pages here, the memo added next is the third, which the
    // test expects to be left out.
    ASSERT_EQ(pages.size(), 2u);
    pages.push_back(memo.at(0));  // a third page, never recognised
    const auto path = scanned_pdf("scan.pdf", pages);

    const ExtractResult result = read_pdf(path, m_budget);
    ASSERT_TRUE(result.is_text()) << ::testing::PrintToString(result);
    const std::string text = text_of(result);
    const size_t france = text.find("page about France");
    const size_t denmark = text.find("page about Denmark");
    // Asserted and not just expected, because the two positions are used for substr below.
    ASSERT_NE(france, std::string::npos) << text;
    ASSERT_NE(denmark, std::string::npos) << text;
    EXPECT_LT(france, denmark);
    EXPECT_NE(text.substr(france, denmark - france).find('\n'), std::string::npos)
        << "recognised pages keep their line breaks";
    EXPECT_EQ(text.find("bottles"), std::string::npos) << "the third page is not read";
    // Two pages were recognised for one unit: the budget counts documents and not pages.
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 1);
}

TEST_F(PdfText, AStrayLayerGivesWayToRecognitionAndIsTheFallback) {
    // The four stray characters are too little to count as a real text layer, so the read goes on
    // to recognition.
    const auto with_words = scanned_pdf("memo.pdf", pages_of("pdf-with-a-text-layer/fake-memo.pdf"), "x1 #");
    const auto blank = scanned_pdf("blank.pdf", {blank_page()}, "x1 #");
    const auto blank_without_layer = scanned_pdf("bare.pdf", {blank_page()});

    // Recognition finds words on the page: they replace the stray characters.
    const std::string memo = text_of(read_pdf(with_words, m_budget));
    EXPECT_NE(memo.find("bottles of water"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("x1 #"), std::string::npos) << memo;

    // Recognition finds nothing: the stray characters are the text.
    EXPECT_EQ(read_pdf(blank, m_budget), ExtractResult(*DocumentText::make("x1 #")));
    EXPECT_TRUE(read_pdf(blank_without_layer, m_budget).is_no_text());
    // Three reads cost three units, including the two blank pages where recognition found nothing.
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 3);

    // No recognition languages: the stray layer, and no budget spent.
    TempDir no_languages;
    // TESSDATA_PREFIX tells Tesseract where its language data is; an empty directory leaves it
    // without a language. The setting lasts to the end of the test, so the reads with recognition
    // had to come first.
    ScopedEnv tessdata("TESSDATA_PREFIX", no_languages.path().string());
    // The same file gave the words of the memo above; without languages its stray layer is the
    // best that can be had.
    EXPECT_EQ(read_pdf(with_words, m_budget), ExtractResult(*DocumentText::make("x1 #")));
    EXPECT_TRUE(read_pdf(blank_without_layer, m_budget).is_no_text());
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 3);
}

TEST_F(PdfText, ASpentBudgetDefersTheScanUntilTheNextPass) {
    const auto path = scanned_pdf("memo.pdf", pages_of("pdf-with-a-text-layer/fake-memo.pdf"), "x1 #");
    m_budget.set(0);
    // Settling for "x1 #" now would end the matter, although a later pass with budget can read the
    // page.
    EXPECT_TRUE(read_pdf(path, m_budget).is_deferred()) << "the stray layer is not used";
    EXPECT_EQ(m_budget.left(), 0u);

    m_budget.refill();  // the next organizing pass starts
    EXPECT_NE(text_of(read_pdf(path, m_budget)).find("bottles of water"), std::string::npos);
}

TEST_F(PdfText, APdfOverTheTextSizeLimitGoesStraightToRecognition) {
    const auto path = testdata_document("pdf-with-a-text-layer/testPDF_bookmarks.pdf");
    // The size is an argument, so a small real file can stand for one at the limit. The limit
    // itself still counts as allowed.
    const ExtractResult at_limit = pdf_text(path, PDF_TEXT_SIZE_LIMIT, m_budget);
    EXPECT_NE(text_of(at_limit).find("France"), std::string::npos);
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS) << "read from its layer";

    // One byte more and the layer is passed over, though this file has a good one. The unit spent
    // shows that the words came from the pictures.
    const ExtractResult over = pdf_text(path, PDF_TEXT_SIZE_LIMIT + 1, m_budget);
    const std::string text = text_of(over);
    EXPECT_NE(text.find("France"), std::string::npos) << text;
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 1) << "recognised";
}

TEST_F(PdfText, BrokenFilesGiveNoText) {
    const std::string memo = testing::read_file(testdata_document("pdf-with-a-text-layer/fake-memo.pdf"));
    write_file(m_dir.path() / "garbage.pdf", "this is not a PDF, only a file that says it is one");
    // The first 1,000 bytes keep the PDF signature but lose the end of the file, where the trailer
    // stands.
    write_file(m_dir.path() / "truncated.pdf", memo.substr(0, 1'000));
    write_file(m_dir.path() / "empty.pdf", "");
    for (const char* name : {"garbage.pdf", "truncated.pdf", "empty.pdf", "missing.pdf"}) {
        SCOPED_TRACE(name);
        const auto path = m_dir.path() / name;
        // A missing file is passed with size 0, because size_of would throw before pdf_text could
        // be tested.
        EXPECT_TRUE(pdf_text(path, std::filesystem::exists(path) ? size_of(path) : 0, m_budget).is_no_text());
    }
}

// The last try at a document whose worker fails takes what is left without it.
TEST_F(PdfText, ARunawayOrCrashingWorkerOnTheLastTryMeansRecognitionOrNoText) {
    const auto path = testdata_document("pdf-with-a-text-layer/fake-memo.pdf");
    {
        // Without recognition the runaway's only way out is its 4 seconds of processor time.
        TempDir no_languages;
        ScopedEnv tessdata("TESSDATA_PREFIX", no_languages.path().string());
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "spin");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(read_pdf(path, m_budget).is_no_text());
        // A lower bound on the time shows that the worker ran until its limit and didn't end early
        // for another reason.
        EXPECT_GE(std::chrono::steady_clock::now() - started, PDF_TEXT_DEADLINE * WORKER_TIME_STRETCH);
    }
    {
        // Both the text worker and the recognition worker crash.
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash");
        // The bare word "crash" applies to both kinds of worker, so neither the layer nor
        // recognition can give text.
        EXPECT_TRUE(read_pdf(path, m_budget).is_no_text());
        // The budget is shared with the block above, so the single unit missing also shows that
        // the runaway without languages spent nothing.
        EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 1) << "the recognition run was attempted";
    }
    {
        // Only the text layer's worker crashes: recognition still reads the page.
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash:pdf-text");
        const std::string text = text_of(read_pdf(path, m_budget));
        EXPECT_NE(text.find("bottles of water"), std::string::npos) << text;
    }
}

// Before the last try, a worker that did not finish leaves the document
// unread, to be read again later: a recognised guess never stands in for a
// text layer that was not read.
TEST_F(PdfText, AFailingWorkerBeforeTheLastTryLeavesTheDocumentToBeReadAgain) {
    // hook is the fault to inject, null for none, and scan selects the file made of pictures.
    // budget_spent tells whether recognition was reached: a fault in the text worker stops the
    // read before it, while a crash during recognition has already cost its unit.
    struct Case {
        const char* name;
        std::optional<const char*> hook;
        bool scan;
        ExtractResult::Kind kind;
        std::uint64_t budget_spent;
    };
    const Case cases[] = {
        {"the text worker crashes", "crash:pdf-text", false, ExtractResult::Kind::Failed, 0},
        {"the text worker runs out of its time", "spin:pdf-text", false, ExtractResult::Kind::Failed, 0},
        {"recognition of a scan crashes", "crash:pdf-ocr", true, ExtractResult::Kind::Failed, 1},
        {"another kind's worker fails", "crash:image-ocr", false, ExtractResult::Kind::Text, 0},
        {"no fault", std::nullopt, false, ExtractResult::Kind::Text, 0},
    };
    const auto memo = testdata_document("pdf-with-a-text-layer/fake-memo.pdf");
    const auto scan = scanned_pdf("scan.pdf", pages_of("pdf-with-a-text-layer/fake-memo.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, c.hook);
        // Filled up again for each case, so the amount left can be compared with a full budget.
        m_budget.refill();
        const auto path = c.scan ? scan : memo;
        // With OnReaderFault::Failed a broken text worker ends the read as failed, where the
        // default would have gone on to recognition.
        const ExtractResult result = pdf_text(path, size_of(path), m_budget, OnReaderFault::Failed);
        EXPECT_EQ(result.kind(), c.kind) << ::testing::PrintToString(result);
        EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - c.budget_spent);
    }
}

}  // namespace
}  // namespace vantoli
