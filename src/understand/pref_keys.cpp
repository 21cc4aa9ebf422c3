/*
 * Works out where a file or folder should be filed, from a label, a slash-separated destination or
 * a count of file kinds. A destination starts as text relative to home, from the table of kinds or
 * a caller, and home_destination turns it into a full path by swapping a leading library name for
 * that user's real folder. It does not know "Movies", the name the table uses for videos, so such
 * text has to pass through platform_folder first to reach the videos folder. Nothing is cached
 * here.
 */
#include "understand/pref_keys.h"

#include <array>

#include "base/paths.h"
#include "base/text.h"
#include "platform/user_dirs.h"

namespace vantoli {

namespace fs = std::filesystem;

std::string pref_key(std::string_view label, std::optional<std::string_view> party) {
    std::string key = to_lower(label);
    // Added even without a party, which is what makes an absent party and an empty one give the
    // same key.
    key += '|';
    if (party) {
        key += to_lower(*party);
    }
    return key;
}

std::string platform_folder(std::string_view destination) {
    if (destination == "Movies" || destination == "Movies/Videos") {
        return "Videos";
    }
    // The prefix is seven characters long, so "Movies/Trips/2020" gives "Videos/Trips/2020".
    // "Movies/Videos" has to be caught before this, or it would become "Videos/Videos".
    if (destination.starts_with("Movies/")) {
        return "Videos/" + std::string(destination.substr(7));
    }
    return std::string(destination);
}

HomeFolders current_user_home_folders() {
    // The English names are filled in first, so a directory for which user_dir has no answer keeps
    // its default.
    HomeFolders folders = HomeFolders::under(home_dir());
    auto take = [](fs::path& field, UserDir which) {
        if (auto dir = user_dir(which)) {
            field = *dir;
        }
    };
    take(folders.documents, UserDir::Documents);
    take(folders.pictures, UserDir::Pictures);
    take(folders.music, UserDir::Music);
    take(folders.videos, UserDir::Videos);
    take(folders.desktop, UserDir::Desktop);
    take(folders.downloads, UserDir::Downloads);
    return folders;
}

HomeFolders home_folders_for(const fs::path& home) {
    const fs::path current = home_dir();
    // Two paths that each lie inside the other are the same folder, however they are spelled.
    if (!home.empty() && is_inside(home, current) && is_inside(current, home)) return current_user_home_folders();
    return HomeFolders::under(home);
}

namespace {

// Each library folder under its English name.
std::array<std::pair<std::string_view, const fs::path*>, 6> library_folders(const HomeFolders& folders) {
    // The pointers lead into the caller's HomeFolders, which must outlive the array. Row order
    // matters to library_folder_named: if the documents folder is really called "Music", the name
    // "music" gives the documents folder.
    return {{
        {"Documents", &folders.documents},
        {"Pictures", &folders.pictures},
        {"Music", &folders.music},
        {"Videos", &folders.videos},
        {"Desktop", &folders.desktop},
        {"Downloads", &folders.downloads},
    }};
}

}  // namespace

std::optional<fs::path> library_folder_named(const HomeFolders& folders, std::string_view name) {
    const std::string lower = to_lower(name);
    // A folder path ending in a slash has an empty filename, which an empty name would otherwise
    // match.
    if (lower.empty()) return std::nullopt;
    for (const auto& [english, folder] : library_folders(folders))
        if (lower == to_lower(english) || lower == to_lower(to_valid_utf8(folder->filename().native()))) return *folder;
    return std::nullopt;
}

fs::path home_destination(const HomeFolders& folders, std::string_view relative) {
    // Joined piece by piece, so an empty piece ("Documents//Invoices", a
    // leading "/") can never make the result an absolute path of its own.
    auto join = [](fs::path base, std::string_view pieces) {
        while (!pieces.empty()) {
            size_t slash = pieces.find('/');
            std::string_view piece = pieces.substr(0, slash);
            if (!piece.empty()) {
                base /= piece;
            }
            // Without the npos test, npos + 1 would wrap to 0 and the last piece would be joined
            // forever.
            pieces = slash == std::string_view::npos ? std::string_view{} : pieces.substr(slash + 1);
        }
        return base;
    };
    size_t slash = relative.find('/');
    std::string_view first = relative.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);

    for (const auto& [name, folder] : library_folders(folders)) {
        // Case counts here, unlike in library_folder_named: "documents/x" becomes a plain folder
        // of home. So does "/Documents/x", whose first component is empty.
        if (first == name) {
            return join(*folder, rest);
        }
    }
    return join(folders.home, relative);
}

namespace {

struct KindRow {
    std::optional<KindFolder> folder;
    std::string_view plural;
};

constexpr KindFolder DOCUMENTS{"Documents", "Folder of documents"};
constexpr KindFolder ARCHIVES{"Documents/Archives", "Folder of archives"};

// Indexed by the numeric value of FileKind, so the rows must stay in the order of that enum. A row
// left out at the end would still compile, with no folder and an empty plural.
constexpr std::array<KindRow, FILE_KIND_COUNT> KIND_ROWS{{
    {DOCUMENTS, "files"},                                                              // pdf
    {DOCUMENTS, "documents"},                                                          // document
    {DOCUMENTS, "files"},                                                              // spreadsheet
    {DOCUMENTS, "files"},                                                              // presentation
    {KindFolder{"Pictures", "Folder of images"}, "images"},                            // image
    {KindFolder{"Movies", "Folder of videos"}, "videos"},                              // video
    {KindFolder{"Music", "Folder of audio"}, "audio files"},                           // audio
    {ARCHIVES, "archives"},                                                            // archive
    {ARCHIVES, "archives"},                                                            // installer
    {KindFolder{"Documents/Code Snippets", "Folder of code"}, "code files"},           // code
    {KindFolder{"Documents/Design", "Folder of design files"}, "design files"},        // design
    {KindFolder{"Documents/Fonts", "Folder of fonts"}, "fonts"},                       // font
    {DOCUMENTS, "files"},                                                              // ebook
    {KindFolder{"Documents/Certificates", "Folder of certificates"}, "certificates"},  // certificate
    {std::nullopt, "files"},                                                           // folder
    {std::nullopt, "files"},                                                           // other
}};

}  // namespace

std::optional<KindFolder> kind_folder(FileKind kind) {
    size_t index = static_cast<size_t>(kind);
    return index < KIND_ROWS.size() ? KIND_ROWS[index].folder : std::nullopt;
}

std::string_view kind_plural(FileKind kind) {
    size_t index = static_cast<size_t>(kind);
    return index < KIND_ROWS.size() ? KIND_ROWS[index].plural : "files";
}

std::optional<KindCount> dominant_kind(const std::map<FileKind, uint64_t>& counts) {
    std::optional<KindCount> best;
    for (const auto& [kind, count] : counts) {
        if (kind == FileKind::Other) {
            continue;
        }
        // The map runs in ascending kind order, so >= hands a tie to the later kind: 3 images and
        // 3 videos give video.
        if (!best || count >= best->count) {
            best = KindCount{kind, count};
        }
    }
    return best;
}

}  // namespace vantoli
