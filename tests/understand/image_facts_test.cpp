/*
 * Checks what read_image_facts draws from an image's bytes: pixel size, camera, day taken,
 * screenshot mark and retina flag. Apart from one test on stored photos and one on find_bytes, the
 * tests build their bytes in memory, write them to a temporary folder through the fixture and read
 * them back by path. An image whose size can't be read gives no result at all, while bad or absent
 * EXIF costs only its own facts. The caller's PNG flag is taken as given, and the retina flag
 * depends on it.
 */
#include "understand/image_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "facts_image_bytes.h"
#include "support/temp_home.h"

namespace vantoli {

// GoogleTest finds this printer by argument-dependent lookup, which doesn't look into an unnamed
// namespace, so it must stay in vantoli itself. Facts that differ only in the day print alike.
void PrintTo(const ImageFacts& f, std::ostream* os) {
    *os << "{camera " << (f.camera ? *f.camera : "none") << ", " << f.width << "x" << f.height << ", taken "
        << (f.taken ? "yes" : "no") << ", screenshot " << f.screenshot_mark << ", retina " << f.retina << ", png "
        << f.png << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using namespace vantoli::testing;
using std::chrono::year_month_day;

constexpr uint16_t MAKE = 0x010F;
constexpr uint16_t MODEL = 0x0110;
constexpr uint16_t DATE_TIME_ORIGINAL = 0x9003;
constexpr uint16_t USER_COMMENT = 0x9286;

year_month_day day(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

class ImageFactsTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        write_file(path, bytes);
        return path;
    }
    // Puts ifd0 in the first directory and exif in the Exif directory of a 640 by 480 JPEG. The
    // file name is fixed, so each case overwrites the one before.
    std::optional<ImageFacts> facts_of_jpeg(std::vector<TiffField> ifd0, std::vector<TiffField> exif = {}) {
        return read_image_facts(write("photo.jpg", jpeg(640, 480, tiff_le(std::move(ifd0), exif))), false);
    }
    TempDir m_dir;
};

TEST_F(ImageFactsTest, CameraFromMakeAndModel) {
    struct Case {
        const char* name;
        std::vector<TiffField> fields;
        std::optional<std::string> camera;
    };
    // Make and model are joined by a space unless the model begins with the whole make, compared
    // byte for byte after trimming. "Canon" with "Canon EOS R5" gives the model alone; "NIKON
    // CORPORATION" is no prefix of "NIKON D850", so both stay. If the reader kept the six NULs of
    // the padded make, it would be 11 bytes long and no longer match the model's start.
    const std::vector<Case> cases = {
        {"make and model", {tiff_ascii(MAKE, "Apple"), tiff_ascii(MODEL, "iPhone 13")}, "Apple iPhone 13"},
        {"model repeats the make", {tiff_ascii(MAKE, "Canon"), tiff_ascii(MODEL, "Canon EOS R5")}, "Canon EOS R5"},
        {"model repeats only part of the make",
         {tiff_ascii(MAKE, "NIKON CORPORATION"), tiff_ascii(MODEL, "NIKON D850")},
         "NIKON CORPORATION NIKON D850"},
        {"model alone", {tiff_ascii(MODEL, "Pixel 7")}, "Pixel 7"},
        {"make alone", {tiff_ascii(MAKE, "FUJIFILM")}, "FUJIFILM"},
        {"case counts when comparing",
         {tiff_ascii(MAKE, "CANON"), tiff_ascii(MODEL, "Canon EOS R5")},
         "CANON Canon EOS R5"},
        {"blank padding trimmed", {tiff_ascii(MAKE, "  SONY   "), tiff_ascii(MODEL, "ILCE-7M3 ")}, "SONY ILCE-7M3"},
        {"NUL padding is no second text",
         {tiff_ascii_raw(MAKE, "Canon\0\0\0\0\0\0"sv), tiff_ascii(MODEL, "Canon EOS 5D")},
         "Canon EOS 5D"},
        {"empty texts are none", {tiff_ascii(MAKE, ""), tiff_ascii(MODEL, "   ")}, std::nullopt},
        {"neither", {tiff_short(0x0112, 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = facts_of_jpeg(c.fields);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->camera, c.camera);
        EXPECT_EQ(facts->width, 640u);
        EXPECT_EQ(facts->height, 480u);
    }
}

TEST_F(ImageFactsTest, DayTakenAsWrittenInTheFile) {
    struct Case {
        const char* name;
        std::string value;
        std::optional<year_month_day> taken;
    };
    // The day comes from the digits with no time zone applied, so 23:59:59 on 31 December stays in
    // 2023. It must exist in the calendar: 30 February gives none instead of rolling over into
    // March. The separators aren't checked, which is why dashes pass.
    const std::vector<Case> cases = {
        {"exif date-time", "2023:07:14 09:30:00", day(2023, 7, 14)},
        {"late in the day stays that day", "2023:12:31 23:59:59", day(2023, 12, 31)},
        {"all zero", "0000:00:00 00:00:00", std::nullopt},
        {"all blank", "    :  :     :  :  ", std::nullopt},
        {"impossible day", "2023:02:30 10:00:00", std::nullopt},
        {"dashes instead of colons still read as a day", "2023-07-14 09:30:00", day(2023, 7, 14)},
        {"too short", "2023:07", std::nullopt},
        {"words", "yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = facts_of_jpeg({tiff_ascii(MAKE, "Apple")}, {tiff_ascii(DATE_TIME_ORIGINAL, c.value)});
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->taken, c.taken);
    }
    // Only the Exif directory's field counts.
    const auto in_ifd0 = facts_of_jpeg({tiff_ascii(DATE_TIME_ORIGINAL, "2023:07:14 09:30:00")});
    ASSERT_TRUE(in_ifd0);
    EXPECT_EQ(in_ifd0->taken, std::nullopt);
}

TEST_F(ImageFactsTest, RetinaPngByItsPhysicalSizeChunk) {
    struct Case {
        const char* name;
        std::string chunks;
        bool png;
        bool retina;
    };
    // PNG stores density in pixels per metre: 144 / 0.0254 is about 5669 and 72 / 0.0254 about
    // 2835. Both axes have to be dense. The last case has the same chunk as the first and differs
    // only in the flag passed in.
    const std::vector<Case> cases = {
        {"144 dpi both ways", png_phys(5669, 5669), true, true},    {"72 dpi", png_phys(2835, 2835), true, false},
        {"only one axis", png_phys(5669, 2835), true, false},       {"no chunk", "", true, false},
        {"not taken as a png", png_phys(5669, 5669), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = read_image_facts(write("shot.png", png(2880, 1800, c.chunks)), c.png);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, 2880u);
        EXPECT_EQ(facts->height, 1800u);
        // An echo of the argument, not a finding from the bytes: the last case writes a real PNG,
        // passes false and gets false.
        EXPECT_EQ(facts->png, c.png);
        EXPECT_EQ(facts->retina, c.retina);
        EXPECT_EQ(facts->camera, std::nullopt);
    }
}

TEST_F(ImageFactsTest, ScreenshotMarkInTheFirstBytes) {
    // The chunk's data alone fills the scanned length, so text after it starts beyond the limit.
    // Taking the length from the constant keeps that true if the limit changes.
    const std::string filler = png_chunk("prVt", std::string(IMAGE_SCAN_BYTES, 'x'));
    struct Case {
        const char* name;
        std::string chunks;
        bool mark;
    };
    const std::vector<Case> cases = {
        {"text chunk", png_text("Software", "Screenshot"), true},
        {"lower case", png_text("Software", "screenshot tool"), false},
        {"only after the first 256 KiB", filler + png_text("Software", "Screenshot"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = read_image_facts(write("shot.png", png(100, 50, c.chunks)), true);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->screenshot_mark, c.mark);
    }
}

TEST_F(ImageFactsTest, UserCommentMarksOnlyWhenStoredAsText) {
    // A TIFF keeps its Exif directory wherever it likes: here past the bytes
    // scanned for the word, so only the EXIF reading can find it.
    const std::vector<TiffField> ifd0 = {tiff_short(0x0100, 1200), tiff_short(0x0101, 800), tiff_ascii(MAKE, "Apple"),
                                         tiff_ascii(MODEL, "iPhone 15")};
    const size_t padding = IMAGE_SCAN_BYTES + 1000;

    const auto as_text = read_image_facts(
        write("a.tif",
              tiff_le(ifd0,
                      {tiff_ascii(USER_COMMENT, "Screenshot"), tiff_ascii(DATE_TIME_ORIGINAL, "2024:01:02 03:04:05")},
                      padding)),
        false);
    ASSERT_TRUE(as_text);
    EXPECT_EQ(as_text->width, 1200u);
    EXPECT_EQ(as_text->height, 800u);
    EXPECT_EQ(as_text->camera, "Apple iPhone 15");
    EXPECT_EQ(as_text->taken, day(2024, 1, 2));
    EXPECT_TRUE(as_text->screenshot_mark);

    // The same word under the undefined type, after eight bytes of "ASCII" and three NULs. The
    // EXIF reading doesn't take this type as text, and the padding keeps it from the scan, so
    // neither way finds it.
    const auto undefined = read_image_facts(
        write("b.tif", tiff_le(ifd0, {tiff_undefined(USER_COMMENT, "ASCII\0\0\0Screenshot"sv)}, padding)), false);
    ASSERT_TRUE(undefined);
    EXPECT_FALSE(undefined->screenshot_mark);

    // The same undefined comment within the scanned bytes is found by the scan.
    const auto near = read_image_facts(
        write("c.tif", tiff_le(ifd0, {tiff_undefined(USER_COMMENT, "ASCII\0\0\0Screenshot"sv)})), false);
    ASSERT_TRUE(near);
    EXPECT_TRUE(near->screenshot_mark);
}

TEST_F(ImageFactsTest, PixelSizeFromTheHeaderOfEachFormat) {
    // Size 20 is the whole box: 4 bytes each for length, type, version with flags, width and
    // height.
    auto ispe = [](uint32_t w, uint32_t h) { return be32(20) + "ispe" + be32(0) + be32(w) + be32(h); };
    const std::string heic_head = be32(24) + "ftypheic" + be32(0) + "mif1heic";
    // Each segment is a 2-byte marker and 65535 more bytes, since the length field counts itself.
    // Five make 327685 bytes, more than 256 KiB, so the segments must be stepped over to reach the
    // frame header.
    std::string big_metadata;
    for (int i = 0; i < 5; ++i) big_metadata += "\xFF\xE2"s + be16(65535) + std::string(65533, 'm');
    std::string late_frame = jpeg(1024, 768);
    late_frame.insert(2, big_metadata);

    struct Case {
        const char* name;
        std::string bytes;
        uint64_t width, height;
    };
    // Several formats don't store the plain size. A top-down BMP has a negative height, so -48
    // means 48. WebP stores each side less one: 99 and 49 give 100 by 50, and 0x77F and 0x437 give
    // 1920 by 1080. PSD puts height before width. A zero size byte in an icon means 256 and beats
    // the 16 by 16 entry, and the larger of the two HEIC sizes wins.
    const std::vector<Case> cases = {
        {"gif", "GIF89a"s + le16(300) + le16(200) + std::string(20, '\0'), 300, 200},
        {"bmp", "BM"s + le32(100) + le32(0) + le32(54) + le32(40) + le32(64) + le32(48) + std::string(30, '\0'), 64,
         48},
        {"top-down bmp",
         "BM"s + le32(100) + le32(0) + le32(54) + le32(40) + le32(64) + le32(static_cast<uint32_t>(-48)) +
             std::string(30, '\0'),
         64, 48},
        {"lossy webp",
         "RIFF"s + le32(40) + "WEBPVP8 " + le32(20) + "\x10\x02\x00\x9D\x01\x2A"s + le16(320) + le16(240) +
             std::string(8, '\0'),
         320, 240},
        {"lossless webp",
         "RIFF"s + le32(40) + "WEBPVP8L" + le32(20) + "\x2F"s + le32(99 | (49u << 14)) + std::string(8, '\0'), 100, 50},
        {"extended webp",
         "RIFF"s + le32(40) + "WEBPVP8X" + le32(10) + le32(0) + "\x7F\x07\x00\x37\x04\x00"s + std::string(8, '\0'),
         1920, 1080},
        {"big-endian tiff",
         "MM\x00*"s + be32(8) + be16(2) + be16(256) + be16(3) + be32(1) + be16(4000) + be16(0) + be16(257) + be16(4) +
             be32(1) + be32(3000) + be32(0),
         4000, 3000},
        {"psd", "8BPS\x00\x01"s + std::string(8, '\0') + be32(600) + be32(800) + std::string(10, '\0'), 800, 600},
        {"largest icon",
         "\x00\x00\x01\x00\x02\x00"s + "\x10\x10" + std::string(14, '\0') + "\x00\x00" + std::string(14, '\0'), 256,
         256},
        {"heic grid", heic_head + be32(8) + "meta" + ispe(512, 512) + ispe(4032, 3024), 4032, 3024},
        {"jpeg frame after 320 KB of metadata", late_frame, 1024, 768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = read_image_facts(write("image", c.bytes), false);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, c.width);
        EXPECT_EQ(facts->height, c.height);
    }
}

TEST_F(ImageFactsTest, DamagedOrHostileFilesGiveFewerFactsOrNone) {
    // No EXIF: a size and nothing else.
    const auto plain = read_image_facts(write("plain.jpg", jpeg(320, 200)), false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (ImageFacts{std::nullopt, 320, 200, std::nullopt, false, false, false}));

    // An EXIF block whose directory points far outside it.
    std::string broken_exif = "II*\0"s + le32(0xFFFFFFF0);
    // Adding 16 to the offset 0xFFFFFFF0 wraps to zero in 32 bits, so a bound check must not rely
    // on that sum. The frame size is read apart from the block and survives.
    const auto bad_exif = read_image_facts(write("bad-exif.jpg", jpeg(320, 200, broken_exif)), false);
    ASSERT_TRUE(bad_exif);
    EXPECT_EQ(bad_exif->camera, std::nullopt);
    EXPECT_EQ(bad_exif->width, 320u);

    // An entry claiming a huge count of values.
    std::string huge = tiff_le({tiff_ascii(MAKE, "Apple")});
    // Skips 8 bytes of header, 2 of entry count and 4 of tag and type to reach the first entry's
    // count. Only the lack of an exception is asserted.
    huge.replace(8 + 2 + 4, 4, le32(0x7FFFFFFF));
    EXPECT_NO_THROW(read_image_facts(write("huge.jpg", jpeg(320, 200, huge)), false));

    // Without a usable width and height there is no result. Zero by zero counts as no size, and a
    // PNG cut to 20 bytes keeps its width at bytes 16 to 19 but has lost its height.
    const std::pair<const char*, std::string> nothing[] = {
        {"cut after its start", "\xFF\xD8\xFF"s},
        {"no frame header", "\xFF\xD8\xFF\xD9"s},
        {"zero-sized png", png(0, 0)},
        {"png cut inside its header", png(10, 10).substr(0, 20)},
        {"not an image", "Dear customer, your invoice is attached."s},
        {"empty", ""s},
    };
    for (const auto& [name, bytes] : nothing) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_image_facts(write("x.img", bytes), false), std::nullopt);
    }
}

TEST_F(ImageFactsTest, OnlyRegularFilesAreRead) {
    const fs::path photo = write("photo.jpg", jpeg(10, 10));
    fs::create_symlink(photo, m_dir.path() / "link.jpg");
    const fs::path pipe = m_dir.path() / "pipe.jpg";
    // A plain open of a pipe for reading blocks until a writer comes, and none comes here, so a
    // reader that opened it that way before looking at the file type would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(read_image_facts(photo, false));
    // The link's target was just read with success, so the refusal is about the link itself: links
    // aren't followed.
    EXPECT_EQ(read_image_facts(m_dir.path() / "link.jpg", false), std::nullopt);
    EXPECT_EQ(read_image_facts(pipe, false), std::nullopt);
    EXPECT_EQ(read_image_facts(m_dir.path() / "missing.jpg", false), std::nullopt);
    EXPECT_EQ(read_image_facts(m_dir.path(), false), std::nullopt);
}

TEST(ImageFacts, RealPhotosFromTheTestData) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents" / "ocr-scanned-pdfs-images-";
    if (!fs::exists(root)) GTEST_SKIP() << "test images not found at " << root;

    const auto camera_photo = read_image_facts(root / "example.jpg", false);
    ASSERT_TRUE(camera_photo);
    EXPECT_EQ(camera_photo->width, 480u);
    EXPECT_EQ(camera_photo->height, 360u);
    EXPECT_EQ(camera_photo->camera, "Canon PowerShot S40");
    EXPECT_EQ(camera_photo->taken, day(2003, 12, 14));

    const auto scan = read_image_facts(root / "jpn-vert.jpeg", false);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->width, 169u);
    EXPECT_EQ(scan->height, 350u);
    EXPECT_EQ(scan->camera, std::nullopt);

    const auto table = read_image_facts(root / "table-multi-row-column-cells.png", true);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->width, 1377u);
    EXPECT_EQ(table->height, 648u);
    EXPECT_FALSE(table->retina);
}

// In "aab" the search fails at 0 after one matching letter and must try again from 1. An empty
// needle is found at 0, and a NUL is an ordinary byte.
TEST(ImageFacts, FindBytesScansLeftToRight) {
    EXPECT_EQ(find_bytes("abcabc", "bc"), 1u);
    EXPECT_EQ(find_bytes("aab", "ab"), 1u);
    EXPECT_EQ(find_bytes("abc", ""), 0u);
    EXPECT_EQ(find_bytes("ab", "abc"), std::nullopt);
    EXPECT_EQ(find_bytes("", "a"), std::nullopt);
    EXPECT_EQ(find_bytes("x\0pHYs"sv, "pHYs"), 2u);
}

}  // namespace
}  // namespace vantoli
