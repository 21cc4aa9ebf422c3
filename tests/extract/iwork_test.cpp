#include "extract/iwork.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "extract/office_zip.h"
#include "extract/worker.h"
#include "extract/zip_writer.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_zip;

// Base-128 encoding with the lowest seven bits first; the high bit says that another byte follows.
// 300 becomes AC 02: its low seven bits are 2C, marked with 80, and 300 >> 7 leaves 2. Zero still
// yields one byte, because the last push is unconditional.
std::string varint(uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

// A Snappy block written by hand: the length, then literal elements of at
// most 60 bytes (tag byte (n - 1) << 2).
std::string snappy_literal_block(std::string_view bytes, uint64_t declared) {
    // The declared length is separate from the bytes so that a test can make the header lie. Sixty
    // is the most a one-byte tag can describe: 59 << 2 is EC, while larger values in the upper six
    // bits would announce extra length bytes. The two low bits stay 0, which marks a literal.
    // Empty input writes the length alone.
    std::string out = varint(declared);
    for (size_t at = 0; at < bytes.size(); at += 60) {
        std::string_view part = bytes.substr(at, 60);
        out.push_back(static_cast<char>((part.size() - 1) << 2));
        out.append(part);
    }
    return out;
}
std::string snappy_literal_block(std::string_view bytes) { return snappy_literal_block(bytes, bytes.size()); }

// Header of a chunk: one type byte, then the payload size in three bytes, lowest first, so a
// payload of 300 bytes is announced as 2C 01 00. The shift binds tighter than the mask, so each
// byte is cut out after shifting. A size of 16 MiB or more would not fit the three bytes.
std::string chunk(uint8_t type, std::string_view payload) {
    std::string out(1, static_cast<char>(type));
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>(payload.size() >> (8 * i) & 0xFF));
    out.append(payload);
    return out;
}

// A protobuf length-delimited field, as the objects inside carry their text.
std::string proto_string(int field, std::string_view text) {
    // The tag is written as a single byte, which is a valid varint only for fields 1 to 15; field
    // 2 gives 12 and field 3 gives 1A in hexadecimal.
    return std::string(1, static_cast<char>(field << 3 | 2)) + varint(text.size()) + std::string(text);
}

// A message with an identifier, a number and a text field around the prose.
std::string proto_message(std::string_view prose) {
    // The lengths are given explicitly because the last piece ends in a zero byte, which a plain C
    // string would lose. The identifier has two letters in ten characters, so it must be filtered
    // out and leave the prose as the only run. The byte before the prose is its length: below 32
    // it is a control character and splits, but from 32 on it is printable and sticks to the front
    // of the run. Tests that compare the whole output therefore keep their prose under 32 bytes.
    return std::string("\x08\x96\x01", 3) + proto_string(2, "ab12345678") + std::string("\x18\x01", 2) +
           proto_string(3, prose) + std::string("\x20\x00", 2);
}

TEST(IwaTextRuns, KeepsRunsMostlyOfLetters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string runs;
    };
    // The rows pin the thresholds from both sides. "ab12" has two letters in four visible
    // characters and stays, "a b . . ." has two in five and goes, and "ab" is all letters but too
    // short. Each kept run is trimmed and closed with a line feed. The invalid byte, the C1
    // control and the replacement character must split a run just as an ASCII control does,
    // without ending the scan.
    const Case cases[] = {
        {"prose", "Hello world", "Hello world\n"},
        {"trimmed", "  Hello world \t", "Hello world\n"},
        {"two letters in three characters", "a1b", "a1b\n"},
        {"two characters", "ab", ""},
        {"one letter", "a12", ""},
        {"identifier with more digits than letters", "ab12345678", ""},
        {"half letters is enough", "ab12", "ab12\n"},
        {"spaces do not count against letters", "a b . .", "a b . .\n"},
        {"fewer letters than half the visible characters", "a b . . .", ""},
        {"control characters split runs", "First run\x01Second run", "First run\nSecond run\n"},
        {"tab and line feed do not split", "one\ttwo\nthree", "one\ttwo\nthree\n"},
        {"C1 control splits", "left side\xC2\x85right side", "left side\nright side\n"},
        {"invalid byte splits", "left side\xFFright side", "left side\nright side\n"},
        {"replacement character splits", "left side\xEF\xBF\xBDright side", "left side\nright side\n"},
        {"any script counts as letters", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},
        {"digits are not letters", "1234567", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iwa_text_runs(c.bytes), c.runs);
    }
}

