/*
 * Decides what kind of collection a folder is from its name and the counts of its files by
 * extension, and gives a destination, label, confidence and reason, or nothing when no test fits.
 * The tests run in a fixed order and the first match wins, with keys and credentials ahead of the
 * rest. Only the key test goes back to the disk, to find secrets without an extension and signs
 * that keys are in use. Both public overloads end in the same chain of tests and differ in where
 * the inventory and the pass context come from.
 */
#include "understand/folder_kinds.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "base/regex.h"
#include "base/text.h"
#include "understand/name_tokens.h"
#include "understand/planner.h"
#include "understand/sensitive_files.h"
#include "understand/ssh_key_use.h"
#include "understand/word_match.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 15> KEY_EXTENSIONS{
    "pem",
    "ppk",
    "pub",
    "cer",
    "crt",
    "csr",
    "der",
    "rdp",
    "ovpn",
    "p12",
    "pfx",
    "certsigningrequest",
    "mobileprovision",
    "jks",
    "keystore",
};
// Too common to mean anything alone; they count only together with a name that
// data_export_pattern() accepts.
constexpr std::array<std::string_view, 4> EXPORT_EXTENSIONS{"html", "json", "txt", "csv"};
constexpr std::array<std::string_view, 8> DATABASE_EXTENSIONS{"sql",     "dump", "bak", "sqlite",
                                                              "sqlite3", "db",   "mdb", "bson"};
constexpr std::array<std::string_view, 18> DESIGN_SOURCE_EXTENSIONS{
    "fig",  "psd",   "psb", "ai",  "eps",    "sketch",    "xd",  "afdesign", "afphoto",
    "indd", "blend", "c4d", "aep", "prproj", "procreate", "kra", "xcf",      "cdr",
};
constexpr std::array<std::string_view, 8> PICTURE_EXTENSIONS{"png", "jpg", "jpeg", "svg", "webp", "gif", "ico", "icns"};
constexpr std::array<std::string_view, 3> VECTOR_ICON_EXTENSIONS{"svg", "ico", "icns"};
constexpr std::array<std::string_view, 2> PAGE_EXTENSIONS{"html", "htm"};
constexpr std::array<std::string_view, 14> WEB_ASSET_EXTENSIONS{
    "png", "jpg", "jpeg", "svg", "gif", "webp", "css", "js", "json", "ttf", "otf", "woff", "woff2", "ico",
};

constexpr std::array<std::string_view, 8> KEY_WORDS{"ssh",          "keys",        "key",     "certs",
                                                    "certificates", "credentials", "secrets", "pem"};
constexpr std::array<std::string_view, 6> BRAND_WORDS{"brand", "branding", "logo", "logos", "identity", "brand kit"};
constexpr std::array<std::string_view, 4> WEBSITE_FOLDER_NAMES{"html", "websites", "sites", "static"};

constexpr std::string_view KEYS_LABEL = "Keys & credentials";
// Well under KEYS_CONFIDENCE, for folders whose keys are in use and whose reason says the user is
// asked first.
constexpr uint8_t KEYS_IN_USE_CONFIDENCE = 60;
constexpr uint8_t KEYS_CONFIDENCE = 94;
constexpr uint8_t EXPORT_CONFIDENCE = 85;
constexpr uint8_t KIND_CONFIDENCE = 84;
constexpr uint8_t WEBSITE_CONFIDENCE = 80;

// Shares of the files counted in the folder, from 0 to 1; reaching the bound exactly is enough.
constexpr double MOSTLY = 0.6;
constexpr double NEARLY_ALL = 0.7;
// Bounds for an icon set that its name does not give away: enough files, and small ones on
// average.
constexpr uint64_t MIN_ICON_SET_FILES = 15;
constexpr uint64_t MAX_ICON_AVERAGE_BYTES = 40'000;

const Regex& data_export_pattern() {
    // A service name counts only at the start and with a separator after it: "instagram-data"
    // matches, "instagram" alone does not. "takeout" counts anywhere, while "export" needs a
    // separator before it and a digit after, as in "chat_export_2024".
    return VTL_STATIC_REGEX(
        R"((?i)^(?:instagram|facebook|meta|twitter|x|linkedin|whatsapp|snapchat|tiktok|youtube|spotify|discord|telegram|reddit|google|takeout|pinterest|threads)[-_ ]|takeout|data[-_ ]?(?:export|download)|[-_ ]export[-_ ]?\d)");
}

// `total` must not be zero. Callers pass a count raised to at least 1, or test the number of files
// first.
double share(uint64_t count, uint64_t total) { return static_cast<double>(count) / static_cast<double>(total); }

