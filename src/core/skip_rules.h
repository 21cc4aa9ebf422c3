// The rules by which a file or folder is never touched, the record with which
// batch operations report what they skipped, and the "~" shorthand for the
// home folder in paths the user typed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/regex.h"
#include "core/settings.h"

namespace vantoli {

// A file name and why it was skipped, left or could not be handled.
struct NamedReason {
    std::string name;
    std::string reason;

    bool operator==(const NamedReason&) const = default;
};

// {"name": ..., "reason": ...}, in that order.
void to_json(OrderedJson& json, const NamedReason& named);

// "~" alone is the home folder and "~/rest" is the home folder joined with
// rest; any other text ("~Work", "~\Work", "/tmp") is the path as written.
std::filesystem::path expand_home(std::string_view text);

// The text of a path typed by hand, as the place it names is read: white
// space around it left out, unless what ends it is part of a name, that is
// unless something is there by exactly the name typed (a folder "Old Scans "
// the user made so), read as expand_home reads it and a relative path inside
// `home`; space before it is never part of one. Empty when the text is blank.
std::string_view typed_path_text(std::string_view typed, const std::filesystem::path& home);

// The folders of `watched` as every user of the list reads them: "~" expanded
// as above and a trailing separator dropped, so that the watcher, the passes
// and the folder-health check agree on which folder an entry names.
std::filesystem::path watched_folder(const std::filesystem::path& entry);

// Why the folder rule (folder_refusal, base/system_folders.h) refuses the
// folder a `watched` entry names, as one sentence; none when it may be watched.
std::optional<std::string> watched_entry_refusal(const std::filesystem::path& entry);

// The folders of `watched` that the folder rule lets Vantoli watch, walk and
// move into, in order: what the watcher, the passes and every other reader of
// the list take. An entry stored earlier that the rule refuses is left out
// here, however it came to be stored. The rule vouches for what lies in
// `home`: the user's home folder, or the home a pass works in (the demo's
// sandbox).
std::vector<std::filesystem::path> watched_folders(const Settings& settings);
std::vector<std::filesystem::path> watched_folders(const Settings& settings, const std::filesystem::path& home);

// Every entry's folder, refused ones included: for the checks that keep
// Vantoli's hands off what the user named (clearing, the archive's place).
std::vector<std::filesystem::path> named_watched_folders(const Settings& settings);

// A `watched` entry the folder rule refuses, with the folder it names and
// the rule's sentence.
struct RefusedWatchedFolder {
    std::filesystem::path entry;
    std::filesystem::path folder;
    std::string reason;
};
std::vector<RefusedWatchedFolder> refused_watched_folders(const Settings& settings);
std::vector<RefusedWatchedFolder> refused_watched_folders(const Settings& settings, const std::filesystem::path& home);

// Why a path the user typed for a folder to look after names none, as one
// sentence naming the path as typed; none when it names an existing folder
// (a link to a folder counts) that the folder rule (folder_refusal,
// base/system_folders.h) lets Vantoli watch, scan or fill. "~" and "~/..."
// are read as expand_home reads them; any other path must be absolute.
std::optional<std::string> typed_folder_problem(std::string_view typed);
// The same for a file to read: anything that exists and is not a folder
// counts ("There's no file at …"); the folder rule is not asked.
std::optional<std::string> typed_file_problem(std::string_view typed);

// Built from the settings once per pass (and once per apply), then only read.
class SkipRules {
public:
    SkipRules() = default;

    // never_touch: name patterns ("Thumbs.db", "*.tmp"), matched whatever
    // the letter case. A pattern that is not a valid pattern is left out on
    // its own; the rest still apply. protected_paths: folders whose contents
    // are never moved, "~/..." allowed. excluded_exts: extensions never
    // handled, with or without leading dots, any letter case.
    // The rules of a settings copy: neverTouch, protectedPaths, excludedExts, stabilitySecs.
    static SkipRules from(const Settings& settings);
    static SkipRules from(const std::vector<std::string>& never_touch, const std::vector<std::string>& protected_paths,
                          const std::vector<std::string>& excluded_exts, uint64_t stability_secs);

    // Whether a file or folder name matches a never-touch pattern.
    bool never_touch(std::string_view name) const;
    // Whether the path is a protected folder or lies inside one.
    bool is_protected(const std::filesystem::path& path) const;
    // Whether the extension (with or without a leading dot) is excluded.
    bool excluded_ext(std::string_view ext) const;

    uint64_t stability_secs() const { return m_stability_secs; }
    const std::vector<std::filesystem::path>& protected_folders() const { return m_protected; }
    // Lower-cased, without leading dots.
    const std::vector<std::string>& excluded_exts() const { return m_excluded_exts; }
    // The never-touch patterns left out because they are not valid patterns
    // (as the user wrote them), each with the reason.
    const std::vector<NamedReason>& invalid_never_touch() const { return m_invalid_patterns; }

private:
    // One regex for all valid patterns; the separate ones only if that one
    // could not be built.
    std::optional<Regex> m_never_touch;
    std::vector<Regex> m_never_touch_each;
    std::vector<NamedReason> m_invalid_patterns;
    std::vector<std::filesystem::path> m_protected;
    std::vector<std::string> m_excluded_exts;
    uint64_t m_stability_secs = 0;
};

}  // namespace vantoli
