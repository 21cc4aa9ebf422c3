#include "understand/ssh_key_use.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "understand/dev_stacks.h"
#include "understand/reads.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> HISTORY_FILES{
    ".zsh_history",
    ".bash_history",
    ".local/share/fish/fish_history",
    ".local/share/powershell/PSReadLine/ConsoleHost_history.txt",
};

// The words of a text, split at whitespace.
std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const size_t end = std::min(text.find_first_of(" \t", at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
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

// The keyword of a configuration line, lower-cased, and its value with
// surrounding quotes dropped: "IdentityFile ~/k", "identityfile=~/k",
// "IdentityFile \"~/k\"". In "IdentityFile = ~/k" the value starts with "=",
// as the client itself would read no such file.
std::pair<std::string, std::string_view> keyword_and_value(std::string_view raw_line) {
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
    std::string_view value = trim_whitespace(line.substr(value_start));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return {to_lower(line.substr(0, split)), value};
}

// The file a configuration line names, when it is an IdentityFile or
// CertificateFile line: "IdentityFile ~/k", "identityfile=~/k",
// "IdentityFile \"~/k\"". In "IdentityFile = ~/k" the value starts with "=",
// as the client itself would read no such file.
std::optional<std::string_view> named_key_file(std::string_view raw_line) {
    const auto [keyword, value] = keyword_and_value(raw_line);
    if ((keyword != "identityfile" && keyword != "certificatefile") || value.empty()) return std::nullopt;
    return value;
}

// The files an Include line's patterns name: each relative to ~/.ssh unless
// it starts with "/" or "~", wildcards matched against the entries of the
// pattern's folder, in name order as the client expands them.
std::vector<fs::path> included_files(std::string_view patterns, const fs::path& home, Reads& reads) {
    std::vector<fs::path> files;
    for (const std::string_view pattern : split_whitespace(patterns)) {
        const fs::path written = pattern.starts_with('/') || pattern.starts_with('~')
                                     ? expand_tilde(pattern, home)
                                     : home / ".ssh" / fs::path(std::string(pattern));
        const std::string last = written.filename().native();
        if (last.find_first_of("*?[") == std::string::npos) {
            files.push_back(written);
            continue;
        }
        std::vector<fs::path> matched;
        for (const ListedEntry& entry : reads.list(written.parent_path()))
            if (::fnmatch(last.c_str(), entry.name.c_str(), FNM_PERIOD) == 0) matched.push_back(entry.path);
        std::ranges::sort(matched);
        files.insert(files.end(), matched.begin(), matched.end());
    }
    return files;
}

// The configuration files in the order the client reads them: the user's
// config, each file it includes where the Include stands (to a depth the
// client itself allows), then the files of ~/.ssh/config.d.
constexpr size_t MAX_INCLUDE_DEPTH = 16;
constexpr size_t MAX_CONFIG_FILES = 256;

void add_config_file(const fs::path& file, const fs::path& home, Reads& reads, size_t depth,
                     std::vector<std::pair<fs::path, std::string>>& out) {
    if (out.size() >= MAX_CONFIG_FILES) return;
    std::string text = reads.text_head(file);
    std::vector<fs::path> includes;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto [keyword, value] = keyword_and_value(line);
        if (keyword == "include" && depth < MAX_INCLUDE_DEPTH)
            for (fs::path& included : included_files(value, home, reads)) includes.push_back(std::move(included));
    }
    out.emplace_back(file, std::move(text));
    for (const fs::path& included : includes) add_config_file(included, home, reads, depth + 1, out);
}

std::vector<std::pair<fs::path, std::string>> ssh_config_texts(const fs::path& home, Reads& reads) {
    std::vector<std::pair<fs::path, std::string>> texts;
    add_config_file(home / ".ssh" / "config", home, reads, 0, texts);
    for (const ListedEntry& entry : reads.list(home / ".ssh" / "config.d"))
        add_config_file(entry.path, home, reads, 1, texts);
    return texts;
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
std::optional<std::string> history_tail(const fs::path& file, Reads& reads) {
    auto bytes = reads.read_tail(file, HISTORY_TAIL_BYTES);
    if (!bytes) {
        return std::nullopt;
    }
    return history_form(to_valid_utf8(*bytes));
}

}  // namespace

bool ssh_config_points_into(const fs::path& path, const fs::path& home, Reads& reads) {
    for (const auto& [file, text] : ssh_config_texts(home, reads)) {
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

bool used_in_shell_history(const fs::path& path, const fs::path& home, Reads& reads) {
    if (path.empty()) {
        return false;
    }
    const std::string absolute = history_form(path.native());
    const std::string relative = history_form(relative_to_home(path, home));
    const std::string tilde = relative.empty() ? std::string() : "~/" + relative;
    // A single folder name ("keys") is too common a word to mean this folder.
    const bool search_relative = relative.find('/') != std::string::npos;

    for (std::string_view name : HISTORY_FILES) {
        const std::optional<std::string> text = history_tail(home / name, reads);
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
