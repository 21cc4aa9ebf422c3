#include "base/paths.h"

#include <string>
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

}  // namespace

bool is_inside(const fs::path& folder, const fs::path& path) { return parts_inside(folder, path).has_value(); }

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
