#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace vantoli {

namespace detail {

struct RegexCode {
    pcre2_code* code = nullptr;
    std::string pattern;
    bool jit = false;
    uint32_t capture_count = 0;
    std::vector<std::pair<std::string, uint32_t>> names;

    RegexCode() = default;
    RegexCode(const RegexCode&) = delete;
    RegexCode& operator=(const RegexCode&) = delete;
    ~RegexCode() { pcre2_code_free(code); }

    std::optional<uint32_t> group_number(std::string_view name) const {
        for (const auto& [n, number] : names)
            if (n == name) return number;
        return std::nullopt;
    }
};

}  // namespace detail

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};

std::string pcre2_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool is_char_boundary(std::string_view text, size_t offset) {
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Byte length of the character at `offset` of valid UTF-8 text.
size_t char_length_at(std::string_view text, size_t offset) {
    size_t next = offset + 1;
    while (next < text.size() && !is_char_boundary(text, next)) ++next;
    return next - offset;
}

std::optional<RegexCapture> capture_of(std::string_view subject, const std::pair<size_t, size_t>& span) {
    if (span.first == PCRE2_UNSET) return std::nullopt;
    return RegexCapture{span.first, span.second, subject.substr(span.first, span.second - span.first)};
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void append_group(std::string& out, const RegexMatch& match, std::string_view reference) {
    if (all_digits(reference)) {
        size_t number = 0;
        for (char c : reference) {
            number = number * 10 + static_cast<size_t>(c - '0');
            if (number > match.group_count()) return;  // unknown group: nothing
        }
        out.append(match.group_text(number));
    } else {
        out.append(match.group_text(reference));
    }
}

// Expands $N, ${N}, ${name}, $name and $$ in a replacement text.
std::string expand_replacement(std::string_view replacement, const RegexMatch& match) {
    std::string out;
    for (size_t i = 0; i < replacement.size();) {
        char c = replacement[i];
        if (c != '$' || i + 1 == replacement.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        char next = replacement[i + 1];
        if (next == '$') {
            out.push_back('$');
            i += 2;
        } else if (next == '{') {
            size_t close = replacement.find('}', i + 2);
            std::string_view reference =
                close == std::string_view::npos ? std::string_view{} : replacement.substr(i + 2, close - i - 2);
            bool valid = !reference.empty();
            for (char r : reference) valid = valid && is_name_char(r);
            if (!valid) {
                out.push_back('$');
                ++i;
                continue;
            }
            append_group(out, match, reference);
            i = close + 1;
        } else if (next >= '0' && next <= '9') {
            size_t end = i + 1;
            while (end < replacement.size() && replacement[end] >= '0' && replacement[end] <= '9') ++end;
            append_group(out, match, replacement.substr(i + 1, end - i - 1));
            i = end;
        } else if (is_name_char(next)) {
            size_t end = i + 1;
            while (end < replacement.size() && is_name_char(replacement[end])) ++end;
            append_group(out, match, replacement.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out.push_back('$');
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<RegexCapture> RegexMatch::group(size_t number) const {
    if (number >= m_spans.size()) return std::nullopt;
    return capture_of(m_subject, m_spans[number]);
}

std::optional<RegexCapture> RegexMatch::group(std::string_view name) const {
    auto number = m_code->group_number(name);
    if (!number) return std::nullopt;
    return group(*number);
}

std::string_view RegexMatch::group_text(size_t number) const {
    auto capture = group(number);
    return capture ? capture->text : std::string_view{};
}

std::string_view RegexMatch::group_text(std::string_view name) const {
    auto capture = group(name);
    return capture ? capture->text : std::string_view{};
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    auto code = std::make_shared<detail::RegexCode>();
    code->pattern = std::string(pattern);

    // The line break is the line feed alone, whatever PCRE2's build default.
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context) return fail("Could not compile a regular expression: out of memory");
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                               &error_offset, context.get());
    if (code->code == nullptr)
        return fail(fmt::format("Invalid regular expression \"{}\": {} at offset {}", pattern,
                                pcre2_error_text(error_code), error_offset));

    if (options.jit && pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE) == 0) {
        size_t jit_size = 0;
        code->jit = pcre2_pattern_info(code->code, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
    }

    pcre2_pattern_info(code->code, PCRE2_INFO_CAPTURECOUNT, &code->capture_count);
    uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code->code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < name_count; ++i) {
        PCRE2_SPTR entry = table + static_cast<size_t>(i) * entry_size;
        uint32_t number = (static_cast<uint32_t>(entry[0]) << 8) | entry[1];
        code->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
    return Regex(std::move(code));
}

Regex Regex::built_in(std::string_view pattern, RegexOptions options) {
    auto compiled = compile(pattern, options);
    if (!compiled) {
        std::fprintf(stderr, "vantoli: a built-in regular expression does not compile: %s\n",
                     compiled.error().full().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

const std::string& Regex::pattern() const { return m_code->pattern; }
bool Regex::is_jit() const { return m_code->jit; }
size_t Regex::group_count() const { return m_code->capture_count; }

std::optional<RegexMatch> Regex::match_at(std::string_view subject, size_t start, unsigned extra_options) const {
    MatchData data(pcre2_match_data_create_from_pattern(m_code->code, nullptr));
    if (!data) return std::nullopt;
    // The subject was validated by the caller, so PCRE2 need not check it
    // again on every call of a find_all loop.
    uint32_t options = PCRE2_NO_UTF_CHECK | extra_options;
    auto run = [&](uint32_t opts) {
        return pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, opts,
                           data.get(), nullptr);
    };
    int rc = run(options);
    // A pattern that overflows the JIT's stack gets another try in the
    // interpreter, which keeps its backtracking state on the heap.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(options | PCRE2_NO_JIT);
    // No match, and also a match or heap limit reached: treated alike.
    if (rc < 0) return std::nullopt;

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::pair<size_t, size_t>> spans(m_code->capture_count + 1, {PCRE2_UNSET, PCRE2_UNSET});
    for (size_t i = 0; i < spans.size(); ++i) {
        PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
        // \K in the pattern can report an end before the start; such a
        // capture is treated as absent rather than turned into a bad view.
        if (begin == PCRE2_UNSET || end < begin || end > subject.size()) continue;
        spans[i] = {begin, end};
    }
    if (spans[0].first == PCRE2_UNSET) return std::nullopt;
    return RegexMatch(m_code, subject, std::move(spans));
}

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t start) const {
    if (start > subject.size() || !is_char_boundary(subject, start) || !is_valid_utf8(subject)) return std::nullopt;
    return match_at(subject, start, 0);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    if (!is_valid_utf8(subject)) return matches;
    size_t start = 0;
    uint32_t options = 0;
    while (start <= subject.size()) {
        auto match = match_at(subject, start, options);
        if (!match) {
            if (options == 0 || start == subject.size()) break;
            // No non-empty match where the last one ended empty: move on by
            // one character and search normally.
            start += char_length_at(subject, start);
            options = 0;
            continue;
        }
        size_t end = match->end();
        bool empty = match->start() == end;
        matches.push_back(std::move(*match));
        if (end < start) break;  // cannot happen without \K tricks; never loop
        options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        start = end;
    }
    return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace_all(subject, [&](const RegexMatch& match) { return expand_replacement(replacement, match); });
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replacer) const {
    std::string out;
    size_t copied = 0;
    for (const auto& match : find_all(subject)) {
        if (match.start() < copied) continue;
        out.append(subject.substr(copied, match.start() - copied));
        out.append(replacer(match));
        copied = match.end();
    }
    out.append(subject.substr(copied));
    return out;
}

}  // namespace vantoli
