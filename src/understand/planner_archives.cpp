// Installers wait an hour where they arrived and then go to a Software folder,
// one folder per app; zips of projects, design files or fonts go where such
// work lives; an archive already extracted beside itself is set aside.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "extract/zip_members.h"
#include "fsops/safe_file_ops.h"
#include "understand/dev_stacks.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"
#include "understand/project_markers.h"
#include "understand/sensitive_files.h"
#include "understand/thread_memo.h"
#include "understand/workspace_folders.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

constexpr int64_t INSTALLER_WAIT_SECONDS = 3'600;
// Counted from the archive's modified time, whereas the installer wait above is counted from the
// arrival time.
constexpr int64_t EXTRACTED_ARCHIVE_AGE_SECONDS = 86'400;
constexpr size_t APP_NAME_CHARS = 40;
// Upper bound on how much of a package.json is unpacked from a zip, so an oversized entry cannot
// fill memory.
constexpr size_t PACKAGE_MANIFEST_BYTES = 262'144;

// Apart from "setup" and "installer", these words mark an archive as an installer only beside a
// version number, because a plain "windows.zip" could hold anything. They are compared with
// lower-cased words.
constexpr std::array<std::string_view, 13> INSTALLER_LIKE_WORDS{
    "macos", "osx",     "darwin",    "win32", "win64",     "windows", "x64",
    "arm64", "aarch64", "universal", "setup", "installer", "portable"};

// The list is walked once, in this order, and each match is cut off, so order matters for stacked
// suffixes: ".app" stands after ".zip", which lets "Zoom.app.zip" lose ".zip" and then ".app".
// Entries must be lower case, since only the file name is lowered in the comparison.
constexpr std::array<std::string_view, 18> INSTALLER_SUFFIXES{".dmg",      ".pkg", ".mpkg", ".exe", ".msi", ".msix",
                                                              ".appimage", ".deb", ".rpm",  ".zip", ".tar", ".gz",
                                                              ".tgz",      ".bz2", ".xz",   ".7z",  ".rar", ".app"};

constexpr std::string_view APP_NAME_SEPARATORS = " ()+-._";

// Words that describe the platform or the build rather than the app. They are skipped before the
// app's name has begun and end it once it has, so adding a word here also cuts the names of apps
// that contain it.
constexpr std::array<std::string_view, 33> INSTALLER_NOISE_WORDS{
    "mac",       "macos",   "osx",       "darwin",  "apple",    "silicon", "intel",  "win",     "win32",
    "win64",     "windows", "linux",     "x64",     "x86",      "amd64",   "arm",    "arm64",   "aarch64",
    "universal", "setup",   "installer", "install", "portable", "latest",  "stable", "release", "beta",
    "full",      "offline", "online",    "user",    "system",   "app"};

constexpr std::array<std::string_view, 4> SOFTWARE_FOLDER_NAMES{"software", "installers", "apps", "app installers"};
constexpr std::string_view DEFAULT_SOFTWARE_FOLDER = "Documents/Software";

// The stacks a zip's project markers stand for, as folder understanding
// names them for a project folder on disk (package.json and the browser
// extension's two-file test are handled apart).
struct ZipMarker {
    std::string_view marker;
    DevStack stack;
};

// The first row present wins, so the specific marker goes before the general one: a Laravel
// project has both "artisan" and "composer.json", and would be called plain PHP if the two rows
// were swapped.
constexpr std::array<ZipMarker, 10> ZIP_MARKERS{{
    {"artisan", LARAVEL_STACK},
    {"composer.json", PHP_STACK},
    {"pubspec.yaml", MOBILE_STACK},
    {"build.gradle", MOBILE_STACK},
    {"project.godot", GODOT_STACK},
    {"Cargo.toml", RUST_STACK},
    {"go.mod", GO_STACK},
    {"requirements.txt", PYTHON_STACK},
    {"pyproject.toml", PYTHON_STACK},
    {"manage.py", PYTHON_STACK},
}};