// What goes before a count of the files walked: of a walk cut short, that
// count is of part of the folder, so only a least number.
std::string_view at_least(const FolderStats& stats, bool first_word = false) {
    if (!stats.cut_short) return "";
    return first_word ? "At least " : "at least ";
}

bool has_any_word(std::string_view tokens, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (contains_words(tokens, word)) {
            return true;
        }
    }
    return false;
}

// Extensionless files (no dot after the first character: "id_rsa", ".env")
// directly in the folder whose first bytes mark them as secrets. Files with an
// extension are already counted by it, so none is counted twice.
uint64_t count_secret_files(const fs::path& folder, Reads& reads) {
    uint64_t count = 0;
    for (const ListedEntry& entry : reads.list(folder, Reads::Sizes::No, FOLDER_WALK_MAX_ENTRIES)) {
        // The secret test reads regular files only, never through a link.
        if (entry.name.find('.', 1) != std::string::npos || entry.type != fs::file_type::regular) continue;
        // The listing was made without sizes, so the size is looked up here, only for entries that
        // passed the filter above.
        if (reads.secret_marker(entry.path, to_lower(entry.name), "", reads.look(entry.path).file.size)) {
            ++count;
        }
    }
    return count;
}

// Needs at least one key file, and then either a telling folder name or a large enough share.
// Three key files among ten others' worth of documents pass in a folder named "ssh" but not in one
// named "misc"; three among four pass under either name.
std::optional<FolderVerdict> keys_verdict(const fs::path& path, std::string_view tokens, const FolderStats& stats,
                                          uint64_t n, const PassContext& context, const HomeFolders& folders,
                                          Reads& reads) {
    const uint64_t score = count_files_with_exts(stats, KEY_EXTENSIONS) + count_secret_files(path, reads);
    if (score == 0 || !(has_any_word(tokens, KEY_WORDS) || share(score, n) >= MOSTLY)) {
        return std::nullopt;
    }
    const fs::path destination = home_destination(folders, "Documents/Security");
    // Use is checked before the confident verdict, since moving keys that a config or command
    // names by path would break it. The SSH config is asked first, so its reason is the one shown
    // when both apply.
    if (ssh_config_points_into(path, context, reads)) {
        return FolderVerdict{destination, KEYS_LABEL, KEYS_IN_USE_CONFIDENCE,
                             "Your SSH config points to keys in here — moving them would break logins, so asking "
                             "first",
                             true};
    }
    if (used_in_shell_history(path, context, reads)) {
        return FolderVerdict{destination, KEYS_LABEL, KEYS_IN_USE_CONFIDENCE,
                             "You've used keys from this folder in the Terminal — moving it would break those "
                             "commands, so asking first",
                             true};
    }
    return FolderVerdict{destination, KEYS_LABEL, KEYS_CONFIDENCE,
                         fmt::format("Holds {}{} — kept together, contents never read", at_least(stats),
                                     count_noun(score, "key, certificate or connection file",
                                                "keys, certificates or connection files"))};
}

}  // namespace

// An extension the folder does not have adds nothing. `exts` must not repeat an extension, or its
// files would be counted twice.
uint64_t count_files_with_exts(const FolderStats& stats, std::span<const std::string_view> exts) {
    uint64_t total = 0;
    for (std::string_view ext : exts) {
        if (auto found = stats.ext_counts.find(ext); found != stats.ext_counts.end()) {
            total += found->second;
        }
    }
    return total;
}

