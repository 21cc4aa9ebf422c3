// Handing files to the desktop: opening with the user's default program,
// showing a file selected in the file manager, opening the Trash. Every
// program is started with an argument vector (child_process.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// How long the file manager may take to answer the request to show an item
// before the parent folder is opened instead.
inline constexpr std::chrono::milliseconds SHOW_ITEMS_LIMIT{3000};

// Opens a path (or an address) with its default program through xdg-open,
// not waited for. Only a failure to start xdg-open is reported.
Result<void> shell_open(std::string_view target);

// Shows `path` selected in the file manager. A path that cannot be examined
// (most often: it is gone) is replaced by its parent folder. Asks the file
// manager over D-Bus (org.freedesktop.FileManager1.ShowItems through gdbus,
// waited for at most SHOW_ITEMS_LIMIT); when that fails, opens the folder
// holding the item with xdg-open. Only a failure to start that is reported.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// Opens the Trash ("trash:///") in the file manager through xdg-open.
Result<void> open_trash_folder();

// "file://" followed by the absolute path, every byte outside the unreserved
// characters and "/" percent-encoded ("/a b'" -> "file:///a%20b%27").
std::string file_uri(const std::filesystem::path& path);

}  // namespace vantoli
