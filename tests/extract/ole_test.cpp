// ole_text on files: the real documents of the shared test data, files in
// disguise, files that are not regular files, and broken files.
#include "extract/ole.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "extract/cfb_builder.h"
#include "extract/text_decoding.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::build_cfb;
using testing::TempDir;
using testing::write_file;

const fs::path DOCUMENTS = fs::path(VANTOLI_TESTDATA) / "documents";

// Readers of the other formats that record what they were given.
struct FakeReaders {
    std::vector<std::string> calls;
    // The functions capture this, so the FakeReaders object must outlive the readers it returns.
    // Sizes are recorded next to the returned text so that a test can see how much of a long file
    // was handed over.
    DisguisedDocumentReaders readers() {
        return {
            .rtf_to_text =
                [this](std::string_view source) {
                    calls.push_back("rtf:" + std::to_string(source.size()));
                    return "rtf text of " + std::string(source.substr(0, 12));
                },
            .markup_text =
                [this](std::string_view markup) {
                    calls.push_back("markup:" + std::to_string(markup.size()));
                    return "markup text of " + std::string(markup);
                },
            .office_zip_text = [this](const fs::path& path, std::string_view ext) -> std::optional<std::string> {
                calls.push_back("zip:" + path.filename().string() + ":" + std::string(ext));
                return "zip text";
            },
        };
    }
};

// For paths that must not reach another format's reader, whether they are read or refused. The
// check doesn't stop the test, so the caller still gets the text to examine.
std::optional<std::string> read_as(const fs::path& path, std::string_view ext) {
    FakeReaders fakes;
    auto text = ole_text(path, ext, fakes.readers());
    EXPECT_TRUE(fakes.calls.empty()) << "a compound file went to another reader";
    return text;
}

