/*
 * Maps extensions to file kinds and recognises folder names that stand for packages. A file name
 * goes through name_extension first, whose lower-case, dotless result is the form
 * kind_for_extension expects, since the lookup itself folds no case. is_package_bundle works on
 * the whole folder name and does its own splitting and lower-casing. Both tables are constants
 * fixed at compile time, so the functions share no mutable state and need no set-up call.
 */
#include "understand/kinds_by_extension.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace vantoli {
namespace {

using Entry = std::pair<std::string_view, FileKind>;

// Takes the table by value and returns the sorted copy, which lets the rows be written grouped by
// kind. Only the extension is compared, so two rows with the same extension would end up next to
// each other, whatever their kinds.
constexpr auto sorted(auto table) {
    std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return table;
}

// Sorted at compile time so a lookup is a binary search with no allocation:
// it runs for every entry of every folder walk.
constexpr auto EXTENSION_KINDS = sorted(std::to_array<Entry>({
    {"pdf", FileKind::Pdf},

    {"doc", FileKind::Document},
    {"docx", FileKind::Document},
    {"odt", FileKind::Document},
    {"rtf", FileKind::Document},
    {"txt", FileKind::Document},
    {"md", FileKind::Document},
    {"tex", FileKind::Document},
    {"wpd", FileKind::Document},
    {"pages", FileKind::Document},

    {"xls", FileKind::Spreadsheet},
    {"xlsx", FileKind::Spreadsheet},
    {"xlsm", FileKind::Spreadsheet},
    {"csv", FileKind::Spreadsheet},
    {"tsv", FileKind::Spreadsheet},
    {"ods", FileKind::Spreadsheet},
    {"numbers", FileKind::Spreadsheet},

    {"ppt", FileKind::Presentation},
    {"pptx", FileKind::Presentation},
    {"key", FileKind::Presentation},
    {"odp", FileKind::Presentation},

    {"jpg", FileKind::Image},
    {"jpeg", FileKind::Image},
    {"png", FileKind::Image},
    {"gif", FileKind::Image},
    {"bmp", FileKind::Image},
    {"tif", FileKind::Image},
    {"tiff", FileKind::Image},
    {"webp", FileKind::Image},
    {"heic", FileKind::Image},
    {"heif", FileKind::Image},
    {"avif", FileKind::Image},
    {"svg", FileKind::Image},
    {"raw", FileKind::Image},
    {"arw", FileKind::Image},
    {"cr2", FileKind::Image},
    {"dng", FileKind::Image},
    {"nef", FileKind::Image},

    {"mp4", FileKind::Video},
    {"mov", FileKind::Video},
    {"avi", FileKind::Video},
    {"mkv", FileKind::Video},
    {"m4v", FileKind::Video},
    {"wmv", FileKind::Video},
    {"webm", FileKind::Video},
    {"flv", FileKind::Video},

    {"mp3", FileKind::Audio},
    {"m4a", FileKind::Audio},
    {"aac", FileKind::Audio},
    {"wav", FileKind::Audio},
    {"ogg", FileKind::Audio},
    {"flac", FileKind::Audio},
    {"aiff", FileKind::Audio},
    {"opus", FileKind::Audio},

    {"zip", FileKind::Archive},
    {"rar", FileKind::Archive},
    {"7z", FileKind::Archive},
    {"tar", FileKind::Archive},
    {"gz", FileKind::Archive},
    {"tgz", FileKind::Archive},
    {"bz2", FileKind::Archive},
    {"xz", FileKind::Archive},
    {"zst", FileKind::Archive},

    {"exe", FileKind::Installer},
    {"msi", FileKind::Installer},
    {"dmg", FileKind::Installer},
    {"pkg", FileKind::Installer},
    {"mpkg", FileKind::Installer},
    {"deb", FileKind::Installer},
    {"rpm", FileKind::Installer},
    {"apk", FileKind::Installer},
    {"xip", FileKind::Installer},
    {"msix", FileKind::Installer},
    {"appimage", FileKind::Installer},

    {"c", FileKind::Code},
    {"h", FileKind::Code},
    {"cpp", FileKind::Code},
    {"cs", FileKind::Code},
    {"go", FileKind::Code},
    {"java", FileKind::Code},
    {"js", FileKind::Code},
    {"jsx", FileKind::Code},
    {"ts", FileKind::Code},
    {"tsx", FileKind::Code},
    {"kt", FileKind::Code},
    {"py", FileKind::Code},
    {"rb", FileKind::Code},
    {"rs", FileKind::Code},
    {"sh", FileKind::Code},
    {"php", FileKind::Code},
    {"swift", FileKind::Code},
    {"sql", FileKind::Code},
    {"css", FileKind::Code},
    {"html", FileKind::Code},
    {"xml", FileKind::Code},
    {"json", FileKind::Code},
    {"yml", FileKind::Code},
    {"yaml", FileKind::Code},
    {"toml", FileKind::Code},
    {"ipynb", FileKind::Code},

    {"ai", FileKind::Design},
    {"xd", FileKind::Design},
    {"eps", FileKind::Design},
    {"fig", FileKind::Design},
    {"psd", FileKind::Design},
    {"indd", FileKind::Design},
    {"sketch", FileKind::Design},
    {"afphoto", FileKind::Design},
    {"afdesign", FileKind::Design},

    {"otf", FileKind::Font},
    {"ttf", FileKind::Font},
    {"woff", FileKind::Font},
    {"woff2", FileKind::Font},

    {"epub", FileKind::Ebook},
    {"mobi", FileKind::Ebook},
    {"azw3", FileKind::Ebook},

    {"pem", FileKind::Certificate},
    {"crt", FileKind::Certificate},
    {"cer", FileKind::Certificate},
    {"der", FileKind::Certificate},
    {"csr", FileKind::Certificate},
    {"p12", FileKind::Certificate},
    {"pfx", FileKind::Certificate},
    {"p7b", FileKind::Certificate},
    {"mobileprovision", FileKind::Certificate},
    {"provisionprofile", FileKind::Certificate},
    {"certsigningrequest", FileKind::Certificate},
}));

// Pins the number of rows, so adding or removing an extension does not build until this number is
// changed with it.
static_assert(EXTENSION_KINDS.size() == 127);
// Looking at neighbours is enough because the table is sorted by extension. A duplicate has to be
// refused here: the binary search would return just one of the two rows, and which one would
// depend on how the sort left them.
static_assert(std::adjacent_find(EXTENSION_KINDS.begin(), EXTENSION_KINDS.end(),
                                 [](const Entry& a, const Entry& b) { return a.first == b.first; }) ==
                  EXTENSION_KINDS.end(),
              "an extension is listed twice");

// These are folder names, so "pages", "numbers" and "key" may stand here as well as in the table
// of file kinds. The search below is linear, so the order is free, but entries must be lower-case
// and without a dot to match.
constexpr std::string_view PACKAGE_EXTENSIONS[] = {
    "app",       "photoslibrary", "musiclibrary", "tvlibrary", "rtfd",   "pages", "numbers", "key",   "bundle",
    "framework", "xcodeproj",     "xcworkspace",  "fcpbundle", "logicx", "band",  "lrdata",  "lrcat",
};
// The array takes its size from the list, so this catches an entry dropped or added by accident.
static_assert(std::size(PACKAGE_EXTENSIONS) == 17);

}  // namespace

