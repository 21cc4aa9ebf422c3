// Plain text of markup (HTML, XHTML, XML), Rich Text Format and e-mail
// messages. Small parsers of our own: each is one pass over text that is
// already bounded by the head read, and none of them fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// Tags removed (each replaced by a space, or by a line break where a
// paragraph, a line break or another block begins or ends), the source's own
// line breaks made spaces, style and script elements dropped with their
// content, and the few known character entities decoded.
std::string markup_text(std::string_view text);

// Text of an RTF file from its head bytes; nothing when the head read failed.
std::optional<std::string> rtf_text(const std::optional<std::string>& head);

// Text of an e-mail message (.eml, .emlx) from its head bytes: the From, To,
// Cc, Date and Subject headers, then the text of one body part. Nothing only
// when the head read failed.
std::optional<std::string> email_text(const std::optional<std::string>& head);

}  // namespace vantoli
