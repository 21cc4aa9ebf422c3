// Whether keys are still in use where they lie: moving a key that the SSH
// configuration or the user's commands point at breaks logins and scripts,
// so such keys are held for the user to decide. Both tests only read the
// user's files, and keep and report nothing of what they read.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vantoli {

class Reads;

// Of each shell history only this much of its end is searched.
inline constexpr size_t HISTORY_TAIL_BYTES = 2'000'000;

// Whether an IdentityFile or CertificateFile line of ~/.ssh/config, of a
// file it includes (Include, with "*" and "?" in the last component), or of
// a file in ~/.ssh/config.d, names `path` or something inside it (compared
// by whole path components). `home` is the folder "~" stands for.
bool ssh_config_points_into(const std::filesystem::path& path, const std::filesystem::path& home, Reads& reads);

// Whether a line near the end of the zsh, bash, fish or PowerShell history
// mentions `path`: as written, as "~/..." or, when it has two or more
// components, relative to the home folder. Compared lower-cased with "\"
// read as "/".
bool used_in_shell_history(const std::filesystem::path& path, const std::filesystem::path& home, Reads& reads);

}  // namespace vantoli
