// Which folders are the user's to organize. Every way a folder comes in to be
// watched, scanned or filled (onboarding, the settings, a scan's own list, the
// folder picker, the settings row stored earlier, the desktop's user-dirs.dirs)
// asks this one rule, so that none of them lets a pass walk or fill a folder
// of the system itself: the rule holds for the path as written and for where
// its links and ".." lead.
//     if (auto refused = folder_refusal(folder, home_dir())) return refuse(std::move(*refused));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantoli {

// Whether `folder` is the root or lies, as written or where its links lead,
// in one of the system's own top folders: installed software (/usr, /opt,
// /snap and the like), its settings and state (/etc, /var, /srv, /root), the
// temporary files of every program (/tmp, as /var/tmp), what starts it
// (/boot) and the kernel's own views (/proc, /sys, /dev, /run). Other disks,
// mounted under /media, /mnt, /run/media or /var/mnt, and the home folder,
// wherever it really is (/home may lead to /var/home), stay the user's; a
// home folder that is the root or holds a system folder vouches for nothing.
// So does a folder of the user's own (as the effective user id owns it) in a
// temporary folder every account shares (/tmp, /var/tmp, /dev/shm: sticky
// and writable by all), reached through links of the user's own too; the
// shared folder itself and another account's folder in it stay the
// system's. A relative path is never vouched for.
bool is_system_folder(const std::filesystem::path& folder, const std::filesystem::path& home);

// Why Vantoli may not watch, scan or file into `folder`, as one sentence
// naming it as the user reads it ("~/…" inside `home`), or none when it may:
// a relative path, which would be read against wherever the program runs,
// a path holding a NUL (path_text_refusal, base/paths.h), which each system
// call would read as another folder, and a system folder (is_system_folder)
// are refused. Another account's folder in a shared temporary folder (or one
// that lies in theirs, or a link leading into theirs) is told as theirs, not
// as the system's. Whether the folder exists is not asked.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace vantoli
