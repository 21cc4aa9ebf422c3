#include "engine/move_destination.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;

std::optional<fs::path> real_place(const fs::path& folder) {
    fs::path existing = normal_folder(folder);
    std::vector<fs::path> missing;
    for (;;) {
        struct stat info;
        // lstat: a link counts as there even when it leads nowhere, so it is
        // followed below and never passed over as a folder still to create.
        if (::lstat(existing.c_str(), &info) == 0) break;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (!existing.has_relative_path()) return std::nullopt;
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    std::error_code error;
    fs::path real = fs::canonical(existing, error);
    if (error) return std::nullopt;
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) real /= *part;
    return real;
}

std::vector<fs::path> link_roots(const fs::path& home, const fs::path& archive) {
    const HomeFolders library = home_folders_for(home);
    std::vector<fs::path> roots;
    for (const fs::path* folder : {&library.home, &library.documents, &library.pictures, &library.music,
                                   &library.videos, &library.desktop, &library.downloads, &archive})
        if (auto real = real_place(*folder)) roots.push_back(std::move(*real));
    return roots;
}

std::optional<std::string> destination_link_problem(const fs::path& dest, std::span<const fs::path> roots,
                                                    const fs::path& home) {
    const auto real = real_place(dest);
    if (!real)
        return fmt::format("The folder “{}” could not be checked, so the file stayed where it is.",
                           tilde_text(dest, home));
    if (*real == normal_folder(dest)) return std::nullopt;
    if (std::ranges::any_of(roots, [&](const fs::path& root) { return is_inside(root, *real); })) return std::nullopt;
    return fmt::format("The folder “{}” leads outside your home folder through a link, so the file stayed where it is.",
                       tilde_text(dest, home));
}

}  // namespace vantoli