TEST(IwaMemberText, WalksChunksAndSkipsTheOnesThatDoNotDecode) {
    const std::string prose = "Garden club meets Thursdays";
    // Good chunks stand first and last, so the test fails both when a bad chunk leaks text and
    // when it ends the walk. In the chunk that runs past the input, 05 declares five bytes and tag
    // 10 announces a literal of (10 >> 2) + 1 = 5 in hexadecimal, but three follow. Its literal is
    // split before "abc" because those letters are hexadecimal digits and would be swallowed by
    // the escape.
    const std::string member =
        chunk(0, snappy_literal_block(proto_message("First chunk of prose"))) +
        chunk(1, proto_message("Uncompressed chunk of another type")) +
        chunk(0, std::string(6, '\x80') + "\x01") +                            // varint longer than five bytes
        chunk(0, varint(uint64_t{1} << 33) + std::string(1, '\0')) +           // length past 32 bits
        chunk(0, varint(1'000'000'000) + std::string(1, '\0')) +               // claims a gigabyte
        chunk(0, snappy_literal_block("Too short for what it claims", 100)) +  // does not fill its length
        chunk(0,
              "\x05\x10"
              "abc") +  // literal runs past the input
        chunk(0, snappy_literal_block(proto_message(prose)));
    std::string out;
    // Far below the gigabyte one chunk claims. The last chunk must still be read, so a chunk that
    // fails to decode may not use up the budget by its claim.
    size_t budget = 1'000'000;
    append_iwa_member_text(member, out, &budget);
    EXPECT_EQ(out, "First chunk of prose\n" + prose + "\n");
}

TEST(IwaMemberText, ChunkRunningPastTheEndStopsTheWalk) {
    std::string member = chunk(0, snappy_literal_block("Kept before the cut")) +
                         chunk(0, snappy_literal_block("Never reached because cut"));
    // Cuts into the payload of the second chunk while its header stays whole, so the announced
    // size is three bytes more than what is left. Nothing of that chunk may be used, not even the
    // part that is present.
    member.resize(member.size() - 3);
    std::string out;
    size_t budget = 1'000'000;
    append_iwa_member_text(member, out, &budget);
    EXPECT_EQ(out, "Kept before the cut\n");

    // Sizes 0 to 3 are shorter than the four-byte chunk header, so reading the header itself would
    // run past the end.
    for (size_t size = 0; size < 4; ++size) {
        std::string tail;
        append_iwa_member_text(member.substr(0, size), tail, &budget);
        EXPECT_EQ(tail, "");
    }
}

TEST(IwaMemberText, ReadsRealSnappyOutputAndStopsAtTheDecompressionBudget) {
    // Each message is 60 bytes, so the object has 12,000. Repetition lets the real compressor use
    // back references, which the handwritten literal blocks above never contain.
    std::string object;
    for (int i = 0; i < 200; ++i)
        object += proto_message("Paragraph number " + std::string(1, static_cast<char>('a' + i % 26)) +
                                " of the annual report");
    std::string compressed;
    snappy::Compress(object.data(), object.size(), &compressed);
    std::string member = chunk(0, compressed) + chunk(0, compressed);

    std::string out;
    size_t budget = 1'000'000;
    append_iwa_member_text(member, out, &budget);
    // One line for each of the 200 messages in both chunks; the identifiers add none.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 400);
    // Searched for rather than compared whole: the prose is 39 bytes long, and 39 is the code of
    // an apostrophe, so the length byte can stand in front of the run.
    EXPECT_NE(out.find("Paragraph number c of the annual report\n"), std::string::npos);
    // The budget is charged by decompressed size, here 1,000,000 - 24,000 = 976,000, and is passed
    // by pointer so that one allowance can span several members.
    EXPECT_EQ(budget, 1'000'000 - 2 * object.size());

    std::string limited;
    // Room for one and a half objects, 18,000 bytes. The first chunk takes 12,000, the second does
    // not fit in the remaining 6,000 and gives no partial text, and the budget drops to 0 so that
    // later members stop too.
    size_t small = object.size() + object.size() / 2;
    append_iwa_member_text(member, limited, &small);
    EXPECT_EQ(std::count(limited.begin(), limited.end(), '\n'), 200);
    EXPECT_EQ(small, 0u);
}

TEST(IworkEntryOrder, DocumentFirstThenDataListsThenByName) {
    std::vector<std::string> names = {"Index/Tables/Tile.iwa",
                                      "Index/Metadata.iwa",
                                      "Index/Tables/DataList-2.iwa",
                                      "Index/Document.iwa",
                                      "Index/AnnotationAuthorStorage.iwa",
                                      "Index/Tables/DataList.iwa",
                                      "Index/CalculationEngine.iwa"};
    std::sort(names.begin(), names.end(), iwork_entry_order);
    // Within a group the full names are compared byte by byte, so "DataList-2.iwa" precedes
    // "DataList.iwa" because '-' is 2D and '.' is 2E.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Index/Document.iwa", "Index/Tables/DataList-2.iwa",
                                        "Index/Tables/DataList.iwa", "Index/AnnotationAuthorStorage.iwa",
                                        "Index/CalculationEngine.iwa", "Index/Metadata.iwa", "Index/Tables/Tile.iwa"}));
    // std::sort needs a strict ordering; a comparison that called a name less than itself would
    // make the sort undefined.
    EXPECT_FALSE(iwork_entry_order("Index/Document.iwa", "Index/Document.iwa"));
}

