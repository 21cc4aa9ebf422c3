/*
 * Finds a project's repository folder by looking at its .git entry without following a link there.
 * A folder is returned at once; a regular file is read, parsed by gitdir_of_text and its target
 * accepted only after both the location and the contents pass. Each failed step answers none.
 */
#include "base/git_folder.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/paths.h"
#include "base/regular_file.h"

namespace vantoli {

namespace fs = std::filesystem;

std::optional<fs::path> gitdir_of_text(std::string_view text) {
    constexpr std::string_view FIRST = "gitdir: ";
    if (!text.starts_with(FIRST)) return std::nullopt;
    text.remove_prefix(FIRST.size());
    // Git leaves out the line ends that close the line, nothing else.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    // Inner line breaks are refused here, as only trailing ones were stripped.
    if (text.empty() || text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return std::nullopt;
    return fs::path(std::string(text));
}

std::optional<fs::path> repository_folder(const fs::path& project, const fs::path& home) {
    const fs::path git = project / ".git";
    struct stat entry {};
    if (::lstat(git.c_str(), &entry) != 0) return std::nullopt;
    if (S_ISDIR(entry.st_mode)) return git;
    if (!S_ISREG(entry.st_mode) || home.empty() || !project.is_absolute()) return std::nullopt;

    auto file = RegularFile::open(git);
    if (!file || file->size() > GIT_FILE_MAX_BYTES) return std::nullopt;
    const auto text = file->read_prefix(GIT_FILE_MAX_BYTES);
    if (!text) return std::nullopt;
    const auto named = gitdir_of_text(*text);
    if (!named) return std::nullopt;

    // Judged by where each really leads, so that neither a link nor ".."
    // carries the look out of the home.
    const auto target = real_place(named->is_absolute() ? *named : project / *named);
    const auto real_home = real_place(home);
    const auto real_project = real_place(project);
    if (!target || !real_home || !real_project) return std::nullopt;
    // The home must hold the target, and the target must not hold the project: for a project at
    // /home/u/p, a target of /home/u is refused.
    if (!is_inside(*real_home, *target) || is_inside(*target, *real_project)) return std::nullopt;
    struct stat head {};
    if (!is_folder(*target) || ::stat((*target / "HEAD").c_str(), &head) != 0 || !S_ISREG(head.st_mode))
        return std::nullopt;
    return std::move(*target);
}

}  // namespace vantoli
