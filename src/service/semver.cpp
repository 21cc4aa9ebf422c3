/*
 * Parses version texts strictly and ranks them. parse_version peels the text from the right: build
 * metadata after the first '+', then the pre-release after the first '-', and what remains must be
 * three dotted numbers. compare_versions walks the fields from major down to build and stops at
 * the first difference. is_newer_version joins the two, and a text that fails to parse on either
 * side makes it answer false.
 */
#include "service/semver.h"

#include <algorithm>
#include <charconv>

namespace vantoli {
namespace {

bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // A lone "0" passes while "01" does not; digits beyond 64 bits make from_chars report an
    // error, so no value wraps.
    if (!is_numeric(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre) {
    std::vector<std::string> out;
    while (true) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // An empty piece fails here, which refuses "a..b", a trailing dot and a bare '+' or '-'.
        if (!is_identifier(part)) return std::nullopt;
        // With `pre` false, leading zeros pass: "1.0.0+01" parses, "1.0.0-01" does not.
        if (pre && is_numeric(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_numeric(a), bn = is_numeric(b);
    // Digits are compared as text, so a run too long for 64 bits still ranks by value. Build
    // identifiers may have leading zeros: "007" and "7" tie, and "000" keeps its last zero through
    // the size - 1 bound.
    if (an && bn) {
        // Numeric identifiers without leading zeros: longer is larger.
        const std::string_view sa = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size() - 1));
        const std::string_view sb = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size() - 1));
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        return sa.compare(sb) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
    return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // Build is cut off first because its identifiers may hold a '-': in "1.2.3+a-b" the dash would
    // otherwise start a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto value = number(text.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    // An empty list marks a release; without this step compare_lists would rank it lower, as the
    // shorter list.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto order = compare_lists(a.pre, b.pre); order != 0) return order;
    return compare_lists(a.build, b.build);
}

bool is_newer_version(std::string_view announced, std::string_view running) {
    const auto a = parse_version(announced);
    const auto r = parse_version(running);
    return a && r && compare_versions(*a, *r) == std::strong_ordering::greater;
}

}  // namespace vantoli
