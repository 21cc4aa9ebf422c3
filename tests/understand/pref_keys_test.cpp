/*
 * Checks, mostly through tables of inputs and expected results, how preference keys are spelled
 * and how a destination becomes a folder on disk. Destinations are written with English folder
 * names: platform_folder first swaps a leading "Movies" for "Videos", then home_destination
 * replaces a leading library folder with the user's own. The last test runs that chain on folders
 * read from a configuration file in a temporary home.
 */
#include "understand/pref_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// The key is the lower-cased label, one bar, then the lower-cased party. The bar stays when there
// is no party, so "Archive" gives "archive|". A bar inside the party is not escaped, so a key
// cannot be split at its last bar.
TEST(PrefKeys, PrefKey) {
    struct Case {
        const char* name;
        std::string_view label;
        // Null and empty must give the same key.
        std::optional<std::string_view> party;
        std::string key;
    };
    const Case cases[] = {
        {"label and party", "Invoice", "ACME Corp", "invoice|acme corp"},
        {"no party", "Archive", std::nullopt, "archive|"},
        {"empty party is no party", "Receipt", "", "receipt|"},
        {"sales label", "sales Invoice", "Bolt Ltd", "sales invoice|bolt ltd"},
        {"non-ASCII letters", "Health record", "ÄRZTE", "health record|ärzte"},
        {"final sigma", "Invoice", "ΟΔΟΣ", "invoice|οδος"},
        {"bar inside the party is kept", "Invoice", "A|B", "invoice|a|b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pref_key(c.label, c.party), c.key);
    }
}

// Only a whole first component spelled exactly "Movies" is replaced, so "MoviesX" and
// "movies/Clips" pass through. "Movies/Videos" on its own collapses to "Videos", but with anything
// below it both levels stay: "Movies/Videos/Clips" becomes "Videos/Videos/Clips".
TEST(PrefKeys, PlatformFolder) {
    struct Case {
        std::string_view destination;
        std::string_view result;
    };
    const Case cases[] = {
        {"Movies", "Videos"},
        {"Movies/Videos", "Videos"},
        {"Movies/", "Videos/"},
        {"Movies/Screen Recordings", "Videos/Screen Recordings"},
        {"Movies/Videos/Clips", "Videos/Videos/Clips"},
        {"movies/Clips", "movies/Clips"},
        {"MoviesX", "MoviesX"},
        {"Videos", "Videos"},
        {"Documents/Movies", "Documents/Movies"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(platform_folder(c.destination), c.result);
    }
}

TEST(PrefKeys, KindFolderAndPlural) {
    // These two kinds have no folder of their own, yet kind_plural still has a word for a folder,
    // "files".
    EXPECT_EQ(kind_folder(FileKind::Folder), std::nullopt);
    EXPECT_EQ(kind_folder(FileKind::Other), std::nullopt);
    EXPECT_EQ(kind_folder(FileKind::Video), (KindFolder{"Movies", "Folder of videos"}));
    EXPECT_EQ(kind_folder(FileKind::Installer), (KindFolder{"Documents/Archives", "Folder of archives"}));
    EXPECT_EQ(kind_folder(FileKind::Certificate), (KindFolder{"Documents/Certificates", "Folder of certificates"}));
    EXPECT_EQ(kind_folder(FileKind::Ebook), (KindFolder{"Documents", "Folder of documents"}));
    EXPECT_EQ(kind_folder(FileKind::Code), (KindFolder{"Documents/Code Snippets", "Folder of code"}));
    EXPECT_EQ(kind_plural(FileKind::Pdf), "files");
    EXPECT_EQ(kind_plural(FileKind::Document), "documents");
    EXPECT_EQ(kind_plural(FileKind::Installer), "archives");
    EXPECT_EQ(kind_plural(FileKind::Audio), "audio files");
    EXPECT_EQ(kind_plural(FileKind::Folder), "files");
}

// Nullopt means that no kind besides Other is in the map; a lone kind with a count of 0 is still
// returned. Ties follow the order of the FileKind enumerators, so reordering them changes which
// kind wins.
TEST(PrefKeys, DominantKind) {
    struct Case {
        const char* name;
        std::map<FileKind, uint64_t> counts;
        std::optional<KindCount> dominant;
    };
    const Case cases[] = {
        {"other never chosen", {{FileKind::Image, 3}, {FileKind::Other, 10}}, KindCount{FileKind::Image, 3}},
        {"only other", {{FileKind::Other, 5}}, std::nullopt},
        {"nothing", {}, std::nullopt},
        {"largest", {{FileKind::Pdf, 2}, {FileKind::Audio, 7}, {FileKind::Font, 1}}, KindCount{FileKind::Audio, 7}},
        {"tie goes to the higher kind", {{FileKind::Document, 4}, {FileKind::Image, 4}}, KindCount{FileKind::Image, 4}},
        {"zero count still counts", {{FileKind::Code, 0}}, KindCount{FileKind::Code, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dominant_kind(c.counts), c.dominant);
    }
}

TEST(PrefKeys, HomeDestinationUsesTheLibraryFolders) {
    HomeFolders folders = HomeFolders::under("/h");
    folders.documents = "/h/Dokumente";
    // This folder lies outside the home, so a result need not start with "/h".
    folders.videos = "/media/big/Videos";
    struct Case {
        std::string_view relative;
        fs::path full;
    };
    const Case cases[] = {
        {"Documents/Finance/Invoices", "/h/Dokumente/Finance/Invoices"},
        {"Documents", "/h/Dokumente"},
        {"Videos/Screen Recordings", "/media/big/Videos/Screen Recordings"},
        {"Pictures/Screenshots", "/h/Pictures/Screenshots"},
        {"Projects/site", "/h/Projects/site"},
        {"DocumentsX/a", "/h/DocumentsX/a"},
        {"documents/a", "/h/documents/a"},
        {"/etc/passwd", "/h/etc/passwd"},
        {"Documents//Invoices/", "/h/Dokumente/Invoices"},
        {"", "/h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // Paths compare component by component, and a trailing slash would add an empty one, so
        // "Documents//Invoices/" must come back without it. The leading slash of "/etc/passwd"
        // must be dropped before joining, because joining an absolute path would discard the home.
        EXPECT_EQ(home_destination(folders, c.relative), c.full);
    }
}

class HomeFoldersOfUser : public testing::TempHome {};

TEST_F(HomeFoldersOfUser, ReadsTheXdgUserDirectories) {
    // Written before the folders are read. Pictures has no line here and so falls back to its
    // English name.
    testing::write_file(home() / ".config" / "user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                        "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n"
                        "XDG_MUSIC_DIR=\"$HOME/\"\n");
    HomeFolders folders = current_user_home_folders();
    EXPECT_EQ(folders.home, home());
    EXPECT_EQ(folders.documents, home() / "Dokumente");
    EXPECT_EQ(folders.videos, home() / "Vidéos");
    EXPECT_EQ(folders.pictures, home() / "Pictures");
    EXPECT_EQ(folders.music, home() / "Music");  // disabled: the English name, never the home folder itself
    // Order matters: "Movies/Screen Recordings" first becomes "Videos/Screen Recordings", and only
    // that name matches the videos folder.
    EXPECT_EQ(home_destination(folders, platform_folder("Movies/Screen Recordings")),
              home() / "Vidéos" / "Screen Recordings");
}

}  // namespace
}  // namespace vantoli
