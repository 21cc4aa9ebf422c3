// The last look at where a move goes. Whatever named the destination (the
// planner, a kept plan, the memos read back from their file, a proposal
// stored long ago, a rule or a correction), the user's files are only ever
// moved inside the home folder or a folder the user chose, and that holds
// for the path as written and for where its links and ".." lead: a folder
// may since have been replaced by a symbolic link, or come to lie under one.
// It is checked just before anything is created or moved there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace vantoli {

// The places a move may lead into, each as written and where it really lies:
// the home folder; its library folders, which people keep on another disk
// through a link or name elsewhere in their desktop's settings; the folders
// the user chose for Vantoli: the watched folders (which may lie outside
// home) and the archive folder; and, for work the program does in a folder it
// made for itself (the demo's sandbox in the data folder, which may lie
// anywhere), that folder. Such a folder counts only while it is a real
// folder: one replaced by a link leads somewhere the program did not make.
// A place the user gave that the folder rule (folder_refusal,
// base/system_folders.h) refuses is none; the program's own folder is no
// place the user gave, and the rule does not judge it.
class MovePlaces {
public:
    MovePlaces(const std::filesystem::path& home, const Settings& settings,
               const std::optional<std::filesystem::path>& own_folder = std::nullopt);

    // Why nothing may be moved into `dest` now, as one sentence naming the
    // folder as the user reads it, or none: both the folder as written and
    // where it really leads must lie inside one of the places, and neither
    // in the program's data folder (lies_in_data_folder,
    // platform/own_data_folder.h) but inside the program's own folder.
    std::optional<std::string> refusal(const std::filesystem::path& dest) const;

private:
    bool holds(const std::filesystem::path& folder) const;

    std::filesystem::path m_home;
    std::filesystem::path m_data_folder;
    std::optional<std::filesystem::path> m_own_folder;
    std::vector<std::filesystem::path> m_places;
};

}  // namespace vantoli