constexpr std::array<std::string_view, 4> FONT_EXTENSIONS{"ttf", "otf", "woff", "woff2"};
constexpr std::array<std::string_view, 1> FONT_FOLDER_NAMES{"fonts"};
constexpr std::string_view DEFAULT_FONT_FOLDER = "Documents/Fonts";

// The match is exact, so callers lower the case of the word first; the lists themselves are in
// lower case.
template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Only the characters of `text` are lowered, so `suffix` has to be given in lower case. The length
// check keeps the subtraction for the tail from wrapping around.
bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Splits on everything that is not a letter or digit: "app-1.2_x64" gives "app", "1", "2", "x64".
// A text that ends in a separator, or is empty, leaves one empty word at the end, which matches
// none of the word lists.
std::vector<std::string> letter_digit_words(std::string_view text) {
    // Starting with one empty word means back() is valid from the first character on.
    std::vector<std::string> words(1);
    size_t offset = 0;
    while (offset < text.size()) {
        CodePoint point = decode_utf8_at(text, offset);
        if (point.valid && (is_letter(point.value) || is_digit(point.value))) {
            words.back().append(text.substr(offset, point.length));
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
        offset += point.length;
    }
    return words;
}

// Looks for digit, dot, digit: "5.17" and "v1.0" count, while "v2" and "report.2024" do not.
// Writing the bound as i + 2 < size keeps names shorter than three characters out of the loop
// without unsigned underflow.
bool has_version_number(std::string_view name) {
    for (size_t i = 0; i + 2 < name.size(); ++i) {
        if (is_ascii_digit(name[i]) && name[i + 1] == '.' && is_ascii_digit(name[i + 2])) return true;
    }
    return false;
}

// Decides whether an archive is treated as an installer. "Tool-2.1-arm64.zip" passes through its
// version and "arm64", "tool-setup.zip" through "setup" alone, and "Tool.app.zip" through the
// ".app." in the middle; "photos-arm64.zip" has no version and fails.
bool is_installer_like_name(std::string_view name) {
    const std::string lower = to_lower(name);
    const auto words = letter_digit_words(lower);
    const bool version = has_version_number(lower);
    for (const std::string& word : words) {
        if (version && is_one_of(INSTALLER_LIKE_WORDS, word)) return true;
        if (word == "setup" || word == "installer") return true;
    }
    return lower.find(".app.") != std::string::npos;
}

// Changes the first code point and copies the rest as it is, so "élan" becomes "Élan". A first
// byte that is not valid UTF-8 is copied unchanged instead of being re-encoded.
std::string with_first_letter_upper(std::string_view piece) {
    if (piece.empty()) return {};
    CodePoint first = decode_utf8_at(piece, 0);
    std::string out;
    if (first.valid) {
        append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first.value))));
    } else {
        out.append(piece.substr(0, first.length));
    }
    out.append(piece.substr(first.length));
    return out;
}

// The app an installer's name stands for: "Zoom-5.17.5-arm64.pkg" is Zoom.
std::string installer_app_name(std::string_view name) {
    // The pieces below are views into this string, so it must not be changed once the suffixes are
    // off.
    std::string rest(name);
    for (std::string_view suffix : INSTALLER_SUFFIXES) {
        if (ascii_ends_with_ignoring_case(rest, suffix)) rest.resize(rest.size() - suffix.size());
    }
    // Adjacent separators yield empty pieces, which are dropped: "Zoom (1)" gives "Zoom" and "1".
    std::vector<std::string_view> pieces;
    std::string_view remaining = rest;
    while (!remaining.empty()) {
        size_t cut = remaining.find_first_of(APP_NAME_SEPARATORS);
        std::string_view piece = remaining.substr(0, cut);
        if (!piece.empty()) pieces.push_back(piece);
        remaining = cut == std::string_view::npos ? std::string_view{} : remaining.substr(cut + 1);
    }
    // Reached when nothing but suffixes and separators was in the name; the text also serves as
    // the folder name, so it must not be empty.
    if (pieces.empty()) return "Other apps";

    std::vector<std::string> taken;
    // Collects the run of words that reads as the name. "mac-setup-slack-4.3.dmg" skips "mac" and
    // "setup", takes "Slack" and stops at "4".
    for (std::string_view piece : pieces) {
        // A digit anywhere in a piece ends the name, since it is taken for a version, an
        // architecture or a copy number.
        if (std::any_of(piece.begin(), piece.end(), is_ascii_digit)) break;
        if (is_one_of(INSTALLER_NOISE_WORDS, to_lower(piece))) {
            if (taken.empty()) continue;
            break;
        }
        // A piece that already has capitals keeps its own spelling, as in "VSCode"; one entirely
        // in lower case gets a capital first letter.
        taken.push_back(to_lower(piece) != piece ? std::string(piece) : with_first_letter_upper(piece));
    }
    // Falls back to the first piece as written when no word was taken: "7zip.exe" stops at once on
    // its digit and still gives "7zip".
    if (taken.empty()) return std::string(pieces.front());
    std::string joined;
    for (const std::string& piece : taken) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return std::string(first_chars(joined, APP_NAME_CHARS));
}

