#include "core/archive_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/system_folders.h"
#include "core/skip_rules.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The archive as written and where its links lead: a link to a folder is
// refused like the folder itself.
class ArchiveForms {
public:
    explicit ArchiveForms(const fs::path& archive) : m_forms(written_and_real(archive)) {}

    const std::vector<fs::path>& forms() const { return m_forms; }

    // `inner` is the archive or lies inside it.
    bool holds(const fs::path& inner) const {
        for (const fs::path& form : m_forms)
            for (const fs::path& other : written_and_real(inner))
                if (is_inside(form, other)) return true;
        return false;
    }
    // The archive is `outer` or lies inside it.
    bool inside(const fs::path& outer) const {
        for (const fs::path& form : m_forms)
            for (const fs::path& other : written_and_real(outer))
                if (is_inside(other, form)) return true;
        return false;
    }

private:
    std::vector<fs::path> m_forms;
};

// The archive lies in a folder of home whose name starts with a dot.
bool in_hidden_folder(const ArchiveForms& archive, const std::vector<fs::path>& homes) {
    for (const fs::path& form : archive.forms())
        for (const fs::path& home : homes) {
            if (!is_inside(home, form)) continue;
            const fs::path below = form.lexically_relative(home);
            if (below.empty() || below == ".") continue;
            if (below.begin()->native().starts_with('.')) return true;
        }
    return false;
}

constexpr UserDir USER_DIRS[] = {UserDir::Desktop,  UserDir::Downloads, UserDir::Documents,
                                 UserDir::Pictures, UserDir::Music,     UserDir::Videos};

// Where the archive may lie, each as written and where it really leads: the
// home folder, and its library folders that people keep on another disk
// through a link (~/Documents leading to /data/Documents), as the moves
// that fill the archive may go there too.
std::vector<fs::path> home_places(const fs::path& home) {
    std::vector<fs::path> places = written_and_real(home);
    const std::vector<fs::path> homes = places;
    for (const UserDir which : USER_DIRS) {
        const auto dir = user_dir(which);
        if (!dir || std::ranges::none_of(homes, [&](const fs::path& each) { return is_inside(each, *dir); })) continue;
        for (fs::path& form : written_and_real(*dir)) places.push_back(std::move(form));
    }
    return places;
}

std::optional<std::string_view> refusal_reason(const fs::path& archive, const fs::path& home,
                                               const Settings& settings) {
    if (archive.empty() || !archive.is_absolute()) return "it isn't a folder of its own";
    const ArchiveForms forms(archive);
    for (const fs::path& form : forms.forms())
        if (form.relative_path().empty()) return "it isn't a folder of its own";
    if (forms.holds(home)) return "your home folder is in it";
    // As written and where its links lead: a link in home to a folder
    // elsewhere would carry the emptying out of home.
    const std::vector<fs::path> homes = home_places(home);
    for (const fs::path& form : forms.forms())
        if (std::ranges::none_of(homes, [&](const fs::path& each) { return is_inside(each, form); }))
            return "it lies outside your home folder";

    const fs::path own = data_dir();
    if (forms.holds(own) || forms.inside(own)) return "it holds Vantoli's own data or lies inside it";
    for (const fs::path& root : {own.parent_path(), config_home(), cache_home()})
        if (forms.holds(root) || forms.inside(root))
            return "it holds or lies inside a folder where programs keep their data, settings or caches";
    if (in_hidden_folder(forms, homes)) return "it is a hidden folder of your home folder or lies inside one";

    for (const UserDir which : USER_DIRS)
        if (const auto dir = user_dir(which); dir && forms.holds(*dir))
            return "it is one of your own folders or holds one";
    for (const fs::path& watched : named_watched_folders(settings))
        if (forms.holds(watched)) return "it is a folder Vantoli watches or holds one";
    for (const fs::path& entry : settings.protected_paths)
        if (forms.holds(expand_home(entry.native()))) return "it is a folder you protected or holds one";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> archive_refusal(const fs::path& archive, const fs::path& home, const Settings& settings,
                                           ArchiveUse use) {
    // The archive is filled by moves: the folder rule every folder to fill
    // answers to comes first, in its own words.
    if (use == ArchiveUse::Keep)
        if (auto refused = folder_refusal(archive, home)) return refused;
    const auto why = refusal_reason(archive, home, settings);
    if (!why) return std::nullopt;
    switch (use) {
        case ArchiveUse::Keep:
            return fmt::format("Vantoli can't keep its archive in {}: {}.", archive.native(), *why);
        case ArchiveUse::Empty:
            break;
    }
    return fmt::format("Vantoli won't empty {}: {}.", archive.native(), *why);
}

}  // namespace vantoli
