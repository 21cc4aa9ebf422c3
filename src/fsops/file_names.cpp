// Cleaning names and finding free ones.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "base/text.h"
#include "fsops/safe_file_ops.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FORBIDDEN_CHARACTERS = "/\\:*?\"<>|";
constexpr std::string_view DEVICE_NAMES[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                             "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                             "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

bool replaced_by_dash(UChar32 c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return c < 0x80 && FORBIDDEN_CHARACTERS.find(static_cast<char>(c)) != std::string_view::npos;
}

// Every ill-formed sequence (ICU's maximal subpart) becomes one "-", so what
// follows is valid UTF-8 and can be cut and trimmed by character.
std::string replace_unsafe_characters(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || replaced_by_dash(c))
            out.push_back('-');
        else
            out.append(name.substr(start, i - start));
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

bool is_device_name(std::string_view stem) {
    const std::string lower = ascii_lower(stem);
    for (auto device : DEVICE_NAMES)
        if (lower == device) return true;
    return false;
}

// Drops whole characters from the end of valid UTF-8 until it fits.
void cut_to_bytes(std::string& text, size_t limit) {
    while (text.size() > limit) {
        while (!text.empty() && (static_cast<uint8_t>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty()) text.pop_back();
    }
}

// lstat's answer: 0, or the error that kept it from looking.
int look_at(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0 ? 0 : errno; }

}  // namespace

NameParts split_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string safe_file_name(std::string_view name) {
    auto [raw_stem, extension] = split_file_name(replace_unsafe_characters(name));

    std::string_view trimmed = trim_unicode_space(raw_stem);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
    std::string stem = trimmed.empty() ? std::string("Untitled") : std::string(trimmed);
    if (is_device_name(stem)) stem += '_';

    if (stem.size() + extension.size() <= MAX_NAME_BYTES) return stem + extension;
    std::string cut = stem;
    if (extension.size() < MAX_NAME_BYTES) cut_to_bytes(cut, MAX_NAME_BYTES - extension.size());
    if (extension.size() < MAX_NAME_BYTES && !cut.empty()) return cut + extension;
    // An extension that leaves no room for a stem is treated as part of the
    // name, so the result is never a bare (hidden) extension and always fits.
    std::string whole = stem + extension;
    cut_to_bytes(whole, MAX_NAME_BYTES);
    return whole;
}

fs::path free_path(const fs::path& wanted) {
    struct stat st;
    const int first = look_at(wanted, st);
    if (first != 0) return wanted;  // free, or nothing here can be checked
    const auto [stem, extension] = split_file_name(wanted.filename().native());
    const fs::path parent = wanted.parent_path();
    for (unsigned long n = 2;; ++n) {
        fs::path candidate = parent / fmt::format("{} ({}){}", stem, n, extension);
        const int code = look_at(candidate, st);
        if (code == 0) continue;
        if (proves_nothing_there(code)) return candidate;
        // The longer names cannot be checked (too long, for one): none is
        // known to be free, and the search would never end.
        return wanted;
    }
}

}  // namespace vantoli