TEST(OleText, ReadsTheRealDocuments) {
    struct Case {
        const char* file;
        const char* ext;
        std::vector<std::string> words;
    } cases[] = {
        {"legacy-word-doc/simple.doc",
         "doc",
         {"These are a few of my favorite things:", "Parrots", "Hockey", "DOYLESTOWN, PA 18901"}},
        {"legacy-word-doc/testWORD_features.doc",
         "doc",
         {"Lorem ipsum dolor sit amet, consectetur adipiscing elit.", "This is hidden text.", "This is a comment"}},
        {"legacy-excel-xls/testEXCEL_hyperlinks.xls",
         "xls",
         {"Sheet1", "http_tika_link", "mailto:user@tika.apache.org?subject=help"}},
        {"legacy-excel-xls/testEXCEL_custom_props.xls",
         "xls",
         {"Feuil1", "Fichier test pour propri\xC3\xA9t\xC3\xA9s sur xls"}},
        {"legacy-powerpoint-ppt/testPPT_custom_props.ppt",
         "ppt",
         {"Test extraction properties", "Cliquez pour modifier le style du titre", "Deuxi\xC3\xA8me niveau"}},
        {"outlook-msg/msg_simple.msg",
         "msg",
         {"Simple Email", "Alice Example", "alice@example.com", "Bob Example <bob@example.com>",
          "This is a simple email body."}},
        {"outlook-msg/testMSG_Post.msg", "msg", {"QuickBrownFox", "Is going to jump over the lazy brown dog!!!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = read_as(DOCUMENTS / c.file, c.ext);
        ASSERT_TRUE(text.has_value());
        // The words are looked for after finish_text, so they must also survive its clean-up and
        // its length limit.
        auto finished = finish_text(*text);
        ASSERT_TRUE(finished.has_value());
        for (const auto& word : c.words) EXPECT_NE(finished->view().find(word), std::string::npos) << word;
        // keep_text_run drops this font name from scans; here it must not arrive through the other
        // readers either.
        EXPECT_EQ(finished->view().find("Times New Roman"), std::string::npos);
    }
}

TEST(OleText, FilesInDisguiseGoToTheirOwnReaders) {
    TempDir dir;
    // The file has 600,008 bytes, of which the RTF reader is expected to receive the first
    // 524,288.
    const std::string big_rtf = "{\\rtf1 " + std::string(600'000, 'r') + "}";
    // Longer than the 262,144 bytes returned for plain text, so the case shows the cut.
    const std::string big_text = std::string(300'000, 't');
    // The content decides the reader and the extension is merely passed on: for a zip an "x" is
    // appended, even to make "msgx". The UTF-16 page arrives as 8 bytes because its mark is
    // removed and its text converted first. "{\rt" and "abc" are too short for a signature and
    // count as plain text.
    struct Case {
        const char* name;
        const char* ext;
        std::string bytes;
        std::vector<std::string> calls;
        std::optional<std::string> text;
    } cases[] = {
        {"rtf.doc", "doc", "{\\rtf1 hello}", {"rtf:13"}, "rtf text of {\\rtf1 hello"},
        {"big-rtf.doc", "doc", big_rtf, {"rtf:524288"}, "rtf text of {\\rtf1 rrrrr"},
        {"zip.xls", "xls", std::string("PK\x03\x04rest", 8), {"zip:zip.xls:xlsx"}, "zip text"},
        {"zip.pps", "pps", std::string("PK\x03\x04", 4), {"zip:zip.pps:ppsx"}, "zip text"},
        {"zip.msg", "msg", std::string("PK\x03\x04", 4), {"zip:zip.msg:msgx"}, "zip text"},
        {"page.doc",
         "doc",
         " \r\n\t<html><p>Hi</p></html>",
         {"markup:26"},
         "markup text of  \r\n\t<html><p>Hi</p></html>"},
        {"utf16.doc", "doc", "\xFF\xFE" + testing::utf16le("<p>x</p>"), {"markup:8"}, "markup text of <p>x</p>"},
        {"plain.doc", "doc", "Just a letter, not a document.", {}, "Just a letter, not a document."},
        {"three.xls", "xls", "abc", {}, "abc"},
        {"empty.ppt", "ppt", "", {}, ""},
        {"big.doc", "doc", big_text, {}, big_text.substr(0, 262'144)},
        {"rtf-lookalike.doc", "doc", "{\\rt", {}, "{\\rt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path() / c.name, c.bytes);
        // New fakes for each case, so calls holds what this one file caused; an empty list means
        // that the text came from ole_text itself.
        FakeReaders fakes;
        EXPECT_EQ(ole_text(dir.path() / c.name, c.ext, fakes.readers()), c.text);
        EXPECT_EQ(fakes.calls, c.calls);
    }
}

TEST(OleText, TheExtensionChoosesTheCompoundReader) {
    TempDir dir;
    // Without a table stream the Word reader falls back to its scan, which finds the sentence
    // after the zeros.
    testing::BuiltCfb word = build_cfb({{"WordDocument", std::string(600, '\0') + "Readable words in a document."}});
    write_file(dir.path() / "a.doc", word.bytes);
    EXPECT_EQ(read_as(dir.path() / "a.doc", "doc"), "Readable words in a document.\n");
    EXPECT_EQ(read_as(dir.path() / "a.doc", "dot"), "Readable words in a document.\n");
    for (const char* other : {"xls", "xlt", "ppt", "pps"}) {
        SCOPED_TRACE(other);
        // A missing main stream gives no value, while the message reader below answers with an
        // empty text, since a message may lack all its properties.
        EXPECT_FALSE(read_as(dir.path() / "a.doc", other).has_value()) << "no stream of that format";
    }
    EXPECT_EQ(read_as(dir.path() / "a.doc", "msg"), "") << "a message without its properties";

    // The stream exists but has no records: that is a readable presentation without text, so the
    // result is empty and not missing.
    testing::BuiltCfb empty_stream = build_cfb({{"PowerPoint Document", ""}});
    write_file(dir.path() / "empty.ppt", empty_stream.bytes);
    EXPECT_EQ(read_as(dir.path() / "empty.ppt", "ppt"), "");

    std::string rejected = word.bytes;
    // Offset 30 of the compound file header holds the sector size as a power of two, normally 9 or
    // 12. With 10 the file is refused, although its signature still matches.
    testing::put_u16(rejected, 30, 10);
    write_file(dir.path() / "rejected.doc", rejected);
    EXPECT_FALSE(read_as(dir.path() / "rejected.doc", "doc").has_value());

    // Four bytes are enough to recognise a compound file but not to open one. It must not fall
    // through to plain text as the three bytes of "abc" do.
    write_file(dir.path() / "signature-only.doc", std::string("\xD0\xCF\x11\xE0", 4));
    EXPECT_FALSE(read_as(dir.path() / "signature-only.doc", "doc").has_value());
}

TEST(OleText, CompoundFilesOver40MiBAreNotRead) {
    TempDir dir;
    testing::BuiltCfb word = build_cfb({{"WordDocument", std::string(600, '\0') + "Words at the start of the file."}});
    // 41,943,040 is 40 × 1,024 × 1,024, so the pair shows that a file of exactly the limit is
    // still read and one byte more is not.
    for (uintmax_t size : {uintmax_t{41'943'040}, uintmax_t{41'943'041}}) {
        SCOPED_TRACE(size);
        fs::path path = dir.path() / ("big" + std::to_string(size) + ".doc");
        write_file(path, word.bytes);
        fs::resize_file(path, size);  // sparse: the tail is zeros
        auto text = read_as(path, "doc");
        EXPECT_EQ(text.has_value(), size == 41'943'040);
    }
}

TEST(OleText, OnlyRegularFilesAreRead) {
    TempDir dir;
    const fs::path real = DOCUMENTS / "legacy-word-doc/simple.doc";
    // The link leads to a document that reads well by its own path, so the refusal is due to the
    // link.
    fs::create_symlink(real, dir.path() / "link.doc");
    fs::create_directory(dir.path() / "folder.doc");
    // Nothing writes to this pipe. A plain blocking open for reading would wait for a writer, and
    // the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.doc").c_str(), 0600), 0);
    for (const char* name : {"link.doc", "folder.doc", "pipe.doc", "missing.doc"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_as(dir.path() / name, "doc").has_value());
    }
}

TEST(OleText, BrokenDocumentsFailCleanly) {
    // Truncated and randomly damaged copies of every real document: no
    // crash, no hang, and never more text than the readers' limits allow.
    TempDir dir;
    // The fixed seed repeats the same damage on the next run, so a failing variant can be found
    // again by its file and index.
    std::mt19937 random(20260417);
    for (const char* file : {"legacy-word-doc/simple.doc", "legacy-word-doc/testWORD_features.doc",
                             "legacy-excel-xls/testEXCEL_hyperlinks.xls",
                             "legacy-powerpoint-ppt/testPPT_custom_props.ppt", "outlook-msg/msg_simple.msg"}) {
        SCOPED_TRACE(file);
        const std::string original = testing::read_file(DOCUMENTS / file);
        const std::string ext = fs::path(file).extension().string().substr(1);
        // Also guards the arithmetic below: with size 0, original.size() - 1 would wrap round to a
        // huge number.
        ASSERT_FALSE(original.empty());
        std::vector<std::string> variants;
        // The cuts fall right after the 8-byte signature, inside the header, at its end at 512,
        // shortly behind it, and later in the file down to a single missing byte.
        for (size_t cut : {size_t{8}, size_t{100}, size_t{512}, size_t{700}, original.size() / 3, original.size() / 2,
                           original.size() - 1})
            variants.push_back(original.substr(0, cut));
        for (int round = 0; round < 40; ++round) {
            std::string damaged = original;
            // Changes one to eight bytes, five rounds for each amount. With the seven cuts this
            // makes 47 variants of a document.
            for (int k = 0; k < 1 + round % 8; ++k) {
                size_t at = std::uniform_int_distribution<size_t>(0, damaged.size() - 1)(random);
                damaged[at] = static_cast<char>(random() & 0xFF);
            }
            variants.push_back(damaged);
        }
        for (size_t i = 0; i < variants.size(); ++i) {
            SCOPED_TRACE(i);
            fs::path path = dir.path() / ("broken." + ext);
            fs::remove(path);
            write_file(path, variants[i]);
            // The temporary FakeReaders lives until the end of this full expression, so the
            // captured pointers stay valid during the call. Damage to the signature may send a
            // variant to these fakes or to plain text.
            auto text = ole_text(path, ext, FakeReaders{}.readers());
            if (text) {
                // Both outcomes are accepted, text or none; the bound is 2,097,152 bytes.
                EXPECT_LE(text->size(), 2u * 131'072u * 8u);
            }
        }
    }
}

}  // namespace
}  // namespace vantoli
