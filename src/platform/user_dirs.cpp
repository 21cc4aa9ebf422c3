/*
 * Turns environment variables, the password database and the user-dirs.dirs file into paths,
 * computed afresh on each call with nothing cached. The config, cache and data folders take their
 * XDG variable when it is absolute and otherwise hang off home_dir(). user_dir() builds on
 * home_dir() and config_home(): it scans the file for one key, has the entry expanded, and falls
 * back to the English name under home.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/system_folders.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// An empty value fails the same test as a relative one, since its first character is the
// terminator; both count as unset.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

struct DirName {
    UserDir dir;
    std::string_view key;
    std::string_view fallback;
};

// Each UserDir enumerator needs a row here, because user_dir() dereferences the row it finds.
constexpr DirName DIR_NAMES[] = {
    {UserDir::Desktop, "XDG_DESKTOP_DIR", "Desktop"},
    {UserDir::Downloads, "XDG_DOWNLOAD_DIR", "Downloads"},
    {UserDir::Documents, "XDG_DOCUMENTS_DIR", "Documents"},
    {UserDir::Pictures, "XDG_PICTURES_DIR", "Pictures"},
    {UserDir::Music, "XDG_MUSIC_DIR", "Music"},
    {UserDir::Videos, "XDG_VIDEOS_DIR", "Videos"},
};

// One value of user-dirs.dirs: a double-quoted path that is absolute or
// starts with "$HOME/". Backslash escapes the next character.
std::optional<fs::path> parse_user_dir_value(std::string_view value, const fs::path& home) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string text;
    bool closed = false;
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        // An escaped quote joins the text instead of closing it: "/a\"b" gives /a"b.
        if (c == '\\' && i + 1 < value.size()) {
            text.push_back(value[++i]);
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            text.push_back(c);
        }
    }
    if (!closed) return std::nullopt;
    if (text == "$HOME" || text == "$HOME/") return home;
    // 6 is the length of "$HOME/", so "$HOME/Music" leaves the relative "Music" to join to home.
    if (text.starts_with("$HOME/")) return home / text.substr(6);
    if (!text.empty() && text.front() == '/') return fs::path(text);
    return std::nullopt;
}

}  // namespace

fs::path home_dir() {
    if (auto home = absolute_env("HOME")) return *home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A return of 0 with a null `found` means the account has no entry, so both are tested.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return fs::path("/");
}

fs::path config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
    return home_dir() / ".config";
}

fs::path cache_home() {
    if (auto dir = absolute_env("XDG_CACHE_HOME")) return *dir;
    return home_dir() / ".cache";
}

std::optional<fs::path> user_dir(UserDir which) {
    const fs::path home = home_dir();
    const DirName* name = nullptr;
    for (const auto& n : DIR_NAMES)
        if (n.dir == which) name = &n;

    // A missing file makes the first getline fail, which leads straight to the usual name.
    std::ifstream in(config_home() / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        // Requiring '=' right after the key rejects longer names that merely begin with it; the
        // size test keeps that index in range.
        if (!view.starts_with(name->key) || view.size() <= name->key.size() || view[name->key.size()] != '=') continue;
        auto path = parse_user_dir_value(view.substr(name->key.size() + 1), home);
        if (!path) break;  // unreadable entry: use the usual name
        if (path->lexically_normal() == home.lexically_normal()) return std::nullopt;  // disabled
        // Files are watched here and moved here: an entry that names, or
        // leads into, the system's own folders is read as the usual name.
        if (folder_refusal(*path, home)) break;
        return path;
    }
    fs::path usual = home / name->fallback;
    if (folder_refusal(usual, home)) return std::nullopt;
    return usual;
}

fs::path data_dir() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir / "com.vantoli.app";
    return home_dir() / ".local" / "share" / "com.vantoli.app";
}

}  // namespace vantoli
