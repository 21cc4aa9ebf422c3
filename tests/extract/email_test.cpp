/*
 * Checks how readable text is taken out of raw mail messages, first step by step and then as a
 * whole. The early tests call the parsing and decoding functions directly with small inputs,
 * mostly from tables of named cases. The later ones pass complete messages to email_text, which
 * has to find the headers, choose one text part and undo its transfer encoding. The last test runs
 * real files through reading, extraction and finish_text, and is skipped when the test data is
 * absent. No state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/markup.h"
#include "extract/mime.h"
#include "extract/text_decoding.h"
#include "support/temp_home.h"

namespace vantoli {

// Lets googletest print a header readably in failures. It is found by argument-dependent lookup,
// which does not search the unnamed namespace below, so it must stay outside it.
void PrintTo(const MailHeader& header, std::ostream* out) { *out << header.name << ": " << header.value; }

namespace {

namespace fs = std::filesystem;

std::string email(std::string_view message) {
    auto text = email_text(std::string(message));
    return text ? *text : std::string("<none>");
}

TEST(SplitHeadBody, EndsTheHeadersAtTheFirstEmptyLine) {
    struct Case {
        const char* name;
        std::string text, head, body;
    };
    // With no empty line the whole text is the head, its last line feed included. In the last case
    // the bare line feed pair comes before the CRLF pair, so looking for the CRLF form first would
    // move "body" into the head.
    const Case cases[] = {
        {"crlf", "A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", "A: 1\r\nB: 2", "body\r\n\r\nmore"},
        {"lf", "A: 1\n\nbody\n\nmore", "A: 1", "body\n\nmore"},
        {"no empty line", "A: 1\nB: 2\n", "A: 1\nB: 2\n", ""},
        {"bare line feeds with a crlf pair later in the body", "A: 1\n\nbody\r\n\r\nmore", "A: 1", "body\r\n\r\nmore"},
    };
    for (const auto& c : cases) {
        // Every case runs the same two checks, so only this name tells which one failed.
        SCOPED_TRACE(c.name);
        HeadAndBody split = split_head_body(c.text);
        EXPECT_EQ(split.head, c.head);
        EXPECT_EQ(split.body, c.body);
    }
}

TEST(ParseHeaderLines, UnfoldsAndTrims) {
    // The first line is folded but has no header to continue, and "1234" has no colon, so both are
    // dropped. Each fold becomes one space however much white space surrounds it: "A long",
    // "subject" and "line" give "A long subject line". A header with nothing after its colon is
    // kept with an empty value.
    auto headers = parse_header_lines(
        "  folded before any header\r\n1234\r\nSubject:  A long\r\n\tsubject  \r\n  line \r\nX-Empty:\r\n"
        "no colon here\nTo : someone@example.com");
    EXPECT_EQ(headers, (std::vector<MailHeader>{
                           {"Subject", "A long subject line"}, {"X-Empty", ""}, {"To", "someone@example.com"}}));
    // Lookup ignores case, although the parsed list keeps each name as it was written.
    EXPECT_EQ(header_value(headers, "subject"), "A long subject line");
    EXPECT_EQ(header_value(headers, "TO"), "someone@example.com");
    EXPECT_EQ(header_value(headers, "cc"), std::nullopt);
}

TEST(DecodeEncodedWords, DecodesWordsAndIgnoresTheirCharset) {
    struct Case {
        const char* name;
        std::string value, text;
    };
    // The second case has "?=" straight after the Q, where the text begins with an escape, so the
    // end of a word may only be looked for after the encoding letter's question mark. In the last
    // case the first word ends in E2 82 and the second holds AC: the bytes must be joined before
    // they are read as UTF-8, or the euro sign is lost. An undecodable word vanishes but the
    // spaces around it stay, hence "a  b".
    const Case cases[] = {
        {"plain", "Hello there", "Hello there"},
        {"q-encoded utf-8 starting with an escape", "=?UTF-8?Q?=C3=A9t=C3=A9_report?=", "\xC3\xA9t\xC3\xA9 report"},
        {"b-encoded", "=?utf-8?B?w6l0w6k=?=", "\xC3\xA9t\xC3\xA9"},
        {"lower-case b", "=?utf-8?b?w6l0w6k=?=", "\xC3\xA9t\xC3\xA9"},
        {"adjacent words join without the space", "=?utf-8?Q?Hello?= \r\n =?utf-8?Q?_world?=", "Hello world"},
        {"text around words kept", "Re: =?utf-8?Q?caf=C3=A9?= menu", "Re: caf\xC3\xA9 menu"},
        {"latin-1 bytes decode through windows-1252", "=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
        {"base64 without its padding gives nothing", "a =?utf-8?B?w6l0w6k?= b", "a  b"},
        {"unfinished word stays literal", "x =?utf-8?Q?abc", "x =?utf-8?Q?abc"},
        {"unfinished second word stays literal", "=?utf-8?Q?a?= =?utf-8?Q", "a =?utf-8?Q"},
        {"character split between two words",
         "=?utf-8?B?w6nDqcOp4oI=?= =?utf-8?B?rA==?=", "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_encoded_words(c.value), c.text);
    }
}

TEST(DecodeQuotedPrintable, SoftBreaksEscapesAndLiterals) {
    struct Case {
        const char* name;
        std::string in;
        // When true, an underscore decodes to a space, as in encoded header words; bodies keep it.
        bool underscore;
        std::string out;
    };
    // An equals sign disappears only before a line ending or two hexadecimal digits. Otherwise it
    // is copied, so damaged input loses no characters.
    const Case cases[] = {
        {"escapes in either case", "caf=C3=a9", false, "caf\xC3\xA9"},
        {"soft line breaks", "long=\r\nline=\nend", false, "longlineend"},
        {"not hexadecimal stays literal", "a=ZZb", false, "a=ZZb"},
        {"equals at the end", "a=", false, "a="},
        {"one byte after equals", "a=4", false, "a=4"},
        {"underscore kept in bodies", "a_b", false, "a_b"},
        {"underscore is a space in headers", "a_b", true, "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_quoted_printable(c.in, c.underscore), c.out);
    }
}

TEST(DecodeBase64, RequiresTheStandardForm) {
    EXPECT_EQ(decode_base64("SGVsbG8="), "Hello");
    EXPECT_EQ(decode_base64("SGVsbA=="), "Hell");
    EXPECT_EQ(decode_base64("SGVs"), "Hel");
    EXPECT_EQ(decode_base64(""), "");
    // Seven characters do not fill groups of four. Body decoding forgives this, as
    // DecodesBase64BodiesWithOrWithoutPadding shows, but this function does not.
    EXPECT_EQ(decode_base64("SGVsbG8"), std::nullopt);
    EXPECT_EQ(decode_base64("SG=sbG8="), std::nullopt);
    EXPECT_EQ(decode_base64("SGV-bG8="), std::nullopt);
    // A single character carries six bits, too few for one byte.
    EXPECT_EQ(decode_base64("S==="), std::nullopt);
}

TEST(EmailText, CopiesTheChosenHeadersAndTheBody) {
    EXPECT_EQ(email_text(std::nullopt), std::nullopt);
    const std::string message =
        "Received: from somewhere\r\nsubject: =?utf-8?Q?Caf=C3=A9?= order\r\nFROM: Alice <a@example.com>\r\n"
        "X-Mailer: Test\r\nTo: Bob <b@example.com>\r\nCc: Carol\r\nDate: Tue, 01 Oct 2024 12:34:56 -0500\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob,\r\nsee you soon.\r\n";
    // Header names keep the message's own spelling and their values are decoded. Header lines end
    // in a plain line feed, while the body keeps its CRLF endings.
    EXPECT_EQ(email(message),
              "subject: Caf\xC3\xA9 order\nFROM: Alice <a@example.com>\nTo: Bob <b@example.com>\n"
              "Cc: Carol\nDate: Tue, 01 Oct 2024 12:34:56 -0500\nHello Bob,\r\nsee you soon.\r\n");
    EXPECT_EQ(email("Subject: Picture\nContent-Type: image/png\n\niVBORw0KGgo="), "Subject: Picture\n");
    // Without an empty line everything is head, and without a colon it holds no header, so the
    // result is empty but present.
    EXPECT_EQ(email("no headers at all"), "");
}

TEST(EmailText, ChoosesOneTextPart) {
    const std::string alternative =
        "Subject: Alt\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
        "preamble\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>HTML &amp; version</p>\r\n"
        "--b1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nPlain "
        "=\r\nversion=3D1\r\n"
        "--b1--\r\nepilogue";
    // The plain part wins although the HTML part comes first. The soft break joins "Plain " to
    // "version", =3D becomes "=", and the line ending before the closing delimiter stays in the
    // text.
    EXPECT_EQ(email(alternative), "Subject: Alt\nPlain version=1\r\n");

    // The parameter name is in capitals, has spaces around its equals sign and follows another
    // parameter, and must still be found.
    const std::string html_only =
        "Content-Type: multipart/alternative; charset=x; BOUNDARY = \"b1\"\n\n--b1\nContent-Type: text/html\n\n"
        "<html><style>p{}</style><p>Only &lt;HTML&gt;</p></html>\n--b1--\n";
    EXPECT_EQ(email(html_only), "  \nOnly <HTML>\n  ");

    const std::string mixed =
        "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
        "Content-Type: multipart/alternative; boundary=inner\n\n--inner\nContent-Type: text/plain\n\nInner plain\n"
        "--inner\nContent-Type: text/html\n\n<p>Inner html</p>\n--inner--\n"
        "--outer\nContent-Type: application/pdf\nContent-Disposition: attachment\n\nJVBERi0=\n--outer--\n";
    // The text comes from a multipart nested inside another.
    EXPECT_EQ(email(mixed), "Inner plain\n");

    const std::string attachment_first =
        "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n"
        "Content-Disposition: ATTACHMENT; filename=notes.txt\n\nAttached notes\n"
        "--m\nContent-Type: text/html; charset=utf-8\nContent-Disposition: inline\n\n<b>Inline</b> body\n--m--\n";
    // The attachment is passed over even though it is plain text and comes first. Each tag and the
    // final line feed become a space, which gives the doubled space after "Inline".
    EXPECT_EQ(email(attachment_first), " Inline  body ");

    const std::string only_attachments =
        "Subject: Files\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n"
        "Content-Disposition: attachment\n\nAttached notes\n--m--\n";
    EXPECT_EQ(email(only_attachments), "Subject: Files\n");

    // With no boundary parameter the parts cannot be told apart, and nothing is guessed from the
    // "--m" lines.
    EXPECT_EQ(email("Content-Type: multipart/mixed\n\n--m\nContent-Type: text/plain\n\nNo boundary\n--m--\n"), "");
}

TEST(EmailText, PartWithoutHeadersIsPlainText) {
    // The empty line right after the delimiter ends an empty head. Looking only for two line feeds
    // in a row within the part would match after "First line" and lose that line as a header.
    const std::string message =
        "Content-Type: multipart/mixed; boundary=m\n\n--m\n\nFirst line\n\nSecond paragraph\n--m--\n";
    EXPECT_EQ(email(message), "First line\n\nSecond paragraph\n");
}

TEST(EmailText, FollowsNestingToDepthThree) {
    auto nest = [](int levels, std::string_view leaf) {
        std::string inner(leaf);
        // Wraps from the inside out, so b1 is the outermost boundary and every level has its own.
        for (int i = levels; i >= 1; --i) {
            std::string b = "b" + std::to_string(i);
            inner = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n" + inner + "\n--" + b + "--\n";
        }
        return inner;
    };
    const std::string leaf = "Content-Type: text/plain\n\nDeep text";
    // Counting the outermost multipart as depth 0, four levels reach depth 3 and are read; the
    // fifth would be depth 4 and yields nothing.
    EXPECT_EQ(email(nest(4, leaf)), "Deep text\n");
    EXPECT_EQ(email(nest(5, leaf)), "");
}

TEST(EmailText, DecodesBase64BodiesWithOrWithoutPadding) {
    // 100 bytes of text: the encoding wraps at 76 characters and ends in "==".
    const std::string text =
        "The quarterly statement for your account is attached below; "
        "please review it before the 30th. \xC3\xA9t\xC3\xA9!";
    // The length decides the padding: 100 is 33 groups of three bytes plus one, and that one byte
    // needs "==".
    ASSERT_EQ(text.size(), 100u);
    // The first line is 19 groups of four characters, or 57 bytes. The cut at 79 below keeps that
    // line, its CRLF and one more character, so the text ends at "belo".
    const std::string encoded =
        "VGhlIHF1YXJ0ZXJseSBzdGF0ZW1lbnQgZm9yIHlvdXIgYWNjb3VudCBpcyBhdHRhY2hlZCBiZWxv\r\n"
        "dzsgcGxlYXNlIHJldmlldyBpdCBiZWZvcmUgdGhlIDMwdGguIMOpdMOpIQ==\r\n";
    const std::string head = "Content-Type: text/plain\r\nContent-Transfer-Encoding: Base64\r\n\r\n";
    EXPECT_EQ(email(head + encoded), text);

    std::string unpadded = encoded;
    // Keeps "IQ" and removes the padding together with the line ending, which is added back in the
    // call.
    unpadded.erase(unpadded.find("IQ==") + 2);
    EXPECT_EQ(email(head + unpadded + "\r\n"), text);

    // A head read that stops one character into a group of four keeps the
    // bytes before it.
    EXPECT_EQ(email(head + encoded.substr(0, 79)), "The quarterly statement for your account is attached belo");
    EXPECT_EQ(email(head + "not base64 at all!"), "");
}

TEST(EmailText, ReadsEmlxLikeTheMessageItWraps) {
    const std::string plist = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>flags</key></dict></plist>\n";
    const std::string single = "Subject: Hi\nContent-Type: text/plain\n\nBody words\n";
    // The leading byte count does not reach the output. A single body runs to the end of the
    // input, so the trailing plist stays in it; in the multipart message below, the closing
    // delimiter cuts it off.
    EXPECT_EQ(email(std::to_string(single.size()) + "\n" + single + plist), "Subject: Hi\nBody words\n" + plist);

    const std::string multi =
        "Subject: Hi\nContent-Type: multipart/alternative; boundary=z\n\n--z\nContent-Type: text/plain\n\nBody words\n"
        "--z--\n";
    EXPECT_EQ(email(std::to_string(multi.size()) + "\n" + multi + plist), "Subject: Hi\nBody words\n");
}

TEST(EmailText, RealMessages) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents/e-mail-eml-mbox";
    if (!fs::exists(root)) GTEST_SKIP() << "no test data at " << root;
    struct Real {
        const char* file;
        std::vector<std::string> present, absent;
    };
    const Real cases[] = {
        {"eml_simple.eml",
         {"From: Alice Example <alice@example.com> To: Bob Example <bob@example.com> Subject: Simple Email Hello Bob, "
          "This is a simple email body."},
         {"MIME-Version"}},
        {"mime-different-plain-html.eml",
         {"Subject: Example MIME Email", "This is the text/plain part.", "Ray Tomlinson in 1971"},
         {"text/html part", "networked"}},
        {"testRFC822_x-.eml",
         {"Subject: [jira] Commented: (TIKA-461) RFC822 messages not parsed", "try to use it in Tika"},
         {"IronPort"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = finish_text(email_text(read_file_head(root / c.file, EMAIL_AND_RTF_HEAD_LIMIT)));
        // The checks below dereference the text, so a missing one has to end the test here.
        ASSERT_TRUE(text);
        std::string flowed = text->str();
        // Phrases in the present lists may run across line ends, as in the first case, where
        // headers and body are matched as one string.
        std::replace(flowed.begin(), flowed.end(), '\n', ' ');
        for (const auto& word : c.present)
            EXPECT_NE(flowed.find(word), std::string::npos) << word << "\n" << text->view();
        for (const auto& word : c.absent) EXPECT_EQ(text->view().find(word), std::string_view::npos) << word;
    }
}

}  // namespace
}  // namespace vantoli