// The smallest complete member: one message in one literal block in one chunk of type 0.
std::string iwa_member(std::string_view prose) { return chunk(0, snappy_literal_block(proto_message(prose))); }

TEST(IworkText, PagesDocumentYieldsItsProse) {
    TempDir dir;
    fs::path file = dir.path() / "essay.pages";
    // Members are stored out of order on purpose, so the expected text proves that they are sorted
    // before reading. Data/image.iwa is a well-formed member, which shows that the Index/ folder
    // matters and not only the extension.
    write_zip(file, {
                        {"Index/Metadata.iwa", iwa_member("Metadata words come later")},
                        {"Index/Document.iwa", iwa_member("Prose about the garden club")},
                        {"Index/Tables/DataList.iwa", iwa_member("Table words come second")},
                        {"Data/image.iwa", iwa_member("Not an index member")},
                        {"Metadata/Properties.plist", "plist"},
                    });
    EXPECT_EQ(iwork_text(file),
              "Prose about the garden club\nTable words come second\n"
              "Metadata words come later\n");
}

TEST(IworkText, ReadsTheFirstThirtyObjectMembers) {
    TempDir dir;
    fs::path file = dir.path() / "many.numbers";
    std::vector<testing::ZipEntrySpec> entries;
    for (int i = 0; i < 32; ++i) {
        // Padding to two digits makes order by name equal order by number. Without it "Member30"
        // would sort before "Member4" and land among the first thirty.
        std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        entries.push_back({"Index/Member" + number + ".iwa", iwa_member("Words of member " + number)});
    }
    write_zip(file, entries);
    auto text = iwork_text(file);
    ASSERT_TRUE(text);
    // Members 00 to 29 are the thirty that are read, so 29 is the last one in and 30 the first one
    // out.
    EXPECT_NE(text->find("Words of member 29\n"), std::string::npos);
    EXPECT_EQ(text->find("Words of member 30"), std::string::npos);
}

TEST(IworkText, TooLittleTextWithoutAPreviewGivesNothing) {
    TempDir dir;
    fs::path file = dir.path() / "sparse.numbers";
    write_zip(file, {{"Index/Document.iwa", iwa_member("Short words")}});
    EXPECT_EQ(iwork_text(file), std::nullopt);

    fs::path broken = dir.path() / "broken.key";
    // Starts with a zip signature, so only opening the archive can reveal that it is broken; the
    // failure comes back as nothing rather than as an exception.
    testing::write_file(broken, "PK\x03\x04 not really a zip");
    EXPECT_EQ(iwork_text(broken), std::nullopt);
}

// Reads no PDF: records what the package hands over and answers with a
// fixed text (or nothing).
struct FakePreviewReader {
    explicit FakePreviewReader(std::optional<std::string> text) : answer(std::move(text)) {}
    std::optional<std::string> answer;
    // Copies of the PDF bytes in call order. Copies are needed because the reader is handed only a
    // view.
    std::vector<std::string> given;
    // The returned function holds a pointer to this object, so the fake must outlive it and must
    // not be moved in between. The answer is copied out, which lets one fake serve several calls.
    PreviewPdfReader reader() {
        return [this](std::string_view pdf) {
            given.emplace_back(pdf);
            return answer;
        };
    }
};