// Shared by every plan made in this file, so that the preference key is always derived from the
// same category text the plan shows. The result still has to go through finish_plan with the
// review threshold.
Plan step_plan(fs::path dest, std::vector<std::string> reasons, std::string_view category, ProposalKind kind,
               uint8_t confidence) {
    Plan plan;
    plan.dest = std::move(dest);
    plan.reasons = std::move(reasons);
    plan.category = std::string(category);
    plan.preference_key = pref_key(category);
    plan.kind = kind;
    plan.confidence = confidence;
    return plan;
}

// Also used for archives whose names look like installers, not just for files of the installer
// kind. Until the hour is up it ends planning with a "leave", so no later rule can move the file
// meanwhile.
Ending installer_step(const State& state) {
    if (!state.reads.reached(state.facts.arrived + INSTALLER_WAIT_SECONDS)) {
        return leave("Just downloaded — an installer stays in Downloads for an hour so you can install it",
                     LeaveCode::Installer);
    }
    const std::string app = installer_app_name(state.facts.name);
    const auto named = find_named_folders(state.context.inventory.folders, SOFTWARE_FOLDER_NAMES, state.folders);
    // The first matching folder of the user's wins over the default path, and either way the app
    // gets its own subfolder.
    const fs::path software =
        named.empty() ? home_destination(state.folders, DEFAULT_SOFTWARE_FOLDER) : named.front().get().path;
    // The app name comes from a file name, so it passes through safe_file_name before it becomes a
    // path component.
    Plan plan = step_plan(software / safe_file_name(app),
                          {fmt::format("App download (.{}) for {}", state.facts.ext, app),
                           "Kept in Software, one folder per app — easy to find if you need to install it again"},
                          "Software", ProposalKind::Organize, 85);
    return ending(finish_plan(std::move(plan), state.context.settings.review_threshold));
}

// An entry name as the parts of a path below the archive's root, or nothing
// for a name that could not name a file inside a folder ("..", empty).
std::optional<std::string> entry_relative_path(std::string_view name) {
    // Rebuilds the path part by part: "/etc//x" becomes "etc/x" and "./a/b.txt" becomes "a/b.txt",
    // while one ".." anywhere rejects the whole name rather than being resolved.
    std::string out;
    while (!name.empty()) {
        size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out.append(part);
    }
    // Names made up only of slashes and dots, such as "./", end here.
    if (out.empty()) return std::nullopt;
    return out;
}

struct ZipFileEntry {
    std::string name;
    uint64_t size = 0;
};

// The files of the zip as the extracted-folder check counts them.
std::vector<ZipFileEntry> extracted_check_entries(const ZipArchive& archive) {
    std::vector<ZipFileEntry> out;
    for (const ZipMember& member : archive.members()) {
        const std::string& name = member.name;
        if (name.ends_with('/') || name.ends_with('\\') || name.starts_with("__MACOSX") ||
            name.ends_with(".DS_Store")) {
            continue;
        }
        out.push_back({name, member.size});
    }
    return out;
}

