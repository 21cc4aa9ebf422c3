#include "engine/move_destination.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/paths.h"
#include "base/system_folders.h"
#include "core/skip_rules.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

bool is_real_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

}  // namespace

MovePlaces::MovePlaces(const fs::path& home, const Settings& settings, const std::optional<fs::path>& own_folder)
    : m_home(home), m_data_folder(data_dir()), m_own_folder(own_folder) {
    const HomeFolders library = home_folders_for(home);
    std::vector<fs::path> places{library.home,   library.documents, library.pictures, library.music,
                                 library.videos, library.desktop,   library.downloads};
    for (fs::path& watched : watched_folders(settings)) places.push_back(std::move(watched));
    places.push_back(expand_home(settings.archive_dir.native()));
    for (const fs::path& place : places)
        // A place the folder rule refuses names none, however it came to be
        // named: an archive folder or a watched entry stored as /etc, a
        // relative path read against the working folder, a library folder
        // that leads into the system's own folders.
        if (!folder_refusal(place, home))
            for (fs::path& form : written_and_real(place)) m_places.push_back(std::move(form));
    // The program's own folder is not the user's to give, so the folder rule
    // does not judge it: it lies where the data folder does, which may be
    // anywhere (/tmp, /var/home/…). The folder itself must not be a link; the
    // folders above it may (a data folder kept on another disk): it counts as
    // written and where it lies.
    if (own_folder && own_folder->is_absolute() && is_real_folder(*own_folder))
        for (fs::path& form : written_and_real(*own_folder)) m_places.push_back(std::move(form));
}

bool MovePlaces::holds(const fs::path& folder) const {
    return std::ranges::any_of(m_places, [&](const fs::path& place) { return is_inside(place, folder); });
}

std::optional<std::string> MovePlaces::refusal(const fs::path& dest) const {
    const auto real = real_place(dest);
    if (!real)
        return fmt::format("The folder “{}” could not be checked, so the file stayed where it is.",
                           tilde_text(dest, m_home));
    if (!holds(normal_folder(dest)))
        return fmt::format(
            "The folder “{}” lies outside your home folder and the folders you chose, so the file stayed where it is.",
            tilde_text(dest, m_home));
    if (!holds(*real))
        return fmt::format(
            "The folder “{}” leads outside your home folder through a link, so the file stayed where it is.",
            tilde_text(dest, m_home));
    // The data folder is no place of the user's, whatever named it: only the
    // program's own folder there (the demo's sandbox) takes moves.
    if (lies_in_data_folder(dest, m_own_folder.value_or(m_home), m_data_folder))
        return fmt::format("The folder “{}” lies in Vantoli's own data folder, so the file stayed where it is.",
                           tilde_text(dest, m_home));
    return std::nullopt;
}

}  // namespace vantoli
