// Path relations that every subsystem needs, decided on path components,
// never on raw text prefixes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// Whether `path` lies inside `folder`: the folder's components are a prefix
// of the path's, so a path counts as inside itself, and "/h/Docs2/a.pdf" is
// not inside "/h/Docs". Components compare byte for byte; repeated
// separators, a trailing separator and "." components after the first make no
// difference, and ".." is not resolved. An empty folder names no folder:
// nothing is inside it.
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The path in one spelling by the rule of is_inside: two paths give the same
// text exactly when each lies inside the other ("/h/a/./b/" and "/h/a/b"
// alike). Empty for a path with no components, which no path is inside.
std::string place_key(const std::filesystem::path& path);

// One number for a path as written, the key of what is kept of it: a file's
// tally, the decisions that read a list.
uint64_t path_print(const std::filesystem::path& path);
// The same number for a path given as its text.
uint64_t path_text_print(std::string_view path);

// The components of `path` below `folder`, by the rule of is_inside (empty
// for the folder itself); none when the path is not inside it.
std::optional<std::vector<std::string>> parts_inside(const std::filesystem::path& folder,
                                                     const std::filesystem::path& path);

// Whether the whole path, every folder in it included, is well-formed UTF-8.
// The store keeps paths as text: only such a path is stored, shown and found
// again byte for byte. Any other one would have to be changed on the way
// (an ill-formed byte made U+FFFD), and could then name another file.
bool is_text_path(const std::filesystem::path& path);

// Whether a folder is at `path` (a link to one counts); never throws.
bool is_folder(const std::filesystem::path& path);

// One spelling per folder: "a/./b/" and "a/b" give the same path; the root
// stays the root.
std::filesystem::path normal_folder(const std::filesystem::path& path);

// Where an absolute path really leads, as the system walks it: its deepest
// part that exists (a link counts as there even when it leads nowhere), with
// every link and ".." on the way followed, then the rest, which does not
// exist yet, as written. None when that cannot be told: a relative path, a
// dangling link, a loop of links, a folder that may not be searched.
std::optional<std::filesystem::path> real_place(const std::filesystem::path& path);

// The path as written (normal_folder) and, when it differs, where it really
// leads (real_place): a rule about where a path lies holds for both, so a
// link cannot carry it elsewhere. Only the written form when where it leads
// cannot be told.
std::vector<std::filesystem::path> written_and_real(const std::filesystem::path& path);

// What a text given for a path or a name names: a file or a folder the
// program listed (any path), a folder the user chose, or a name.
enum class PathText { Path, Folder, Name };

// Why a path or a name given as text can't be taken as it stands, as one
// sentence; none when it can. A NUL ends the text for every system call, so
// "~/Downloads\0/x" would be read as "~/Downloads" by one call and as more
// by the next: no path or name may hold one. What a folder's path must be
// besides is folder_text_refusal's to say.
std::optional<std::string> path_text_refusal(std::string_view text, PathText what);

// The same for the path of a folder to watch, scan or fill, `named` being
// the place the text leads to ("~" read as the home folder): a text of
// blanks alone names no folder, and one that ends in a blank (a space, a
// tab, any white space) is refused while nothing is there by exactly that
// name, since "/etc " most likely is "/etc" with a slip of the keyboard.
// When something is there by that name ("~/Old Scans ", a folder the user
// made so), it is judged as any other path is, blank and all.
std::optional<std::string> folder_text_refusal(std::string_view text, const std::filesystem::path& named);

// A path as the user reads it: "~" for the home folder, "~/Documents/Bills"
// inside it, anything else written in full; ill-formed bytes become U+FFFD.
std::string tilde_text(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace vantoli
