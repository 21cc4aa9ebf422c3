// The user's home folder and library folders, named once for a pass and
// shared by the planner and folder understanding. Where they are is worked
// out in src/understand (pref_keys.h): here is only the record.
#pragma once

#include <filesystem>

namespace vantoli {

// Here the library folders are the XDG user directories, which may be
// localised ("~/Dokumente") or moved.
struct HomeFolders {
    std::filesystem::path home;
    std::filesystem::path documents;
    std::filesystem::path pictures;
    std::filesystem::path music;
    std::filesystem::path videos;
    std::filesystem::path desktop;
    std::filesystem::path downloads;

    // The library folders under their English names inside `home`.
    static HomeFolders under(const std::filesystem::path& home) {
        return HomeFolders{
            .home = home,
            .documents = home / "Documents",
            .pictures = home / "Pictures",
            .music = home / "Music",
            .videos = home / "Videos",
            .desktop = home / "Desktop",
            .downloads = home / "Downloads",
        };
    }

    bool operator==(const HomeFolders&) const = default;
};

}  // namespace vantoli
