/*
 * Turns the head bytes of an e-mail message into readable text: five chosen headers, then the text
 * of one body part. The bytes are first decoded to UTF-8 and split at the first empty line. Header
 * values then go through the encoded-word steps, while the body goes to mime_text, which calls
 * itself on one chosen part of a multipart body until it reaches text. Heads and bodies are passed
 * along as views into that one decoded string, so it has to outlive them. Malformed input shortens
 * the result or stays literal.
 */
#include "extract/mime.h"

#include <array>
#include <cstdint>

#include "base/text.h"
#include "extract/markup.h"
#include "extract/text_decoding.h"
#include "extract/utf8_cut.h"

namespace vantoli {

namespace {

// Gives -1 for "=" too, so decode_base64 alone decides where padding may stand.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One piece of a header value: literal text, or the bytes of an encoded word.
struct ValuePiece {
    bool encoded = false;
    std::string text;
};

// Cuts a value at each "=?charset?encoding?text?=". The four searches are chained: once one finds
// nothing, the later ones stay npos, and the rest of the value becomes a single literal piece. The
// charset name is skipped, not stored; decode_encoded_words works from the bytes alone.
std::vector<ValuePiece> split_encoded_words(std::string_view value) {
    std::vector<ValuePiece> pieces;
    size_t pos = 0;
    bool previous_encoded = false;
    while (true) {
        size_t start = value.find("=?", pos);
        size_t charset_end = start == std::string_view::npos ? start : value.find('?', start + 2);
        size_t encoding_end = charset_end == std::string_view::npos ? charset_end : value.find('?', charset_end + 1);
        // The search starts after the "?" that closes the encoding, so in "=?utf-8?Q?=41?=" the
        // "?=" formed by "Q?=41" is not taken for the end of the word.
        size_t text_end = encoding_end == std::string_view::npos ? encoding_end : value.find("?=", encoding_end + 1);
        if (text_end == std::string_view::npos) {
            if (pos < value.size()) pieces.push_back({false, std::string(value.substr(pos))});
            return pieces;
        }
        std::string_view between = value.substr(pos, start - pos);
        // White space that only separates two encoded words is not part of the text and is
        // dropped; before the first word or next to literal text it is kept.
        if (!(previous_encoded && trim_whitespace(between).empty()) && !between.empty())
            pieces.push_back({false, std::string(between)});
        std::string_view encoding = value.substr(charset_end + 1, encoding_end - charset_end - 1);
        std::string_view encoded = value.substr(encoding_end + 1, text_end - encoding_end - 1);
        std::string bytes;
        if (encoding == "b" || encoding == "B") {
            // Base64 that does not decode leaves an empty piece, and the other words of the value
            // survive.
            bytes = decode_base64(encoded).value_or(std::string());
        } else {
            bytes = decode_quoted_printable(encoded, true);
        }
        pieces.push_back({true, std::move(bytes)});
        previous_encoded = true;
        pos = text_end + 2;
    }
}

// Some senders split a long header's UTF-8 between two encoded words in the
// middle of a character. Decoded word by word that character would be lost
// (and the next word misread as Windows-1252), so the cut bytes move on to
// the next word when they complete a character there.
void join_split_characters(std::vector<ValuePiece>& pieces) {
    // Pieces are handled left to right, so bytes moved into a word are already there when that
    // word's own end is examined. Writing the bound as i + 1 keeps an empty list from wrapping
    // around.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (!pieces[i].encoded || !pieces[i + 1].encoded) continue;
        const std::string& bytes = pieces[i].text;
        auto whole = utf8_up_to_cut(bytes);
        if (!whole || whole->size() == bytes.size()) continue;
        std::string joined = bytes.substr(whole->size()) + pieces[i + 1].text;
        CodePoint first = decode_utf8_at(joined, 0);
        // The character has to use all the carried bytes and at least one of the next word's. With
        // C3 at the end of one word and A9 at the start of the next, one byte is carried and the
        // character is two long, so it moves; if the next word began with "a", both words would
        // stay as they are.
        if (!first.valid || first.length <= bytes.size() - whole->size()) continue;
        pieces[i].text.resize(whole->size());
        pieces[i + 1].text = std::move(joined);
    }
}

// Looks through the parameters after the first ";", so the media type itself is never examined.
// The boundary keeps its upper and lower case, because mime_parts matches it byte for byte.
std::optional<std::string> find_boundary(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        size_t next = content_type.find(';', pos + 1);
        std::string_view piece = content_type.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
        pos = next;
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equals_ignoring_ascii_case(trim_whitespace(piece.substr(0, equals)), "boundary")) continue;
        std::string_view boundary = trim_whitespace(piece.substr(equals + 1));
        while (boundary.starts_with('"')) boundary.remove_prefix(1);
        while (boundary.ends_with('"')) boundary.remove_suffix(1);
        // An empty boundary would cut the body at every "--".
        if (boundary.empty()) return std::nullopt;
        return std::string(boundary);
    }
    return std::nullopt;
}