FileKind kind_for_extension(std::string_view ext) {
    // Finds the first row not less than `ext`, using the same byte order as the sort; a different
    // order in either place would break the search.
    auto it = std::lower_bound(EXTENSION_KINDS.begin(), EXTENSION_KINDS.end(), ext,
                               [](const Entry& entry, std::string_view wanted) { return entry.first < wanted; });
    // The row found may be a mere neighbour, so it has to be compared: "jpf" lands on "jpg" and
    // gives Other. Text after the last row, such as "zzz", lands on end(), which must be tested
    // before it is dereferenced.
    return it != EXTENSION_KINDS.end() && it->first == ext ? it->second : FileKind::Other;
}

std::string name_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden file, not an extension. Just the last dot is examined, so
    // ".config.json" has its dot at 7 and gives "json", while "backup.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    // For a name that ends in its dot, dot + 1 equals the size, which substr accepts and answers
    // with an empty view.
    return to_lower(name.substr(dot + 1));
}

bool is_package_bundle(std::string_view name) {
    const size_t dot = name.rfind('.');
    // Unlike name_extension, a dot at position 0 is accepted here, so the two functions cannot
    // share this step: ".app" is a bundle but has no extension.
    if (dot == std::string_view::npos) return false;
    const std::string ext = to_lower(name.substr(dot + 1));
    // A name ending in a dot gives an empty `ext`, which equals no entry and so is no bundle.
    return std::find(std::begin(PACKAGE_EXTENSIONS), std::end(PACKAGE_EXTENSIONS), ext) != std::end(PACKAGE_EXTENSIONS);
}

}  // namespace vantoli
