/*
 * Tests the steps that turn raw bytes into finished text, in the order a plain-text file meets
 * them: read_file_head takes a limited head, decode_text_bytes picks an encoding, and finish_text
 * collapses white space and cuts to 6,000 characters. Recognised text goes through finish_ocr_text
 * instead, which keeps its layout and length. has_enough_text and RecognitionBudget are tested on
 * their own. Several tests are tables of named cases, and SCOPED_TRACE puts the case name into a
 * failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "extract/ocr_budget.h"
#include "extract/text_decoding.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::write_file;

// Takes a string_view so that pieces with NUL bytes, such as one UTF-16 unit, are repeated whole.
std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

TEST(TextDecoding, DecodesByMarkGuessUtf8AndWindows1252) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The s suffix keeps the NUL bytes in a literal, and some literals are split because a hex
    // escape would otherwise swallow a following letter from a to f. The rows follow the order of
    // decisions: a mark wins, then the UTF-16 guess, then UTF-8, and Windows-1252 takes what is
    // left.
    const Case cases[] = {
        // Byte-order marks.
        {"UTF-16LE mark, stray last byte ignored", "\xFF\xFEh\0i\0x"s, "hi"},
        {"UTF-16BE mark", "\xFE\xFF\0h\0i"s, "hi"},
        {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
        {"UTF-16LE unpaired surrogate",
         "\xFF\xFE\x00\xD8"s
         "a\0"s,
         "\uFFFDa"},
        {"UTF-8 mark, invalid byte replaced",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         "a\uFFFDb"},
        {"mark alone", "\xFF\xFE", ""},
        // The UTF-16 guess needs at least 8 bytes.
        {"10 bytes, every odd byte zero: UTF-16LE", "h\0e\0l\0l\0o\0"s, "hello"},
        {"7 bytes of the same shape: UTF-8 with NULs", "h\0e\0l\0l"s, "h\0e\0l\0l"s},
        {"10 bytes, every even byte zero: UTF-16BE", "\0h\0e\0l\0l\0o"s, "hello"},
        {"6 of 10 odd bytes zero: below the guess", "a\0b\0c\0d\0e\0f\0ghijklmn"s, "a\0b\0c\0d\0e\0f\0ghijklmn"s},
        {"zeros on both sides: no guess", "a\0\0b\0\0c\0\0d\0\0"s, "a\0\0b\0\0c\0\0d\0\0"s},
        // UTF-8, and what a head read leaves at its end.
        {"valid UTF-8 unchanged", "Grüße aus Köln", "Grüße aus Köln"},
        {"two-byte character cut at the end", "abc\xC3", "abc"},
        {"three-byte character cut at the end", "abc\xE2\x82", "abc"},
        {"four-byte character cut at the end", "ab\xF0\x9F\x98", "ab"},
        {"a byte that starts nothing is no cut", "abc\xC0", "abc\u00C0"},
        {"an impossible second byte is no cut", "abc\xE0\x80", "abc\u00E0\u20AC"},
        // Windows-1252.
        {"Latin-1 e-acute", "caf\xE9 au lait", "café au lait"},
        {"a Latin-1 byte at the very end reads as a cut character", "caf\xE9", "caf"},
        {"0x81 is undefined: a space",
         "a\x81"
         "b",
         "a b"},
        {"0x80 is the euro sign", "\x80 5 \xE9", "€ 5 é"},
        {"the five undefined codes", "\x81\x8D\x8F\x90\x9D\xFF", "     ÿ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A cut character is recognised by its lead byte: 0xE9 opens a three-byte character, so at
        // the very end it is dropped, while 0xC0 can't open one and turns the whole input into
        // Windows-1252.
        const std::string text = decode_text_bytes(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(is_valid_utf8(text));
    }
}

TEST(TextDecoding, Utf16GuessLooksAtTheFirst400BytesOnly) {
    // 200 UTF-16LE characters decide; ASCII after them is read as UTF-16 too.
    const std::string bytes = repeat("a\0"s, 200) + repeat("bc", 50);
    const std::string text = decode_text_bytes(bytes);
    EXPECT_EQ(text.substr(0, 200), repeat("a", 200));
    // The 100 ASCII bytes pair up into 50 units, so 200 + 50 characters come out.
    EXPECT_EQ(count_chars(text), 250u);
}

TEST(TextDecoding, HeadReadStopsAtTheLimitAndFailsWhole) {
    TempDir dir;
    // The limit falls inside the last character: it decodes to the characters before it.
    const std::string ascii = repeat("a", PLAIN_TEXT_HEAD_LIMIT - 1);
    // The é takes two bytes and the head ends after its first one, which the decoder then drops.
    write_file(dir.path() / "cut.txt", ascii + "é and more");
    auto head = read_file_head(dir.path() / "cut.txt", PLAIN_TEXT_HEAD_LIMIT);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), PLAIN_TEXT_HEAD_LIMIT);
    EXPECT_EQ(decode_text_bytes(*head), ascii);

    write_file(dir.path() / "short.txt", "short");
    EXPECT_EQ(read_file_head(dir.path() / "short.txt", 100), "short");
    write_file(dir.path() / "empty.txt", "");
    // An empty file gives an empty string, while a failed read gives no value.
    EXPECT_EQ(read_file_head(dir.path() / "empty.txt", 100), "");

    EXPECT_FALSE(read_file_head(dir.path() / "missing.txt", 100));
    EXPECT_FALSE(read_file_head(dir.path(), 100)) << "a folder is not read";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(read_file_head(dir.path() / "pipe.txt", 100)) << "a FIFO neither blocks nor is read";
}

TEST(TextDecoding, LigaturesAreSpelledOut) {
    EXPECT_EQ(expand_ligatures("\uFB01nance \uFB02ow"), "finance flow");
    EXPECT_EQ(expand_ligatures("\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06"), "fffiflffifflstst");
    // U+FB07 is the first code after the seven ligatures and stays as it is.
    EXPECT_EQ(expand_ligatures("plain text é \uFB07"), "plain text é \uFB07");
    EXPECT_EQ(finish_text("\uFB01le")->str(), "file");
    EXPECT_EQ(finish_ocr_text("\uFB05op")->str(), "stop");
}

TEST(TextDecoding, FinishTextCollapsesKeepsLinesTrimsAndCuts) {
    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::optional<std::string> output;
    };
    const Case cases[] = {
        {"nothing stays nothing", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", " \r\n\t \u3000 ", std::nullopt},
        {"tab and spaces between two words", "a\t   b", "a b"},
        // Where a line ends stays: a letterhead's name ends with its line.
        {"a line feed among spaces ends the line", "a\t\n   b", "a\nb"},
        {"blank lines and a page's end are one line break", "a\r\n\r\n\f b", "a\nb"},
        {"both ends trimmed", "  lead and trail \n", "lead and trail"},
        {"Unicode white space", "a\u00A0b\u2003c\u2028d\u0085e\u2029f", "a b c\nd\ne\nf"},
        {"zero-width space is not white space", "a\u200Bb", "a\u200Bb"},
        {"NUL is kept", "a\0b"s, "a\0b"s},
        {"ill-formed bytes become U+FFFD", "a\xFF b", "a\uFFFD b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto finished = finish_text(c.input);
        // Presence is compared first, so the text is read only when both sides have one.
        ASSERT_EQ(finished.has_value(), c.output.has_value());
        if (finished) {
            EXPECT_EQ(finished->str(), *c.output);
        }
    }
}

TEST(TextDecoding, FinishTextKeepsAtMost6000CharactersWholeAndNoTrailingSpace) {
    EXPECT_EQ(finish_text(repeat("x", 10'000))->str(), repeat("x", 6'000));

    const std::string accented = finish_text(repeat("é", 10'000))->str();
    // The limit counts characters, not bytes: 6,000 times a two-byte é is 12,000 bytes.
    EXPECT_EQ(count_chars(accented), 6'000u);
    EXPECT_EQ(accented.size(), 12'000u);
    EXPECT_TRUE(is_valid_utf8(accented));

    // 3,000 pairs of emoji and space make 6,000 characters; trimming the last space leaves 5,999.
    const std::string emoji = finish_text(repeat("\U0001F600 ", 5'000))->str();
    EXPECT_EQ(count_chars(emoji), 5'999u) << "the 6,000th character is a space, which would end the text";
    EXPECT_TRUE(is_valid_utf8(emoji));
    EXPECT_NE(emoji.back(), ' ');
    const std::string lines = finish_text(repeat("\U0001F600\n", 5'000))->str();
    EXPECT_EQ(count_chars(lines), 5'999u) << "nor does a line break";
    EXPECT_NE(lines.back(), '\n');

    // Collapsing happens before the cut: white space does not use up the budget.
    const std::string spaced = finish_text(repeat("abcdef     ", 3'000))->str();
    // Each piece collapses to 7 characters, and 857 of them plus one letter make 6,000, so the cut
    // ends on an 'a' and nothing is trimmed. Cutting first would leave only 3,820 characters after
    // collapsing.
    EXPECT_EQ(spaced.size(), 6'000u);
    EXPECT_EQ(spaced.substr(0, 15), "abcdef abcdef a");
}

TEST(TextDecoding, FinishOcrTextOnlyTrims) {
    const std::string long_text = repeat("line  of text\n", 1'000);
    EXPECT_EQ(finish_ocr_text("  page one\n\nline  two \n\npage two\n ")->str(), "page one\n\nline  two \n\npage two");
    // 14,000 characters pass whole apart from the last line feed: no limit and no collapsing here.
    EXPECT_EQ(finish_ocr_text(long_text)->str(), long_text.substr(0, long_text.size() - 1));
    EXPECT_FALSE(finish_ocr_text(std::nullopt));
    EXPECT_FALSE(finish_ocr_text(" \n\t "));
}

TEST(TextDecoding, EnoughTextCountsLettersAndDigitsOfAnyScript) {
    struct Case {
        const char* name;
        std::string text;
        bool enough;
    };
    // The threshold is 30. Rows with 29 letters plus something else show whether that something
    // counts.
    const Case cases[] = {
        {"29 letters and lots of punctuation", repeat("a.,;!? ", 29) + repeat("-", 500), false},
        {"30 letters", repeat("a", 30), true},
        {"15 letters and 15 digits", repeat("a1 ", 15), true},
        {"30 Cyrillic letters", repeat("ж", 30), true},
        {"30 Chinese characters", repeat("中", 30), true},
        {"symbols and currency do not count", repeat("a", 29) + "€$%&@#*+=~^|\\/<>", false},
        {"NUL and U+FFFD do not count", repeat("a", 29) + "\0\uFFFD"s, false},
        {"Arabic-Indic digits count", repeat("a", 29) + "\u0663", true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_enough_text(c.text), c.enough);
    }
}

TEST(OcrBudget, UnitsAreTakenOnceAndNeverBelowZero) {
    RecognitionBudget budget;
    budget.set(3);
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    // The fourth unit is refused and the count stays at 0; an unsigned count that went below would
    // wrap to a huge number.
    EXPECT_FALSE(budget.take());
    EXPECT_EQ(budget.left(), 0u);

    budget.refill();
    EXPECT_EQ(budget.left(), OCR_BUDGET_PER_PASS);

    // Eight threads racing for 150 units take exactly 150 between them.
    std::atomic<std::uint64_t> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (budget.take()) taken.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    // Taking a unit has to be one atomic step: with a separate check and decrement, two threads
    // could both take the last unit and the sum would exceed 150.
    EXPECT_EQ(taken.load(), OCR_BUDGET_PER_PASS);
    EXPECT_EQ(budget.left(), 0u);
}

}  // namespace
}  // namespace vantoli
