/*
 * Checks text recognition in images, from the arithmetic before it to real runs of the engine. The
 * first tests cover pure functions: the size at which a page is rendered, the size to which an
 * image is reduced, and the choice of languages. The ImageText tests then pass real files to
 * image_text, which answers with text, no text or a deferral and draws on the RecognitionBudget it
 * is given. Several pictures are made on the spot with command-line tools, and those tests skip
 * themselves when the tool is missing.
 */
#include "extract/ocr.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <set>

#include "extract/extract_fixtures.h"
#include "extract/ocr_budget.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::testdata_document;
using testing::write_file;

// Shared source picture: read directly, converted to other formats and rotated by the tests below.
const std::filesystem::path TABLE_PNG = testdata_document("ocr-scanned-pdfs-images-/table-multi-row-column-cells.png");

// Turns a result without text into an empty string, so the searches that follow fail with a
// message instead of dereferencing null.
std::string text_of(const ExtractResult& result) { return result.text() ? result.text()->str() : std::string(); }

TEST(OcrSizes, PagesRenderAtThreeTimesTheirSizeOrWithinTheLargestDimension) {
    struct Case {
        const char* name;
        double width, height, max_dimension;
        PixelSize size;
    };
    // The scale is the smaller of 3 and the limit divided by the longer side, and fractions of a
    // pixel are dropped. For a letter page with limit 2,000 that is 2,000 / 792 = 2.525, and 612 ×
    // 2.525 gives 1,545. The tiny page shows the dropping: 0.5 × 3 = 1.5 becomes 1. The last row
    // would be 3e12 pixels a side and stops at the largest 32-bit value, since converting an
    // out-of-range double to an integer is undefined.
    const Case cases[] = {
        {"letter page, scale capped at 3", 612, 792, 10'000, {1'836, 2'376}},
        {"letter page, engine limit 2,000", 612, 792, 2'000, {1'545, 2'000}},
        {"landscape", 842, 595, 2'000, {2'000, 1'413}},
        {"a NaN side is ignored for the scale and renders as 0", NAN, 792, 2'000, {0, 2'000}},
        {"a tiny page scales by at most 3", 0.5, 0.5, 10'000, {1, 1}},
        {"a negative side renders as 0", -10, 100, 10'000, {0, 300}},
        {"sides past 32 bits are clamped", 1e12, 1e12, 1e30, {4'294'967'295u, 4'294'967'295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelSize size = page_render_size(c.width, c.height, c.max_dimension);
        EXPECT_EQ(size.width, c.size.width);
        EXPECT_EQ(size.height, c.size.height);
    }
}

TEST(OcrSizes, ImagesAreScaledDownToTheLargestDimensionAndNeverUp) {
    // Nothing returned means that the image can be used as it is, which includes a side exactly at
    // the limit. Otherwise the longer side becomes the limit and the other follows: 3,000 × 4,000
    // / 9,000 = 1,333.
    EXPECT_EQ(image_scaled_size(8'000, 6'000, 10'000), std::nullopt);
    EXPECT_EQ(image_scaled_size(8'000, 6'000, 4'000), (PixelSize{4'000, 3'000}));
    EXPECT_EQ(image_scaled_size(3'000, 9'000, 4'000), (PixelSize{1'333, 4'000}));
    EXPECT_EQ(image_scaled_size(4'000, 4'000, 4'000), std::nullopt);
    EXPECT_EQ(image_scaled_size(10, 10, 4'000), std::nullopt);
}

TEST(OcrLanguages, ProfileLanguagesWithInstalledDataThenEnglish) {
    struct Case {
        const char* name;
        std::vector<std::string> locales;
        std::set<std::string_view> installed;
        std::optional<std::string> languages;
    };
    // English takes one of the three places when it is installed, so with four profile languages
    // the Italian and Spanish are cut and not the English. It is not added when its data is
    // missing, as the simplified Chinese row shows. A locale entry can itself be a list separated
    // by colons, and languages without data are passed over without using up a place.
    const Case cases[] = {
        {"C locale", {"C.UTF-8"}, {"eng"}, "eng"},
        {"German profile", {"de_DE.UTF-8"}, {"eng", "deu"}, "deu+eng"},
        {"language list, order kept", {"fr_CA:de", "en_US.UTF-8"}, {"eng", "deu", "fra"}, "fra+deu+eng"},
        {"no data for the profile language", {"de_DE.UTF-8"}, {"eng"}, "eng"},
        {"at most three, English among them", {"fr:de:it:es"}, {"eng", "deu", "fra", "ita", "spa"}, "fra+deu+eng"},
        {"traditional Chinese by region", {"zh_TW.UTF-8"}, {"eng", "chi_tra", "chi_sim"}, "chi_tra+eng"},
        {"simplified Chinese", {"zh_CN.UTF-8"}, {"chi_sim"}, "chi_sim"},
        {"Norwegian Bokmål with a modifier", {"nb_NO.UTF-8@euro"}, {"nor", "eng"}, "nor+eng"},
        {"duplicates once", {"de_DE", "de_AT"}, {"deu", "eng"}, "deu+eng"},
        {"nothing installed", {"de_DE.UTF-8"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check for installed data is passed in as a function, so the result does not depend
        // on what the machine running the test has.
        EXPECT_EQ(ocr_languages(c.locales, [&](std::string_view name) { return c.installed.contains(name); }),
                  c.languages);
    }
}

// GoogleTest builds a new fixture for each test, so every test begins with a full budget and an
// empty directory.
class ImageText : public ::testing::Test {
protected:
    RecognitionBudget m_budget;
    TempDir m_dir;
};

TEST_F(ImageText, AnImageWithTextIsRecognisedForOneUnitOfBudget) {
    const ExtractResult result = image_text(TABLE_PNG, std::filesystem::file_size(TABLE_PNG), m_budget);
    const std::string text = text_of(result);
    for (const char* word : {"Blind", "Dexterity", "Mobility", "1672.1 sec"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "recognised text keeps its lines";
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS - 1);
}

// Phones save photos as HEIC and some apps export AVIF; Leptonica reads
// neither, so they go through libheif. heif-enc (libheif-examples) makes them.
TEST_F(ImageText, HeicAndAvifPhotosAreRecognisedToo) {
    if (std::system("command -v heif-enc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "heif-enc missing: run scripts/install-deps";
    struct Case {
        const char* name;
        const char* file;
        const char* flags;
    };
    const Case cases[] = {{"HEIC", "table.heic", "-q 90"}, {"AVIF", "table.avif", "-A -q 90"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path photo = m_dir.path() / c.file;
        // The flags come from the table: -A switches the encoder from HEIC to AVIF. The paths are
        // quoted for the shell.
        const std::string command = std::string("heif-enc ") + c.flags + " -o '" + photo.string() + "' '" +
                                    TABLE_PNG.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Each row starts from a full budget, so no row can be deferred because of the ones before
        // it.
        m_budget.refill();
        const std::string text = text_of(image_text(photo, std::filesystem::file_size(photo), m_budget));
        for (const char* word : {"Blind", "Dexterity", "Mobility"})
            EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }
}

// A scanned contract's date and names are what it is filed by: typed pages
// scanned at common resolutions, some stamped 72 dpi as many scanners and
// phones do, some blurred and grainy, must keep "3 June 2024" in one piece.
// ImageMagick's convert draws them.
TEST_F(ImageText, ScannedContractsKeepTheirDateAndNames) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "convert missing: run scripts/install-deps";
    struct Case {
        const char* file;
        const char* font;
        int dpi;
        const char* finish;  // what the scanner did to the page
    };
    const Case cases[] = {
        {"serif-150.png", "DejaVu-Serif", 150, ""},
        {"sans-200.png", "DejaVu-Sans", 200, ""},
        {"serif-300-stamped-72.jpg", "DejaVu-Serif", 300, "-units PixelsPerInch -density 72 -quality 85"},
        {"sans-300-grainy.jpg", "DejaVu-Sans", 300, "-blur 0x0.6 -attenuate 0.3 +noise Gaussian -quality 85"},
    };
    // Goes to the shell inside single quotes, so it must not contain an apostrophe. Its line feeds
    // reach convert as real line breaks.
    const std::string page =
        "SERVICE AGREEMENT\n\nThis Agreement is made on 3 June 2024\nbetween Harbour Lane Consulting Ltd "
        "and\nNorthfield Joinery Ltd.\n\nDate: 3 June 2024";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path scan = m_dir.path() / c.file;
        // Draws a strip 8.5 inches wide and 4 high with a margin of one inch, so at 150 dpi it is
        // 1,275 × 600 pixels. The width multiplies before it divides; 17 / 2 first would give 8 in
        // integer arithmetic. The finish options come after the text is drawn, so a 72 dpi stamp
        // leaves the letters at their full pixel size.
        const std::string command = fmt::format(
            "convert -units PixelsPerInch -density {0} -size {1}x{2} xc:white -font {3} -pointsize 12 -fill black "
            "-annotate +{0}+{0} '{4}' -colorspace Gray -depth 8 {5} '{6}' >/dev/null 2>&1",
            c.dpi, c.dpi * 17 / 2, c.dpi * 4, c.font, page, c.finish, scan.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        m_budget.refill();
        const std::string text = text_of(image_text(scan, std::filesystem::file_size(scan), m_budget));
        for (const char* words : {"3 June 2024", "Harbour Lane Consulting", "Northfield Joinery"})
            EXPECT_NE(text.find(words), std::string::npos) << words << " in " << text;
    }
}

TEST_F(ImageText, LimitsMissingLanguagesAndTheBudgetComeBeforeRecognition) {
    // The size limit is judged by the number passed in, so a small file can stand for one that is
    // too large.
    EXPECT_TRUE(image_text(TABLE_PNG, OCR_IMAGE_SIZE_LIMIT + 1, m_budget).is_no_text());
    EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS) << "too large: no budget spent";
    {
        TempDir no_languages;
        // Points the engine at an empty directory, so no language is found. It lasts for this
        // block only; the recognition at the end of the test needs the real data again.
        ScopedEnv tessdata("TESSDATA_PREFIX", no_languages.path().string());
        EXPECT_FALSE(ocr_available());
        EXPECT_TRUE(image_text(TABLE_PNG, 100, m_budget).is_no_text());
        EXPECT_EQ(m_budget.left(), OCR_BUDGET_PER_PASS) << "no recognition: no budget spent";
    }
    m_budget.set(0);
    // An empty budget defers the image instead of calling it textless, so it can be read in a
    // later pass. The count must stay at 0, because an unsigned value would wrap round below it.
    EXPECT_TRUE(image_text(TABLE_PNG, 100, m_budget).is_deferred());
    EXPECT_EQ(m_budget.left(), 0u);
    m_budget.refill();
    // The same image succeeds once the budget is refilled: a deferral leaves nothing behind that
    // blocks it.
    EXPECT_NE(text_of(image_text(TABLE_PNG, 100, m_budget)).find("Mobility"), std::string::npos);
}

TEST_F(ImageText, ExifOrientationTurnsAPhotoUprightFirst) {
    struct Case {
        const char* name;
        int stored_turn;  // quarter turns clockwise of the stored pixels
        std::uint16_t orientation;
    };
    // The stored turn and the turn that the orientation asks for add up to a full circle. Three
    // clockwise quarters and the one for orientation 6 make four, and so do one quarter and the
    // three for orientation 8.
    const Case cases[] = {
        {"stored a quarter turn anticlockwise, orientation 6", 3, 6},
        {"stored a quarter turn clockwise, orientation 8", 1, 8},
    };
    Pix* upright = pixRead(TABLE_PNG.c_str());
    ASSERT_NE(upright, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = m_dir.path() / fmt::format("photo-{}.jpg", c.orientation);
        // Returns a new picture that this loop owns and releases once it is written; the upright
        // one is kept for the next row.
        Pix* stored = pixRotateOrth(upright, c.stored_turn);
        ASSERT_EQ(pixWriteJpeg(path.c_str(), stored, 95, 0), 0);
        pixDestroy(&stored);
        auto image = Exiv2::ImageFactory::open(path.string());
        // The existing metadata is loaded before the tag is set, and the change reaches the file
        // only with writeMetadata.
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = c.orientation;
        image->writeMetadata();

        const std::string text = text_of(image_text(path, std::filesystem::file_size(path), m_budget));
        EXPECT_NE(text.find("Dexterity"), std::string::npos) << text;
    }
    pixDestroy(&upright);
}

TEST_F(ImageText, FilesThatDoNotDecodeGiveNoText) {
    write_file(m_dir.path() / "garbage.png", "not an image, only a file that says it is one");
    // A PNG header that claims 100,000 × 100,000 pixels.
    write_file(m_dir.path() / "huge.png",
               "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x00\0\0\0\0\0\0\0"s);
    // A single box that announces its own 24 bytes (18 in hexadecimal) and names the HEIC type,
    // with no image after it. The literal is split before "ftyp" because 'f' is a hexadecimal
    // digit and would join the escape.
    write_file(m_dir.path() / "photo.heic",
               "\0\0\0\x18"
               "ftypheic\0\0\0\0heicmif1"s);
    // The last name is never written, so a file that is absent must end the same way as one that
    // does not decode.
    for (const char* name : {"garbage.png", "huge.png", "photo.heic", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(image_text(m_dir.path() / name, 100, m_budget).is_no_text());
    }
}

}  // namespace
}  // namespace vantoli
