#include "understand/real_type.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "facts_image_bytes.h"
#include "support/temp_home.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using vantoli::testing::be32;
using vantoli::testing::le16;
using vantoli::testing::le32;
using vantoli::testing::TempDir;
using vantoli::testing::write_file;

// A stored zip member's local header and data (no central directory: the
// sniffer reads only the start).
std::string zip_member(std::string_view name, std::string_view data, uint16_t extra = 0) {
    std::string out = "PK\x03\x04"s + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) +
                      le32(static_cast<uint32_t>(data.size())) + le32(static_cast<uint32_t>(data.size())) +
                      le16(static_cast<uint16_t>(name.size())) + le16(extra);
    return out + std::string(name) + std::string(extra, 'x') + std::string(data);
}

// A compound file of 512-byte sectors: the header, one allocation-table
// sector, then the directory sector with the root and one stream.
std::string compound_file(std::string_view stream_name, std::string_view root_class = {}) {
    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(16, '\0') + le16(0x3E) + le16(3) +
                         le16(0xFFFE) + le16(9) + le16(6) + std::string(6, '\0') + le32(0) + le32(1) + le32(1) +
                         le32(0) + le32(0x1000) + le32(0xFFFFFFFE) + le32(0) + le32(0xFFFFFFFE) + le32(0) + le32(0);
    header.resize(0x4C, '\0');
    for (int i = 0; i < 109; ++i) header += le32(i == 0 ? 0 : 0xFFFFFFFF);
    std::string fat = le32(0xFFFFFFFD) + le32(0xFFFFFFFE);
    fat.resize(512, '\xFF');
    auto entry = [](std::string_view name, uint8_t type, std::string_view clsid) {
        std::string e;
        for (char c : name) e += le16(static_cast<uint8_t>(c));
        e += le16(0);
        e.resize(64, '\0');
        e += le16(static_cast<uint16_t>((name.size() + 1) * 2));
        e += static_cast<char>(type);
        e += '\x01';
        e += le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(type == 5 ? 1 : 0xFFFFFFFF);
        std::string cls(clsid);
        cls.resize(16, '\0');
        e += cls;
        e.resize(128, '\0');
        return e;
    };
    std::string directory = entry("Root Entry", 5, root_class) + entry(stream_name, 2, {});
    directory.resize(512, '\0');
    return header + fat + directory;
}

std::string with_filler(std::string head, size_t size = 64) {
    if (head.size() < size) head.resize(size, '\0');
    return head;
}

std::string ftyp(std::string_view major, std::vector<std::string_view> compatible = {}) {
    std::string body = "ftyp" + std::string(major) + be32(0);
    for (auto brand : compatible) body += brand;
    return be32(static_cast<uint32_t>(body.size() + 4)) + body;
}

