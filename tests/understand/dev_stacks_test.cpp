#include "understand/dev_stacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"
#include "understand/project_markers.h"
#include "understand/reads.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::optional<DevStack> detect_stack(const fs::path& folder) {
    Reads reads(0);
    return vantoli::detect_stack(folder, reads);
}

std::string read_text_head(const fs::path& file) {
    Reads reads(0);
    return reads.text_head(file);
}

using testing::write_file;

// A fixture entry: a name ending in "/" is a folder, anything else a file
// with the given text.
struct Entry {
    std::string path;
    std::string text;
};

void build(const fs::path& root, const std::vector<Entry>& entries) {
    fs::create_directories(root);
    for (const Entry& entry : entries) {
        if (entry.path.ends_with('/')) {
            fs::create_directories(root / entry.path);
        } else {
            write_file(root / entry.path, entry.text);
        }
    }
}

std::vector<std::string_view> aliases_of(const DevStack& stack) { return {stack.aliases.begin(), stack.aliases.end()}; }

TEST(DevStacks, DetectsTheStackFromMarkerFiles) {
    const std::string big_manifest = std::string(TEXT_HEAD_BYTES, ' ') + "\"manifest_version\": 3";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* stack;  // nullptr: none
    };
    const Case cases[] = {
        {"package.json decides over every other marker",
         {{"package.json", R"({"dependencies": {"react": "^18"}})"},
          {"artisan", ""},
          {"Cargo.toml", ""},
          {"requirements.txt", ""}},
         "React"},
        {"an empty package.json is Node.js", {{"package.json", ""}}, "Node.js"},
        {"artisan", {{"artisan", ""}}, "Laravel / PHP"},
        {"composer naming laravel",
         {{"composer.json", R"({"require": {"laravel/framework": "^10"}})"}},
         "Laravel / PHP"},
        {"plain composer", {{"composer.json", R"({"require": {}})"}}, "PHP"},
        {"composer with wp-content", {{"composer.json", "{}"}, {"wp-content/", ""}}, "WordPress"},
        {"wp-config.php", {{"wp-config.php", ""}}, "WordPress"},
        {"composer that is not UTF-8 reads as empty", {{"composer.json", "\xff laravel/framework"}}, "PHP"},
        {"pubspec", {{"pubspec.yaml", ""}}, "Mobile"},
        {"gradle kotlin script", {{"build.gradle.kts", ""}}, "Mobile"},
        {"Podfile", {{"Podfile", ""}}, "Mobile"},
        {"xcodeproj folder", {{"App.xcodeproj/", ""}}, "Mobile"},
        {"xcodeproj in capitals", {{"App.XCODEPROJ/", ""}}, nullptr},
        {"a name that is only an extension", {{".xcodeproj/", ""}}, nullptr},
        {"godot", {{"project.godot", ""}}, "Godot"},
        {"unity", {{"ProjectSettings/", ""}, {"Assets/", ""}}, "Unity"},
        {"ProjectSettings alone", {{"ProjectSettings/", ""}}, nullptr},
        {"cargo with the shell's source folder", {{"Cargo.toml", ""}, {"src-tauri/", ""}}, "Desktop app"},
        {"cargo with the shell's configuration", {{"Cargo.toml", ""}, {"tauri.conf.json", "{}"}}, "Desktop app"},
        {"cargo alone", {{"Cargo.toml", ""}}, "Rust"},
        {"go", {{"go.mod", ""}}, "Go"},
        {"maven", {{"pom.xml", ""}}, "Java"},
        {"django", {{"manage.py", ""}}, "Python"},
        {"browser extension", {{"manifest.json", R"({"manifest_version": 3})"}}, "Browser extension"},
        {"manifest without a version", {{"manifest.json", R"({"name": "x"})"}}, nullptr},
        {"manifest version past the head", {{"manifest.json", big_manifest}}, nullptr},
        {"marker one level down", {{"backend/manage.py", ""}}, "Python"},
        {"a .git folder among the subfolders", {{".git/", ""}, {"backend/go.mod", ""}}, "Go"},
        {"marker two levels down", {{"app/backend/manage.py", ""}}, nullptr},
        {"nothing", {{"notes.txt", "hello"}}, nullptr},
    };
    TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir.path() / std::to_string(index++);
        build(root, c.entries);
        const std::optional<DevStack> stack = detect_stack(root);
        if (c.stack == nullptr) {
            EXPECT_FALSE(stack.has_value()) << stack->name;
        } else {
            ASSERT_TRUE(stack.has_value());
            EXPECT_EQ(stack->name, c.stack);
        }
    }
}

