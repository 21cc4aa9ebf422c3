/*
 * Builds small archives in a temporary folder, reads them back with office_zip_text and compares
 * the text after the finishing step. The expected order comes from zip_entry_key, which is tested
 * on its own first, so the archives are mostly written in another order on purpose. Further tests
 * open the same kind of file through ZipArchive to check read status, memory caps and the size
 * limit, and utf8_up_to_cut is tested directly because a capped member can end inside a character.
 * The last test reads real documents and is skipped when their folder is absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/office_zip.h"
#include "extract/text_decoding.h"
#include "extract/utf8_cut.h"
#include "extract/zip_members.h"
#include "extract/zip_writer.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntrySpec;

// What the dispatcher would store: the reader's text, finished.
std::string finished(const std::optional<std::string>& raw) {
    auto text = finish_text(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
    return text ? text->str() : std::string("<none>");
}

// White-space runs as one space, without the 6,000-character cut.
std::string collapsed(std::string_view text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // Dropping white space while the output is empty removes it at the start, and dropping it
        // after a space shortens runs: " a \n b " becomes "a b ".
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    // The loop never leaves two spaces in a row, so removing one is enough.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The text goes in without escaping: callers must pass what is valid between tags, and can also
// pass raw bytes such as a lone E9 to spoil the member.
std::string word_xml(std::string_view text) {
    return "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:p></w:body></w:document>";
}

TEST(ZipEntryKey, SelectsAndOrdersMembersByExtension) {
    struct Case {
        const char* name;
        std::string_view member, ext;
        // An empty key means that the member is not read for this extension.
        std::optional<ZipEntryKey> key;
    };
    auto key = [](uint8_t group, uint32_t number, std::string name) {
        return std::optional<ZipEntryKey>(ZipEntryKey{group, number, std::move(name)});
    };
    // Keys sort by group, then number, then name. A number that does not fit 32 bits becomes 0
    // instead of wrapping, as slide99999999999 shows, and a missing number is 0 as well. For epub
    // the exclusion looks at the whole path, so a chapter inside a folder called "navigation" is
    // left out too.
    const Case cases[] = {
        {"word header number", "word/header2.xml", "docx", key(0, 2, "word/header2.xml")},
        {"word body", "word/document.xml", "docm", key(1, 0, "word/document.xml")},
        {"word footer", "word/footer1.xml", "dotx", key(2, 1, "word/footer1.xml")},
        {"word header without number", "word/header.xml", "docx", key(0, 0, "word/header.xml")},
        {"word styles not read", "word/styles.xml", "docx", std::nullopt},
        {"word names are case-sensitive", "Word/document.xml", "docx", std::nullopt},
        {"slide number", "ppt/slides/slide12.xml", "pptx", key(0, 12, "ppt/slides/slide12.xml")},
        {"slide number past 32 bits", "ppt/slides/slide99999999999.xml", "ppsx",
         key(0, 0, "ppt/slides/slide99999999999.xml")},
        {"slide relations not read", "ppt/slides/_rels/slide1.xml.rels", "pptx", std::nullopt},
        {"slide layouts not read", "ppt/slideLayouts/slideLayout1.xml", "pptm", std::nullopt},
        {"workbook sheet list", "xl/workbook.xml", "xlsx", key(0, 0, "xl/workbook.xml")},
        {"workbook strings", "xl/sharedStrings.xml", "xlsm", key(1, 0, "xl/sharedStrings.xml")},
        {"worksheet not read", "xl/worksheets/sheet1.xml", "xlsx", std::nullopt},
        {"epub page in any case", "OEBPS/Chapter1.XHTML", "epub", key(0, 0, "OEBPS/Chapter1.XHTML")},
        {"epub html page", "text/part2.htm", "epub", key(0, 0, "text/part2.htm")},
        {"epub contents page", "OEBPS/TOC.xhtml", "epub", std::nullopt},
        {"epub navigation page", "OEBPS/nav.xhtml", "epub", std::nullopt},
        {"epub folder named navigation", "navigation/chapter.html", "epub", std::nullopt},
        {"epub style sheet", "OEBPS/style.css", "epub", std::nullopt},
        {"opendocument styles", "styles.xml", "odt", key(0, 0, "styles.xml")},
        {"opendocument content", "content.xml", "ods", key(1, 0, "content.xml")},
        {"legacy extension with x appended", "content.xml", "xltx", key(1, 0, "content.xml")},
        {"opendocument member in a word file", "content.xml", "docx", std::nullopt},
        {"word member in an unknown extension", "word/document.xml", "msgx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zip_entry_key(c.member, c.ext), c.key);
    }
}

TEST(OfficeZipText, WordReadsHeadersInNumberOrderThenBodyThenFooters) {
    TempDir dir;
    fs::path file = dir.path() / "letter.docx";
    // The footer is written first and header2 before header1, so the archive's own order would
    // give a different text. The keys (0,1), (0,2), (1,0) and (2,1) put the four members right,
    // and the styles member has no key.
    write_zip(file, {
                        {"[Content_Types].xml", "<Types/>"},
                        {"word/footer1.xml", word_xml("FooterOne")},
                        {"word/document.xml", word_xml("Body")},
                        {"word/header2.xml", word_xml("HeaderTwo")},
                        {"word/styles.xml", word_xml("StyleText")},
                        {"word/header1.xml", word_xml("HeaderOne")},
                    });
    // Each paragraph is a line.
    EXPECT_EQ(finished(office_zip_text(file, "docx")), "HeaderOne\nHeaderTwo\nBody\nFooterOne");
}

TEST(OfficeZipText, PresentationReadsTwentySlidesInSlideNumberOrder) {
    TempDir dir;
    fs::path file = dir.path() / "deck.pptx";
    std::vector<ZipEntrySpec> entries;
    // Slides are written from 25 down to 1. Reading the first twenty entries before sorting would
    // give 25 to 6, and sorting by name would put slide10 ahead of slide2; both would fail the
    // comparison.
    for (int n = 25; n >= 1; --n)
        entries.push_back(
            {"ppt/slides/slide" + std::to_string(n) + ".xml", "<p:sld><a:t>s" + std::to_string(n) + "</a:t></p:sld>"});
    write_zip(file, entries);
    std::string expected;
    // Only the first slide goes without a leading space: "s1 s2" and so on to "s20".
    for (int n = 1; n <= 20; ++n) expected += (n > 1 ? " s" : "s") + std::to_string(n);
    EXPECT_EQ(finished(office_zip_text(file, "pptx")), expected);
}

TEST(OfficeZipText, EpubReadsChapterPagesOnly) {
    TempDir dir;
    fs::path file = dir.path() / "book.epub";
    // Both chapters have group 0 and number 0, so the name decides, and chapter1 comes first
    // although it was written last. The "p{}" inside the style element must not show up in the
    // text.
    write_zip(file,
              {
                  {"mimetype", "application/epub+zip", true},
                  {"OEBPS/toc.xhtml", "<html><body>Contents</body></html>"},
                  {"OEBPS/nav.xhtml", "<html><body>Navigation</body></html>"},
                  {"OEBPS/navigation/extra.xhtml", "<html><body>Hidden</body></html>"},
                  {"OEBPS/chapter2.xhtml", "<html><head><style>p{}</style></head><body><p>Second</p></body></html>"},
                  {"OEBPS/chapter1.xhtml", "<html><body><p>First &amp; foremost</p></body></html>"},
              });
    EXPECT_EQ(finished(office_zip_text(file, "epub")), "First & foremost\nSecond");
}

TEST(OfficeZipText, OpenDocumentReadsStylesBeforeContent) {
    TempDir dir;
    fs::path file = dir.path() / "text.odt";
    // The content member comes first in the archive, but styles.xml has the lower group. The
    // literal is split after each ligature because a hexadecimal escape takes every hex digit that
    // follows: without the split, the "c" of "ce" would become part of \x83.
    write_zip(file, {
                        {"mimetype", "application/vnd.oasis.opendocument.text", true},
                        // U+FB01 and U+FB03: ligatures as some converters write them.
                        {"content.xml",
                         "<office:text><text:p>Body text, \xEF\xAC\x81"
                         "nal o\xEF\xAC\x83"
                         "ce</text:p></office:text>"},
                        {"styles.xml", "<style:header><text:p>Page header</text:p></style:header>"},
                        {"meta.xml", "<meta>Not this</meta>"},
                    });
    EXPECT_EQ(finished(office_zip_text(file, "odt")), "Page header\nBody text, final office");
}

TEST(OfficeZipText, WorkbookGivesSheetNamesAndSharedStrings) {
    TempDir dir;
    fs::path with_strings = dir.path() / "book.xlsx";
    // The two sheet elements differ on purpose in prefix, quote character and attribute order, and
    // one name holds an entity, so a reader that matches one fixed spelling would lose a name.
    const std::string workbook =
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Budget &amp; plan\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<x:sheet sheetId='2' name='Receipts'/></sheets><definedNames/></workbook>";
    write_zip(with_strings, {
                                {"xl/sharedStrings.xml", "<sst><si><t>Groceries</t></si><si><t>Rent</t></si></sst>"},
                                {"xl/workbook.xml", workbook},
                                {"xl/worksheets/sheet1.xml", "<worksheet><c><v>42</v></c></worksheet>"},
                            });
    // Sheet names lead because the workbook member has group 0 and the shared strings group 1. The
    // 42 is absent because worksheets are not read.
    EXPECT_EQ(finished(office_zip_text(with_strings, "xlsx")), "Budget & plan Receipts Groceries Rent");

    // With no shared strings member the sheet names still come through, and the string written
    // inline in the worksheet does not.
    fs::path without_strings = dir.path() / "inline.xlsm";
    write_zip(without_strings, {{"xl/workbook.xml", workbook},
                                {"xl/worksheets/sheet1.xml", "<worksheet><is><t>Inline</t></is></worksheet>"}});
    EXPECT_EQ(finished(office_zip_text(without_strings, "xlsm")), "Budget & plan Receipts");
}

TEST(OfficeZipText, MemberCutAtTheLimitKeepsTheCharactersBeforeTheCut) {
    TempDir dir;
    fs::path file = dir.path() / "long.docx";
    // 262,144 bytes end in the middle of the two-byte "é" that follows.
    std::string body = "<w:t>Opening words ";
    while (body.size() < 262'143 - 9) body += "filler ";
    // "lastword " takes 9 bytes, so the two bytes of "é" land at offsets 262,143 and 262,144, one
    // on each side of the limit. The 19-byte opening and 37,445 repeats of 7 bytes make exactly
    // 262,134, so nothing is trimmed here. A changed opening could cut the last "filler " short
    // and break the ending checked below.
    body.resize(262'143 - 9, ' ');
    body += "lastword é and the rest that is never read";
    // Guards the arithmetic above: if the first byte of "é" moved, the test would no longer cut
    // through a character.
    ASSERT_EQ(static_cast<unsigned char>(body[262'143]), 0xC3);
    write_zip(file, {{"word/document.xml", body}, {"word/footer1.xml", word_xml("Footer")}});

    auto raw = office_zip_text(file, "docx");
    ASSERT_TRUE(raw);
    // The finished text would lose its end to the character cut, and the end is what matters here.
    std::string text = collapsed(*raw);
    EXPECT_TRUE(text.starts_with("Opening words filler")) << text.substr(0, 40);
    // The half character is gone, the word before it is whole, and the footer shows that a capped
    // member does not stop the ones after it.
    EXPECT_TRUE(text.ends_with("filler lastword Footer")) << text.substr(text.size() - 40);
}

TEST(OfficeZipText, MemberThatIsNotUtf8ContributesNothing) {
    TempDir dir;
    fs::path file = dir.path() / "latin.docx";
    // E9 followed by a space is not valid UTF-8. The whole header is dropped, including its
    // readable " menu", while the body is still read.
    write_zip(file, {{"word/header1.xml", word_xml("caf\xE9 menu")}, {"word/document.xml", word_xml("Body")}});
    EXPECT_EQ(finished(office_zip_text(file, "docx")), "Body");
}

TEST(OfficeZipText, EmptyOrUnselectedArchiveGivesAnEmptyText) {
    TempDir dir;
    fs::path file = dir.path() / "styles-only.docx";
    // One member is not selected and the other is selected but holds no text.
    write_zip(file, {{"word/styles.xml", word_xml("Style")}, {"word/document.xml", "<w:document/>"}});
    auto raw = office_zip_text(file, "docx");
    // A readable archive without text gives a value, unlike the refused files in the next test,
    // which give nullopt. Only finishing turns it into no text.
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(finished(raw), "<none>");
}

TEST(OfficeZipText, RefusesWhatIsNotARegularZipFile) {
    TempDir dir;
    fs::path good = dir.path() / "good.docx";
    write_zip(good, {{"word/document.xml", word_xml("Readable")}});
    std::string bytes = testing::read_file(good);

    fs::path truncated = dir.path() / "truncated.docx";
    // A zip file keeps its central directory at the end, so the first half has lost it.
    testing::write_file(truncated, bytes.substr(0, bytes.size() / 2));
    fs::path not_zip = dir.path() / "plain.docx";
    testing::write_file(not_zip, "just some text, not an archive");
    fs::path empty = dir.path() / "empty.docx";
    testing::write_file(empty, "");
    fs::path link = dir.path() / "link.docx";
    // The link points to the good archive, so its refusal can only come from its being a link.
    fs::create_symlink(good, link);
    fs::path folder = dir.path() / "folder.docx";
    fs::create_directory(folder);
    fs::path fifo = dir.path() / "pipe.docx";
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
    // that opened it that way would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    auto open_descriptors = [] {
        // The iterator holds a descriptor of its own while it counts. It is included in both
        // counts, so the comparison still holds.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    auto before = open_descriptors();
    EXPECT_EQ(finished(office_zip_text(good, "docx")), "Readable");
    for (const auto& path : {truncated, not_zip, empty, link, folder, fifo, dir.path() / "missing.docx"}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(office_zip_text(path, "docx"), std::nullopt);
    }
    // Neither the good archive nor any of the seven refused paths may leave a descriptor open.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(OfficeZipText, DamagedMemberKeepsWhatWasRead) {
    TempDir dir;
    fs::path file = dir.path() / "damaged.docx";
    std::string body = word_xml("Intact words before the damage ZQXJ");
    // Stored without compression, so the marker can be found in the file and one changed byte
    // alters one character. In a deflated member it could garble everything after it.
    write_zip(file, {{"word/document.xml", body, true}});
    // Change one stored byte: the checksum no longer matches at the end.
    std::string bytes = testing::read_file(file);
    size_t at = bytes.find("ZQXJ");
    ASSERT_NE(at, std::string::npos);
    // The length stays the same and the recorded checksum still belongs to the old bytes, so only
    // the check at the end can notice.
    bytes[at] = 'Y';
    testing::write_file(file, bytes);

    auto archive = ZipArchive::open(file, CONTAINER_SIZE_LIMIT);
    ASSERT_TRUE(archive);
    MemberRead read = archive->read(0, 262'144);
    // The read reports an error, yet the text below still holds every word, with the altered
    // "YQXJ" in it: the status alone does not make the reader discard the bytes.
    EXPECT_EQ(read.status, MemberReadStatus::ReadError);
    EXPECT_EQ(finished(office_zip_text(file, "docx")), "Intact words before the damage YQXJ");
}

TEST(ZipArchive, CapsMembersWhateverTheirHeadersDeclare) {
    TempDir dir;
    const size_t limit = 262'144;
    // Ten million letters deflate to a few kilobytes.
    std::string huge(10'000'000, 'a');
    // The opening is exactly 11 characters long, so the member stays at ten million bytes.
    huge.replace(0, 11, "<w:t>Start ");

    struct Case {
        const char* name;
        uint32_t declared;
    };
    // The first size is far below the read limit and the second is 16 bytes short of 4 GiB. A
    // buffer sized from either would be wrong, in opposite directions.
    const Case cases[] = {
        {"declared small, inflates to far more", 100},
        {"declared near 4 GiB", 0xFFFF'FFF0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path() / (std::to_string(c.declared) + ".docx");
        write_zip(file, {{"word/document.xml", huge}});
        // Changes the number in both headers and leaves the compressed data alone, so the member
        // still inflates to its real size.
        testing::set_declared_size(file, "word/document.xml", c.declared);

        auto archive = ZipArchive::open(file, CONTAINER_SIZE_LIMIT);
        ASSERT_TRUE(archive);
        MemberRead read = archive->read(0, limit);
        EXPECT_LE(read.bytes.size(), limit);
        // The length alone would not reveal a buffer reserved from the declared size, so the
        // capacity is bounded as well, with a little room for rounding up.
        EXPECT_LE(read.bytes.capacity(), limit + 64);
        // A lying header may make the read give nothing; what is not accepted is bytes other than
        // the member's own beginning.
        EXPECT_TRUE(read.bytes.starts_with("<w:t>Start ") || read.bytes.empty());

        auto text = office_zip_text(file, "docx");
        ASSERT_TRUE(text.has_value());
        EXPECT_LE(text->size(), limit + 1);
    }
}

TEST(ZipArchive, RefusesAFileOverTheSizeLimitWithoutReadingIt) {
    TempDir dir;
    fs::path file = dir.path() / "big.docx";
    write_zip(file, {{"word/document.xml", word_xml("Fits")}});
    uint64_t size = fs::file_size(file);
    // The limit is inclusive: a file of exactly that size opens, and one byte less refuses it.
    EXPECT_TRUE(ZipArchive::open(file, size).has_value());
    EXPECT_FALSE(ZipArchive::open(file, size - 1).has_value());
}

TEST(Utf8UpToCut, KeepsWholeCharactersBeforeACutAndRefusesOtherDamage) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> kept;
    };
    // Only a character that is valid so far and stops at the end counts as cut. A lone 82 has no
    // lead byte, and ED A0 could only begin a surrogate, which UTF-8 does not allow, so both
    // refuse the whole input. Empty input is valid and gives an empty text, not nullopt.
    const Case cases[] = {
        {"valid", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"empty", "", ""},
        {"two-byte character cut", "caf\xC3", "caf"},
        {"three-byte character cut after two", "x\xE2\x82", "x"},
        {"four-byte character cut after three", "x\xF0\x9F\x98", "x"},
        {"lone continuation byte at the end", "x\x82", std::nullopt},
        {"invalid byte in the middle", "a\xE9z", std::nullopt},
        {"invalid byte and a cut", "a\xE9z\xC3", std::nullopt},
        {"surrogate lead cut", "x\xED\xA0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = utf8_up_to_cut(c.bytes);
        EXPECT_EQ(kept ? std::optional<std::string>(std::string(*kept)) : std::nullopt, c.kept);
    }
}

// Real documents published by other projects: each yields words a reader
// can see in it.
TEST(OfficeZipText, RealDocuments) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents";
    if (!fs::exists(root)) GTEST_SKIP() << "no test data at " << root;
    struct Case {
        const char* file;
        const char* ext;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"word-ooxml/fake.docx", "docx", {"Lorem ipsum dolor sit amet."}},
        {"word-ooxml/testWORD_features.docx", "docx", {"consectetur adipiscing elit", "Nullam eleifend nibh"}},
        {"word-ooxml/word_tables.docx", "docx", {"Test with tables", "Merged Cell"}},
        {"excel-ooxml/testEXCEL_hyperlinks.xlsx", "xlsx", {"Sheet1", "http_tika_link"}},
        {"excel-ooxml/xlsx_09_section_label_header.xlsx", "xlsx", {"Library Catalog"}},
        {"powerpoint-ooxml/simple.pptx", "pptx", {"Title Slide", "Where have all the flowers gone?"}},
        // A line break inside the title stays one.
        {"powerpoint-ooxml/testPPT_custom_props.pptx", "pptx", {"Test extraction properties\npptx"}},
        {"opendocument/simple.odt", "odt", {"favorite things", "This is my third thought."}},
        {"opendocument/testStyles.odt", "odt", {"And another test is here."}},
        {"opendocument/test-columnar.ods", "ods", {"This is row 2 of 10"}},
        {"epub/winter-sports.epub", "epub", {"Winter Sports in Switzerland", "E. F. Benson"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The words are looked for in the finished text, so a phrase added here must lie within
        // the part that the finishing cut keeps.
        std::string text = finished(office_zip_text(root / c.file, c.ext));
        for (const auto& word : c.words)
            EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text.substr(0, 300);
    }
}

}  // namespace
}  // namespace vantoli