TEST(IworkText, TooLittleTextFallsBackToThePreviewPdf) {
    TempDir dir;
    const std::string pdf = "%PDF-1.4 preview bytes";
    fs::path sparse = dir.path() / "sparse.numbers";
    write_zip(sparse, {{"Index/Document.iwa", iwa_member("Short words")}, {"QuickLook/Preview.pdf", pdf}});

    // The preview's text is returned as it is, however short.
    FakePreviewReader preview{"Total 42"};
    EXPECT_EQ(iwork_text(sparse, preview.reader()), "Total 42");
    EXPECT_EQ(preview.given, std::vector<std::string>{pdf});

    FakePreviewReader failing{std::nullopt};
    // A reader that gives nothing leaves no text at all: the few words from the members are not
    // brought back as a substitute.
    EXPECT_EQ(iwork_text(sparse, failing.reader()), std::nullopt);

    fs::path without_preview = dir.path() / "bare.numbers";
    write_zip(without_preview, {{"Index/Document.iwa", iwa_member("Short words")}});
    // Shared by the two cases where the reader must not be called; if it were, its record would no
    // longer be empty.
    FakePreviewReader unused{"never"};
    EXPECT_EQ(iwork_text(without_preview, unused.reader()), std::nullopt);
    EXPECT_TRUE(unused.given.empty());

    // Two members together give 54 bytes, enough to count as text, where the 12 bytes of "Short
    // words" do not. The preview is present but must stay untouched.
    fs::path enough = dir.path() / "enough.pages";
    write_zip(enough, {{"Index/Document.iwa", iwa_member("Prose about the garden club")},
                       {"Index/Metadata.iwa", iwa_member("Metadata words come later")},
                       {"QuickLook/Preview.pdf", pdf}});
    EXPECT_EQ(iwork_text(enough, unused.reader()), "Prose about the garden club\nMetadata words come later\n");
    EXPECT_TRUE(unused.given.empty());
}

// A preview whose worker crashed says nothing about the package: the
// reading is Failed, to be tried again, until the last try takes no text.
TEST(IworkText, APreviewWhoseWorkerFailedIsReadAgainLater) {
    TempDir dir;
    const fs::path sparse = dir.path() / "sparse.numbers";
    // Holds a real PDF, since this test goes through the worker and not through a fake reader.
    write_zip(sparse, {{"Index/Document.iwa", iwa_member("Short words")},
                       {"QuickLook/Preview.pdf",
                        testing::read_file(testing::testdata_document("pdf-with-a-text-layer/fake-memo.pdf"))}});
    // Each reading gets its own budget, so the results differ only by the fault policy and the
    // hook.
    const auto read = [&](OnReaderFault on_fault) {
        RecognitionBudget budget;
        return extract_text(sparse, "numbers", fs::file_size(sparse), budget, on_fault);
    };
    {
        // Set for this block only; the reading after it needs the worker to run normally.
        testing::ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash:pdf-text");
        EXPECT_TRUE(read(OnReaderFault::Failed).is_failed());
        EXPECT_TRUE(read(OnReaderFault::FallBack).is_no_text());
    }
    // Same package and same policy as the first failed reading, so the text can only come from
    // trying again with a healthy worker.
    const ExtractResult well = read(OnReaderFault::Failed);
    ASSERT_TRUE(well.is_text()) << ::testing::PrintToString(well);
    EXPECT_NE(well.text()->str().find("bottles of water"), std::string::npos);
}

TEST(IworkText, RealPackages) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents/apple-iwork";
    if (!fs::exists(root)) GTEST_SKIP() << "no test data at " << root;
    // Packages of the older XML format have no object members; only one of
    // these carries a preview PDF, which is handed over whole.
    FakePreviewReader preview{"preview text"};
    EXPECT_EQ(iwork_text(root / "testBulletPoints.key", preview.reader()), std::nullopt);
    EXPECT_EQ(iwork_text(root / "testNumbersCharts.numbers", preview.reader()), std::nullopt);
    EXPECT_EQ(iwork_text(root / "testPagesLayout.pages", preview.reader()), "preview text");
    // Stops the test before given[0] is read from an empty record. One entry also proves that the
    // first two packages never reached the reader.
    ASSERT_EQ(preview.given.size(), 1u);
    EXPECT_EQ(preview.given[0].size(), 19'147u);
    EXPECT_TRUE(preview.given[0].starts_with("%PDF"));
}

// Through the real PDF worker. Its deadline is wall-clock time, so on a
// machine loaded enough (sanitizer builds run in parallel) one attempt can
// run out; a few are allowed before the test fails.
TEST(IworkText, RealPreviewThroughThePdfWorker) {
    const fs::path file = fs::path(VANTOLI_TESTDATA) / "documents/apple-iwork/testPagesLayout.pages";
    if (!fs::exists(file)) GTEST_SKIP() << "no test data at " << file;
    std::optional<std::string> text;
    // Without a reader argument the package's own default is used. The loop ends at the first
    // text, so the usual run makes a single attempt.
    for (int attempt = 0; attempt < 3 && !text; ++attempt) text = iwork_text(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("here is some text"), std::string::npos) << *text;
}

}  // namespace
}  // namespace vantoli
