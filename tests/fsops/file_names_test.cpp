/*
 * Pins down how arbitrary text becomes one usable file name and how a path that nothing occupies
 * is found. The string tests need no disk: split_file_name divides a name, and safe_file_name
 * cleans, trims and shortens it, with is_valid_utf8 here as a separate judge of the result. The
 * later tests build small trees in a TempDir and ask entry_at, path_taken and free_path about
 * them, links and unreadable places included. The last one carries those answers on into safe_move
 * and create_missing_folders, which must fail without touching the source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/child_process.h"
#include "fsops/safe_file_ops.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The count is in pieces, not bytes: repeat("€", 78) is 234 bytes long, since each "€" takes
// three. Zero times gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        size_t length;
        uint32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Lead bytes C0 and C1 are left out of this range because they could only encode
            // values below U+0080, so a two-byte form needs no overlong check later.
            length = 2, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // F4 as a lead can still reach past U+10FFFF, so the range of the lead byte alone is
            // not enough and the decoded value is checked again below.
            length = 4, c = b & 0x07;
        } else {
            // What lands here cannot start a character: a continuation byte 80 to BF, C0, C1, or
            // F5 and above.
            return false;
        }
        // A sequence cut off by the end of the text is ill-formed. The test comes before the loop
        // so that text[i + k] stays inside the view.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto cont = static_cast<uint8_t>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. For "€", E2 82 AC, c goes from 0x2 to 0x82 to
            // 0x20AC.
            c = (c << 6) | (cont & 0x3F);
        }
        // The value shows what the lead byte hides: E0 80 AF would decode to 0x2F, a slash in
        // three bytes, and ED A0 80 to the surrogate 0xD800.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

struct SplitCase {
    std::string_view name, input, stem, extension;
};
// The extension keeps its dot, so stem followed by extension gives back the input in every row,
// the empty one included.
constexpr SplitCase SPLIT_CASES[] = {
    {"plain", "report.pdf", "report", ".pdf"},
    {"last dot wins", "archive.tar.gz", "archive.tar", ".gz"},
    {"no dot", "notes", "notes", ""},
    {"leading dot only", ".bashrc", ".bashrc", ""},
    {"leading dot and another", ".config.json", ".config", ".json"},
    {"trailing dot", "draft.", "draft", "."},
    {"empty", "", "", ""},
};

TEST(SplitFileName, SplitsAtTheLastDotThatIsNotTheFirstCharacter) {
    for (const auto& c : SPLIT_CASES) {
        SCOPED_TRACE(c.name);
        const auto parts = split_file_name(c.input);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

// The input is a std::string and not a view of a literal because one row carries a NUL in the
// middle, where a C string would end.
struct NameCase {
    std::string_view name;
    std::string input, cleaned;
};

// The number of dashes for broken UTF-8 depends on how far a sequence could have been valid. E2 82
// is a proper beginning, so both bytes share one "-"; C0 can begin nothing, so C0 AF gives two; A0
// may not follow ED, so ED A0 80 gives three.
TEST(SafeFileName, CleansCharactersTrimsTheStemAndGuardsDeviceNames) {
    // Adjacent literals end a hex escape before a letter; keep each row on one line.
    // clang-format off
    const NameCase cases[] = {
        // Characters
        {"forbidden characters", "report:final?.pdf", "report-final-.pdf"},
        {"all nine forbidden", "a/b\\c:d*e?f\"g<h>i|j.txt", "a-b-c-d-e-f-g-h-i-j.txt"},
        {"C0 controls and DEL", std::string("a\tb\nc\x01") + '\0' + "d\x7f.txt", "a-b-c--d-.txt"},
        {"C1 controls (NEL, U+009F)", "a\xc2\x85" "b\xc2\x9f.txt", "a-b-.txt"},
        {"letters outside ASCII stay", "Rechnung Müller 東京 ✓.pdf", "Rechnung Müller 東京 ✓.pdf"},
        {"no-break space inside stays", "a\xc2\xa0" "b.pdf", "a\xc2\xa0" "b.pdf"},
        // Ill-formed UTF-8: one "-" for each maximal ill-formed sequence
        {"stray continuation byte", "a\x80" "b.pdf", "a-b.pdf"},
        {"truncated three-byte sequence", "a\xe2\x82" "b.pdf", "a-b.pdf"},
        {"overlong slash is not a slash", "a\xc0\xaf" "b.pdf", "a--b.pdf"},
        {"encoded surrogate", "a\xed\xa0\x80" "b.pdf", "a---b.pdf"},
        {"Latin-1 byte", "caf\xe9.pdf", "caf-.pdf"},
        // Trimming the stem, never the extension
        {"spaces around the stem", "  report  .pdf", "report.pdf"},
        {"Unicode white space around the stem", "\xe3\x80\x80report\xc2\xa0.pdf", "report.pdf"},
        {"trailing dots and spaces", "report. . .", "report."},
        {"extension is not trimmed", "report. pdf ", "report. pdf "},
        {"only dots and spaces", ". . .", "Untitled."},
        {"only spaces with extension", "   .pdf", "Untitled.pdf"},
        {"empty", "", "Untitled"},
        {"a lone dot", ".", "Untitled"},
        {"two dots", "..", "Untitled."},
        {"dot file is all stem", ".bashrc", ".bashrc"},
        // Windows device names: files come from and go to Windows shares
        {"con with extension", "con.txt", "con_.txt"},
        {"upper-case device keeps its case", "LPT1", "LPT1_"},
        {"mixed case", "Aux.pdf", "Aux_.pdf"},
        {"com9", "com9.log", "com9_.log"},
        {"com0 is no device", "com0.log", "com0.log"},
        {"device name with another word", "console.txt", "console.txt"},
        {"device name before two extensions", "nul.tar.gz", "nul.tar.gz"},
        {"device name made by trimming", " nul .txt", "nul_.txt"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows also fix the order of steps. The split comes first, so ". . ." is the stem ". .
        // " plus ".", and the emptied stem turns into "Untitled.". Device names are compared after
        // trimming and against the whole stem: " nul .txt" becomes "nul_.txt", while "nul.tar" is
        // no device.
        EXPECT_EQ(safe_file_name(c.input), c.cleaned);
    }
}

TEST(SafeFileName, CutsTheStemAtACharacterBoundary) {
    // The stem gets what the extension leaves of 240 bytes, rounded down to whole characters. With
    // ".pdf" that is 236: 78 "€" take 234 bytes and a 79th would need 237. In the last row the
    // extension has 239 bytes, and the one byte left cannot hold "日", so the name is cut as a
    // whole: 6 + 1 + 233 = 240.
    const struct {
        std::string_view name;
        std::string input, cleaned;
    } cases[] = {
        {"ASCII stem cut to 236 bytes", repeat("a", 300) + ".pdf", repeat("a", 236) + ".pdf"},
        {"exactly 240 bytes stays", repeat("a", 236) + ".pdf", repeat("a", 236) + ".pdf"},
        {"three-byte characters, name shorter than 240", repeat("€", 100) + ".pdf", repeat("€", 78) + ".pdf"},
        {"four-byte characters", "x" + repeat("😀", 80) + ".pdf", "x" + repeat("😀", 58) + ".pdf"},
        {"long name without extension", repeat("é", 200), repeat("é", 120)},
        // A stem cannot shrink to nothing: the extension then counts as part of the name.
        {"extension longer than the limit", "report." + repeat("x", 300), "report." + repeat("x", 233)},
        {"extension leaves no room for the first character", "日本." + repeat("x", 238), "日本." + repeat("x", 233)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cleaned = safe_file_name(c.input);
        EXPECT_EQ(cleaned, c.cleaned);
        // These two hold whatever the row expects, so a miscounted row cannot make a name that is
        // too long or cut inside a character look right.
        EXPECT_LE(cleaned.size(), MAX_NAME_BYTES);
        EXPECT_TRUE(is_valid_utf8(cleaned));
    }
}

// Whatever bytes a name arrives with, the result is a usable single name.
TEST(SafeFileName, AnyBytesGiveAUsableName) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 random(20240611);
    // The NUL is added as a char because a literal would end at it. Bytes are drawn one at a time,
    // so the parts of the no-break space and of "€" turn up whole, cut short or out of order.
    const std::string alphabet = std::string("a. /\\\x01\x7f") + '\0' + "\xc2\xa0\xe2\x82\xac\x80\xff\xf0\x9f";
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // Length 0 covers the empty name, and lengths up to 400 go well past the limit so that
        // cutting is exercised too.
        const int length = std::uniform_int_distribution<int>(0, 400)(random);
        for (int i = 0; i < length; ++i)
            input += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        const std::string cleaned = safe_file_name(input);
        SCOPED_TRACE(::testing::PrintToString(input));
        // ASSERT stops at the first bad input instead of reporting up to 3000 rounds; the trace
        // prints that input.
        ASSERT_FALSE(cleaned.empty());
        ASSERT_NE(cleaned, ".");
        ASSERT_NE(cleaned, "..");
        ASSERT_EQ(cleaned.find('/'), std::string::npos);
        // A NUL would end the name early once it is passed on as a C string, so the file would get
        // a different name than the one checked.
        ASSERT_EQ(cleaned.find('\0'), std::string::npos);
        ASSERT_LE(cleaned.size(), MAX_NAME_BYTES);
        ASSERT_TRUE(is_valid_utf8(cleaned));
    }
}

TEST(FreePath, PicksTheFirstFreeSiblingName) {
    TempDir dir;
    const fs::path invoices = dir.path() / "Invoices";
    write_file(invoices / "a.pdf", "1");
    write_file(invoices / "a (2).pdf", "2");
    write_file(invoices / "notes", "3");
    write_file(invoices / ".bashrc", "4");
    // The link exists although its target does not. A check that follows links would call this
    // name free.
    ASSERT_EQ(::symlink("nowhere", (invoices / "gone.txt").c_str()), 0);

    const struct {
        std::string_view name;
        fs::path wanted, free;
    } cases[] = {
        {"nothing there", invoices / "b.pdf", invoices / "b.pdf"},
        {"a.pdf and a (2).pdf taken", invoices / "a.pdf", invoices / "a (3).pdf"},
        {"no extension", invoices / "notes", invoices / "notes (2)"},
        {"dot file is all stem", invoices / ".bashrc", invoices / ".bashrc (2)"},
        {"a dangling symbolic link takes the name", invoices / "gone.txt", invoices / "gone (2).txt"},
        {"a folder takes the name", dir.path() / "Invoices", dir.path() / "Invoices (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers begin at 2 and go between stem and extension: a.pdf and a (2).pdf are taken, so
        // the answer is a (3).pdf.
        EXPECT_EQ(free_path(c.wanted), c.free);
    }
}

// A path that cannot be looked at for another reason than its absence is
// taken: a move never goes where something may already be. Every row can be
// produced as root too (a loop of links, a name too long).
TEST(PathTaken, APathThatCannotBeCheckedIsTaken) {
    TempDir dir;
    write_file(dir.path() / "file", "1");
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::symlink("nowhere", (dir.path() / "dangling").c_str()), 0);
    // A link to itself makes any lookup through it fail with ELOOP, whoever asks.
    ASSERT_EQ(::symlink("loop", (dir.path() / "loop").c_str()), 0);

    const struct {
        std::string_view name;
        fs::path path;
        PathEntry entry;
    } cases[] = {
        {"nothing there", dir.path() / "free.pdf", PathEntry::Nothing},
        {"a folder on the way is missing", dir.path() / "missing" / "a.pdf", PathEntry::Nothing},
        {"a file on the way (ENOTDIR): nothing can be there", dir.path() / "file" / "a.pdf", PathEntry::Nothing},
        {"a file", dir.path() / "file", PathEntry::Other},
        {"a folder", dir.path() / "folder", PathEntry::Folder},
        {"a dangling symbolic link", dir.path() / "dangling", PathEntry::Other},
        {"a loop of links on the way (ELOOP)", dir.path() / "loop" / "a.pdf", PathEntry::Other},
        {"a name too long to look up (ENAMETOOLONG)", dir.path() / std::string(300, 'a'), PathEntry::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_at(c.path), c.entry);
        // Both functions must agree. ENOENT and ENOTDIR prove that nothing is there; ELOOP and
        // ENAMETOOLONG prove nothing, so they count as taken.
        EXPECT_EQ(path_taken(c.path), c.entry != PathEntry::Nothing);
    }
}

TEST(PathTaken, APathBelowAFolderThatMayNotBeSearchedIsTaken) {
    TempDir dir;
    const fs::path closed = dir.path() / "closed";
    write_file(closed / "a.pdf", "1");
    // Without the execute bit the folder's entries cannot be looked up, even by its owner.
    ASSERT_EQ(::chmod(closed.c_str(), 0600), 0);
    // Root searches every folder, so the check runs as an unprivileged user.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        // Privileges are dropped in the child, since the test process could not take them back.
        // Exit code 3 says that this was not possible.
        if (::geteuid() == 0 && ::setuid(65534) != 0) return 3;
        struct stat st;
        // Proves that the lookup is really refused. b.pdf does not exist, so in a searchable
        // folder errno would be ENOENT, and the check below would test nothing.
        if (::lstat((closed / "b.pdf").c_str(), &st) == 0 || errno != EACCES) return 4;
        // One file exists and the other does not, but from outside they look alike, so both must
        // count as taken.
        return path_taken(closed / "a.pdf") && path_taken(closed / "b.pdf") ? 0 : 1;
    });
    ::chmod(closed.c_str(), 0700);
    // Code 3 means nothing could be judged and skips the test; 1 and 4 remain failures.
    if (end.exited_with(3)) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << " (4: the folder could be searched after all)";
}

// Names that cannot be checked are never offered as free, and the search
// for a free one ends: the move then fails with the reason and the source
// stays.
TEST(FreePath, EndsWhenNamesCannotBeChecked) {
    TempDir dir;
    ASSERT_EQ(::symlink("loop", (dir.path() / "loop").c_str()), 0);
    // 251 + 4 = 255 bytes, the longest name common Linux file systems accept; " (2)" would make it
    // 259.
    const std::string long_name = std::string(251, 'a') + ".pdf";  // "(2)" makes it too long for the file system
    write_file(dir.path() / long_name, "taken");
    const fs::path source = dir.path() / "source.pdf";
    write_file(source, "mine");

    // With no name that can be shown to be free, the wanted path itself comes back. A caller must
    // not read the result as proof that the path is free.
    EXPECT_EQ(free_path(dir.path() / "loop" / "a.pdf"), dir.path() / "loop" / "a.pdf");
    EXPECT_EQ(free_path(dir.path() / long_name), dir.path() / long_name);

    EXPECT_FALSE(safe_move(source, dir.path() / "loop" / "a.pdf"));
    EXPECT_FALSE(safe_move(source, dir.path() / long_name));
    // The error number has to survive, so that the user learns of the loop and not just that a
    // folder is missing.
    const auto created = create_missing_folders(dir.path() / "loop" / "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().sys_errno, ELOOP) << created.error().full();
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(testing::read_file(dir.path() / long_name), "taken");
}

}  // namespace
}  // namespace vantoli
