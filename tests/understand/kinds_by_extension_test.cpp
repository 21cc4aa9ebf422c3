/*
 * Checks three rules about names with tables: the kind for an extension, the extension of a file
 * name, and whether a name is that of a package bundle. The kind lookup folds no capitals, so its
 * input must already be in lower case, as name_extension returns it, while the bundle check
 * accepts capitals.
 */
#include "understand/kinds_by_extension.h"

#include <gtest/gtest.h>

namespace vantoli {
namespace {

TEST(KindsByExtension, ExactLowerCaseLookup) {
    struct Case {
        const char* ext;
        FileKind kind;
    };
    // The whole text must match an entry, so a leading dot, a trailing space or a second extension
    // gives Other, and so does the empty text.
    const Case cases[] = {
        {"pdf", FileKind::Pdf},
        {"PDF", FileKind::Other},
        {"Pdf", FileKind::Other},
        {"", FileKind::Other},
        {"md", FileKind::Document},
        {"txt", FileKind::Document},
        {"pages", FileKind::Document},
        {"svg", FileKind::Image},
        {"nef", FileKind::Image},
        {"json", FileKind::Code},
        {"html", FileKind::Code},
        {"ipynb", FileKind::Code},
        {"csv", FileKind::Spreadsheet},
        {"key", FileKind::Presentation},
        {"webm", FileKind::Video},
        {"opus", FileKind::Audio},
        {"zst", FileKind::Archive},
        {"appimage", FileKind::Installer},
        {"afdesign", FileKind::Design},
        {"woff2", FileKind::Font},
        {"azw3", FileKind::Ebook},
        {"certsigningrequest", FileKind::Certificate},
        {"folder", FileKind::Other},
        {"pdf ", FileKind::Other},
        {".pdf", FileKind::Other},
        {"docx.bak", FileKind::Other},
        {"a-very-long-extension-that-no-table-holds", FileKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(kind_for_extension(c.ext), c.kind);
    }
}

TEST(KindsByExtension, NameExtensionIsTextAfterLastDotLowerCased) {
    struct Case {
        const char* name;
        const char* ext;
    };
    // A dot at the very start begins no extension, so ".profile" has none, but in "..x" the last
    // dot is the second character and "x" counts. Lower-casing reaches beyond ASCII, as "ÉPUB"
    // shows.
    const Case cases[] = {
        {"Report.PDF", "pdf"}, {"archive.tar.gz", "gz"}, {".profile", ""}, {"notes.", ""}, {"README", ""},
        {"..x", "x"},          {"ÉTÉ.ÉPUB", "épub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_extension(c.name), c.ext);
    }
}

TEST(KindsByExtension, PackageBundlesByTextAfterLastDot) {
    struct Case {
        const char* name;
        bool bundle;
    };
    // Unlike with name_extension, a name that is nothing but a dot and its ending counts, so
    // ".app" is a bundle; "app" without the dot isn't.
    const Case cases[] = {
        {"Photos.photoslibrary", true}, {"Safari.APP", true},  {"Project.xcodeproj", true},
        {"Keynote.key", true},          {"Song.logicx", true}, {".app", true},
        {"My.App.backup", false},       {"app", false},        {"Library", false},
        {"talk.key.d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_package_bundle(c.name), c.bundle);
    }
}

}  // namespace
}  // namespace vantoli
