// Whether two files, or two folders, are separate copies with the same
// contents. A file or folder reached twice (a hard link, a symbolic link, a
// bind mount) is never a copy of itself: setting one aside as the other's
// duplicate would set aside the only one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"

namespace vantoli {

// A folder's listing holds at most this many files.
inline constexpr size_t MAX_COMPARED_FILES = 5'000;
// Folders whose files add up to more are not read and count as different.
inline constexpr uint64_t MAX_COMPARED_BYTES = 1'000'000'000;

// Whether `a` and `b` (links followed) are two different files holding the
// same bytes: lengths first, then digests, then the bytes themselves. The
// system error of the first step that failed is returned as it is, so that a
// caller can tell files that differ from files it could not compare.
Result<bool> same_file_contents(const std::filesystem::path& a, const std::filesystem::path& b);

struct FolderFile {
    std::filesystem::path relative;
    uint64_t size = 0;
    // A symbolic link is listed, never followed; its size is that of the link.
    bool is_link = false;

    bool operator==(const FolderFile&) const = default;
};

// Every file below `root` (".DS_Store" left out; links listed as files, not
// followed), sorted by relative path component by component, then size.
// Nothing when a folder cannot be listed or there are more than 5,000.
std::optional<std::vector<FolderFile>> folder_file_list(const std::filesystem::path& root);

// Whether two different folders hold the same files with the same contents,
// links included (compared by where they point). Never fails: an error, a
// folder that is the other one, or more than 5,000 files or 1 GB counts as
// different.
bool same_folder_contents(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vantoli
