/*
 * Decides which development stack a project folder holds by looking for marker files, in some
 * cases also for a literal in their text. detect_stack tests the folder itself first, then a few
 * of its direct subfolders, and the first match ends the search. Each candidate goes through
 * stack_of, a fixed ladder of tests where the more specific stack stands before the general one.
 * All disk access goes through the caller's Reads.
 */
#include "understand/dev_stacks.h"

#include <system_error>

#include "base/regular_file.h"
#include "base/text.h"
#include "understand/folder_helpers.h"
#include "understand/project_markers.h"
#include "understand/reads.h"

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

bool lists_extension(const fs::path& folder, std::string_view ext, Reads& reads) {
    for (const ListedEntry& entry : reads.list(folder)) {
        const size_t dot = entry.name.rfind('.');
        // The last dot counts and case matters: "App.xcodeproj" gives "xcodeproj", while a name
        // whose only dot leads it has no extension. The entry's type is not checked, so a folder
        // matches too.
        if (dot != std::string::npos && dot != 0 && std::string_view(entry.name).substr(dot + 1) == ext) return true;
    }
    return false;
}

// The rows of the stack table on one candidate folder; the first that holds wins.
std::optional<DevStack> stack_of(const fs::path& dir, Reads& reads) {
    // An entry that cannot be examined counts as missing.
    auto exists = [&](std::string_view name) { return reads.exists(dir / name); };
    auto text_contains = [&](const fs::path& file, std::string_view literal) {
        return reads.text_head(file).find(literal) != std::string::npos;
    };
    // The qualified name is needed, because inside its own initialiser the plain name would mean
    // this lambda.
    auto lists_extension = [&](const fs::path& folder, std::string_view ext) {
        return ::vantoli::lists_extension(folder, ext, reads);
    };

    // This result is final: a folder with both package.json and Cargo.toml never reaches the Rust
    // row.
    if (exists("package.json")) {
        return package_stack(reads.text_head(dir / "package.json"));
    }
    // Must stay above the plain composer.json row, which would otherwise claim these projects as
    // PHP.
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
    // The file name alone is not enough here, so the text must hold the key as well.
    if (text_contains(dir / "manifest.json", "manifest_version")) {
        return EXTENSION_STACK;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DevStack> detect_stack(const fs::path& folder, Reads& reads) {
    if (auto stack = stack_of(folder, reads)) {
        return stack;
    }
    // Projects are often unpacked one level down ("project-main/backend").
    size_t tried = 0;
    for (const ListedEntry& entry : reads.list(folder)) {
        // Only folders use up the limit: after ten files and three unmatched folders, a fourth
        // folder is not tried.
        if (tried == MAX_SUBFOLDER_CANDIDATES) break;
        const bool is_folder = entry.type == fs::file_type::directory ||
                               (entry.type == fs::file_type::symlink && reads.is_folder(entry.path));
        if (!is_folder) continue;
        ++tried;
        if (auto stack = stack_of(entry.path, reads)) {
            return stack;
        }
    }
    return std::nullopt;
}

}  // namespace vantoli