// What lies in the extracted folder, found by comparing the zip's entry
// names with directory listings: an entry name is never joined onto a real
// path, so a name such as "../x" or "/etc/x" cannot reach outside. Each
// folder is listed at most once.
class ExtractedTree {
public:
    // The tree keeps a reference to `reads`, so it must not outlive the object passed in.
    ExtractedTree(fs::path root, Reads& reads) : m_root(std::move(root)), m_reads(reads) {}

    // Whether the file at `relative` ("a/b.txt") is a regular file (not a
    // link) of `size` bytes.
    bool holds(std::string_view relative, uint64_t size) {
        fs::path folder = m_root;
        while (true) {
            const size_t slash = relative.find('/');
            const std::string part(relative.substr(0, slash));
            const Listing& listing = listing_of(folder);
            auto found = listing.find(part);
            if (found == listing.end()) return false;
            if (slash == std::string_view::npos) {
                return found->second.type == fs::file_type::regular && found->second.size == size;
            }
            if (found->second.type != fs::file_type::directory) return false;
            // The next folder is the path the listing gave, not one built from the entry name;
            // this is what keeps the walk inside the root.
            folder = found->second.path;
            relative.remove_prefix(slash + 1);
        }
    }

private:
    struct Item {
        fs::path path;  // as the listing gave it
        fs::file_type type = fs::file_type::none;
        uint64_t size = 0;
    };
    using Listing = std::map<std::string, Item>;

    // The returned reference stays valid while other folders are added, because std::map does not
    // move its elements. A folder whose listing came back empty is remembered too and is not read
    // again.
    const Listing& listing_of(const fs::path& folder) {
        auto [cached, fresh] = m_listings.try_emplace(folder.native());
        if (!fresh) return cached->second;
        for (ListedEntry& entry : m_reads.list(folder, Reads::Sizes::Yes))
            cached->second.emplace(std::move(entry.name), Item{std::move(entry.path), entry.type, entry.size});
        return cached->second;
    }

    fs::path m_root;
    Reads& m_reads;
    std::map<std::string, Listing> m_listings;
};

// Counts the zip's files that the candidate holds at the same size. Names the check rejects still
// belong to the total, so such a zip is reported as incomplete.
size_t present_entries(const std::vector<ZipFileEntry>& entries, const fs::path& candidate, Reads& reads) {
    ExtractedTree tree(candidate, reads);
    const std::string prefix = candidate.filename().string() + "/";
    size_t present = 0;
    for (const ZipFileEntry& entry : entries) {
        std::string_view name = entry.name;
        // Many zips wrap everything in one folder of the same name. For the candidate "Site",
        // "Site/index.html" is looked up as "index.html", while an entry without that prefix is
        // looked up as it stands.
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
        auto relative = entry_relative_path(name);
        if (relative && tree.holds(*relative, entry.size)) ++present;
    }
    return present;
}

// A total of zero means there was nothing to compare, and extracted_archive_plan words its reason
// accordingly.
struct ExtractedFolder {
    fs::path folder;
    size_t total = 0;
    size_t present = 0;
};

// Picks the sibling folder that holds the most of the archive's files. A result says only that a
// folder with a fitting name exists; how well it matches is told by `present` and `total`.
std::optional<ExtractedFolder> find_extracted_folder(const State& state) {
    std::string base = state.facts.stem;
    while (base.ends_with(".tar")) base.resize(base.size() - 4);
    // An empty base would accept every folder that starts with a space or a hyphen.
    if (base.empty()) return std::nullopt;

    std::vector<fs::path> candidates;
    const fs::path folder = parent_of(state.facts.path);
    const auto subfolders = state.reads.subfolder_names(folder);
    for (const std::string& name : *subfolders) {
        // For "site.zip" this accepts "site", "site 2" and "site-main" but not "sitemap".
        if (name == base || name.starts_with(base + " ") || name.starts_with(base + "-")) {
            candidates.push_back(folder / name);
        }
    }
    if (candidates.empty()) return std::nullopt;

    std::vector<ZipFileEntry> entries;
    bool counted = false;
    // Only a zip that opens is counted. For other archives every candidate stays at zero of zero,
    // and the name alone has to do.
    if (state.facts.ext == "zip") {
        if (auto archive = state.reads.open_zip(state.facts.path)) {
            entries = extracted_check_entries(*archive);
            counted = true;
        }
    }
    std::optional<ExtractedFolder> best;
    for (const fs::path& candidate : candidates) {
        ExtractedFolder found{candidate, 0, 0};
        if (counted) {
            found.total = entries.size();
            found.present = present_entries(entries, candidate, state.reads);
        }
        // The strict comparison keeps the earlier candidate on a tie, so without counts the first
        // one listed is returned.
        if (!best || found.present > best->present) best = found;
    }
    return best;
}