namespace {

// The order of the tests matters, as a folder may satisfy several. A folder of keys with a
// database dump beside them is filed as keys, and an export that also holds web pages is not taken
// for a website.
std::optional<FolderVerdict> kind_by_contents(const fs::path& path, std::string_view name, const FolderStats& stats,
                                              FolderList inventory, const HomeFolders& folders,
                                              const PassContext& context, Reads& reads) {
    // A folder with no counted files is treated as having one, so that the shares below never
    // divide by zero.
    const uint64_t n = stats.files == 0 ? 1 : stats.files;
    const std::string lower_name = to_lower(name);
    const std::string tokens = tokenize_name(lower_name);

    if (auto keys = keys_verdict(path, tokens, stats, n, context, folders, reads)) {
        return keys;
    }

    // Matched against the name as given, since the pattern ignores case itself. One file of a
    // fitting type is enough once the name fits.
    if (data_export_pattern().is_match(name) && count_files_with_exts(stats, EXPORT_EXTENSIONS) >= 1) {
        return FolderVerdict{home_destination(folders, "Documents/Backups"), "Data export", EXPORT_CONFIDENCE,
                             "Looks like a data export you downloaded (e.g. from Instagram or Google)"};
    }

    const uint64_t databases = count_files_with_exts(stats, DATABASE_EXTENSIONS);
    // Either most files are databases, or one is enough when the name contains "dump" or "backup",
    // even inside a longer word such as "mysqldump".
    if (share(databases, n) >= MOSTLY || (databases >= 1 && (lower_name.find("dump") != std::string::npos ||
                                                             lower_name.find("backup") != std::string::npos))) {
        return FolderVerdict{home_destination(folders, "Documents/Backups"), "Database backup", KIND_CONFIDENCE,
                             "Holds database dumps/backups"};
    }

    const uint64_t designs = count_files_with_exts(stats, DESIGN_SOURCE_EXTENSIONS);
    const uint64_t pictures = count_files_with_exts(stats, PICTURE_EXTENSIONS);
    // The two extension lists have nothing in common, so no file is counted twice. One psd and
    // seven png among ten files give 0.8, which is enough.
    const bool mostly_visual = share(designs + pictures, n) >= MOSTLY;
    if (designs >= 1 && mostly_visual) {
        return FolderVerdict{
            design_folder(inventory, folders), "Design project", KIND_CONFIDENCE,
            fmt::format("{}{} design source file(s) with their assets", at_least(stats, true), designs)};
    }

    // Reached with mostly_visual true only when there is no design source file. A folder named
    // "logo" that holds a psd among its pictures has already become a design project.
    if (mostly_visual && has_any_word(tokens, BRAND_WORDS)) {
        return FolderVerdict{home_destination(folders, "Pictures/Brand Assets"), "Brand assets", KIND_CONFIDENCE,
                             "A brand kit: logos and brand images"};
    }

    // The minimum number of files is tested first, which also keeps the two divisions after it
    // from dividing by zero. Twenty files of 400,000 bytes in total average 20,000 and pass the
    // size bound.
    const bool small_icons = stats.files >= MIN_ICON_SET_FILES && share(pictures, stats.files) >= NEARLY_ALL &&
                             stats.bytes / stats.files < MAX_ICON_AVERAGE_BYTES;
    const bool named_icons = lower_name.find("icon") != std::string::npos && share(pictures, n) >= NEARLY_ALL;
    // A name containing "icon" settles it if nearly all files are pictures. Otherwise at least
    // half the pictures must be svg, ico or icns, so that a folder of small png or jpg pictures is
    // not taken for an icon set: of 20 pictures, 10 must be such files.
    if (named_icons || (small_icons && 2 * count_files_with_exts(stats, VECTOR_ICON_EXTENSIONS) >= pictures)) {
        return FolderVerdict{
            home_destination(folders, "Pictures/Icons"), "Icon set", KIND_CONFIDENCE,
            fmt::format("{}{} — kept together as a set", at_least(stats, true), count_noun(pictures, "icon"))};
    }

    const uint64_t pages = count_files_with_exts(stats, PAGE_EXTENSIONS);
    const uint64_t assets = count_files_with_exts(stats, WEB_ASSET_EXTENSIONS);
    // At least one page is required, since assets alone could be any pictures or scripts. Two html
    // files and six assets among ten files give 0.8 and pass.
    if (pages >= 1 && share(pages + assets, n) >= NEARLY_ALL) {
        // A folder found under one of the website names is preferred; Documents/Websites is used
        // only when there is none.
        fs::path destination = find_workspace_folder(inventory, folders.home, WEBSITE_FOLDER_NAMES)
                                   .value_or(home_destination(folders, "Documents/Websites"));
        return FolderVerdict{std::move(destination), "Website / template", WEBSITE_CONFIDENCE,
                             "HTML pages with their images, fonts and styles — a website or template"};
    }

    return std::nullopt;
}

}  // namespace

std::optional<FolderVerdict> folder_kind_by_contents(const fs::path& path, std::string_view name,
                                                     const FolderStats& stats, FolderList inventory,
                                                     const HomeFolders& folders, Reads& reads) {
    // For callers without a pass: the context gets just the home folder, which the key checks
    // receive, while the inventory is handed on separately.
    PassContext context;
    context.home = folders.home;
    return kind_by_contents(path, name, stats, inventory, folders, context, reads);
}

std::optional<FolderVerdict> folder_kind_by_contents(const fs::path& path, std::string_view name,
                                                     const FolderStats& stats, const PassContext& context,
                                                     Reads& reads) {
    // Inventory and home folders both come from the one context, so destinations and key checks
    // rest on the same pass.
    return kind_by_contents(path, name, stats, context.inventory.folders, home_folders_of(context), context, reads);
}

}  // namespace vantoli
