#include "base/system_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The top folders of the system's own hierarchy: installed software (/usr,
// /opt, the package stores of snap, Nix and Guix, the programs the root
// holds itself), its settings and state (/etc, /var, /srv, /root), the
// temporary files of every program (/tmp), what starts it (/boot) and the
// kernel's own views (/proc, /sys, /dev, /run).
constexpr std::string_view SYSTEM_FOLDERS[] = {
    "/bin", "/boot", "/dev",  "/etc", "/gnu",  "/lib",  "/lib32", "/lib64", "/libx32", "/lost+found", "/nix",
    "/opt", "/proc", "/root", "/run", "/sbin", "/snap", "/srv",   "/sys",   "/tmp",    "/usr",        "/var",
};
// Where other disks appear inside those; /var/mnt is /mnt where the root is
// kept read-only.
constexpr std::string_view OTHER_DISKS[] = {"/run/media", "/var/mnt"};

// The home folder as written and where it really lies; none when it
// vouches for nothing (the root, or a folder that is or holds a system
// folder), but for the superuser's own home.
std::vector<fs::path> vouching_homes(const fs::path& home) {
    if (!home.is_absolute()) return {};
    std::vector<fs::path> forms = written_and_real(home);
    for (const fs::path& form : forms) {
        if (form == form.root_path()) return {};
        if (form == "/root") continue;
        if (std::ranges::any_of(SYSTEM_FOLDERS, [&](std::string_view system) { return is_inside(form, system); }))
            return {};
    }
    return forms;
}

// One form of a folder (as written, or where it really leads) that lies in
// the system's own folders, with whether it is one of the top folders itself.
struct SystemForm {
    fs::path form;
    bool top = false;
};

std::optional<SystemForm> system_form(const fs::path& folder, const fs::path& home) {
    if (!folder.is_absolute()) return SystemForm{folder, false};
    const std::vector<fs::path> homes = vouching_homes(home);
    for (const fs::path& form : written_and_real(folder)) {
        if (form == form.root_path()) return SystemForm{form, true};
        if (std::ranges::any_of(homes, [&](const fs::path& each) { return is_inside(each, form); })) continue;
        if (std::ranges::any_of(OTHER_DISKS, [&](std::string_view disks) { return is_inside(disks, form); })) continue;
        for (const std::string_view system : SYSTEM_FOLDERS)
            if (is_inside(system, form)) return SystemForm{form, is_inside(form, system)};
    }
    return std::nullopt;
}

}  // namespace

bool is_system_folder(const fs::path& folder, const fs::path& home) { return system_form(folder, home).has_value(); }

std::optional<std::string> folder_refusal(const fs::path& folder, const fs::path& home) {
    if (folder.empty()) return "Choose the folder by its full path.";
    if (!folder.is_absolute())
        return fmt::format("Choose the folder by its full path: “{}” isn't one.", to_valid_utf8(folder.native()));
    const auto system = system_form(folder, home);
    if (!system) return std::nullopt;
    const std::string shown = tilde_text(folder, home);
    if (system->form != normal_folder(folder))
        return fmt::format("Vantoli doesn't organize the system's own folders, and {} leads to {}.", shown,
                           to_valid_utf8(system->form.native()));
    return fmt::format("Vantoli doesn't organize the system's own folders, and {} {} one of them.", shown,
                       system->top ? "is" : "lies in");
}

}  // namespace vantoli
