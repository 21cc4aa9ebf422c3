// Special folders recognised by what they hold and what they are called: keys
// and credentials, data exports, database backups, design projects, brand
// kits, icon sets and websites. Such a folder is proposed as a whole for the
// place its kind belongs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pass_context.h"
#include "understand/folder_stats.h"
#include "understand/pref_keys.h"
#include "understand/reads.h"
#include "understand/workspace_folders.h"

namespace vantoli {

struct FolderVerdict {
    std::filesystem::path destination;  // the folder the whole folder moves into
    std::string_view label;             // static: "Keys & credentials", "Icon set", ...
    uint8_t confidence = 0;             // 0..100
    std::string reason;
    // Keys the SSH configuration or a shell history still uses in there:
    // the folder is only ever moved by the user.
    bool in_use = false;

    bool operator==(const FolderVerdict&) const = default;
};

// The number of files the walk counted under any of the extensions
// (lower-case, without the dot).
uint64_t count_files_with_exts(const FolderStats& stats, std::span<const std::string_view> exts);

// The first special kind the folder is, tested in a fixed order (keys, data
// export, database backup, design project, brand kit, icon set, website).
// Only the keys test reads the disk: the folder's own entries, the first
// bytes of its extensionless files, and, for a key folder, the user's SSH
// configuration and shell histories. Never fails.
std::optional<FolderVerdict> folder_kind_by_contents(const std::filesystem::path& path, std::string_view name,
                                                     const FolderStats& stats, FolderList inventory,
                                                     const HomeFolders& folders, Reads& reads);

// The same with the pass's home folder, inventory, account and environment;
// the library folders are the current user's when the pass runs for the
// current user's home. (Above, the keys test knows the home folder alone.)
std::optional<FolderVerdict> folder_kind_by_contents(const std::filesystem::path& path, std::string_view name,
                                                     const FolderStats& stats, const PassContext& context,
                                                     Reads& reads);

}  // namespace vantoli
