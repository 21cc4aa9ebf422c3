#include "understand/dev_stacks.h"

#include <system_error>

#include "base/regular_file.h"
#include "base/text.h"
#include "understand/folder_helpers.h"
#include "understand/project_markers.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view WORDPRESS_ALIASES[] = {"wordpress", "wp", "php"};
constexpr DevStack WORDPRESS_STACK{"WordPress", WORDPRESS_ALIASES};
constexpr std::string_view UNITY_ALIASES[] = {"unity", "games"};
constexpr DevStack UNITY_STACK{"Unity", UNITY_ALIASES};
constexpr std::string_view JAVA_ALIASES[] = {"java", "spring"};
constexpr DevStack JAVA_STACK{"Java", JAVA_ALIASES};

constexpr size_t MAX_SUBFOLDER_CANDIDATES = 3;

// An entry that cannot be examined counts as missing.
bool entry_exists(const fs::path& folder, std::string_view name) {
    std::error_code error;
    return fs::exists(folder / name, error);
}

bool text_contains(const fs::path& file, std::string_view literal) {
    return read_text_head(file).find(literal) != std::string::npos;
}

bool lists_extension(const fs::path& folder, std::string_view ext) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return false;
    }
    while (entries != fs::directory_iterator()) {
        if (has_extension(*entries, ext)) {
            return true;
        }
        entries.increment(error);
        if (error) {
            return false;
        }
    }
    return false;
}

// The rows of the stack table on one candidate folder; the first that holds wins.
std::optional<DevStack> stack_of(const fs::path& dir) {
    auto exists = [&](std::string_view name) { return entry_exists(dir, name); };

    if (exists("package.json")) {
        return package_stack(read_text_head(dir / "package.json"));
    }
    if (exists("artisan") || text_contains(dir / "composer.json", "laravel/framework")) {
        return LARAVEL_STACK;
    }
    if (exists("wp-config.php") || exists("wp-content")) {
        return WORDPRESS_STACK;
    }
    if (exists("composer.json")) {
        return PHP_STACK;
    }
    if (exists("pubspec.yaml") || exists("build.gradle") || exists("build.gradle.kts") || exists("Podfile") ||
        lists_extension(dir, "xcodeproj")) {
        return MOBILE_STACK;
    }
    if (exists("project.godot")) {
        return GODOT_STACK;
    }
    if (exists("ProjectSettings") && exists("Assets")) {
        return UNITY_STACK;
    }
    if (exists("Cargo.toml")) {
        if (exists(DESKTOP_SHELL_CONFIG_FILE) || exists(DESKTOP_SHELL_SOURCE_FOLDER)) {
            return DESKTOP_APP_STACK;
        }
        return RUST_STACK;
    }
    if (exists("go.mod")) {
        return GO_STACK;
    }
    if (exists("pom.xml")) {
        return JAVA_STACK;
    }
    if (exists("pyproject.toml") || exists("requirements.txt") || exists("setup.py") || exists("manage.py")) {
        return PYTHON_STACK;
    }
    if (text_contains(dir / "manifest.json", "manifest_version")) {
        return EXTENSION_STACK;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DevStack> detect_stack(const fs::path& folder) {
    if (auto stack = stack_of(folder)) {
        return stack;
    }
    // Projects are often unpacked one level down ("project-main/backend").
    SubfolderListing subfolders(folder);
    for (size_t i = 0; i < MAX_SUBFOLDER_CANDIDATES; ++i) {
        std::optional<fs::path> subfolder = subfolders.next_subfolder();
        if (!subfolder) {
            break;
        }
        if (auto stack = stack_of(*subfolder)) {
            return stack;
        }
    }
    return std::nullopt;
}

std::string read_text_head(const fs::path& file) {
    auto opened = RegularFile::open(file, FinalLink::Follow);
    if (!opened) {
        return {};
    }
    auto bytes = opened->read_prefix(TEXT_HEAD_BYTES);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return {};
    }
    return std::move(*bytes);
}

bool has_extension(const fs::directory_entry& entry, std::string_view ext) {
    const std::string name = entry.path().filename().native();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    return std::string_view(name).substr(dot + 1) == ext;
}

}  // namespace vantoli
