/*
 * Translates a name pattern into a regular expression one code point at a time. Wildcards, braces
 * and brackets become regex syntax, and other characters pass through append_literal so that none
 * acts as an operator. compile_glob then anchors the result at both ends; for example *.tmp
 * becomes .*\.tmp before anchoring. Malformed patterns come back as errors.
 */
#include "base/glob.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantoli {
namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One character as a regex literal, inside or outside a class: ASCII
// punctuation is escaped, everything else stands for itself.
void append_literal(std::string& out, char32_t c) {
    if (c < 0x80 && !is_ascii_alnum(c)) {
        // Control characters are written by number, so a line feed becomes \x{a}; a backslash in
        // front of the raw character is not used for them.
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(c));
            return;
        }
        out.push_back('\\');
    }
    append_utf8(out, c);
}

}  // namespace

Result<std::string> glob_to_regex(std::string_view glob) {
    if (!is_valid_utf8(glob)) return fail("The pattern is not valid UTF-8");
    auto chars = decode_utf8(glob);
    std::string out;
    bool in_alternation = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i].value;
        switch (c) {
            case '*':
                while (i + 1 < chars.size() && chars[i + 1].value == '*') ++i;
                out += ".*";
                break;
            case '?':
                out += ".";
                break;
            case '\\':
                if (i + 1 == chars.size()) return fail("The pattern ends in a backslash");
                append_literal(out, chars[++i].value);
                break;
            case '{':
                // One flag is enough to track braces because nesting is refused; {a,b} becomes
                // (?:a|b).
                if (in_alternation) return fail("Alternatives in braces cannot be nested");
                in_alternation = true;
                out += "(?:";
                break;
            case '}':
                if (in_alternation) {
                    in_alternation = false;
                    out += ")";
                } else {
                    append_literal(out, c);
                }
                break;
            case ',':
                if (in_alternation)
                    out += "|";
                else
                    append_literal(out, c);
                break;
            case '[': {
                // The scan runs on its own index, so a comma, brace or backslash inside brackets
                // is a plain member of the set.
                size_t j = i + 1;
                bool negated = j < chars.size() && (chars[j].value == '!' || chars[j].value == '^');
                if (negated) ++j;
                std::string set;
                bool first = true;
                bool closed = false;
                for (; j < chars.size(); ++j) {
                    char32_t member = chars[j].value;
                    // A closing bracket in first place is a member: []a] is the set of ] and a,
                    // while [] alone is reported as never closed.
                    if (member == ']' && !first) {
                        closed = true;
                        break;
                    }
                    first = false;
                    // A hyphen makes a range only with a member on both sides: a-z is one, but in
                    // [a-] the hyphen is followed by the closing bracket and stands for itself.
                    if (j + 2 < chars.size() && chars[j + 1].value == '-' && chars[j + 2].value != ']') {
                        char32_t high = chars[j + 2].value;
                        if (high < member) return fail("A range in brackets runs backwards");
                        append_literal(set, member);
                        set += "-";
                        append_literal(set, high);
                        j += 2;
                    } else {
                        append_literal(set, member);
                    }
                }
                if (!closed) return fail("A bracket is never closed");
                out += negated ? "[^" : "[";
                out += set;
                out += "]";
                // Leaves i on the closing bracket, which the loop's own step then passes.
                i = j;
                break;
            }
            default:
                append_literal(out, c);
        }
    }
    if (in_alternation) return fail("A brace is never closed");
    return out;
}

Result<Regex> compile_glob(std::string_view glob) {
    auto body = VTL_TRY(glob_to_regex(glob));
    // (?s): a name may hold a line feed, and "*" and "?" match it too.
    return Regex::compile(fmt::format("(?s)\\A(?:{})\\z", body));
}

}  // namespace vantoli
