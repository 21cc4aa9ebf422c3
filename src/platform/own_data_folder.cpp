/*
 * Decides whether a folder leads into the program's data folder and words the refusal. The
 * yes-or-no answer and the sentence both rest on data_folder_reach, so they cannot disagree about
 * the same arguments. user_folder_refusal puts the general folder rule in front of this one and
 * answers the first refusal it meets.
 */
#include "platform/own_data_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/system_folders.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

bool inside_any(const std::vector<fs::path>& folders, const fs::path& path) {
    return std::ranges::any_of(folders, [&](const fs::path& folder) { return is_inside(folder, path); });
}

// How `folder` reaches the data folder: none, as written, or only where
// its links and ".." lead.
enum class Reach { None, Written, Led };

// Compares every form of `folder` with every form of the data folder. With the data folder /d, the
// home /d/demo and no links among them, /d/log is Written and /d/demo/Docs is None, while a link
// /x/l to /d/log is Led.
Reach data_folder_reach(const fs::path& folder, const fs::path& home, const fs::path& data_folder) {
    if (data_folder.empty() || !data_folder.is_absolute() || !folder.is_absolute()) return Reach::None;
    const std::vector<fs::path> data = written_and_real(data_folder);
    // The forms of a home that lies in the data folder itself: what lies
    // inside them is that home's, the demo's own.
    std::vector<fs::path> own;
    // A home outside the data folder adds nothing to `own`, so it exempts no folder.
    if (home.is_absolute())
        for (fs::path& form : written_and_real(home))
            if (inside_any(data, form)) own.push_back(std::move(form));
    const std::vector<fs::path> forms = written_and_real(folder);
    // The first form is the path as written, so a hit there is reported as Written even when the
    // resolved form lies inside as well.
    for (size_t at = 0; at < forms.size(); ++at)
        if (inside_any(data, forms[at]) && !inside_any(own, forms[at])) return at == 0 ? Reach::Written : Reach::Led;
    return Reach::None;
}

}  // namespace

bool lies_in_data_folder(const fs::path& folder, const fs::path& home, const fs::path& data_folder) {
    return data_folder_reach(folder, home, data_folder) != Reach::None;
}

std::optional<std::string> data_folder_refusal(const fs::path& folder, const fs::path& home,
                                               const fs::path& data_folder) {
    const Reach reach = data_folder_reach(folder, home, data_folder);
    if (reach == Reach::None) return std::nullopt;
    const std::string shown = tilde_text(folder, home);
    if (reach == Reach::Led)
        return fmt::format("Vantoli doesn't organize its own data folder, and {} leads into it; choose another folder.",
                           shown);
    // This only picks the wording, since the refusal is already decided. Both sides are
    // normalized, so differences of spelling alone don't matter.
    const bool itself = normal_folder(folder) == normal_folder(data_folder);
    return fmt::format("Vantoli doesn't organize its own data folder, and {} {}; choose another folder.", shown,
                       itself ? "is that folder" : "lies in it");
}

std::optional<std::string> data_folder_refusal(const fs::path& folder, const fs::path& home) {
    return data_folder_refusal(folder, home, data_dir());
}

std::optional<std::string> user_folder_refusal(const fs::path& folder, const fs::path& home) {
    if (auto refused = folder_refusal(folder, home)) return refused;
    return data_folder_refusal(folder, home);
}

}  // namespace vantoli
