#include "base/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The components that carry meaning: iteration yields an empty element for a
// trailing separator, and "." adds nothing except at the very start, where
// it marks the path as relative to the working folder.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || (text == "." && !out.empty())) continue;
        out.push_back(text);
    }
    return out;
}

// real_place() for a path whose parts below the root are `parts`, "." and
// empty ones left out.
std::optional<fs::path> real_place_of(const fs::path& root, const std::vector<fs::path>& parts) {
    std::vector<fs::path> prefixes{root};
    for (const fs::path& part : parts) prefixes.push_back(prefixes.back() / part);
    size_t known = parts.size();
    for (;; --known) {
        struct stat info;
        // lstat: a link that leads nowhere is there, and is refused below
        // rather than passed over as a folder still to make.
        if (::lstat(prefixes[known].c_str(), &info) == 0) break;
        if ((errno != ENOENT && errno != ENOTDIR) || known == 0) return std::nullopt;
    }
    std::error_code error;
    fs::path real = fs::canonical(prefixes[known], error);
    if (error) return std::nullopt;
    const bool climbs = std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(known), parts.end(),
                                    [](const fs::path& part) { return part == ".."; });
    for (size_t i = known; i < parts.size(); ++i) real /= parts[i];
    real = normal_folder(real);
    if (!climbs) return real;
    // A ".." below a folder still to be made leads back into what exists,
    // where links may lie again: that place is walked once more. Made
    // normal, it holds no ".." left to climb.
    std::vector<fs::path> again;
    for (const fs::path& part : real.relative_path()) again.push_back(part);
    return real_place_of(real.root_path(), again);
}

}  // namespace

std::optional<fs::path> real_place(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::vector<fs::path> parts;
    for (const fs::path& part : path.relative_path())
        if (!part.empty() && part != ".") parts.push_back(part);
    return real_place_of(path.root_path(), parts);
}

std::vector<fs::path> written_and_real(const fs::path& path) {
    std::vector<fs::path> forms{normal_folder(path)};
    if (auto real = real_place(path); real && *real != forms.front()) forms.push_back(std::move(*real));
    return forms;
}

bool is_inside(const fs::path& folder, const fs::path& path) { return parts_inside(folder, path).has_value(); }

uint64_t path_print(const fs::path& path) { return path_text_print(path.native()); }

uint64_t path_text_print(std::string_view path) { return std::hash<std::string_view>{}(path); }

std::string place_key(const fs::path& path) {
    // A component holds no separator but the root, which only comes first.
    std::string key;
    for (const std::string& part : components(path)) {
        if (!key.empty() && key.back() != '/') key += '/';
        key += part;
    }
    return key;
}

std::optional<std::vector<std::string>> parts_inside(const fs::path& folder, const fs::path& path) {
    const auto outer = components(folder);
    if (outer.empty()) return std::nullopt;
    auto inner = components(path);
    if (inner.size() < outer.size()) return std::nullopt;
    for (size_t i = 0; i < outer.size(); ++i)
        if (outer[i] != inner[i]) return std::nullopt;
    inner.erase(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(outer.size()));
    return inner;
}

bool is_text_path(const fs::path& path) { return is_valid_utf8(path.native()); }

std::optional<std::string> path_text_refusal(std::string_view text, PathText what) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    return what == PathText::Name ? "A name can't hold a NUL character."
                                  : "A file or folder path can't hold a NUL character.";
}

std::optional<std::string> folder_text_refusal(std::string_view text, const fs::path& named) {
    if (auto refused = path_text_refusal(text, PathText::Folder)) return refused;
    if (text.empty()) return std::nullopt;
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.empty()) return "Choose the folder by its full path.";
    if (trimmed.data() + trimmed.size() == text.data() + text.size()) return std::nullopt;
    // lstat: a link by that name is there too, wherever it leads.
    struct stat info;
    if (::lstat(named.c_str(), &info) == 0) return std::nullopt;
    return fmt::format("“{}” ends in a blank: a folder's path can't end in one.", to_valid_utf8(text));
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string tilde_text(const fs::path& path, const fs::path& home) {
    if (!is_inside(home, path)) return to_valid_utf8(path.native());
    const fs::path relative = normal_folder(path).lexically_relative(normal_folder(home));
    if (relative.empty() || relative == ".") return "~";
    // "/h/../etc" only looks inside.
    if (*relative.begin() == "..") return to_valid_utf8(path.native());
    return "~/" + to_valid_utf8(relative.native());
}

fs::path normal_folder(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

}  // namespace vantoli
