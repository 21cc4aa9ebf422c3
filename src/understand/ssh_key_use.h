// Whether keys are still in use where they lie: moving a key that the SSH
// configuration or the user's commands point at breaks logins and scripts,
// so such keys are held for the user to decide, and never set aside as a
// copy. Both tests only read the user's files, and keep and report nothing
// of what they read.
//
// A path is read as the one that names it would have it read: the SSH
// client's "~", "%d", "%u", "%i", "%l", "%L", "%h" and "${NAME}" and its
// lexical "..", the shell's "~" and "$NAME". What cannot be known here (the
// host of a Host line with a wildcard, a variable unset in this program's
// environment) may be anything, so every key it may stand for counts as
// named. The halves of a key pair go together: "id", "id.pub" and
// "id-cert.pub" are in use when one of them is named. A path named whole is
// also followed through its links, as the client and the shell open it: it
// names the asked file when it opens the same file (device and inode), and
// lies inside the asked folder when where it leads does.
//
// Usage (a deciding source, with the Reads of its decision):
//     if (key_use(path, category, context, reads) != KeyUse::None) ... ask first ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/categories.h"
#include "core/pass_context.h"

namespace vantoli {

class Reads;

// Of each shell history only this much of its end is searched.
inline constexpr size_t HISTORY_TAIL_BYTES = 2'000'000;

// Whether an IdentityFile or CertificateFile line of ~/.ssh/config, of a
// file it includes (Include, with glob wildcards), or of a file in
// ~/.ssh/config.d, may name `path` or something inside it (compared by
// whole path components), or the other half of the key pair `path` is.
// "~" is the context's home folder, the environment the context's.
bool ssh_config_points_into(const std::filesystem::path& path, const PassContext& context, Reads& reads);

// Whether a line near the end of the zsh, bash, fish or PowerShell history
// mentions `path` (or the private half of the public key `path` is): as
// written, as "~/..." or, when it has two or more components, relative to
// the home folder; and, for a word the shell would expand ("$HOME/...",
// "~/.ssh/../..."), as the shell would. Compared lower-cased with "\" read
// as "/".
bool used_in_shell_history(const std::filesystem::path& path, const PassContext& context, Reads& reads);

// The categories whose files are asked about their use before they move:
// SSH keys, secrets and connection files.
bool is_credential_category(Category category);

enum class KeyUse : uint8_t {
    None,
    SshConfig,     // the SSH configuration names it
    ShellHistory,  // a command in a shell history uses it
};

// How a file of a credential category is still used where it lies: the SSH
// configuration is asked first. None for a file of any other category,
// without reading anything.
KeyUse key_use(const std::filesystem::path& path, Category category, const PassContext& context, Reads& reads);

}  // namespace vantoli
