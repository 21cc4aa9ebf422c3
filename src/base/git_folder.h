// Where a project's repository lives: its own ".git" folder, or the folder a
// ".git" file names, as git lays out a linked work tree
// (<main>/.git/worktrees/<name>) or a submodule (<super>/.git/modules/<name>).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantoli {

// A ".git" file holds one line of this size at most; a longer one is not git's.
inline constexpr size_t GIT_FILE_MAX_BYTES = 4096;

// The path a ".git" file's text names: "gitdir: <path>", the line end
// optional. None for any other text (empty, another first word, a path
// that is empty or holds a line break or a NUL).
std::optional<std::filesystem::path> gitdir_of_text(std::string_view text);

// The folder holding the repository of the project at `project` (absolute):
//   - its ".git" when that is a folder (not a link to one);
//   - when ".git" is a regular file (links not followed), where the folder it
//     names (relative to the project, or absolute) really leads, links and
//     ".." followed, counted only when that lies inside where `home` really
//     leads (component by component), is a folder holding a HEAD, and is
//     neither the project nor a folder holding it. One step is followed,
//     never a ".git" file found there: no chain and no loop.
// None otherwise: no ".git", a link, a file that is unreadable, longer than
// GIT_FILE_MAX_BYTES or not of that form, a folder that is missing, outside
// the home or not a repository.
std::optional<std::filesystem::path> repository_folder(const std::filesystem::path& project,
                                                       const std::filesystem::path& home);

}  // namespace vantoli
