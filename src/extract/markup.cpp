#include "extract/markup.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "base/text.h"

namespace vantoli {

namespace {

bool is_space_at(std::string_view text, size_t pos, size_t* length) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        *length = 1;
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    }
    CodePoint cp = decode_utf8_at(text, pos);
    *length = cp.length == 0 ? 1 : cp.length;
    return cp.valid && is_whitespace(cp.value);
}

// A tag's name: leading "/" dropped, then up to the first white space or "/".
std::string_view tag_name(std::string_view tag) {
    size_t start = 0;
    while (start < tag.size() && tag[start] == '/') ++start;
    size_t end = start;
    while (end < tag.size() && tag[end] != '/') {
        size_t length = 1;
        if (is_space_at(tag, end, &length)) break;
        end += length;
    }
    return tag.substr(start, end - start);
}

// The start of the first "</name" at or after `from`, in any ASCII case.
// The search resumes where the element ends, so skipping every style and
// script element of a page stays one pass over it.
size_t find_closing_tag(std::string_view text, size_t from, std::string_view lower_name) {
    while (true) {
        size_t open = text.find("</", from);
        if (open == std::string_view::npos) return open;
        if (equals_ignoring_ascii_case(text.substr(open + 2, lower_name.size()), lower_name)) return open;
        from = open + 2;
    }
}

// Elements that end a line where they open or close, by their name without a
// prefix, lower-cased: HTML's blocks and line breaks, and the paragraphs and
// breaks of Word ("w:p", "w:br"), OpenDocument ("text:p", "text:line-break")
// and PowerPoint ("a:p").
constexpr std::array<std::string_view, 30> LINE_ELEMENTS{
    "p",      "br",     "div",     "tr",      "li",      "h1", "h2", "h3",         "h4",  "h5",
    "h6",     "table",  "ul",      "ol",      "dl",      "dt", "dd", "blockquote", "hr",  "title",
    "header", "footer", "section", "article", "address", "h",  "cr", "line-break", "pre", "caption",
};

bool ends_a_line(std::string_view name) {
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    for (std::string_view element : LINE_ELEMENTS) {
        if (equals_ignoring_ascii_case(name, element)) return true;
    }
    return false;
}

// Text between tags, its line breaks made spaces: in markup, the lines of the
// source are not the lines of the document.
void append_flowed(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(c == '\n' || c == '\r' || c == '\v' || c == '\f' ? ' ' : c);
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t open = text.find('<', pos);
        if (open == std::string_view::npos) {
            std::string_view tail = text.substr(pos);
            if (tail.find('>') == std::string_view::npos) append_flowed(out, tail);
            return out;
        }
        append_flowed(out, text.substr(pos, open - pos));
        size_t close = text.find('>', open + 1);
        // An unclosed tag runs to the end: it is usually a head read that
        // stopped inside a tag, whose attributes (a data URI, say) are not text.
        if (close == std::string_view::npos) return out;
        std::string_view tag = text.substr(open + 1, close - open - 1);
        std::string_view name = tag_name(tag);
        bool opens = !tag.starts_with('/');
        if (opens && (equals_ignoring_ascii_case(name, "style") || equals_ignoring_ascii_case(name, "script"))) {
            std::string_view lower = equals_ignoring_ascii_case(name, "style") ? "style" : "script";
            size_t end = find_closing_tag(text, close + 1, lower);
            if (end == std::string_view::npos) return out;
            pos = end;
            continue;
        }
        out.push_back(ends_a_line(name) ? '\n' : ' ');
        pos = close + 1;
    }
}

struct NamedEntity {
    std::string_view name;
    char32_t character;
};

constexpr std::array<NamedEntity, 13> NAMED_ENTITIES{{
    {"lt", U'<'},
    {"gt", U'>'},
    {"amp", U'&'},
    {"quot", U'"'},
    {"apos", U'\''},
    {"nbsp", U' '},
    {"lsquo", U'\''},
    {"rsquo", U'\''},
    {"ldquo", U'"'},
    {"rdquo", U'"'},
    {"ndash", U'-'},
    {"mdash", U'-'},
    {"rupee", U'\u20B9'},
}};

bool is_scalar_value(uint32_t value) { return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); }

std::optional<char32_t> parse_reference(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!is_scalar_value(value)) return std::nullopt;
    return static_cast<char32_t>(value);
}

std::optional<char32_t> decode_entity(std::string_view name) {
    for (const auto& entity : NAMED_ENTITIES) {
        if (entity.name == name) return entity.character;
    }
    if (name.size() > 2 && (name.starts_with("#x") || name.starts_with("#X")))
        return parse_reference(name.substr(2), 16);
    if (name.starts_with('#')) return parse_reference(name.substr(1), 10);
    return std::nullopt;
}

std::string decode_entities(std::string text) {
    if (text.find('&') == std::string::npos) return text;
    std::string_view in = text;
    std::string out;
    out.reserve(in.size());
    size_t pos = 0;
    while (true) {
        size_t amp = in.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(in.substr(pos, amp - pos));
        // The name scan stops at the next "&" at the latest, so all the scans
        // together cover the text once.
        size_t end = amp + 1;
        while (end < in.size() && in[end] != '&' && in[end] != ';') {
            size_t length = 1;
            if (is_space_at(in, end, &length)) break;
            end += length;
        }
        if (end < in.size() && in[end] == ';') {
            std::string_view name = in.substr(amp + 1, end - amp - 1);
            if (!name.empty() && name.size() <= 9) {
                if (auto c = decode_entity(name)) {
                    append_utf8(out, *c);
                    pos = end + 1;
                    continue;
                }
            }
        }
        out.push_back('&');
        pos = amp + 1;
    }
    out.append(in.substr(pos));
    return out;
}

}  // namespace

std::string markup_text(std::string_view text) { return decode_entities(strip_tags(text)); }

}  // namespace vantoli