// Prepares a body for decode_base64, which accepts neither line breaks nor missing padding.
// "QUJD", a line break and "RA" become "QUJDRA", are padded to "QUJDRA==" and decode to "ABCD".
std::string decode_base64_body(std::string_view body) {
    std::string compact;
    compact.reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x80) {
            if (!(c == ' ' || (c >= 0x09 && c <= 0x0D))) compact.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        CodePoint cp = decode_utf8_at(body, i);
        size_t length = cp.length == 0 ? 1 : cp.length;
        // Other non-ASCII characters are kept on purpose of the check that follows: decode_base64
        // rejects them, and the body then comes out empty.
        if (!(cp.valid && is_whitespace(cp.value))) compact.append(body.substr(i, length));
        i += length;
    }
    while (compact.ends_with('=')) compact.pop_back();
    // A body cut by the head read can end one character into a group of
    // four, which holds no whole byte; drop it rather than lose the body.
    if (compact.size() % 4 == 1) compact.pop_back();
    while (compact.size() % 4 != 0) compact.push_back('=');
    return decode_base64(compact).value_or(std::string());
}

}  // namespace

// Both results are views into `text`, without the empty line between them. When there is no empty
// line, everything counts as head and the body is empty.
HeadAndBody split_head_body(std::string_view text) {
    size_t crlf = text.find("\r\n\r\n");
    size_t lf = text.find("\n\n");
    // The earlier of the two: a message with bare line feeds may still carry
    // a CR LF pair somewhere in its body.
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
        return {text.substr(0, crlf), text.substr(crlf + 4)};
    if (lf != std::string_view::npos) return {text.substr(0, lf), text.substr(lf + 2)};
    return {text, {}};
}

// Splits the head into name and value pairs in their original order, keeping repeated names. A
// line that starts with a space or tab continues the header before it, so "Subject: a" followed by
// " b" gives the value "a b".
std::vector<MailHeader> parse_header_lines(std::string_view head) {
    std::vector<MailHeader> headers;
    size_t pos = 0;
    while (pos <= head.size()) {
        size_t end = head.find('\n', pos);
        std::string_view line = head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // One past the end is what stops the loop after a last line that has no line feed.
        pos = end == std::string_view::npos ? head.size() + 1 : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (!headers.empty()) {
                headers.back().value.push_back(' ');
                headers.back().value.append(trim_whitespace(line));
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back({std::string(trim_whitespace(line.substr(0, colon))),
                           std::string(trim_whitespace(line.substr(colon + 1)))});
    }
    return headers;
}

// The first header of that name wins. The result points into `headers`, which must stay alive and
// unchanged while it is used.
std::optional<std::string_view> header_value(const std::vector<MailHeader>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name)) return header.value;
    }
    return std::nullopt;
}

std::string decode_encoded_words(std::string_view value) {
    std::vector<ValuePiece> pieces = split_encoded_words(value);
    // Has to run before the pieces are decoded, since it works on their raw bytes.
    join_split_characters(pieces);
    std::string out;
    for (const auto& piece : pieces) {
        if (!piece.encoded) {
            out.append(piece.text);
        } else if (!is_valid_utf8(piece.text) && utf8_up_to_cut(piece.text)) {
            // An encoded word is whole, so bytes that look like a character
            // cut off at its end are a legacy code page ("Jos=E9"), not a
            // cut: decoding them as a cut would drop the last letter.
            out.append(decode_windows_1252(piece.text));
        } else {
            out.append(decode_text_bytes(piece.text));
        }
    }
    return out;
}

// Serves both bodies and encoded words; only the latter write a space as "_". An "=" before a line
// break is a soft break and vanishes with it, "=E9" gives the byte 14 * 16 + 9 = 233, and any
// other "=" stays as it is.
std::string decode_quoted_printable(std::string_view text, bool underscore_is_space) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '_' && underscore_is_space) {
            out.push_back(' ');
            ++i;
        } else if (c != '=') {
            out.push_back(c);
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;
        } else if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 3;
        } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 3;
        } else {
            out.push_back('=');
            ++i;
        }
    }
    return out;
}

// Strict decoder: the length must be a multiple of four, and one foreign character rejects the
// whole input. Empty input gives an empty string, not a failure.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (text.ends_with("=="))
        padding = 2;
    else if (text.ends_with('='))
        padding = 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v = base64_value(c);
            if (v < 0) {
                // "=" may only fill the last one or two places of the final group, and there it
                // counts as zero bits.
                if (!(last && c == '=' && j >= 4 - padding)) return std::nullopt;
                v = 0;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        // Four 6-bit values make 24 bits, so the top byte needs no mask. In "QQ==" each Q is 16,
        // the group is 0x410000, and with a padding of 2 only 0x41, "A", is written.
        out.push_back(static_cast<char>(group >> 16));
        if (!(last && padding == 2)) out.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (!(last && padding >= 1)) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

// Returns the pieces that follow each delimiter, as views into `body`. Text before the first
// delimiter is ignored, and a last part without a closing delimiter runs to the end, so a message
// cut short keeps it.
std::vector<HeadAndBody> mime_parts(std::string_view body, std::string_view boundary) {
    std::vector<HeadAndBody> parts;
    std::string delimiter = "--" + std::string(boundary);
    size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        size_t start = at + delimiter.size();
        size_t next = body.find(delimiter, start);
        std::string_view piece = body.substr(start, next == std::string_view::npos ? next : next - start);
        // Moved on before any `continue` below, or the loop would stay on the same piece.
        at = next;
        // This is what follows the closing delimiter, "--boundary--".
        if (piece.starts_with("--")) continue;
        // The rest of the delimiter line.
        size_t i = 0;
        while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
        if (piece.substr(i).starts_with("\r\n"))
            i += 2;
        else if (piece.substr(i).starts_with("\n"))
            i += 1;
        piece.remove_prefix(i);
        // A part may have no headers at all (it is then plain text); its
        // body begins after the empty line.
        if (piece.starts_with("\r\n")) {
            parts.push_back({{}, piece.substr(2)});
            continue;
        }
        if (piece.starts_with("\n")) {
            parts.push_back({{}, piece.substr(1)});
            continue;
        }
        parts.push_back(split_head_body(piece));
    }
    return parts;
}

