#include "understand/ssh_key_use.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "understand/dev_stacks.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> HISTORY_FILES{
    ".zsh_history",
    ".bash_history",
    ".local/share/fish/fish_history",
    ".local/share/powershell/PSReadLine/ConsoleHost_history.txt",
};

// The configuration files in the order the client reads them.
std::vector<fs::path> ssh_config_files(const fs::path& home) {
    const fs::path ssh = home / ".ssh";
    std::vector<fs::path> files{ssh / "config"};
    std::error_code error;
    fs::directory_iterator entries(ssh / "config.d", error);
    if (error) {
        return files;
    }
    while (entries != fs::directory_iterator()) {
        files.push_back(entries->path());
        entries.increment(error);
        if (error) {
            break;
        }
    }
    return files;
}

// "~" and "~/..." name the given home folder; anything else is the path as written.
fs::path expand_tilde(std::string_view text, const fs::path& home) {
    if (text == "~") {
        return home;
    }
    if (text.starts_with("~/")) {
        std::string_view rest = text.substr(2);
        rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
        return home / fs::path(std::string(rest));
    }
    return fs::path(std::string(text));
}

// The file a configuration line names, when it is an IdentityFile or
// CertificateFile line: "IdentityFile ~/k", "identityfile=~/k",
// "IdentityFile \"~/k\"". In "IdentityFile = ~/k" the value starts with "=",
// as the client itself would read no such file.
std::optional<std::string_view> named_key_file(std::string_view raw_line) {
    const std::string_view line = trim_whitespace(raw_line);
    size_t split = line.size();
    size_t value_start = line.size();
    for (size_t offset = 0; offset < line.size();) {
        const CodePoint c = decode_utf8_at(line, offset);
        if (c.value == U'=' || is_whitespace(c.value)) {
            split = offset;
            value_start = offset + c.length;
            break;
        }
        offset += c.length;
    }
    const std::string keyword = to_lower(line.substr(0, split));
    if (keyword != "identityfile" && keyword != "certificatefile") {
        return std::nullopt;
    }
    std::string_view value = trim_whitespace(line.substr(value_start));
    while (value.starts_with('"')) {
        value.remove_prefix(1);
    }
    while (value.ends_with('"')) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

// The components of a path, empty and "." ones dropped (a trailing separator
// adds none).
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        const std::string& text = part.native();
        if (!text.empty() && text != ".") {
            parts.push_back(text);
        }
    }
    return parts;
}

// `path` relative to `home` with "/" between components; empty when it is
// not below the home folder.
std::string relative_to_home(const fs::path& path, const fs::path& home) {
    const std::vector<std::string> home_parts = components(home);
    const std::vector<std::string> parts = components(path);
    if (home_parts.empty() || parts.size() <= home_parts.size() ||
        !std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
        return {};
    }
    std::string relative;
    for (size_t i = home_parts.size(); i < parts.size(); ++i) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative += parts[i];
    }
    return relative;
}

// Lower-cased, with "\" read as "/", as history lines are compared.
std::string history_form(std::string_view text) {
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return to_lower(slashed);
}

// The last HISTORY_TAIL_BYTES of a history file as comparable text, or
// nothing when it cannot be read.
std::optional<std::string> history_tail(const fs::path& file) {
    auto opened = RegularFile::open(file, FinalLink::Follow);
    if (!opened) {
        return std::nullopt;
    }
    const uint64_t size = opened->size();
    const uint64_t offset = size > HISTORY_TAIL_BYTES ? size - HISTORY_TAIL_BYTES : 0;
    auto bytes = opened->read_at(offset, HISTORY_TAIL_BYTES);
    if (!bytes) {
        return std::nullopt;
    }
    return history_form(to_valid_utf8(*bytes));
}

}  // namespace

bool ssh_config_points_into(const fs::path& path, const fs::path& home) {
    for (const fs::path& file : ssh_config_files(home)) {
        const std::string text = read_text_head(file);
        std::string_view rest = text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (auto value = named_key_file(line); value && is_inside(path, expand_tilde(*value, home))) {
                return true;
            }
        }
    }
    return false;
}

bool used_in_shell_history(const fs::path& path, const fs::path& home) {
    if (path.empty()) {
        return false;
    }
    const std::string absolute = history_form(path.native());
    const std::string relative = history_form(relative_to_home(path, home));
    const std::string tilde = relative.empty() ? std::string() : "~/" + relative;
    // A single folder name ("keys") is too common a word to mean this folder.
    const bool search_relative = relative.find('/') != std::string::npos;

    for (std::string_view name : HISTORY_FILES) {
        const std::optional<std::string> text = history_tail(home / name);
        if (!text) {
            continue;
        }
        std::string_view rest = *text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (line.find(absolute) != std::string_view::npos ||
                (!tilde.empty() && line.find(tilde) != std::string_view::npos) ||
                (search_relative && line.find(relative) != std::string_view::npos)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace vantoli