// The confidence follows the evidence: 93 when every file was found, 80 when nothing could be
// compared, and 60 when files are missing, because then the archive may be the only full copy.
Ending extracted_archive_plan(const State& state, const ExtractedFolder& extracted) {
    const std::string name = extracted.folder.filename().string();
    std::string headline;
    uint8_t confidence = 0;
    if (extracted.total == 0) {
        headline = fmt::format("Already extracted to “{}” (contents not checked)", name);
        confidence = 80;
    } else if (extracted.present < extracted.total) {
        headline = fmt::format("{} of {} from the zip {} in “{}” — some are missing, check first", extracted.present,
                               count_noun(extracted.total, "file"), extracted.present == 1 ? "is" : "are", name);
        confidence = 60;
    } else {
        headline = extracted.present == 1
                       ? fmt::format("The one file from the zip is already in “{}”", name)
                       : fmt::format("All {} files from the zip are already in “{}”", extracted.present, name);
        confidence = 93;
    }
    Plan plan = step_plan(archive_month_folder(state.context.settings.archive_dir.native(), state.reads.local_month()),
                          {std::move(headline), "The extracted folder stays where it is"}, "Archive",
                          ProposalKind::Cleanup, confidence);
    return ending(finish_plan(std::move(plan), state.context.settings.review_threshold));
}

// Accepts the marker at the top of the zip or exactly one folder down, since projects are often
// zipped with their folder: "go.mod" and "shop/go.mod" match, "shop/api/go.mod" does not. `entry`,
// if given, then points into `names`, which must live as long as it is used.
bool has_marker(const std::vector<std::string>& names, std::string_view marker, const std::string** entry = nullptr) {
    for (const std::string& name : names) {
        const bool direct = name == marker;
        // The slash required just before the marker keeps "shop/old-go.mod" from passing as
        // "go.mod". The size test comes first so that the index cannot wrap.
        const bool one_level = std::count(name.begin(), name.end(), '/') == 1 && name.size() > marker.size() &&
                               name.ends_with(marker) && name[name.size() - marker.size() - 1] == '/';
        if (direct || one_level) {
            if (entry != nullptr) *entry = &name;
            return true;
        }
    }
    return false;
}

// Returns empty text when the entry is not found, cannot be read or is not valid UTF-8, so callers
// cannot tell these cases apart.
std::string entry_text(const ZipArchive& archive, const std::string& name) {
    auto index = archive.find(name);
    if (!index) return {};
    MemberRead read = archive.read(*index, PACKAGE_MANIFEST_BYTES);
    // Hitting the limit is accepted, so the text of a large manifest may be just its first 262,144
    // bytes.
    if (read.status != MemberReadStatus::Complete && read.status != MemberReadStatus::LimitHit) return {};
    if (!is_valid_utf8(read.bytes)) return {};
    return std::move(read.bytes);
}

