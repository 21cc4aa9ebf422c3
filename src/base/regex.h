// Regular expressions on UTF-8 text (PCRE2). Patterns are Unicode-aware:
// \b \w \d \s and case-insensitive matching follow Unicode properties. A
// compiled Regex is immutable and may be shared by any number of threads.
//
// Dialect notes: named groups may be written (?P<name>...) or (?<name>...);
// "$" matches only at the very end of the subject (never before a final
// newline) and "." matches any character but a line feed.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantoli {

struct RegexOptions {
    bool case_insensitive = false;
    // JIT compilation is tried by default and skipped silently where the
    // platform lacks it; false forces the interpreter (answers are the same).
    bool jit = true;
};

// One capture: byte offsets into the subject and the text between them.
struct RegexCapture {
    size_t start = 0;
    size_t end = 0;
    std::string_view text;
};

namespace detail {
struct RegexCode;
}

// One match. Group 0 is the whole match; a group that did not take part in
// the match is absent (nullopt), which is not the same as an empty capture.
// The views point into the subject, which must outlive the match.
class RegexMatch {
public:
    size_t start() const { return m_spans[0].first; }
    size_t end() const { return m_spans[0].second; }
    std::string_view text() const { return m_subject.substr(start(), end() - start()); }

    // Number of capture groups in the pattern, not counting group 0.
    size_t group_count() const { return m_spans.size() - 1; }

    std::optional<RegexCapture> group(size_t number) const;
    // Absent too when the pattern has no group of that name.
    std::optional<RegexCapture> group(std::string_view name) const;

    // The captured text, empty when the group is absent.
    std::string_view group_text(size_t number) const;
    std::string_view group_text(std::string_view name) const;

private:
    friend class Regex;
    RegexMatch(std::shared_ptr<const detail::RegexCode> code, std::string_view subject,
               std::vector<std::pair<size_t, size_t>> spans)
        : m_code(std::move(code)), m_subject(subject), m_spans(std::move(spans)) {}

    std::shared_ptr<const detail::RegexCode> m_code;
    std::string_view m_subject;
    std::vector<std::pair<size_t, size_t>> m_spans;  // PCRE2_UNSET pairs for absent groups
};

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

    // For patterns written into the program: a pattern that does not compile
    // is a programmer error, so this prints the reason and aborts.
    static Regex built_in(std::string_view pattern, RegexOptions options = {});

    // A subject that is not valid UTF-8 never matches (and replace_all
    // returns it unchanged). A start offset past the end or inside a
    // multi-byte character finds nothing.
    bool is_match(std::string_view subject) const;
    std::optional<RegexMatch> find(std::string_view subject, size_t start = 0) const;
    // Non-overlapping matches, left to right, as Python's finditer lists
    // them: after an empty match the search goes on at the same place but
    // asks for a non-empty match, then moves on by one character.
    std::vector<RegexMatch> find_all(std::string_view subject) const;
    // Matches point into the subject, so a temporary string cannot be one:
    // `find_all(to_lower(name))` would leave every match dangling.
    template <std::same_as<std::string> S>
    std::optional<RegexMatch> find(S&& subject, size_t start = 0) const = delete;
    template <std::same_as<std::string> S>
    std::vector<RegexMatch> find_all(S&& subject) const = delete;

    // Replaces every match. In `replacement`, $N and ${N} insert group N,
    // ${name} and $name a named group, $$ a dollar sign; an absent or unknown
    // group inserts nothing, and a "$" that starts none of these is kept.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const RegexMatch&)>& replacer) const;

    const std::string& pattern() const;
    // Whether matching runs JIT-compiled code.
    bool is_jit() const;
    size_t group_count() const;

private:
    explicit Regex(std::shared_ptr<const detail::RegexCode> code) : m_code(std::move(code)) {}
    // Matches at `start` of a subject already known to be valid UTF-8.
    std::optional<RegexMatch> match_at(std::string_view subject, size_t start, unsigned extra_options) const;

    std::shared_ptr<const detail::RegexCode> m_code;
};

}  // namespace vantoli

// A Regex built from a pattern written into the program, compiled once on
// first use and kept for the life of the process:
//     const Regex& re = VTL_STATIC_REGEX(R"(\d+)");
//     const Regex& ci = VTL_STATIC_REGEX(R"(invoice)", {.case_insensitive = true});
#define VTL_STATIC_REGEX(...)                                                                      \
    ([]() -> const ::vantoli::Regex& {                                                             \
        static const ::vantoli::Regex vtl_static_regex_ = ::vantoli::Regex::built_in(__VA_ARGS__); \
        return vtl_static_regex_;                                                                  \
    }())