TEST(DevStacks, AliasesComeInTheirOrder) {
    TempDir dir;
    build(dir.path() / "app", {{"pubspec.yaml", ""}});
    build(dir.path() / "shell", {{"Cargo.toml", ""}, {"src-tauri/", ""}});
    build(dir.path() / "py", {{"pyproject.toml", ""}});

    using Aliases = std::vector<std::string_view>;
    EXPECT_EQ(aliases_of(*detect_stack(dir.path() / "app")),
              (Aliases{"mobile", "apps", "flutter", "react-native", "android", "ios"}));
    EXPECT_EQ(aliases_of(*detect_stack(dir.path() / "shell")), (Aliases{"desktop", "electron", "tauri"}));
    EXPECT_EQ(aliases_of(*detect_stack(dir.path() / "py")), (Aliases{"python", "py"}));
    EXPECT_EQ(aliases_of(package_stack("")), (Aliases{"node", "nodejs", "javascript", "js", "projects"}));
}

TEST(DevStacks, MissingFolderHasNoStack) {
    TempDir dir;
    EXPECT_FALSE(detect_stack(dir.path() / "gone").has_value());
}

TEST(DevStacks, ReadTextHeadIsBoundedAndValid) {
    TempDir dir;
    const fs::path exact = dir.path() / "exact";
    write_file(exact, std::string(TEXT_HEAD_BYTES, 'a'));
    EXPECT_EQ(read_text_head(exact).size(), TEXT_HEAD_BYTES);

    const fs::path longer = dir.path() / "longer";
    write_file(longer, std::string(TEXT_HEAD_BYTES, 'a') + "tail");
    EXPECT_EQ(read_text_head(longer), std::string(TEXT_HEAD_BYTES, 'a'));

    // "é" is two bytes; the limit falls between them.
    const fs::path cut = dir.path() / "cut";
    write_file(cut, std::string(TEXT_HEAD_BYTES - 1, 'a') + "\xc3\xa9");
    EXPECT_EQ(read_text_head(cut), "");

    const fs::path linked = dir.path() / "linked";
    write_file(dir.path() / "target", "text");
    fs::create_symlink(dir.path() / "target", linked);
    EXPECT_EQ(read_text_head(linked), "text");

    EXPECT_EQ(read_text_head(dir.path() / "missing"), "");
    EXPECT_EQ(read_text_head(dir.path()), "");

    // A pipe with no writer must not be waited on.
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_text_head(pipe), "");
}

TEST(DevStacks, PackageStackReadsQuotedNames) {
    struct Case {
        const char* name;
        const char* manifest;
        const char* stack;
    };
    const Case cases[] = {
        {"next before react", R"({"dependencies": {"react": "18", "next": "14"}})", "Next.js"},
        {"the package's own name counts", R"({"name": "next"})", "Next.js"},
        {"react-native before react", R"({"dependencies": {"react": "18", "react-native": "0.7"}})", "Mobile"},
        {"capacitor", R"({"dependencies": {"@capacitor/core": "5"}})", "Mobile"},
        {"electron before vue", R"({"dependencies": {"vue": "3", "electron": "28"}})", "Desktop app"},
        {"the shell's interface package", R"({"dependencies": {"@tauri-apps/api": "2"}})", "Desktop app"},
        {"angular", R"({"dependencies": {"@angular/core": "17"}})", "Angular"},
        {"nuxt alone", R"({"dependencies": {"nuxt": "3"}})", "Vue"},
        {"svelte", R"({"devDependencies": {"svelte": "4"}})", "Svelte"},
        {"react-dom is not react", R"({"dependencies": {"react-dom": "18"}})", "Node.js"},
        {"case matters", R"({"dependencies": {"React": "18"}})", "Node.js"},
        {"empty", "", "Node.js"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(package_stack(c.manifest).name, c.stack);
    }
}

}  // namespace
}  // namespace vantoli