// Gives the extension without its dot and in its original case; callers lower it. A name with no
// dot gives an empty view.
std::string_view extension_after_last_dot(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// The stack of a project packed in the zip, by the first marker present.
std::optional<DevStack> zip_project_stack(const ZipArchive& archive, const std::vector<std::string>& names) {
    const std::string* manifest = nullptr;
    // package.json goes before the table because its contents, not its mere presence, decide the
    // stack.
    if (has_marker(names, "package.json", &manifest)) return package_stack(entry_text(archive, *manifest));
    for (const ZipMarker& row : ZIP_MARKERS) {
        if (has_marker(names, row.marker)) return row.stack;
    }
    // manifest.json alone is too common a name, so a script typical of browser extensions must be
    // there as well.
    if (has_marker(names, "manifest.json") && (has_marker(names, "background.js") || has_marker(names, "content.js"))) {
        return EXTENSION_STACK;
    }
    return std::nullopt;
}

// Tries project, then fonts, then design files, and the first that fits sets `dest`, `headline`
// and `category` together. Nothing is returned when none fits or the zip cannot be opened, leaving
// the file to other rules.
StepResult inspect_zip(const State& state) {
    auto archive = state.reads.open_zip(state.facts.path);
    if (!archive) return std::nullopt;
    const std::vector<std::string> names = zip_entry_names(*archive);
    // These are views into `names`, which therefore has to stay alive and unchanged to the end of
    // the function.
    std::vector<std::string_view> files;
    for (const std::string& name : names) {
        if (!name.ends_with('/')) files.push_back(name);
    }

    const FolderList inventory = state.context.inventory.folders;
    fs::path dest;
    std::string headline;
    std::string_view category;
    if (auto stack = zip_project_stack(*archive, names)) {
        auto workspace = find_workspace_folder(inventory, state.context.home, stack->aliases);
        dest = workspace ? *workspace : projects_root(inventory, state.context.home);
        headline = fmt::format("Zip of a {} project", stack->name);
        category = "Project archive";
    } else {
        const size_t fonts = static_cast<size_t>(std::count_if(files.begin(), files.end(), [](std::string_view name) {
            return is_one_of(FONT_EXTENSIONS, to_lower(extension_after_last_dot(name)));
        }));
        // At least 60 percent fonts, in whole numbers: 6 of 10 gives 60 >= 60 and passes, 5 of 9
        // gives 50 >= 54 and fails. Without the empty check, a zip with no files would pass as 0
        // >= 0.
        if (!files.empty() && fonts * 10 >= files.size() * 6) {
            const auto named = find_named_folders(inventory, FONT_FOLDER_NAMES, state.folders);
            dest = named.empty() ? home_destination(state.folders, DEFAULT_FONT_FOLDER) : named.front().get().path;
            headline = "Zip of fonts";
            category = "Fonts";
        } else {
            // One design file is enough, and the first one found names the app in the headline.
            for (std::string_view name : files) {
                if (auto app = design_app_for_extension(to_lower(extension_after_last_dot(name)))) {
                    dest = design_folder(inventory, state.folders);
                    headline = fmt::format("Zip of {} design files", *app);
                    category = "Design archive";
                    break;
                }
            }
        }
    }
    // An empty category means that no case matched. A zip already lying in its destination gets no
    // plan either, as it would be moved onto itself.
    if (category.empty() || same_path(parent_of(state.facts.path), dest)) return std::nullopt;
    Plan plan = step_plan(std::move(dest), {std::move(headline)}, category, ProposalKind::Organize, 86);
    return ending(finish_plan(std::move(plan), state.context.settings.review_threshold));
}

// The extracted check comes first: once a folder with a fitting name lies beside a zip, the zip is
// not inspected for a place of its own. Until a day has passed since its last change, such an
// archive gets no plan here.
StepResult archive_steps(const State& state) {
    const auto extracted = find_extracted_folder(state);
    if (!extracted && state.facts.ext == "zip") {
        if (auto ended = inspect_zip(state)) return ended;
    }
    if (extracted && state.reads.reached(state.facts.modified + EXTRACTED_ARCHIVE_AGE_SECONDS))
        return extracted_archive_plan(state, *extracted);
    return std::nullopt;
}

}  // namespace

// App builds are sorted out first, so a build is not filed as an installer whatever its kind or
// name. An archive build skips the name test and goes straight to the archive steps.
StepResult archives_and_installers(const State& state) {
    const Classification& c = state.classification;
    if (c.category == Category::AppBuild) {
        if (c.kind == FileKind::Archive) return archive_steps(state);
        return std::nullopt;
    }
    if (c.kind == FileKind::Installer) return installer_step(state);
    if (c.kind == FileKind::Archive) {
        if (is_installer_like_name(state.facts.name)) return installer_step(state);
        return archive_steps(state);
    }
    return std::nullopt;
}

}  // namespace vantoli::planner