// A prefix test, because a file name usually follows, as in "attachment; filename=a.txt". A part
// without the header is not an attachment.
bool is_attachment(const std::vector<MailHeader>& headers) {
    auto disposition = header_value(headers, "content-disposition");
    return disposition && ascii_lower(*disposition).starts_with("attachment");
}

// Lower-cased so that the prefix tests in mime_text can compare directly.
std::string part_content_type(const std::vector<MailHeader>& headers) {
    return ascii_lower(header_value(headers, "content-type").value_or("text/plain"));
}

// Gives the text of one entity, whether the whole message or a part inside it. `depth` is 0 for
// the message and grows by one with each multipart level entered, which bounds the recursion.
std::string mime_text(std::string_view head, std::string_view body, int depth) {
    std::vector<MailHeader> headers = parse_header_lines(head);
    std::string_view content_type = header_value(headers, "content-type").value_or("text/plain");
    // Used for comparing types only; the boundary is read from `content_type`, whose case is
    // intact.
    std::string type = ascii_lower(content_type);

    if (type.starts_with("multipart/")) {
        if (depth > DEEPEST_MIME_NESTING) return {};
        auto boundary = find_boundary(content_type);
        if (!boundary) return {};
        struct Part {
            HeadAndBody text;
            std::string type;
            bool attachment;
        };
        std::vector<Part> parts;
        for (const auto& part : mime_parts(body, *boundary)) {
            std::vector<MailHeader> part_headers = parse_header_lines(part.head);
            parts.push_back({part, part_content_type(part_headers), is_attachment(part_headers)});
        }
        // Gives the first matching part in message order, or null. The pointer leads into `parts`,
        // which no longer changes by then.
        auto choose = [&](std::string_view prefix, bool attachments_too) -> const Part* {
            for (const auto& part : parts) {
                if ((attachments_too || !part.attachment) && part.type.starts_with(prefix)) return &part;
            }
            return nullptr;
        };
        // Plain text is preferred to HTML wherever it stands, and a nested multipart is tried
        // last, even one marked as an attachment. Only the chosen part is read: if it yields
        // nothing, no other is tried.
        const Part* chosen = choose("text/plain", false);
        if (!chosen) chosen = choose("text/html", false);
        if (!chosen) chosen = choose("multipart/", true);
        if (!chosen) return {};
        return mime_text(chosen->text.head, chosen->text.body, depth + 1);
    }

    if (type.starts_with("text/")) {
        std::string encoding = ascii_lower(header_value(headers, "content-transfer-encoding").value_or(""));
        std::string bytes;
        if (encoding == "base64") {
            bytes = decode_base64_body(body);
        } else if (encoding == "quoted-printable") {
            bytes = decode_quoted_printable(body, false);
        } else {
            // Other encodings, such as 7bit and 8bit, leave the body as it stands.
            bytes = std::string(body);
        }
        // Undoing the transfer encoding can bring back bytes of another character set, so they are
        // decoded again before any tags are removed.
        std::string text = decode_text_bytes(bytes);
        if (type.starts_with("text/html")) return markup_text(text);
        return text;
    }
    return {};
}

std::optional<std::string> email_text(const std::optional<std::string>& head) {
    if (!head) return std::nullopt;
    // Decoded before splitting, so the header and body code below works on UTF-8.
    std::string text = decode_text_bytes(*head);
    HeadAndBody message = split_head_body(text);
    std::string out;
    // Headers come out in the message's order and with its spelling of the names, and a repeated
    // one is written each time.
    for (const auto& header : parse_header_lines(message.head)) {
        static constexpr std::array<std::string_view, 5> COPIED{"from", "to", "cc", "date", "subject"};
        bool copied = false;
        for (auto name : COPIED) copied = copied || equals_ignoring_ascii_case(header.name, name);
        if (!copied) continue;
        out.append(header.name);
        out.append(": ");
        out.append(decode_encoded_words(header.value));
        out.push_back('\n');
    }
    // The whole head is passed on because mime_text looks up the content type and transfer
    // encoding in it. An empty result still leaves the copied headers.
    out.append(mime_text(message.head, message.body, 0));
    return out;
}

}  // namespace vantoli
