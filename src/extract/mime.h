// The steps of reading an Internet e-mail message: headers, encoded words,
// transfer encodings and the choice of one text part of a MIME tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

struct MailHeader {
    std::string name;
    std::string value;
    friend bool operator==(const MailHeader&, const MailHeader&) = default;
};

struct HeadAndBody {
    std::string_view head;
    std::string_view body;
};

// A MIME entity is followed at most this deep; the message is depth 0.
inline constexpr int DEEPEST_MIME_NESTING = 3;

// The header block ends at the first empty line (CR LF or LF); without one
// the whole text is headers and the body is empty.
HeadAndBody split_head_body(std::string_view text);

// Unfolded headers in order; lines without a ":" are ignored.
std::vector<MailHeader> parse_header_lines(std::string_view head);

// The value of the first header named `name` (ASCII case ignored).
std::optional<std::string_view> header_value(const std::vector<MailHeader>& headers, std::string_view name);

// RFC 2047 encoded words ("=?charset?B?...?=") decoded; the charset is not
// consulted, the bytes are decoded like any other document bytes.
std::string decode_encoded_words(std::string_view value);

// Quoted-printable to bytes; with `underscore_is_space`, "_" is a space (the
// header form).
std::string decode_quoted_printable(std::string_view text, bool underscore_is_space);

// Standard base64 with its "=" padding required; nothing when it does not decode.
std::optional<std::string> decode_base64(std::string_view text);

// The text of one MIME entity: the first plain-text part of a multipart
// entity (else its first HTML part, else its first nested multipart), a text
// entity's decoded body, or an empty text for anything else.
std::string mime_text(std::string_view head, std::string_view body, int depth);

// The parts of a multipart body delimited by "--" and `boundary`.
std::vector<HeadAndBody> mime_parts(std::string_view body, std::string_view boundary);

// A part whose Content-Disposition begins "attachment".
bool is_attachment(const std::vector<MailHeader>& headers);

// The lower-cased Content-Type, "text/plain" when absent.
std::string part_content_type(const std::vector<MailHeader>& headers);

}  // namespace vantoli
