// The format readers of binary Word, Excel, PowerPoint and Outlook files, and
// the fallback scan, on streams built byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "extract/cfb_builder.h"
#include "extract/compound_file.h"
#include "extract/excel_binary.h"
#include "extract/legacy_chars.h"
#include "extract/ole.h"
#include "extract/outlook_msg.h"
#include "extract/powerpoint_binary.h"
#include "extract/text_decoding.h"
#include "extract/text_runs.h"
#include "extract/word_binary.h"

namespace vantoli {
namespace {

using testing::build_cfb;
using testing::put_u16;
using testing::put_u32;
using namespace std::string_literals;

// Splits each UTF-16 code unit low byte first, so a character outside the BMP takes four bytes as
// two surrogates. No byte order mark or terminator is added; a test that needs one puts it there
// itself.
std::string u16(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string le16(uint16_t v) {
    std::string s(2, '\0');
    put_u16(s, 0, v);
    return s;
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    put_u32(s, 0, v);
    return s;
}

// ---- Word ----

struct WordPiece {
    std::string bytes;  // 8-bit characters, or UTF-16LE when wide
    bool wide = false;
};

// The header of word_document holds the place and size of the Clx in table, and the piece table
// there holds offsets back into word_document. Shortening either stream therefore leaves the other
// pointing past its end.
struct WordFile {
    std::string word_document;
    std::string table;
};

// A WordDocument stream with its pieces after a 1,024-byte header, and a
// table stream holding one Prc and the piece table.
WordFile make_word(const std::vector<WordPiece>& pieces) {
    WordFile f;
    f.word_document.assign(1024, '\0');
    // The piece table needs one more character position than it has pieces, starting from 0. An
    // 8-bit "Hello world" followed by a wide "wide" gives 0, 11 and 15, since positions count
    // characters and not bytes.
    std::string cps = le32(0), pcds;
    uint32_t cp = 0;
    for (const auto& piece : pieces) {
        uint32_t offset = static_cast<uint32_t>(f.word_document.size());
        f.word_document += piece.bytes;
        cp += static_cast<uint32_t>(piece.wide ? piece.bytes.size() / 2 : piece.bytes.size());
        cps += le32(cp);
        // An 8-bit piece stores twice its offset with bit 30 set, a wide piece its plain offset. A
        // first piece at 1,024 thus gets 0x40000800 when 8-bit and 0x400 when wide.
        uint32_t fc = piece.wide ? offset : (offset * 2) | 0x40000000;
        pcds += le16(0) + le32(fc) + le16(0);
    }
    std::string plc = cps + pcds;
    // The Clx begins with a six-byte Prc: type 1, a two-byte length, then three bytes of data to
    // be skipped. The Pcdt follows with type 2, a four-byte length and the piece table.
    std::string clx = std::string("\x01", 1) + le16(3) + "abc" + std::string("\x02", 1) + le32(plc.size()) + plc;
    f.table = "table-head" + clx;
    // The Clx starts at 10, after the ten bytes of "table-head", so a reader that ignored this
    // offset and began at 0 would fail.
    put_u32(f.word_document, 418, 10);
    put_u32(f.word_document, 422, static_cast<uint32_t>(clx.size()));
    return f;
}

// The 8-bit pieces show 0x07 becoming a space, 0x0D, 0x0B and 0x0C a line break, and the undefined
// byte 0x81 a space. In the last wide piece U+0085 vanishes, the lone surrogate D800 becomes a
// space and the valid pair becomes one four-byte character.
TEST(WordText, MapsMarksFieldsAndControlCharacters) {
    WordFile f = make_word({
        {"Cell\x07Row\x07\x0DPara\x0BLine\x0CPage\tTab\x01\x1F\x7F."},
        {u16(u"Link: \x13 HYPERLINK \"http://x\" \x07\x14Shown\x15 after \x13PAGE\x15 end\x0D"), true},
        {"Caf\xE9 \x80 \x81!"},
        {u16(u"\x0085x\xD800y\xD83D\xDE00"), true},
    });
    auto text = word_text(f.word_document, f.table);
    ASSERT_TRUE(text.has_value());
    // Of the link's field instruction one space survives, hence two spaces after "Link:", while
    // its result "Shown" is kept. The PAGE field has no result and leaves just the spaces around
    // it.
    EXPECT_EQ(*text,
              "Cell Row \nPara\nLine\nPage\tTab.Link:  Shown after  end\n"
              "Caf\xC3\xA9 \xE2\x82\xAC  !x y\xF0\x9F\x98\x80");
}

TEST(WordText, NothingWhenThePieceTableIsMissingOrDamaged) {
    WordFile good = make_word({{"Hello world"}, {u16(u"wide"), true}});
    // Shows that the undamaged file is readable, so a failure below comes from the damage done by
    // its case.
    ASSERT_TRUE(word_text(good.word_document, good.table).has_value());

    // Offsets the cases rely on: the table holds the Prc type at 10, its length at 11, the Pcdt
    // length at 17 and the character positions from 21. Three positions take 12 bytes, so the
    // first descriptor is at 33 and its file offset two bytes further, at 35.
    struct Case {
        const char* name;
        std::function<void(WordFile&)> damage;
        bool drop_table = false;
    } cases[] = {
        {"no table stream", [](WordFile&) {}, true},
        {"WordDocument shorter than 426 bytes", [](WordFile& f) { f.word_document.resize(425); }},
        {"empty Clx", [](WordFile& f) { put_u32(f.word_document, 422, 0); }},
        {"Clx past the table stream", [](WordFile& f) { f.table.pop_back(); }},
        {"Clx offset overflowing", [](WordFile& f) { put_u32(f.word_document, 418, 0xFFFFFFF0); }},
        {"neither Prc nor Pcdt", [](WordFile& f) { f.table[10] = 3; }},
        {"Prc length past the Clx", [](WordFile& f) { put_u16(f.table, 11, 0xFFFF); }},
        {"Pcdt length past the Clx", [](WordFile& f) { put_u32(f.table, 17, 0x7FFFFFFF); }},
        {"Pcdt shorter than 4 bytes", [](WordFile& f) { put_u32(f.table, 17, 3); }},
        {"second piece one byte past WordDocument", [](WordFile& f) { f.word_document.pop_back(); }},
        {"8-bit piece past WordDocument", [](WordFile& f) { put_u32(f.table, 21 + 12 + 2, 0x40000000 | 0x7FFFFFF0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage goes to a fresh copy, so it doesn't add up from one case to the next.
        WordFile f = good;
        c.damage(f);
        EXPECT_FALSE(word_text(f.word_document, c.drop_table ? std::nullopt : std::optional<std::string_view>(f.table))
                         .has_value());
    }
}

TEST(WordText, PieceLengthsAreClampedAndTheTextStopsPast64KiB) {
    WordFile backwards = make_word({{"first"}, {"second"}});
    // The second piece ends before it starts: it gives no characters.
    put_u32(backwards.table, 21 + 8, 2);
    EXPECT_EQ(word_text(backwards.word_document, backwards.table), "first");

    // The limit is checked between pieces: six pieces give 60,000 characters, still below 65,536,
    // so a seventh is taken whole and reading stops at 70,000.
    std::vector<WordPiece> pieces(10, WordPiece{std::string(10'000, 'a')});
    WordFile many = make_word(pieces);
    EXPECT_EQ(word_text(many.word_document, many.table)->size(), 70'000u);

    // A single piece isn't cut at the text limit but at its own cap of 200,000 characters.
    WordFile huge = make_word({{std::string(300'000, 'b')}});
    EXPECT_EQ(word_text(huge.word_document, huge.table)->size(), 200'000u);
}

// Bit 0x02 of byte 11 is bit 0x0200 of the little-endian flags word at offset 10. A stream of 11
// bytes lacks that byte and gets the same answer as a cleared flag.
TEST(WordText, TheTableStreamFollowsTheFlagsWord) {
    std::string doc(12, '\0');
    EXPECT_EQ(word_table_stream_name(doc), "0Table");
    doc[11] = 0x02;
    EXPECT_EQ(word_table_stream_name(doc), "1Table");
    EXPECT_EQ(word_table_stream_name(doc.substr(0, 11)), "0Table");
}

TEST(WordDocument, AMissingTableStreamFallsBackToTheScan) {
    // The piece table covers only the first sentence; the scan of WordDocument
    // finds the second as well, which shows which path ran.
    WordFile f = make_word({{"The piece table sentence."}});
    // The sentence goes behind the last piece, so the offsets in the piece table still hold. The
    // control bytes around it separate it from its neighbours for the scan.
    f.word_document += std::string("\x01\x02", 2) + "Bytes outside every piece." + std::string("\x00\x03", 2);
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "flag names 1Table, only 0Table exists" : "flag names 0Table");
        std::string wd = f.word_document;
        if (flag) wd[11] = 0x02;
        auto cfb = build_cfb({{"WordDocument", wd}, {"0Table", f.table}});
        auto text = compound_document_text(cfb.bytes, "doc");
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("The piece table sentence."), std::string::npos);
        EXPECT_EQ(text->find("Bytes outside every piece.") != std::string::npos, flag);
    }
}

TEST(WordDocument, ADamagedFileYieldsItsReadableRunsOnceInFileOrder) {
    // Zeros in the header leave the flag for 1Table cleared, and the file has no 0Table either, so
    // the text can come from the scan alone. The font names and the second copy of the sentence
    // must drop out, and the UTF-16 run must keep its place after the 8-bit one.
    std::string wd(600, '\0');
    wd += "Times New Roman" + std::string(3, '\0') + "Quarterly report for Acme Corp" + std::string(2, '\0');
    wd += u16(u"Invoice number 1234 due soon") + std::string(3, '\0');
    wd += "Quarterly report for Acme Corp" + std::string(1, '\0') + "Arial" + std::string(1, '\0');
    auto cfb = build_cfb({{"WordDocument", wd}});
    EXPECT_EQ(compound_document_text(cfb.bytes, "doc"),
              "Quarterly report for Acme Corp\nInvoice number 1234 due soon\n");
}

// ---- The scan ----

TEST(TextRuns, KeepsRunsThatLookLikeWords) {
    // The cases mark the boundaries: "abc" is too short, "ab12" has too few letters, and letters
    // must make up at least half, so "a1b2c3" with 3 of 6 passes and "a1b2c3!" with 3 of 7
    // doesn't. Style and font names are dropped even with blanks around them.
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {
        {"abcd", true},
        {"abc", false},
        {"ab12", false},
        {"a.b.c.d.e", true},
        {"a1b2c3", true},
        {"a1b2c3!", false},
        {"Title", false},
        {"  Normal  ", false},
        {"  Word  ", true},
        {"\xC3\xA9t\xC3\xA9s", true},
        {"Times New Roman ", false},
        {"12345678", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TextRun> runs;
        EXPECT_EQ(keep_text_run(runs, 7, c.text), c.kept);
        if (c.kept) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].text, std::string(trim_whitespace(c.text)));
            // Trimming doesn't move the offset: "  Word  " keeps 7, where its blanks begin, and
            // not 9.
            EXPECT_EQ(runs[0].offset, 7u);
        }
    }
}

TEST(TextRuns, AccentedLettersStayInWordsButNeverStartARun) {
    // Café keeps its é; after a space or a digit the high byte ends the run.
    std::string bytes = std::string("\x01", 1) + "Caf\xE9 cr\xE8me" + std::string("\x01", 1) + "word \xE9tude" +
                        std::string("\x01", 1) + "room 9\xE9xyz";
    // "tude" is what remains of the word whose first letter was refused. The "xyz" after the
    // second such byte is missing because three characters are too short for a run.
    EXPECT_EQ(scan_text_runs(bytes), "Caf\xC3\xA9 cr\xC3\xA8me\nword\ntude\nroom 9\n");
}

TEST(TextRuns, FindsUtf16TextAtBothAlignments) {
    // The leading byte puts the first text at the odd offset 1. Its 17 units take 34 bytes, and
    // with the separator at 35 the second text starts at the even offset 36.
    std::string bytes = "\x01" + u16(u"Привет мир, hello") + "\x1F" + u16(u"second words") + "\x04";
    EXPECT_EQ(scan_text_runs(bytes),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, hello\nsecond words\n");
}

TEST(TextRuns, TheResultStopsPast64KiB) {
    std::string bytes;
    // The number makes each run different, so none is dropped as a repeat. Lines are at most 13
    // bytes long, which is why the overshoot past the limit stays under 20.
    for (int i = 0; i < 20'000; ++i) bytes += "word" + std::to_string(i) + "abc" + std::string(1, '\0');
    std::string text = scan_text_runs(bytes);
    EXPECT_GT(text.size(), 65'535u);
    EXPECT_LT(text.size(), 65'535u + 20u);
    EXPECT_EQ(text.substr(0, 18), "word0abc\nword1abc\n");
}

// ---- Excel ----

std::string record(uint16_t type, std::string_view data) {
    return le16(type) + le16(static_cast<uint16_t>(data.size())) + std::string(data);
}

// A sheet name carries its character count in a single byte. A nonzero count replaces the real
// one, which lets a test claim more characters than the record holds.
std::string sheet(std::string_view name, bool wide = false, size_t count = 0) {
    size_t chars = count ? count : (wide ? name.size() / 2 : name.size());
    return record(0x0085, std::string(6, '\0') + std::string(1, static_cast<char>(chars)) +
                              std::string(1, wide ? '\x01' : '\0') + std::string(name));
}

// Unlike the sheet name, a cell text has a two-byte character count in front of the byte that
// marks two-byte characters.
std::string label(std::string_view text, bool wide = false) {
    size_t chars = wide ? text.size() / 2 : text.size();
    return record(0x0204, std::string(6, '\0') + le16(static_cast<uint16_t>(chars)) +
                              std::string(1, wide ? '\x01' : '\0') + std::string(text));
}

// Bit 0 of flags selects two-byte characters. With 0x08 or 0x04 the caller passes the
// formatting-run count or extended size as extra_head, which sits before the characters, and
// appends the data itself after them.
std::string shared(std::string_view text, uint8_t flags = 0, std::string_view extra_head = {}) {
    size_t chars = (flags & 1) ? text.size() / 2 : text.size();
    return le16(static_cast<uint16_t>(chars)) + std::string(1, static_cast<char>(flags)) + std::string(extra_head) +
           std::string(text);
}

TEST(ExcelText, ReadsSheetsSharedStringsAndCellTexts) {
    // The eight header bytes stay zero and the strings are still expected, so the reader can't be
    // relying on totals stored there.
    std::string sst = std::string(8, '\0');
    sst += shared("Alpha");
    sst += shared("2024-05-01");
    sst += shared("--- !!");
    sst += shared(u16(u"Σύνολο"), 0x01);
    sst += shared("Rich", 0x08, le16(2)) + std::string(8, 'R');       // two formatting runs
    sst += shared("Phonetic", 0x04, le32(5)) + "PPPPP";               // extended data
    sst += shared(u16(u"A\xD83D\xDE00Z"), 0x01);                      // a character outside the BMP
    // "Hello " supplies 6 characters and "Wörld" in the next record the other 5. Because the cut
    // falls inside the characters, that record opens with a new flag byte.
    sst += le16(11) + std::string(1, '\0') + "Hello ";                // cut: 6 of 11 characters
    std::string cont1 = std::string("\x01", 1) + u16(u"W\x00F6rld");  // the rest, now two-byte
    // Three runs of four bytes make 12: four stand here and eight open cont2. No flag byte comes
    // before those eight, as this cut isn't inside characters.
    cont1 += shared("Runs", 0x08, le16(3)) + std::string(4, 'R');     // runs cross into the next chunk
    std::string cont2 = std::string(8, 'R') + shared("Last");

    std::string stream = record(0x0809, std::string(16, '\0'));
    // The accented letter is written in octal because a hex escape would also swallow the "e"
    // after it.
    stream += sheet("Donn\351es");
    stream += sheet(u16(u"Σheet"), true);
    stream += sheet("2024");
    stream += sheet("Longer", false, 200);  // count past the record: as many as it holds
    stream += record(0x00FC, sst) + record(0x003C, cont1) + record(0x003C, cont2);
    stream += label("Total");
    stream += label(u16(u"Größe"), true);
    stream += record(0x0203, std::string(14, '\0'));
    // The whole record has 16 bytes and announces 12 of data; after the cut six of these remain,
    // and the cell gives no text.
    stream += label(std::string(3, 'x')).substr(0, 10);  // cut short: the record's end is past the stream

    EXPECT_EQ(excel_text(stream),
              "Donn\u00e9es\n\u03a3heet\n2024\nLonger\n"
              "Alpha\n2024-05-01\n\xCE\xA3\xCF\x8D\xCE\xBD\xCE\xBF\xCE\xBB\xCE\xBF\nRich\nPhonetic\nAZ\n"
              "Hello W\xC3\xB6rld\nRuns\nLast\n"
              "Total\nGr\u00f6\u00dfe\n");
}

TEST(ExcelText, DamagedSharedStringsEndEarly) {
    // A string cut within its characters still gives what is there, such as "Cut off" with 7 of
    // 40. In the two-byte case just "-" is complete, and a text without a letter or digit isn't
    // listed. The huge run count skips 262,140 bytes and so loses "Gone".
    struct Case {
        const char* name;
        std::string sst;
        std::string expected;
    } cases[] = {
        {"shorter than its header", std::string(5, '\0'), ""},
        {"characters past the last chunk", std::string(8, '\0') + shared("Whole") + le16(40) + "\0Cut off"s,
         "Whole\nCut off\n"},
        {"two-byte character cut by the end",
         std::string(8, '\0') + shared(u16(u"Wide"), 1) + le16(3) + "\x01" + "-\0"s + "c", "Wide\n"},
        {"extended data size cut off", std::string(8, '\0') + shared("Name") + le16(4) + "\x04" + "\x01\x00"s,
         "Name\n"},
        {"huge formatting-run count", std::string(8, '\0') + shared("Kept", 0x08, le16(0xFFFF)) + shared("Gone"),
         "Kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(excel_text(record(0x00FC, c.sst)), c.expected);
    }
}

// A shared-string table spread over CONTINUE records, each cut between
// strings (one record holds at most 8,224 bytes).
std::string shared_string_records(const std::vector<std::string>& strings) {
    std::string out, chunk = std::string(8, '\0');
    uint16_t type = 0x00FC;
    for (const auto& str : strings) {
        // Cutting before a string that would not fit keeps strings whole, so a continuation needs
        // no flag byte at its start. The eight header bytes stand in the first chunk alone.
        if (chunk.size() + str.size() > 8000) {
            out += record(type, chunk);
            type = 0x003C;
            chunk.clear();
        }
        chunk += str;
    }
    return out + record(type, chunk);
}

TEST(ExcelText, StopsAfterTheStringLimitAndTheTextLimit) {
    std::vector<std::string> numbered;
    // These strings reach the text limit at roughly the 11,000th, well before the limit of 20,000
    // strings could act.
    for (int i = 0; i < 25'000; ++i) numbered.push_back(shared("s" + std::to_string(i)));
    std::string text = excel_text(shared_string_records(numbered));
    EXPECT_GT(text.size(), 65'536u);
    EXPECT_LT(text.size(), 65'536u + 16u);
    EXPECT_EQ(text.substr(0, 9), "s0\ns1\ns2\n");

    // Here the string limit decides: 21,000 lines of two bytes would be 42,000 bytes, below the
    // text limit, and 20,000 of them are returned.
    std::vector<std::string> short_ones(21'000, shared("a"));
    EXPECT_EQ(excel_text(shared_string_records(short_ones)).size(), 2u * 20'000u);
}

// ---- PowerPoint ----

std::string ppt_record(uint8_t version, uint16_t type, std::string_view data) {
    return std::string(1, static_cast<char>(version)) + std::string(1, '\0') + le16(type) +
           le32(static_cast<uint32_t>(data.size())) + std::string(data);
}

// Version 0x0F marks a record whose data is a series of further records, and its length covers
// their headers as well.
std::string ppt_container(uint16_t type, std::string_view children) { return ppt_record(0x0F, type, children); }

TEST(PowerPointText, ReadsTextAtomsAtEveryDepthInStreamOrder) {
    // Type 0x0FA8 holds 8-bit characters and 0x0FA0 UTF-16. This pair ends up inside three
    // containers, and both \x0B and \r must come out as line breaks.
    std::string inner = ppt_record(0, 0x0FA8, "Body\x0Bnext") + ppt_record(0, 0x0FA0, u16(u"Δeep"));
    std::string stream =
        ppt_container(0x03E8, ppt_record(0, 0x0FA0, u16(u"Title\rLine")) + ppt_record(0, 0x0FBA, "skipped") +
                                  ppt_container(0x0F9F, ppt_container(0x0FF0, inner)));
    stream += ppt_record(0, 0x0FA8, "Caf\xE9");
    // Four of the twelve announced data bytes remain, and the atom gives nothing, not even its
    // beginning.
    stream += ppt_record(0, 0x0FA8, "past the end").substr(0, 12);
    EXPECT_EQ(powerpoint_text(stream),
              "Title\nLine\nBody\nnext\n\xCE\x94"
              "eep\nCaf\xC3\xA9\n");
    EXPECT_EQ(powerpoint_text(""), "");
}

// ---- Outlook ----

TEST(MessageText, ListsTheSixPropertiesInOrder) {
    // The streams are stored out of order on purpose of the check: the output order must come from
    // the reader. The address has 17 bytes of text and three zeros, the last being the literal's
    // own terminator, and these zeros must go.
    auto cfb = build_cfb({
        {"__substg1.0_1000001F", u16(u"Body text") + std::string(4, '\0')},
        {"__substg1.0_0037001E", "Subject in bytes"},
        {"__substg1.0_0037001F", u16(u"Subject wide")},
        {"__substg1.0_0C1A001F", ""},
        {"__substg1.0_0C1F001E", std::string("caf\xC3\xA9@example.com\0\0", 20)},
        {"__substg1.0_0E04001F", u16(u"To Person")},
        {"__substg1.0_0E03001F", u16(u"Cc Person")},
        {"__substg1.0_0E1D001F", u16(u"not read")},
        {"__substg1.0_1000001E", "\xFF\xFE" + u16(u"Body bytes")},
    });
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    // For one property the wide stream comes before the 8-bit one. The empty 0C1A stream still
    // gives an empty line, and the byte order mark makes the last 8-bit stream read as UTF-16.
    EXPECT_EQ(
        message_text(*file),
        "Subject wide\nSubject in bytes\n\ncaf\xC3\xA9@example.com\nTo Person\nCc Person\nBody text\nBody bytes\n");

    auto empty = build_cfb({{"__properties_version1.0", "x"}});
    EXPECT_EQ(compound_document_text(empty.bytes, "msg"), "");
}

TEST(MessageText, PropertiesAreReadUpTo128KiB) {
    // 100,000 characters take 200,000 bytes; the first 131,072 bytes are read, which makes 65,536
    // characters.
    std::string body = u16(std::u16string(100'000, u'b'));
    auto cfb = build_cfb({{"__substg1.0_1000001F", body}});
    auto text = compound_document_text(cfb.bytes, "msg");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::string(65'536, 'b') + "\n");
}

// ---- Character decodings ----

TEST(LegacyChars, TheCodePageFromIconvAgreesWithTheSharedDecoder) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(legacy_8bit_char(static_cast<uint8_t>(b)), windows_1252_char(static_cast<unsigned char>(b)));
    }
    // Fixed values are needed besides the loop, which would also pass if both decoders shared a
    // mistake.
    EXPECT_EQ(legacy_8bit_char(0x80), U'€');
    EXPECT_EQ(legacy_8bit_char(0x9D), U' ');
}

}  // namespace
}  // namespace vantoli
