// The program's own data folder (data_dir, user_dirs.h) holds its database,
// its log and the demo's sandbox: it is no place for the user's files. No
// way a folder comes in (a correction, an Ask request, a sentence rule, a
// learned destination, a watched, scanned or archive folder, the last look
// before a move) may lead into it, neither as written nor through links or
// "..", so that nothing of the user's is ever left where a demo reset
// clears.
//
// Usage:
//     if (auto refused = data_folder_refusal(dest, home_dir())) return refuse(std::move(*refused));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantoli {

// Whether `folder` lies inside `data_folder`, each taken as written and
// where it really leads (written_and_real, base/paths.h), compared
// component-wise: a link in the home folder to the data folder or into it
// counts, a sibling whose name merely begins alike does not. A `home` that
// itself lies in the data folder (the demo's sandbox, whose passes run with
// it as their home) keeps what lies inside it. A relative path or an empty
// data folder lies nowhere.
bool lies_in_data_folder(const std::filesystem::path& folder, const std::filesystem::path& home,
                         const std::filesystem::path& data_folder);

// Why nothing may be filed into, watched in or learned for `folder`, as one
// sentence naming it as the user reads it, or none when it lies outside
// the data folder (lies_in_data_folder).
std::optional<std::string> data_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home,
                                               const std::filesystem::path& data_folder);

// The same for the program's data folder (data_dir).
std::optional<std::string> data_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home);

// Why Vantoli may not watch, scan or file into `folder`: the folder rule
// (folder_refusal, base/system_folders.h) first, then the data folder's.
std::optional<std::string> user_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace vantoli
