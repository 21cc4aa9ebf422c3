#include "core/skip_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/glob.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

std::string normalized_ext(std::string_view ext) {
    std::string lower = to_lower(ext);
    lower.erase(0, std::min(lower.find_first_not_of('.'), lower.size()));
    return lower;
}

// The regex for whole names made of one glob's translation, or of several
// joined as alternatives.
std::string whole_name(std::string_view body) { return fmt::format("(?s)\\A(?:{})\\z", body); }

}  // namespace

void to_json(OrderedJson& json, const NamedReason& named) {
    json = OrderedJson::object();
    json["name"] = named.name;
    json["reason"] = named.reason;
}

fs::path expand_home(std::string_view text) {
    if (text == "~") return home_dir();
    if (text.starts_with("~/")) {
        std::string_view rest = text.substr(2);
        // "~//x" means the home folder's x: joining an absolute rest would
        // replace the home folder instead.
        rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
        return home_dir() / fs::path(std::string(rest));
    }
    return fs::path(std::string(text));
}

std::string_view typed_path_text(std::string_view typed, const fs::path& home) {
    const std::string_view trimmed = trim_whitespace(typed);
    if (trimmed.empty() || trimmed.data() + trimmed.size() == typed.data() + typed.size()) return trimmed;
    const std::string_view as_typed = typed.substr(static_cast<size_t>(trimmed.data() - typed.data()));
    fs::path place = expand_home(as_typed);
    if (place.is_relative()) place = home / place;
    std::error_code ec;
    // A link by that name is there too, wherever it leads.
    if (fs::exists(fs::symlink_status(place, ec))) return as_typed;
    return trimmed;
}

fs::path watched_folder(const fs::path& entry) {
    fs::path folder = expand_home(entry.native());
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

std::optional<std::string> watched_entry_refusal(const fs::path& entry) {
    return user_folder_refusal(watched_folder(entry), home_dir());
}

std::vector<fs::path> watched_folders(const Settings& settings) { return watched_folders(settings, home_dir()); }

std::vector<fs::path> watched_folders(const Settings& settings, const fs::path& home) {
    std::vector<fs::path> folders;
    folders.reserve(settings.watched.size());
    for (const fs::path& entry : settings.watched) {
        fs::path folder = watched_folder(entry);
        if (!user_folder_refusal(folder, home)) folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<fs::path> named_watched_folders(const Settings& settings) {
    std::vector<fs::path> folders;
    folders.reserve(settings.watched.size());
    for (const fs::path& entry : settings.watched) folders.push_back(watched_folder(entry));
    return folders;
}

std::vector<RefusedWatchedFolder> refused_watched_folders(const Settings& settings) {
    return refused_watched_folders(settings, home_dir());
}

std::vector<RefusedWatchedFolder> refused_watched_folders(const Settings& settings, const fs::path& home) {
    std::vector<RefusedWatchedFolder> refused;
    for (const fs::path& entry : settings.watched) {
        fs::path folder = watched_folder(entry);
        if (auto reason = user_folder_refusal(folder, home))
            refused.push_back({.entry = entry, .folder = std::move(folder), .reason = std::move(*reason)});
    }
    return refused;
}

namespace {

// Why a typed path names no existing folder (`folder`) or file: the one rule
// both choosers check, worded for what was asked for.
std::optional<std::string> typed_path_problem(std::string_view typed, bool folder) {
    const std::string_view what = folder ? "folder" : "file";
    const std::string_view text = typed_path_text(typed, home_dir());
    if (text.empty()) return fmt::format("Type the path of a {}.", what);
    const fs::path path = expand_home(text);
    // A relative path would be read against wherever the program started.
    if (!path.is_absolute()) return fmt::format("Type the whole path of the {}, starting with ~/ or /.", what);
    // A folder is picked to be watched, scanned or filled: the folder rule
    // is asked here too, so that the chooser never takes what every command
    // would refuse.
    if (folder)
        if (auto refused = user_folder_refusal(path, home_dir())) return refused;
    std::error_code ec;
    const fs::file_status found = fs::status(path, ec);  // follows links
    if (fs::is_directory(found)) {
        if (folder) return std::nullopt;
        return fmt::format("{} is a folder, not a file.", text);
    }
    if (fs::exists(found)) {
        if (!folder) return std::nullopt;
        return fmt::format("{} is a file, not a folder.", text);
    }
    return fmt::format("There's no {} at {}.", what, text);
}

}  // namespace

std::optional<std::string> typed_folder_problem(std::string_view typed) { return typed_path_problem(typed, true); }

std::optional<std::string> typed_file_problem(std::string_view typed) { return typed_path_problem(typed, false); }

SkipRules SkipRules::from(const Settings& settings) {
    std::vector<std::string> protected_paths;
    for (const auto& p : settings.protected_paths) protected_paths.push_back(p.native());
    return from(settings.never_touch, protected_paths, settings.excluded_exts, settings.stability_secs);
}

SkipRules SkipRules::from(const std::vector<std::string>& never_touch, const std::vector<std::string>& protected_paths,
                          const std::vector<std::string>& excluded_exts, uint64_t stability_secs) {
    SkipRules rules;
    rules.m_stability_secs = stability_secs;

    // Each pattern is checked alone first, so that one mistyped pattern
    // costs only itself.
    std::vector<std::string> bodies;
    for (const auto& pattern : never_touch) {
        std::string lower = to_lower(pattern);
        auto body = glob_to_regex(lower);
        Result<Regex> compiled = body ? Regex::compile(whole_name(*body)) : fail(body.error());
        if (!compiled) {
            rules.m_invalid_patterns.push_back({pattern, compiled.error().full()});
            continue;
        }
        bodies.push_back(std::move(*body));
        rules.m_never_touch_each.push_back(std::move(*compiled));
    }
    if (!bodies.empty()) {
        std::string joined;
        for (const auto& body : bodies) joined += (joined.empty() ? "(?:" : "|(?:") + body + ")";
        if (auto all = Regex::compile(whole_name(joined))) {
            rules.m_never_touch = std::move(*all);
            rules.m_never_touch_each.clear();
        }
    }

    for (const auto& entry : protected_paths) {
        if (entry.empty()) continue;  // names no folder
        rules.m_protected.push_back(expand_home(entry));
    }
    for (const auto& entry : excluded_exts) rules.m_excluded_exts.push_back(normalized_ext(entry));
    return rules;
}

bool SkipRules::never_touch(std::string_view name) const {
    if (!m_never_touch && m_never_touch_each.empty()) return false;
    // A name that is not valid UTF-8 is matched with its bad bytes read as
    // U+FFFD, so "*" still spans them.
    std::string lower = to_lower(to_valid_utf8(name));
    if (m_never_touch) return m_never_touch->is_match(lower);
    return std::any_of(m_never_touch_each.begin(), m_never_touch_each.end(),
                       [&](const Regex& re) { return re.is_match(lower); });
}

bool SkipRules::is_protected(const fs::path& path) const {
    return std::any_of(m_protected.begin(), m_protected.end(),
                       [&](const fs::path& folder) { return is_inside(folder, path); });
}

bool SkipRules::excluded_ext(std::string_view ext) const {
    if (m_excluded_exts.empty()) return false;
    std::string wanted = normalized_ext(ext);
    return std::find(m_excluded_exts.begin(), m_excluded_exts.end(), wanted) != m_excluded_exts.end();
}

}  // namespace vantoli
