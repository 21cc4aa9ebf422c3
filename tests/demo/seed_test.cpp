/*
 * Runs the demo seeding against a real folder tree under a temporary home and looks at what is on
 * disk afterwards. SEED_TABLE is the expected result: one test compares every row with its file,
 * and others use its length to tell that a listing holds the samples and nothing more. The
 * remaining tests put the user's own files, links and wrongly named roots in the way, then check
 * that seeding refuses them, moves them to the Trash or leaves them untouched. A test that plants
 * something in a seeded sandbox must seed first, since each seeding starts the sandbox afresh.
 */
#include "demo/seed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "demo/demo_result.h"
#include "fsops/trash.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DemoSeedTest : public testing::TempHome {
protected:
    // The last component has to be exactly `demo-sandbox`, or seed_demo refuses the root.
    fs::path sandbox() const { return home() / "data" / "demo-sandbox"; }
};

struct SeedRow {
    std::string_view rel;
    std::uint64_t size;  // 0: set by the writer (the zip) or by our picture (the photos)
    int age_days;
};

// The files under project-assets have the sizes of the bodies the ZIP writer's test packs: 6, 10
// and 4 bytes. A sample added to or dropped from the seeding needs its row changed here too,
// because several tests compare the listing's length with this table's.
constexpr SeedRow SEED_TABLE[] = {
    {"Downloads/amazon_invoice_3491.pdf", 770, 18},
    {"Downloads/scan00034.pdf", 670, 1},
    {"Downloads/document", 723, 27},
    {"Downloads/photo.jpg", 661, 5},
    {"Downloads/Dalmoro Proposal Final v3.pdf", 626, 9},
    {"Downloads/contract_acme_signed.pdf", 645, 40},
    {"Downloads/resume_2026.pdf", 634, 60},
    {"Downloads/image (3).png", 157'871, 2},
    {"Downloads/Screenshot from 2026-09-12 10-14-03.png", 163'091, 18},
    {"Downloads/holiday.jpg", 0, 90},
    {"Downloads/IMG_4821.jpg", 0, 200},
    {"Downloads/report.xlsx", 17, 12},
    {"Downloads/report (1).xlsx", 17, 12},
    {"Downloads/Q3 Budget v1.xlsx", 16, 30},
    {"Downloads/Q3 Budget v2.xlsx", 16, 20},
    {"Downloads/Q3 Budget final.xlsx", 20, 10},
    {"Downloads/project-assets.zip", 0, 15},
    {"Downloads/project-assets/logo.svg", 6, 15},
    {"Downloads/project-assets/brand.pdf", 10, 15},
    {"Downloads/project-assets/fonts/Inter.ttf", 4, 15},
    {"Downloads/OldApp-2.1.deb", 15, 60},
    {"Downloads/NewTool.AppImage", 15, 1},
    {"Downloads/notes.txt", 33, 3},
    {"Downloads/image (7).png", 42'821, 4},
    {"Downloads/IMG_0042.png", 20'626, 6},
    {"Downloads/CorVanta_logo.png", 20'486, 6},
    {"Downloads/corvanta-proposal.pdf", 661, 7},
    {"Downloads/scan00071.pdf", 737, 8},
    {"Downloads/mystery.xyz", 3, 7},
    {"Downloads/movie.mp4.crdownload", 16, 0},
    {"Desktop/Screencast from 2026-09-01 16-00-18.webm", 9, 29},
    {"Desktop/budget.xlsx", 16, 8},
    {"Desktop/My Project/todo.md", 25, 4},
};

TEST_F(DemoSeedTest, WritesEverySampleWithItsSizeAndAge) {
    // Seeding reads the clock somewhere between these two readings, so each file's time is checked
    // against a range rather than one value.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(seed_demo(sandbox()));
    const std::time_t after = std::time(nullptr);

    std::vector<DemoFile> files;
    list_demo_files(sandbox(), sandbox(), files);
    // The loop below finds a missing sample; the count also finds one too many.
    ASSERT_EQ(files.size(), std::size(SEED_TABLE));

    const std::uint64_t picture = landscape_jpeg().size();
    // The two photos differ by a byte because their camera names differ in length. The ZIP is in
    // neither place, so its size goes unchecked and its entry names are looked for further down.
    const std::map<std::string, std::uint64_t> by_writer = {{"Downloads/holiday.jpg", picture + 118},
                                                            {"Downloads/IMG_4821.jpg", picture + 117}};
    for (const SeedRow& row : SEED_TABLE) {
        SCOPED_TRACE(row.rel);
        const fs::path path = sandbox() / row.rel;
        struct stat info {};
        // lstat, so that a link to a regular file would not pass for a sample.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        ASSERT_TRUE(S_ISREG(info.st_mode));
        if (row.size != 0) {
            EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), row.size);
        } else if (by_writer.contains(std::string(row.rel))) {
            EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), by_writer.at(std::string(row.rel)));
        }
        // An hour on top of the whole days: 18 days make 1'555'200 + 3'600 = 1'558'800 seconds,
        // and a sample of age 0 is still an hour old.
        const std::int64_t back = row.age_days * 86'400LL + 3'600;
        EXPECT_GE(info.st_mtim.tv_sec, before - back);
        EXPECT_LE(info.st_mtim.tv_sec, after - back);
        // Only the modification time is set back.
        EXPECT_GE(info.st_atim.tv_sec, before);
    }

    // These contents matter to the demo: a true duplicate pair, and PDFs behind a wrong extension
    // and behind none.
    EXPECT_EQ(read_file(sandbox() / "Downloads/report.xlsx"), read_file(sandbox() / "Downloads/report (1).xlsx"));
    EXPECT_TRUE(read_file(sandbox() / "Downloads/photo.jpg").starts_with("%PDF-1.4"));
    EXPECT_TRUE(read_file(sandbox() / "Downloads/document").starts_with("%PDF-1.4"));
    // Entry names stand uncompressed in a ZIP, so a plain search finds them.
    const std::string zip = read_file(sandbox() / "Downloads/project-assets.zip");
    for (const char* entry : {"logo.svg", "brand.pdf", "fonts/Inter.ttf"})
        EXPECT_NE(zip.find(entry), std::string::npos) << entry;
    // The listing holds files only, so the empty folders need a check of their own.
    for (const char* folder : {"Work/Dalmoro/Proposals", "Documents", "Pictures", "Videos"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(fs::is_directory(sandbox() / folder));
        EXPECT_TRUE(fs::is_empty(sandbox() / folder));
    }
}

TEST_F(DemoSeedTest, ASecondSeedStartsFromNothing) {
    ASSERT_TRUE(seed_demo(sandbox()));
    write_file(sandbox() / "Downloads/added by hand.txt", "mine");
    // A moved sample must not survive at its new place while a fresh one appears at the old.
    fs::rename(sandbox() / "Downloads/notes.txt", sandbox() / "Documents/notes.txt");
    ASSERT_TRUE(seed_demo(sandbox()));
    EXPECT_FALSE(fs::exists(sandbox() / "Downloads/added by hand.txt"));
    EXPECT_FALSE(fs::exists(sandbox() / "Documents/notes.txt"));
    EXPECT_TRUE(fs::exists(sandbox() / "Downloads/notes.txt"));
    std::vector<DemoFile> files;
    list_demo_files(sandbox(), sandbox(), files);
    EXPECT_EQ(files.size(), std::size(SEED_TABLE));
}

// A reset removes only what the demo wrote, wherever its passes moved or
// renamed it: anything else found in the sandbox came from elsewhere and
// goes to the Trash, whole and as it was, never to nothing.
TEST_F(DemoSeedTest, AResetPutsWhatTheDemoDidNotWriteInTheTrash) {
    ASSERT_TRUE(seed_demo(sandbox()));
    // Outside the sandbox: the target of the link planted below, which the reset must leave alone.
    const fs::path users_file = home() / "Documents" / "taxes.pdf";
    write_file(users_file, "the user's taxes");
    // `make` changes the seeded sandbox; `place` is also the original path under which the Trash
    // is searched.
    struct Case {
        std::string what;
        std::function<void()> make;
        fs::path place;             // where it lies in the sandbox
        bool trashed;               // or removed as the demo's own
        std::string contents = {};  // what the Trash holds of a file
    };
    // Together the cases show that bytes decide, not name or place: a renamed or copied sample is
    // still the demo's, while a sample's name over other bytes is the user's. "!!!" has the 3
    // bytes of mystery.xyz, so a comparison by size alone would fail here.
    const std::vector<Case> cases{
        {"a sample the demo filed and renamed",
         [&] {
             // rename does not create the folders on the way to its destination.
             fs::create_directories(sandbox() / "Documents" / "Invoices");
             fs::rename(sandbox() / "Downloads/scan00034.pdf", sandbox() / "Documents/Invoices/Acme invoice.pdf");
         },
         sandbox() / "Documents/Invoices/Acme invoice.pdf", false},
        {"a copy of a sample", [&] { fs::copy_file(sandbox() / "Downloads/notes.txt", sandbox() / "Pictures/n.txt"); },
         sandbox() / "Pictures/n.txt", false},
        {"a user's file filed into the sandbox",
         [&] { write_file(sandbox() / "Documents/Orvane/invoice.pdf", "Orvane Ltd, invoice 12"); },
         sandbox() / "Documents/Orvane/invoice.pdf", true, "Orvane Ltd, invoice 12"},
        {"a sample the user wrote over", [&] { write_file(sandbox() / "Downloads/mystery.xyz", "now it's mine"); },
         sandbox() / "Downloads/mystery.xyz", true, "now it's mine"},
        {"a file of a sample's size but not its bytes", [&] { write_file(sandbox() / "Videos/abc", "!!!"); },
         sandbox() / "Videos/abc", true, "!!!"},
        {"a hidden file", [&] { write_file(sandbox() / "Desktop/.secret", "hidden"); }, sandbox() / "Desktop/.secret",
         true, "hidden"},
        {"a link to the user's file", [&] { fs::create_symlink(users_file, sandbox() / "Desktop/taxes link"); },
         sandbox() / "Desktop/taxes link", true},
        {"a file deep in a folder of the user's",
         [&] { write_file(sandbox() / "Work/Old letters/2019/letter.txt", "dear sir"); },
         sandbox() / "Work/Old letters/2019/letter.txt", true, "dear sir"},
    };
    // All changes are made before a single reset, so no case may use a place or a sample that
    // another one needs.
    for (const Case& c : cases) c.make();
    ASSERT_TRUE(seed_demo(sandbox()));

    const auto home_trash = open_home_trash();
    ASSERT_TRUE(home_trash) << home_trash.error().full();
    const auto trash = read_trash_dir(*home_trash);
    ASSERT_TRUE(trash) << trash.error().full();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = latest_trash_item(*trash, c.place);
        EXPECT_EQ(item.has_value(), c.trashed);
        // Removed samples have no item, and the link case gives no contents, so only files are
        // read back.
        if (item && !c.contents.empty()) EXPECT_EQ(read_file(item->trashed), c.contents);
    }
    // One item for each case marked as trashed; a demo file sent there by mistake would raise the
    // count.
    EXPECT_EQ(trash->size(), 6u) << "only what came from elsewhere";
    EXPECT_EQ(read_file(users_file), "the user's taxes") << "a link's target is never touched";
    std::vector<DemoFile> files;
    list_demo_files(sandbox(), sandbox(), files);
    EXPECT_EQ(files.size(), std::size(SEED_TABLE));
}

TEST_F(DemoSeedTest, RefusesAnyRootButTheSandboxItself) {
    const fs::path data = home() / "data";
    const fs::path users = home() / "Documents";
    write_file(users / "taxes.pdf", "keep me");

    struct Case {
        std::string_view name;
        fs::path root;
        std::string_view error;
    };
    // The link and the plain file have to exist before the loop. The link's name is right and its
    // target is the user's folder, so a check of the name alone would let it through.
    fs::create_directories(data / "elsewhere");
    write_file(data / "a file", "");
    fs::create_directory_symlink(users, data / "elsewhere" / "demo-sandbox");
    // The name is compared exactly: case, a suffix, a trailing space and a trailing slash, which
    // leaves the last component empty, each lead to a refusal.
    const Case cases[] = {
        {"another folder", users, DEMO_REFUSAL},
        {"letter case", data / "Demo-Sandbox", DEMO_REFUSAL},
        {"a suffix", data / "demo-sandbox2", DEMO_REFUSAL},
        {"a trailing space", data / "demo-sandbox ", DEMO_REFUSAL},
        {"no last component", data / "demo-sandbox" / "", DEMO_REFUSAL},
        {"a link named like the sandbox", data / "elsewhere" / "demo-sandbox",
         "Refusing to reset a non-demo folder: demo-sandbox is a symbolic link"},
        // Not a refusal: the system's own text, as every file-system failure reads.
        {"a sandbox that cannot be made", data / "a file" / "demo-sandbox", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seeded = seed_demo(c.root);
        ASSERT_FALSE(seeded);
        EXPECT_EQ(seeded.error().full(), c.error);
        // Checked after every case, so a root that was cleared or seeded despite the error is
        // caught with its name in the trace.
        EXPECT_EQ(read_file(users / "taxes.pdf"), "keep me");
        EXPECT_FALSE(fs::exists(users / "Downloads"));
    }
    // The refusal also leaves the link itself in place.
    EXPECT_TRUE(fs::is_symlink(data / "elsewhere" / "demo-sandbox"));
}

// Calls write_aged_file directly, because seed_demo would clear planted links away before it wrote
// a sample.
TEST_F(DemoSeedTest, ASampleIsNeverWrittenThroughALinkInTheSandbox) {
    const fs::path root = home() / "data" / "demo-sandbox";
    const fs::path users = home() / "Documents";
    write_file(users / "notes.txt", "the user's notes");
    // Makes the sandbox and a real Desktop folder, which the two links below need as parents.
    write_file(root / "Desktop" / "keep", "");
    fs::create_directory_symlink(users, root / "Downloads");
    fs::create_symlink(users / "notes.txt", root / "Desktop" / "budget.xlsx");
    // The error tells where the link stands: as a folder on the way it counts as no directory, as
    // the file itself it is refused as a link. The second case asks for a folder beyond the link,
    // which must not be created in the user's folder either.
    const struct {
        std::string_view rel;
        std::string_view error;
    } cases[] = {
        {"Downloads/notes.txt", "Not a directory (os error 20)"},
        {"Downloads/new/invoice.pdf", "Not a directory (os error 20)"},
        {"Desktop/budget.xlsx", "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const auto written = write_aged_file(root, c.rel, Bytes{'x'}, 1);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().full(), c.error);
    }
    EXPECT_EQ(read_file(users / "notes.txt"), "the user's notes");
    EXPECT_FALSE(fs::exists(users / "new"));
}

TEST_F(DemoSeedTest, ListingSkipsHiddenNamesAndLinksAndUsesSlashes) {
    ASSERT_TRUE(seed_demo(sandbox()));
    write_file(sandbox() / "Downloads/.hidden", "x");
    // The name itself is visible; only its folder is hidden. The loop below does not look for it,
    // so the count is what shows that hidden folders are not entered.
    write_file(sandbox() / ".cache/inner.txt", "x");
    fs::create_symlink(sandbox() / "Downloads/notes.txt", sandbox() / "Downloads/link.txt");
    std::vector<DemoFile> files;
    list_demo_files(sandbox(), sandbox(), files);
    EXPECT_EQ(files.size(), std::size(SEED_TABLE));
    bool found_todo = false;
    for (const DemoFile& file : files) {
        EXPECT_EQ(file.rel.find(".hidden"), std::string::npos);
        EXPECT_EQ(file.rel.find("link.txt"), std::string::npos);
        // Pins the form of `rel`: relative to the sandbox, with slashes, and a space kept as it
        // is.
        found_todo |= file.rel == "Desktop/My Project/todo.md";
    }
    EXPECT_TRUE(found_todo);

    // A root that does not exist gives an empty listing, not an exception.
    std::vector<DemoFile> none;
    list_demo_files(home() / "missing", home() / "missing", none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vantoli
