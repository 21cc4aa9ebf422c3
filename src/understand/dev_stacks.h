// Which developer stack a folder holds, from the marker files of well-known
// tools, so that a code project can be filed next to the user's other
// projects of the same stack. Also the bounded text reader used for every
// small file read while recognising projects and key use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantoli {

class Reads;

// A developer stack: the name shown in reasons and used in the preference key
// ("Python"), and the lower-case folder names under which the user may keep
// such projects, most likely first. Both point to static texts.
struct DevStack {
    std::string_view name;
    std::span<const std::string_view> aliases;

    friend bool operator==(const DevStack& a, const DevStack& b) {
        return a.name == b.name && std::ranges::equal(a.aliases, b.aliases);
    }
};

// The web-view desktop-app framework recognised by the stack tests: the
// configuration file and source folder it puts inside a project, its
// JavaScript interface package, and its name as a folder alias.
inline constexpr std::string_view DESKTOP_SHELL_CONFIG_FILE = "tauri.conf.json";
inline constexpr std::string_view DESKTOP_SHELL_SOURCE_FOLDER = "src-tauri";
inline constexpr std::string_view DESKTOP_SHELL_JS_PACKAGE = "@tauri-apps/api";

inline constexpr std::string_view MOBILE_ALIASES[] = {"mobile", "apps", "flutter", "react-native", "android", "ios"};
inline constexpr DevStack MOBILE_STACK{"Mobile", MOBILE_ALIASES};

// The stacks a project marker names, shared by the tests of folders on disk
// and of zips.
inline constexpr std::string_view LARAVEL_ALIASES[] = {"php", "laravel"};
inline constexpr DevStack LARAVEL_STACK{"Laravel / PHP", LARAVEL_ALIASES};
inline constexpr std::string_view PHP_ALIASES[] = {"php"};
inline constexpr DevStack PHP_STACK{"PHP", PHP_ALIASES};
inline constexpr std::string_view GODOT_ALIASES[] = {"godot", "games"};
inline constexpr DevStack GODOT_STACK{"Godot", GODOT_ALIASES};
inline constexpr std::string_view RUST_ALIASES[] = {"rust"};
inline constexpr DevStack RUST_STACK{"Rust", RUST_ALIASES};
inline constexpr std::string_view GO_ALIASES[] = {"go", "golang"};
inline constexpr DevStack GO_STACK{"Go", GO_ALIASES};
inline constexpr std::string_view PYTHON_ALIASES[] = {"python", "py"};
inline constexpr DevStack PYTHON_STACK{"Python", PYTHON_ALIASES};
inline constexpr std::string_view EXTENSION_ALIASES[] = {"extensions", "extension", "chrome-extensions"};
inline constexpr DevStack EXTENSION_STACK{"Browser extension", EXTENSION_ALIASES};

inline constexpr std::string_view DESKTOP_APP_ALIASES[] = {"desktop", "electron", "tauri"};
inline constexpr DevStack DESKTOP_APP_STACK{"Desktop app", DESKTOP_APP_ALIASES};

// The stack of the folder or, failing that, of one of its first three
// subfolders (listing order). Only reads: existence tests, one listing per
// candidate and at most a few marker files' beginnings. A file system that
// cannot answer reads as absence, so this never fails.
std::optional<DevStack> detect_stack(const std::filesystem::path& folder, Reads& reads);

// Marker files are judged by their beginning only.
inline constexpr size_t TEXT_HEAD_BYTES = 262'144;

}  // namespace vantoli