TEST(RealType, SignaturesInTheirOrderOfTesting) {
    std::string tar(600, '\0');
    tar.replace(0, 8, "file.txt");
    tar.replace(257, 6, "ustar\0"s);
    std::string mobi(80, '\0');
    mobi.replace(60, 8, "BOOKMOBI");
    std::string dicom(200, '\0');
    dicom.replace(128, 4, "DICM");
    std::string opus = "OggS"s + std::string(24, '\0') + "OpusHead";
    std::string eot(64, '\0');
    eot.replace(8, 3, "\x02\x00\x01"s);
    eot.replace(34, 2, "LP");

    // Directory beyond the bytes read; a PowerPoint container starts a sector.
    std::string late_directory = compound_file("ignored");
    late_directory.replace(0x30, 4, le32(100));
    late_directory += "\x0F\x00\xE8\x03"s + std::string(508, '\0');

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string_view> ext;
    };
    const std::vector<Case> cases = {
        {"wasm", with_filler("\x00\x61\x73\x6D\x01\x00\x00\x00"s), "wasm"},
        {"elf", with_filler("\x7F\x45\x4C\x46\x02\x01\x01"s), "elf"},
        {"windows program", with_filler("MZ\x90\x00"s), "exe"},
        {"java class", with_filler("\xCA\xFE\xBA\xBE\x00\x00\x00\x34"s), "class"},
        {"fat mach-o shares the magic", with_filler("\xCA\xFE\xBA\xBE\x00\x00\x00\x02"s), "mach"},
        {"mach-o 64", with_filler("\xCF\xFA\xED\xFE"s), "mach"},
        {"llvm bitcode", with_filler("BC\xC0\xDE"s), "bc"},
        {"dex", with_filler("dex\n035\x00"s), "dex"},
        {"der certificate", with_filler("\x30\x82\x03\x5A\x30\x82\x02\x42"s), "der"},
        {"coff object", with_filler(le16(0x8664) + le16(3) + std::string(12, '\0') + le16(0) + le16(0)), "obj"},
        {"pem", "-----BEGIN CERTIFICATE-----\nMIID\n", "pem"},
        {"qcow2", with_filler("QFI\xFB\x00\x00\x00\x03"s), "qcow2"},
        {"epub",
         with_filler(zip_member("mimetype", "application/epub+zip") + zip_member("META-INF/container.xml", "<x/>")),
         "epub"},
        {"mobi", mobi, "mobi"},
        {"jpeg", testing::jpeg(4, 3), "jpg"},
        {"png", testing::png(4, 3), "png"},
        {"gif", with_filler("GIF89a\x04\x00\x03\x00"s), "gif"},
        {"webp", with_filler("RIFF\x10\x00\x00\x00WEBPVP8 "s), "webp"},
        {"canon raw before tiff",
         with_filler("II*\x00\x10\x00\x00\x00"
                     "CR\x02\x00"s),
         "cr2"},
        {"tiff", with_filler("II*\x00\x08\x00\x00\x00"s), "tif"},
        {"big-endian tiff", with_filler("MM\x00*\x00\x00\x00\x08"s), "tif"},
        {"bmp", with_filler("BM" + le32(70) + le32(0) + le32(54) + le32(40)), "bmp"},
        {"text that starts with BM", "BMW service invoice 2024, total 412.50 EUR", std::nullopt},
        {"psd", with_filler("8BPS\x00\x01"s), "psd"},
        {"ico", with_filler("\x00\x00\x01\x00\x01\x00"s), "ico"},
        {"heic", with_filler(ftyp("heic", {"mif1", "heic"})), "heif"},
        {"generic heif", with_filler(ftyp("mif1", {"mif1", "heic"})), "heif"},
        {"avif", with_filler(ftyp("avif", {"mif1", "avif"})), "avif"},
        {"avif under the generic brand", with_filler(ftyp("mif1", {"mif1", "avif", "miaf"})), "avif"},
        {"mp4", with_filler(ftyp("isom", {"isom", "iso2", "mp41"})), "mp4"},
        {"m4v", with_filler(ftyp("M4V ", {"M4V ", "M4A "})), "m4v"},
        {"m4a", with_filler(ftyp("M4A ", {"M4A ", "mp42"})), "m4a"},
        {"quicktime", with_filler(ftyp("qt  ", {"qt  "})), "mov"},
        {"old quicktime", with_filler(be32(8) + "moov"), "mov"},
        {"matroska", with_filler("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s), "mkv"},
        {"webm", with_filler("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s), "webm"},
        {"avi",
         with_filler("RIFF\x10\x00\x00\x00"
                     "AVI LIST"s),
         "avi"},
        {"asf", with_filler("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"s), "wmv"},
        {"mpeg program stream", with_filler("\x00\x00\x01\xBA\x44"s), "mpg"},
        {"midi", with_filler("MThd\x00\x00\x00\x06"s), "midi"},
        {"mp3 with a tag", with_filler("ID3\x04\x00"s), "mp3"},
        {"mp3 frame", with_filler("\xFF\xFB\x90\x64"s), "mp3"},
        {"adts aac", with_filler("\xFF\xF1\x50\x80"s), "aac"},
        {"opus before ogg", with_filler(opus), "opus"},
        {"ogg", with_filler("OggS\x00\x02"s), "ogg"},
        {"flac", with_filler("fLaC\x00\x00\x00\x22"s), "flac"},
        {"wav", with_filler("RIFF\x24\x00\x00\x00WAVEfmt "s), "wav"},
        {"aiff",
         with_filler("FORM\x00\x00\x00\x20"
                     "AIFF"s),
         "aiff"},
        {"woff2", with_filler("wOF2\x00\x01\x00\x00"s), "woff2"},
        {"truetype", with_filler("\x00\x01\x00\x00\x00\x0C"s), "ttf"},
        {"opentype", with_filler("OTTO\x00\x0C"s), "otf"},
        {"word", compound_file("WordDocument"), "doc"},
        {"excel", compound_file("Workbook"), "xls"},
        {"powerpoint", compound_file("PowerPoint Document"), "ppt"},
        {"installer database",
         compound_file("\x05SummaryInformation", "\x84\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"s),
         "msi"},
        {"powerpoint known by its first record", late_directory, "ppt"},
        {"other compound file (an Outlook message)", compound_file("__substg1.0_0037001F"), std::nullopt},
        {"docx",
         zip_member("[Content_Types].xml", "<Types/>") + zip_member("_rels/.rels", "<R/>") +
             zip_member("word/document.xml", "<w/>"),
         "docx"},
        {"xlsx", zip_member("[Content_Types].xml", "<Types/>") + zip_member("xl/workbook.xml", "<w/>"), "xlsx"},
        {"pptx", zip_member("[Content_Types].xml", "<Types/>") + zip_member("ppt/presentation.xml", "<p/>"), "pptx"},
        {"odt with an extra field", zip_member("mimetype", "application/vnd.oasis.opendocument.text", 4), "odt"},
        {"ods", zip_member("mimetype", "application/vnd.oasis.opendocument.spreadsheet"), "ods"},
        {"odp", zip_member("mimetype", "application/vnd.oasis.opendocument.presentation"), "odp"},
        {"openraster", zip_member("mimetype", "image/openraster"), "ora"},
        {"plain zip", zip_member("notes.txt", "hello") + zip_member("word.txt", "x"), "zip"},
        {"empty zip", with_filler("PK\x05\x06"s), "zip"},
        {"tar", tar, "tar"},
        {"rar", with_filler("Rar!\x1A\x07\x01\x00"s), "rar"},
        {"gzip", with_filler("\x1F\x8B\x08\x00"s), "gz"},
        {"bzip2", with_filler("BZh91AY&SY"s), "bz2"},
        {"7z", with_filler("7z\xBC\xAF\x27\x1C\x00\x04"s), "7z"},
        {"xz", with_filler("\xFD\x37\x7A\x58\x5A\x00\x00"s), "xz"},
        {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "pdf"},
        {"rtf", "{\\rtf1\\ansi Hello}", "rtf"},
        {"eot", eot, "eot"},
        {"postscript", "%!PS-Adobe-3.0\n", "ps"},
        {"sqlite", with_filler("SQLite format 3\x00\x10\x00"s), "sqlite"},
        {"debian package before ar", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n",
         "deb"},
        {"ar", "!<arch>\nlibfoo.o/       0           0     0     644     8         `\n", "ar"},
        {"compress", with_filler("\x1F\x9D\x90"s), "Z"},
        {"rpm", with_filler("\xED\xAB\xEE\xDB\x03\x00"s), "rpm"},
        {"dicom", dicom, "dcm"},
        {"zstd", with_filler("\x28\xB5\x2F\xFD\x04\x00"s), "zst"},
        {"zstd after a skippable frame", with_filler(le32(0x184D2A53) + le32(0)), "zst"},
        {"lz4", with_filler("\x04\x22\x4D\x18"s), "lz4"},
        {"cpio", "070701000000000000000000", "cpio"},
        {"html", "\xEF\xBB\xBF\n  <!doctype html>\n<html>", "html"},
        {"html paragraph", "<p>Hello</p>", "html"},
        {"tag needs a terminator", "<pre>x</pre>", std::nullopt},
        {"xml", "<?xml version=\"1.0\"?><root/>", "xml"},
        {"xhtml is xml", "<?xml version=\"1.0\"?><html>", "xml"},
        {"shell script", "#!/bin/sh\necho hi\n", "sh"},
        {"plain text", "Invoice 2024-03 from Acme", std::nullopt},
        {"too short for its signature", "%PD", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniff_content_type_of(c.bytes), c.ext);
    }
}

TEST(RealType, MismatchOnlyWhereContentsContradictTheName) {
    struct Case {
        const char* name;
        std::string_view ext;
        std::optional<std::string_view> real;
        bool mismatch;
    };
    const Case cases[] = {
        {"photo named as a pdf", "pdf", "jpg", true},
        {"pdf without an extension", "", "pdf", true},
        {"video named like audio", "mp3", "mp4", true},
        {"unknown extension holding a png", "xyz", "png", true},
        {"zip named like a program", "exe", "zip", false},
        {"docx", "docx", "docx", false},
        {"jpeg named png: same kind", "png", "jpg", false},
        {"font holding a pdf", "ttf", "pdf", false},
        {"archive holding a pdf", "zip", "pdf", false},
        {"code holding html", "json", "html", false},
        {"no extension holding an archive", "", "zip", false},
        {"nothing recognised", "pdf", std::nullopt, false},
        {"spreadsheet holding a word file", "xls", "doc", true},
        {"mpeg stream has no content kind of its own", "mp4", "mpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto real_kind = c.real ? std::optional(kind_for_extension(*c.real)) : std::nullopt;
        EXPECT_EQ(content_mismatch(c.ext, c.real, kind_for_extension(c.ext), real_kind), c.mismatch);
    }
}

class RealTypeFileTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        write_file(path, bytes);
        return path;
    }
    ContentFacts facts(const fs::path& path) {
        const std::string name = path.filename().string();
        return read_content_facts(path, name, name_extension(name));
    }
    TempDir m_dir;
};

TEST_F(RealTypeFileTest, FactsOfFilesWhoseNamesMislead) {
    const std::string jpeg = testing::jpeg(640, 480);
    {
        SCOPED_TRACE("photo named as a pdf: image facts are read, the reader gets jpg");
        const auto f = facts(write("photo.pdf", jpeg));
        EXPECT_EQ(f.ext, "pdf");
        EXPECT_EQ(f.real_ext, "jpg");
        EXPECT_EQ(f.real_kind, FileKind::Image);
        EXPECT_TRUE(f.mismatch);
        EXPECT_EQ(effective_kind(f), FileKind::Image);
        ASSERT_TRUE(f.image);
        EXPECT_EQ(f.image->width, 640u);
        EXPECT_FALSE(f.image->png);
    }
    {
        SCOPED_TRACE("jpeg named png: no mismatch, but the png-only checks are not made");
        const auto f = facts(write("picture.png", jpeg));
        EXPECT_FALSE(f.mismatch);
        EXPECT_EQ(f.real_ext, "jpg");
        ASSERT_TRUE(f.image);
        EXPECT_FALSE(f.image->png);
    }
    {
        SCOPED_TRACE("a real png");
        const auto f = facts(write("shot.png", testing::png(10, 20, testing::png_phys(5669, 5669))));
        ASSERT_TRUE(f.image);
        EXPECT_TRUE(f.image->png);
        EXPECT_TRUE(f.image->retina);
    }
    {
        SCOPED_TRACE("pdf without an extension");
        const auto f = facts(write("scan", "%PDF-1.4\n1 0 obj\n"));
        EXPECT_EQ(f.real_ext, "pdf");
        EXPECT_TRUE(f.mismatch);
        EXPECT_EQ(effective_kind(f), FileKind::Pdf);
        EXPECT_FALSE(f.image);
    }
    {
        SCOPED_TRACE("font holding a pdf keeps its own kind");
        const auto f = facts(write("font.ttf", "%PDF-1.4\n"));
        EXPECT_EQ(f.real_ext, "pdf");
        EXPECT_FALSE(f.mismatch);
        EXPECT_EQ(effective_kind(f), FileKind::Font);
    }
    {
        SCOPED_TRACE("zip named like a program");
        const auto f = facts(write("setup.exe", zip_member("a.txt", "x")));
        EXPECT_EQ(f.real_ext, "zip");
        EXPECT_EQ(f.real_kind, FileKind::Archive);
        EXPECT_FALSE(f.mismatch);
    }
    {
        SCOPED_TRACE("a text file holding a private key gets the secret mark");
        const auto f = facts(write("notes.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n"));
        EXPECT_EQ(f.secret_mark, SecretMarker::PrivateKey);
        EXPECT_EQ(f.real_ext, "pem");
        EXPECT_FALSE(f.mismatch);
    }
    {
        SCOPED_TRACE("a file shorter than any signature");
        const auto f = facts(write("tiny.pdf", "%P"));
        EXPECT_EQ(f.real_ext, std::nullopt);
        EXPECT_EQ(f.real_kind, std::nullopt);
        EXPECT_FALSE(f.mismatch);
        EXPECT_EQ(effective_kind(f), FileKind::Pdf);
    }
}

TEST_F(RealTypeFileTest, OnlyTheFirstEightKibibytesCount) {
    std::string late(CONTENT_SNIFF_BYTES, ' ');
    late += "%PDF-1.4";
    EXPECT_EQ(sniff_content_type(write("late.bin", late)), std::nullopt);
    // A tar header lies well inside the window.
    std::string tar(CONTENT_SNIFF_BYTES * 2, '\0');
    tar.replace(257, 5, "ustar");
    EXPECT_EQ(sniff_content_type(write("backup.bin", tar)), "tar");
}

TEST_F(RealTypeFileTest, OnlyRegularFilesAreRead) {
    const fs::path pdf = write("real.pdf", "%PDF-1.4\n");
    fs::create_symlink(pdf, m_dir.path() / "link.pdf");
    EXPECT_EQ(sniff_content_type(pdf), "pdf");
    EXPECT_EQ(sniff_content_type(m_dir.path() / "link.pdf"), std::nullopt);
    EXPECT_EQ(sniff_content_type(m_dir.path()), std::nullopt);
    EXPECT_EQ(sniff_content_type(m_dir.path() / "missing.pdf"), std::nullopt);

    // Opening a pipe for reading would wait for a writer; it must not.
    const fs::path pipe = m_dir.path() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(sniff_content_type(pipe), std::nullopt);
    const auto f = facts(pipe);
    EXPECT_EQ(f.real_ext, std::nullopt);
    EXPECT_EQ(f.secret_mark, std::nullopt);

    const fs::path unreadable = write("locked.pdf", "%PDF-1.4\n");
    fs::permissions(unreadable, fs::perms::none);
    if (::access(unreadable.c_str(), R_OK) != 0) {
        EXPECT_EQ(sniff_content_type(unreadable), std::nullopt);
    }
}

// Facts of a file seen before are remembered; a rewrite must be noticed even
// when it keeps the size and puts the modification time back.
TEST_F(RealTypeFileTest, ARewrittenFileIsReadAgain) {
    const fs::path path = write("report.bin", "%PDF-1.4\n");
    EXPECT_EQ(facts(path).real_ext, "pdf");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    write_file(path, "{\\rtf1 x}");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(facts(path).real_ext, "rtf");
}

TEST(RealType, RealDocumentsFromTheTestData) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents";
    if (!fs::exists(root)) GTEST_SKIP() << "test documents not found at " << root;
    struct Case {
        const char* file;
        std::optional<std::string_view> ext;
    };
    const Case cases[] = {
        {"pdf-with-a-text-layer/fake-memo.pdf", "pdf"},
        {"personal-documents-for-t/AzureInterior.pdf", "pdf"},
        {"word-ooxml/fake.docx", "docx"},
        {"word-ooxml/testWORD_features.docx", "docx"},
        {"excel-ooxml/testEXCEL_hyperlinks.xlsx", "xlsx"},
        {"powerpoint-ooxml/simple.pptx", "pptx"},
        // Its directory and its Word header both lie beyond the first 8 KiB.
        {"legacy-word-doc/simple.doc", std::nullopt},
        {"legacy-word-doc/testWORD_features.doc", "doc"},
        {"legacy-excel-xls/testEXCEL_hyperlinks.xls", "xls"},
        {"legacy-powerpoint-ppt/testPPT_custom_props.ppt", "ppt"},
        {"opendocument/simple.odt", "odt"},
        {"opendocument/test-columnar.ods", "ods"},
        {"epub/winter-sports.epub", "epub"},
        {"rtf/testRTFBoldItalic.rtf", "rtf"},
        {"ocr-scanned-pdfs-images-/example.jpg", "jpg"},
        {"ocr-scanned-pdfs-images-/table-multi-row-column-cells.png", "png"},
        {"apple-iwork/testPagesLayout.pages", "zip"},
        {"outlook-msg/msg_simple.msg", std::nullopt},
        {"icalendar/example.ics", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = root / c.file;
        if (!fs::exists(path)) continue;
        EXPECT_EQ(sniff_content_type(path), c.ext);
    }
}

}  // namespace
}  // namespace vantoli
