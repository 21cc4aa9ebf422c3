#include "understand/analysis.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/database.h"
#include "engine/pass_context.h"
#include "engine/stored_files.h"
#include "extract/extract_fixtures.h"
#include "extract/zip_writer.h"
#include "support/database_home.h"
#include "support/temp_home.h"
#include "understand/facts_image_bytes.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr int64_t DAY = 86'400;

// Sets both times of the entry itself (a link is not followed).
void set_mtime(const fs::path& path, int64_t unix_seconds) {
    const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything below `root`, and `root` itself, last written at `unix_seconds`.
void set_tree_mtime(const fs::path& root, int64_t unix_seconds) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) set_mtime(entry.path(), unix_seconds);
    set_mtime(root, unix_seconds);
}

int64_t local_noon(const std::string& day) { return *parse_local_day(day) + 12 * 3'600; }

const std::string PRIVATE_KEY =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END OPENSSH PRIVATE "
    "KEY-----\n";

class Analysis : public testing::DatabaseHome {
protected:
    void SetUp() override {
        DatabaseHome::SetUp();
        m_settings = default_settings();
        m_now = unix_now();
    }

    // The context a pass loads from this database and home folder.
    PassContext context() {
        auto built = build_pass_context(db(), m_folders, m_settings, home());
        EXPECT_TRUE(built) << built.error().full();
        return built ? std::move(*built) : PassContext{};
    }

    void learn(std::string_view sql) {
        auto done = db().execute(sql, m_now);
        ASSERT_TRUE(done) << done.error().full();
    }

    // As a pass does it: what the store holds is read first, the first
    // sighting is stored after.
    FileAnalysis analyze(const fs::path& path, const PassContext& context) {
        auto stored = load_stored_files(db(), {path});
        EXPECT_TRUE(stored) << stored.error().full();
        FileAnalysis analysis = analyze_file(path, context, SkipRules::from(context.settings),
                                             stored ? &stored->front() : nullptr, m_memory);
        if (const Analysed* analysed = analysed_of(analysis)) {
            auto kept = store_arrival(db(), *analysed);
            EXPECT_TRUE(kept) << kept.error().full();
        }
        return analysis;
    }
    FileAnalysis analyze(const fs::path& path) { return analyze(path, context()); }

    fs::path archive_dir() const { return home() / "Documents/Vantoli Archive"; }

    // Stores the row an earlier pass would have written for the file.
    void store_row(const fs::path& path, std::optional<std::string> text, std::optional<std::string> hash,
                   int64_t modified_shift = 0) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        auto stored = db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, hash, text, seen_at) "
            "VALUES (?1, ?2, 'txt', 'document', 'Document', ?3, ?4, ?5, ?6, ?7)",
            path.string(), path.filename().string(), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) + modified_shift, hash, text, m_now);
        ASSERT_TRUE(stored) << stored.error().full();
    }

    FolderCache m_folders;
    AnalysisMemory m_memory;
    Settings m_settings;
    int64_t m_now = 0;
};

Skip skip(const FileAnalysis& analysis) {
    const Skip* found = skip_of(analysis);
    return found ? *found : Skip{"(analysed)", "(analysed)"};
}

std::string describe(const FileAnalysis& analysis) {
    if (const Skip* s = skip_of(analysis)) return "skip: " + s->reason;
    const Analysed& a = std::get<Analysed>(analysis);
    if (const LeaveReason* leave = leave_reason_of(a.outcome)) return "leave: " + leave->text;
    const Plan& plan = std::get<Plan>(a.outcome);
    return fmt::format("plan {}% to {}: {}", plan.confidence, plan.dest.string(),
                       plan.reasons.empty() ? "" : plan.reasons.front());
}

enum class Band { Automatic, Review, Leave };

// One file or folder of a user's Downloads or Desktop, through the whole
// analysis: where it goes, under what name, and how sure.
TEST_F(Analysis, EachKindOfItemToItsPlace) {
    const int64_t two_days_ago = m_now - 2 * DAY;
    const fs::path testdata_invoice =
        fs::path(VANTOLI_TESTDATA) / "documents/personal-documents-for-t/AzureInterior.pdf";
    const bool have_testdata = fs::exists(testdata_invoice);

    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::string dest;  // below the home folder; empty when left
        std::optional<std::string> new_name;
        Band band;
        std::string headline;  // the first reason, or the leave reason
        bool always = false;
    };
    const std::string month = format_local(m_now, "%Y-%m");
    const std::vector<Case> cases = {
        {"an invoice PDF from a known vendor, with a generated name",
         [&] {
             const fs::path file = downloads() / "scan0001.pdf";
             const std::vector<std::string> lines = {"Amazon.in",
                                                     "Tax Invoice",
                                                     "Invoice Number: IN-4821",
                                                     "Invoice Date: 5 March 2024",
                                                     "Bill To: Jane Doe, 12 Park Street, Pune",
                                                     "Description Qty Unit Price Amount",
                                                     "USB-C cable 1 499.00 499.00",
                                                     "Subtotal 499.00",
                                                     "GST 18% 89.82",
                                                     "Total 588.82",
                                                     "Amount Due 588.82"};
             write_file(file, testing::text_pdf(1, static_cast<int>(lines.size()),
                                                [&](int, int line) { return lines[line - 1]; }));
             return file;
         },
         "Documents/Finance/Invoices/2024", "2024-03-05_Amazon_Invoice.pdf", Band::Automatic, "Invoice fields found"},
        {"a real invoice PDF",
         [&] {
             const fs::path file = downloads() / "document.pdf";
             if (have_testdata) fs::copy_file(testdata_invoice, file);
             return file;
         },
         "Documents/Finance/Invoices/2023", "2023-03-20_Invoice.pdf", Band::Automatic, "Invoice fields found"},
        {"a payslip",
         [&] {
             const fs::path file = downloads() / "Payslip March 2024.txt";
             write_file(file,
                        "Payslip for the month of March 2024\nPay date: 31 March 2024\nEmployee Name: Jane "
                        "Doe\nEmployee ID: 1042\n"
                        "Basic Salary 50,000\nHouse Rent Allowance 20,000\nGross Earnings 70,000\n"
                        "Provident Fund 6,000\nTotal Deductions 6,000\nNet Pay 64,000\n");
             return file;
         },
         "Documents/Finance/Payslips/2024", std::nullopt, Band::Automatic, "Name mentions “payslip”"},
        {"a screenshot",
         [&] {
             const fs::path file = home() / "Desktop/Screenshot 2024-03-01 at 10.15.22.png";
             write_file(file, testing::png(2880, 1800));
             return file;
         },
         "Pictures/Screenshots/2024-03", std::nullopt, Band::Automatic, "Named like a screenshot"},
        {"a camera photo",
         [&] {
             const fs::path file = downloads() / "IMG_1234.jpg";
             using namespace testing;
             write_file(file, jpeg(4032, 3024,
                                   tiff_le({tiff_ascii(0x010F, "Apple"), tiff_ascii(0x0110, "iPhone 12")},
                                           {tiff_ascii(0x9003, "2023:07:14 10:00:00")})));
             return file;
         },
         "Pictures/Photos/2023", std::nullopt, Band::Automatic, "Camera-style photo name"},
        {"a WhatsApp image",
         [&] {
             const fs::path file = downloads() / "IMG-20240501-WA0003.jpg";
             write_file(file, testing::jpeg(1600, 1200));
             set_mtime(file, local_noon("2024-05-03"));
             return file;
         },
         "Pictures/WhatsApp/2024-05", std::nullopt, Band::Automatic, "A WhatsApp image"},
        {"an installer just downloaded",
         [&] {
             const fs::path file = downloads() / "ChromeSetup.exe";
             write_file(file, "MZ" + std::string(200, '\0'));
             return file;
         },
         "", std::nullopt, Band::Leave,
         "Just downloaded — an installer stays in Downloads for an hour so you can install it"},
        {"an archive already extracted beside itself",
         [&] {
             const fs::path file = downloads() / "photos.zip";
             testing::write_zip(file, {{"photos/a.jpg", "aaa"}, {"photos/b.jpg", "bbbb"}});
             write_file(downloads() / "photos/a.jpg", "aaa");
             write_file(downloads() / "photos/b.jpg", "bbbb");
             return file;
         },
         "Documents/Vantoli Archive/" + month, std::nullopt, Band::Automatic,
         "All 2 files from the zip are already in “photos”"},
        {"a font",
         [&] {
             const fs::path file = downloads() / "Inter-Regular.ttf";
             write_file(file, std::string("\x00\x01\x00\x00\x00\x0C\x00\x80", 8) + std::string(100, 'f'));
             return file;
         },
         "Documents/Fonts", std::nullopt, Band::Automatic, "Font file (.ttf)"},
        {"an SSH key",
         [&] {
             const fs::path file = downloads() / "id_ed25519";
             write_file(file, PRIVATE_KEY);
             return file;
         },
         "Documents/Security/SSH Keys", std::nullopt, Band::Automatic, "Contains a private key"},
        {"an SSH key that the SSH config still uses",
         [&] {
             const fs::path file = downloads() / "id_work";
             write_file(file, PRIVATE_KEY);
             write_file(home() / ".ssh/config",
                        "Host work\n  HostName work.example\n  IdentityFile ~/Downloads/id_work\n");
             return file;
         },
         "Documents/Security/SSH Keys", std::nullopt, Band::Review,
         "Your SSH config points to this key — moving it would break logins, so asking first"},
        {"a project folder",
         [&] {
             const fs::path folder = downloads() / "todo-app";
             fs::create_directories(home() / "Projects/node");
             write_file(folder / "package.json", R"({"name": "todo", "dependencies": {}})");
             write_file(folder / "src/index.js", "console.log('todo');\n");
             set_tree_mtime(folder, m_now - 10 * DAY);
             return folder;
         },
         "Projects/node", std::nullopt, Band::Automatic, "A Node.js project"},
        {"a design folder",
         [&] {
             const fs::path folder = downloads() / "Brand Refresh";
             write_file(folder / "cover.fig", "fig");
             write_file(folder / "hero.psd", "8BPS");
             write_file(folder / "a.png", testing::png(64, 64));
             write_file(folder / "b.png", testing::png(64, 64));
             set_tree_mtime(folder, m_now - 10 * DAY);
             return folder;
         },
         "Documents/Design", std::nullopt, Band::Automatic, "2 design source file(s) with their assets"},
        {"a file a rule covers",
         [&] {
             const fs::path file = downloads() / "Zephyr kickoff notes.txt";
             write_file(file, "Kickoff notes for the website project.\n");
             return file;
         },
         "Clients/Zephyr", std::nullopt, Band::Automatic, "Your rule: “Anything about Zephyr goes in Clients/Zephyr”"},
        {"a file of a never-move key",
         [&] {
             const fs::path file = downloads() / "Receipt 1042.txt";
             write_file(file, "Receipt 1042\n");
             return file;
         },
         "", std::nullopt, Band::Leave, "You asked Vantoli never to move receipts like this"},
        {"a habit",
         [&] {
             const fs::path file = downloads() / "budget.csv";
             write_file(file, "month,amount\njan,100\nfeb,120\n");
             return file;
         },
         "Documents/Spreadsheets", std::nullopt, Band::Automatic,
         "You asked Vantoli to always handle spreadsheet automatically", true},
    };

    std::vector<fs::path> paths;
    for (const auto& c : cases) {
        const fs::path path = c.make();
        // Written long enough ago to have settled, unless the case set a time.
        if (fs::exists(path) && !fs::is_directory(path) &&
            fs::last_write_time(path) > fs::file_time_type::clock::now() - std::chrono::hours(1))
            set_mtime(path, two_days_ago);
        paths.push_back(path);
    }

    learn("INSERT INTO never (key, created_at) VALUES ('receipt|', ?1)");
    learn("INSERT INTO habits (key, created_at) VALUES ('spreadsheet|', ?1)");
    auto rule =
        db().execute("INSERT INTO rules (text, keyword, dest, created_at) VALUES (?1, 'zephyr', ?2, ?3)",
                     "Anything about Zephyr goes in Clients/Zephyr", (home() / "Clients/Zephyr").string(), m_now);
    ASSERT_TRUE(rule) << rule.error().full();
    // The folders were made just now, whatever their last writes say: the
    // quiet time has a test of its own.
    m_settings.folder_quiet_days = 0;
    const PassContext context = this->context();

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.name == std::string_view("a real invoice PDF") && !have_testdata) {
            GTEST_LOG_(INFO) << "no shared test documents; skipped";
            continue;
        }
        const FileAnalysis analysis = analyze(paths[i], context);
        const Analysed* analysed = analysed_of(analysis);
        ASSERT_NE(analysed, nullptr) << describe(analysis);
        EXPECT_EQ(analysed->facts.path, paths[i]);

        if (c.band == Band::Leave) {
            const LeaveReason* leave = leave_reason_of(analysed->outcome);
            ASSERT_NE(leave, nullptr) << describe(analysis);
            EXPECT_EQ(leave->text, c.headline);
            continue;
        }
        const Plan* plan = plan_of(analysed->outcome);
        ASSERT_NE(plan, nullptr) << describe(analysis);
        EXPECT_EQ(plan->dest, home() / c.dest);
        EXPECT_EQ(plan->new_name, c.new_name);
        const Band band = plan->confidence >= m_settings.auto_threshold ? Band::Automatic : Band::Review;
        EXPECT_EQ(band, c.band) << plan->confidence;
        ASSERT_FALSE(plan->reasons.empty());
        EXPECT_TRUE(plan->reasons.front().starts_with(c.headline)) << plan->reasons.front();
        EXPECT_EQ(plan->always, c.always);
    }
}

TEST_F(Analysis, TheArchiveFolderAndNothingBesideIt) {
    write_file(archive_dir() / "2024-03/old.pdf", "%PDF-1.4");
    write_file(home() / "Documents/Vantoli Archive2/notes.txt", "notes");
    const std::string reason(REASON_IN_ARCHIVE);

    EXPECT_EQ(skip(analyze(archive_dir())), (Skip{"Vantoli Archive", reason, SkipCode::InArchive}));
    EXPECT_EQ(skip(analyze(archive_dir() / "2024-03/old.pdf")), (Skip{"old.pdf", reason, SkipCode::InArchive}));
    // Inside the archive even when it no longer exists there.
    EXPECT_EQ(skip(analyze(archive_dir() / "gone.pdf")), (Skip{"gone.pdf", reason, SkipCode::InArchive}));
    EXPECT_NE(skip(analyze(home() / "Documents/Vantoli Archive2")).reason, reason);

    m_settings.archive_dir = "~/Archive";
    write_file(home() / "Archive/x.txt", "x");
    EXPECT_EQ(skip(analyze(home() / "Archive/x.txt")).reason, reason);
}

TEST_F(Analysis, PathsThatAreLeftAlone) {
    fs::create_directories(downloads() / "Trip");
    write_file(downloads() / "Trip/a.jpg", "jpg");
    fs::create_directory_symlink(downloads() / "Trip", downloads() / "Trip link");
    write_file(downloads() / ".hidden-folder/a.txt", "a");

    EXPECT_EQ(skip(analyze(downloads() / "vanished.pdf")),
              (Skip{"vanished.pdf", std::string(REASON_VANISHED), SkipCode::Vanished}));
    EXPECT_EQ(skip(analyze(downloads() / "Trip link")),
              (Skip{"Trip link", "Shortcut / symbolic link", SkipCode::Link}));
    EXPECT_EQ(skip(analyze(downloads() / ".hidden-folder")),
              (Skip{".hidden-folder", "Hidden or system folder", SkipCode::Hidden}));
    write_file(downloads() / ".profile", "export A=1");
    EXPECT_EQ(skip(analyze(downloads() / ".profile")), (Skip{".profile", "Hidden or system file", SkipCode::Hidden}));
    for (const char* package : {"Trip.photoslibrary", "Editor.app", "Sketch.xcodeproj"}) {
        SCOPED_TRACE(package);
        write_file(downloads() / package / "contents.bin", "bytes");
        EXPECT_EQ(skip(analyze(downloads() / package)),
                  (Skip{package, "App or package — never moved", SkipCode::Package}));
    }

    // The user's own skip settings, for files and for folders alike.
    m_settings.never_touch.push_back("*.keep");
    m_settings.protected_paths.push_back(downloads() / "Tax 2023");
    m_settings.excluded_exts.push_back("iso");
    write_file(downloads() / "notes.keep", "keep");
    write_file(downloads() / "Tax 2023/return.pdf", "%PDF-1.4");
    write_file(downloads() / "disk.iso", "iso");
    write_file(downloads() / "empty.txt", "");
    for (const fs::path& file : {downloads() / "notes.keep", downloads() / "Tax 2023/return.pdf",
                                 downloads() / "disk.iso", downloads() / "empty.txt"})
        set_mtime(file, m_now - DAY);
    EXPECT_EQ(skip(analyze(downloads() / "notes.keep")).reason, "Matches a never-touch pattern");
    EXPECT_EQ(skip(analyze(downloads() / "Tax 2023/return.pdf")).reason, "Inside a protected folder");
    EXPECT_EQ(skip(analyze(downloads() / "Tax 2023")).reason, "Protected folder (or contains one)");
    EXPECT_EQ(skip(analyze(downloads() / "disk.iso")).reason, "Excluded file type (.iso)");
    EXPECT_EQ(skip(analyze(downloads() / "empty.txt")).reason, "Empty file (may still be writing)");
    write_file(downloads() / "fresh.txt", "just written");
    EXPECT_EQ(skip(analyze(downloads() / "fresh.txt")).reason, "Changed moments ago — waiting for it to settle");

    // With folders off, every real folder is left before any other test.
    m_settings.organize_folders = false;
    for (const char* folder : {"Trip", ".hidden-folder"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(skip(analyze(downloads() / folder)).reason, REASON_FOLDERS_OFF);
    }
    EXPECT_EQ(skip(analyze(downloads() / "Trip link")).reason, "Shortcut / symbolic link");
}

TEST_F(Analysis, NamesSplitIntoStemAndExtension) {
    struct Case {
        const char* name;
        const char* stem;
        const char* ext;
    };
    const Case cases[] = {
        {"Report.PDF", "Report", "pdf"},
        {"archive.tar.gz", "archive.tar", "gz"},
        {"notes.", "notes", ""},
        {"README", "README", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = downloads() / c.name;
        write_file(file, "some words");
        set_mtime(file, m_now - DAY);
        const FileAnalysis result = analyze(file);
        const Analysed* analysed = analysed_of(result);
        ASSERT_NE(analysed, nullptr);
        EXPECT_EQ(analysed->facts.name, c.name);
        EXPECT_EQ(analysed->facts.stem, c.stem);
        EXPECT_EQ(analysed->facts.ext, c.ext);
        EXPECT_EQ(analysed->facts.modified, m_now - DAY);
        EXPECT_EQ(analysed->facts.size, 10u);
        EXPECT_GE(analysed->facts.arrived, m_now);  // first seen now
    }
}

TEST_F(Analysis, TheFolderWalk) {
    const fs::path folder = downloads() / "Mixed";
    write_file(folder / "package.json", "{}");
    fs::create_directories(folder / ".git");
    write_file(folder / "movie.mp4.part", std::string(7, 'm'));
    write_file(folder / ".DS_Store", std::string(50, 'd'));
    write_file(folder / "Photos.photoslibrary/db.sqlite", std::string(50, 'p'));
    write_file(folder / ".cache/blob.bin", std::string(50, 'c'));
    write_file(folder / "deep/er/est/track.mp3", std::string(11, 'a'));
    write_file(home() / "elsewhere/big.bin", std::string(5'000, 'b'));
    fs::create_symlink(home() / "elsewhere/big.bin", folder / "big-link.bin");
    fs::create_directory_symlink(home() / "elsewhere", folder / "elsewhere-link");
    set_tree_mtime(folder, m_now - 10 * DAY);
    set_mtime(folder / ".DS_Store", m_now);       // dot files do not make a folder recent
    set_mtime(folder / "elsewhere-link", m_now);  // nor do links
    set_mtime(folder / "deep/er/est/track.mp3", m_now - 5 * DAY);

    const FolderStats stats = walk_folder(folder, home());
    EXPECT_EQ(stats.marker, ".git");  // probed in table order
    EXPECT_TRUE(stats.downloading);
    // package.json, movie.mp4.part, track.mp3 and the two links.
    EXPECT_EQ(stats.files, 5u);
    const uint64_t link_sizes = fs::read_symlink(folder / "big-link.bin").string().size() +
                                fs::read_symlink(folder / "elsewhere-link").string().size();
    EXPECT_EQ(stats.bytes, 2u + 7u + 11u + link_sizes);
    EXPECT_EQ(stats.ext_counts.at("part"), 1u);
    EXPECT_EQ(stats.ext_counts.at("bin"), 1u);
    EXPECT_EQ(stats.ext_counts.at(""), 1u);
    EXPECT_EQ(stats.kind_counts.at(FileKind::Audio), 1u);
    EXPECT_EQ(stats.kind_counts.at(FileKind::Other), 3u);
    // The times were set just now: every status changed then.
    ASSERT_TRUE(stats.last_change);
    EXPECT_GE(*stats.last_change, std::chrono::system_clock::time_point(std::chrono::seconds(m_now)));

    fs::create_directories(downloads() / "Empty");
    const FolderStats empty = walk_folder(downloads() / "Empty", home());
    EXPECT_EQ(empty.files, 0u);
    EXPECT_TRUE(empty.last_change);  // the folder's own
    EXPECT_EQ(walk_folder(downloads() / "missing", home()), FolderStats{});

    // Through the analysis the folder is a folder, sized by what was counted.
    fs::remove(folder / "movie.mp4.part");
    const FileAnalysis result = analyze(folder);
    const Analysed* analysed = analysed_of(result);
    ASSERT_NE(analysed, nullptr);
    EXPECT_EQ(analysed->facts.size, 2u + 11u + link_sizes);
    EXPECT_EQ(analysed->facts.ext, "");
    EXPECT_EQ(analysed->facts.stem, "Mixed");
    EXPECT_EQ(analysed->facts.arrived, analysed->facts.modified);
    EXPECT_EQ(analysed->classification.kind, FileKind::Folder);
    EXPECT_EQ(analysed->classification.category, Category::General);
    EXPECT_EQ(analysed->classification.confidence, 0);
    EXPECT_EQ(analysed->text, std::nullopt);
    EXPECT_EQ(analysed->hash, std::nullopt);
}

// A folder the user has just made or filled stays where it is, however old
// the last writes of what is in it: moving files in keeps them, and so does
// unpacking or copying with the stored times. Its status changes do not lie;
// the folder stays until it has been quiet for the whole setting, and its
// record says when that is.
TEST_F(Analysis, AFolderJustFilledStaysUntilNothingInItChangedForTheQuietDays) {
    const fs::path elsewhere = home() / "elsewhere";
    struct Filling {
        const char* how;
        std::function<void(const fs::path& folder, int64_t written)> fill;
    };
    const auto pdf = [](int i) { return fmt::format("%PDF-1.4 chapter {}", i); };
    const Filling fillings[] = {
        {"moved in with mv",
         [&](const fs::path& folder, int64_t written) {
             fs::create_directories(folder);
             for (int i = 0; i < 4; ++i) {
                 const fs::path from = elsewhere / fmt::format("{}-{}.pdf", folder.filename().native(), i);
                 write_file(from, pdf(i));
                 set_mtime(from, written);
                 fs::rename(from, folder / from.filename());
             }
         }},
        {"unpacked with the stored times, folders too",
         [&](const fs::path& folder, int64_t written) {
             for (int i = 0; i < 4; ++i)
                 write_file(folder / (i < 2 ? "" : "part two") / fmt::format("{}.pdf", i), pdf(i));
             set_tree_mtime(folder, written);
         }},
    };
    for (const Filling& filling : fillings) {
        for (const int days_old : {30, 90, 200}) {
            const std::string name = fmt::format("{} {} days", filling.how, days_old);
            SCOPED_TRACE(name);
            const fs::path folder = downloads() / name;
            const int64_t before = unix_now();
            filling.fill(folder, m_now - days_old * DAY);
            const int64_t filled = unix_now();

            PassContext pass_context = context();
            PassStamps stamps;
            m_memory.pass_stamps = &stamps;
            EXPECT_EQ(describe(analyze(folder, pass_context)), "leave: Used in the last 2 days — left where it is");
            m_memory.pass_stamps = nullptr;
            // The answer stands until the last change is two days old.
            EXPECT_GE(stamps.stands_until(), before + 2 * DAY);
            EXPECT_LE(stamps.stands_until(), filled + 1 + 2 * DAY);

            pass_context.now = stamps.stands_until() - 1;
            EXPECT_EQ(describe(analyze(folder, pass_context)), "leave: Used in the last 2 days — left where it is");
            pass_context.now = stamps.stands_until();
            EXPECT_TRUE(
                describe(analyze(folder, pass_context)).starts_with("plan 82% to " + (home() / "Documents").native()))
                << describe(analyze(folder, pass_context));
        }
    }
}

// A project whose files are old but whose history changed a minute ago (a
// commit, a fetch or a pull, a checkout) is in use: each place of the
// repository's folder such a change writes, as git lays it out, makes the
// project recent, with the clock three days on.
TEST_F(Analysis, AChangeOfAProjectsHistoryIsUseOfIt) {
    const int64_t clock = m_now + 3 * DAY;
    const auto project = [&](const std::string& name) {
        const fs::path folder = downloads() / name;
        write_file(folder / "package.json", R"({"name": "widget", "dependencies": {"react": "18"}})");
        write_file(folder / "src/index.js", "export default 1;\n");
        const fs::path git = folder / ".git";
        for (const char* file :
             {"HEAD", "config", "description", "index", "packed-refs", "refs/heads/main", "refs/remotes/origin/main",
              "logs/HEAD", "logs/refs/heads/main", "objects/3f/9a1c0d2e4b", "objects/pack/pack-1.pack",
              "hooks/pre-commit.sample", "modules/lib/HEAD", "modules/lib/refs/heads/main", "modules/ui/kit/HEAD"})
            write_file(git / file, "x\n");
        fs::create_directories(git / "refs/tags");
        set_tree_mtime(folder, m_now - 10 * DAY);
        return folder;
    };
    PassContext three_days_on = context();
    three_days_on.now = clock;
    EXPECT_TRUE(describe(analyze(project("untouched"), three_days_on)).starts_with("plan ")) << "quiet";

    struct Change {
        const char* what;
        const char* written;  // below .git, written a minute before the clock
    };
    const Change changes[] = {
        {"a commit moves its branch", "refs/heads/main"},
        {"a commit on a branch named with a slash", "refs/heads/feature/login"},
        {"a commit, a checkout or a pull is logged for HEAD", "logs/HEAD"},
        {"and for the branch", "logs/refs/heads/main"},
        {"a commit's objects in a new folder of the store", "objects/a1"},
        {"an object added beside others", "objects/3f"},
        {"a fetch or a pull notes what it fetched", "FETCH_HEAD"},
        {"a fetch moves a remote branch", "refs/remotes/origin/main"},
        {"a fetch adds a pack", "objects/pack"},
        {"a pull or a reset keeps where it was", "ORIG_HEAD"},
        {"a checkout of another branch", "HEAD"},
        {"staging or a checkout rewrites the index", "index"},
        {"a new tag", "refs/tags/v1.0"},
        {"the refs packed", "packed-refs"},
        {"a commit in a submodule, kept in the project's repository", "modules/lib/refs/heads/main"},
        {"and logged there", "modules/lib/logs/HEAD"},
        {"a submodule named with a slash", "modules/ui/kit/index"},
    };
    int n = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const fs::path folder = project(fmt::format("widget {}", ++n));
        const fs::path written = folder / ".git" / change.written;
        if (!fs::exists(written)) {
            if (std::string_view(change.written).starts_with("objects/"))
                fs::create_directories(written);
            else
                write_file(written, "x\n");
        }
        set_mtime(written, clock - 60);
        EXPECT_EQ(describe(analyze(folder, three_days_on)), "leave: Used in the last 2 days — left where it is");
    }
}

// A linked work tree or a submodule keeps its history in the folder its
// ".git" file names. A commit there a minute ago makes the project recent,
// with the clock three days on, wherever the file names that folder from,
// as long as it really leads to a repository in the home. Otherwise (outside
// the home, through a link out of it, missing, not a repository, the file
// garbled or naming itself, the project or another ".git" file) the project
// is judged by its files alone, as one whose history did not change is: it
// is still a project.
TEST_F(Analysis, AProjectWhoseGitIsAFileCountsTheHistoryItNames) {
    const int64_t clock = m_now + 3 * DAY;
    PassContext three_days_on = context();
    three_days_on.now = clock;
    testing::TempDir outside;
    fs::create_directories(home() / "links");
    fs::create_directory_symlink(outside.path(), home() / "links/out");

    // A repository's folder as git lays one out for a linked work tree
    // (with "commondir") or a submodule (with refs and objects of its own).
    const auto repository = [&](const fs::path& git, bool committed) {
        for (const char* file : {"HEAD", "index", "ORIG_HEAD", "commondir", "gitdir", "logs/HEAD", "refs/heads/main"})
            write_file(git / file, "x\n");
        fs::create_directories(git / "objects/3f");
        if (committed) set_mtime(git / "logs/HEAD", clock - 60);
        return git;
    };
    const auto absolute = [](const fs::path& git) { return "gitdir: " + git.native() + "\n"; };
    const fs::path code = home() / "code";

    struct Case {
        const char* what;
        std::function<std::string(const fs::path& project)> git_file;  // the ".git" file's text
        bool recent;
    };
    const Case cases[] = {
        {"a work tree committed to",
         [&](const fs::path&) { return absolute(repository(code / "app/.git/worktrees/wt", true)); }, true},
        {"a work tree left alone",
         [&](const fs::path&) { return absolute(repository(code / "app/.git/worktrees/quiet", false)); }, false},
        {"named from the project",
         [&](const fs::path& project) {
             return "gitdir: " + repository(code / "app/.git/worktrees/rel", true).lexically_relative(project).native();
         },
         true},
        {"a line end of another system",
         [&](const fs::path&) {
             return "gitdir: " + repository(code / "app/.git/worktrees/crlf", true).native() + "\r\n";
         },
         true},
        {"a submodule committed to",
         [&](const fs::path&) {
             const fs::path git = repository(code / "super/.git/modules/lib", false);
             set_mtime(git / "refs/heads/main", clock - 60);
             return absolute(git);
         },
         true},
        {"a submodule left alone",
         [&](const fs::path&) { return absolute(repository(code / "super/.git/modules/old", false)); }, false},
        {"a repository outside the home",
         [&](const fs::path&) { return absolute(repository(outside.path() / "main/.git/worktrees/wt", true)); }, false},
        {"through a link that leads out of the home",
         [&](const fs::path&) {
             repository(outside.path() / "linked/.git/worktrees/wt", true);
             return absolute(home() / "links/out/linked/.git/worktrees/wt");
         },
         false},
        {"a missing folder", [&](const fs::path&) { return absolute(code / "gone/.git/worktrees/wt"); }, false},
        {"a folder that is no repository",
         [&](const fs::path&) {
             write_file(home() / "Notes/logs/HEAD", "x\n");
             set_mtime(home() / "Notes/logs/HEAD", clock - 60);
             return absolute(home() / "Notes");
         },
         false},
        {"garbled", [&](const fs::path&) { return std::string("nothing of git's\n"); }, false},
        {"empty", [&](const fs::path&) { return std::string(); }, false},
        {"naming itself", [&](const fs::path&) { return std::string("gitdir: .git\n"); }, false},
        {"naming the project",
         [&](const fs::path& project) {
             write_file(project / "HEAD", "x\n");
             write_file(project / ".cache/blob", "x\n");
             set_mtime(project / ".cache", clock - 60);
             return std::string("gitdir: .\n");
         },
         false},
        {"naming another .git file",
         [&](const fs::path&) {
             write_file(code / "chained/.git", absolute(repository(code / "app/.git/worktrees/chain", true)));
             return absolute(code / "chained/.git");
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path project = downloads() / fmt::format("tree {}", ++n);
        write_file(project / "package.json", R"({"name": "widget", "dependencies": {"react": "18"}})");
        write_file(project / "src/index.js", "export default 1;\n");
        write_file(project / ".git", c.git_file(project));
        EXPECT_EQ(walk_folder(project, home()).marker, ".git");
        const std::string outcome = describe(analyze(project, three_days_on));
        if (c.recent)
            EXPECT_EQ(outcome, "leave: Used in the last 2 days — left where it is");
        else
            EXPECT_TRUE(outcome.starts_with("plan ")) << outcome;
    }
}

// A walk looks at 20,000 entries at most. A folder holding more is not known
// whole: it is offered, never moved without asking, and no reason gives the
// files counted as the folder's.
TEST_F(Analysis, AWalkStopsAfterTwentyThousandEntries) {
    const fs::path folder = downloads() / "Dump";
    fs::create_directories(folder);
    const size_t total = FOLDER_WALK_MAX_ENTRIES + 25;
    for (size_t i = 0; i < total; ++i) {
        const int fd = ::open((folder / fmt::format("f{}", i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const FolderStats stats = walk_folder(folder, home());
    EXPECT_EQ(stats.files, FOLDER_WALK_MAX_ENTRIES);
    EXPECT_EQ(stats.entries, FOLDER_WALK_MAX_ENTRIES);
    EXPECT_TRUE(stats.cut_short);

    m_settings.folder_quiet_days = 0;
    const FileAnalysis analysis = analyze(folder);
    const Analysed* analysed = analysed_of(analysis);
    ASSERT_NE(analysed, nullptr) << describe(analysis);
    const Plan* plan = plan_of(analysed->outcome);
    ASSERT_NE(plan, nullptr) << describe(analysis);
    EXPECT_TRUE(plan->ask_first);
    EXPECT_EQ(plan->reasons.front(), "More than 20,000 files and folders — too many to check, so it waits for you");
    EXPECT_EQ(plan->reasons.back(), "Moved as one folder — nothing inside is rearranged");
    for (const std::string& reason : plan->reasons) EXPECT_EQ(reason.find("20000"), std::string::npos) << reason;
}

// A walk is cut short exactly when an entry past its limit exists, whatever
// the entries are; one that is not finds what a walk without a limit finds.
TEST_F(Analysis, AWalkSaysWhenItWasCutShort) {
    struct Layout {
        const char* name;
        std::vector<std::string> files;  // relative paths
        std::vector<std::string> folders;
        size_t entries;  // all of them, dot entries and folders included
    };
    const Layout layouts[] = {
        {"flat", {"a.pdf", "b.pdf", "c.jpg"}, {}, 3},
        {"nested", {"a.pdf", "sub/b.pdf", "sub/deeper/c.txt", "other/d.png"}, {}, 7},
        {"dot entries and a bundle", {"a.pdf", ".hidden", ".cache/x.bin", "Lib.photoslibrary/db"}, {"empty"}, 5},
        {"folders only", {}, {"one", "two/three"}, 3},
    };
    for (const Layout& layout : layouts) {
        const fs::path folder = downloads() / layout.name;
        for (const std::string& file : layout.files) write_file(folder / file, file);
        for (const std::string& sub : layout.folders) fs::create_directories(folder / sub);
        const FolderStats whole = walk_folder(folder, home());
        for (size_t limit = 0; limit <= layout.entries + 1; ++limit) {
            SCOPED_TRACE(fmt::format("{}, limit {}", layout.name, limit));
            std::vector<FileIdentity> held;
            const FolderStats stats = walk_folder(folder, home(), &held, limit);
            EXPECT_EQ(stats.cut_short, limit < layout.entries);
            EXPECT_EQ(stats.entries, std::min(limit, layout.entries));
            EXPECT_EQ(held.size(), stats.files);
            if (!stats.cut_short) EXPECT_EQ(stats, whole);
        }
    }
}

TEST_F(Analysis, TextIsReusedWithheldOrRead) {
    const std::string words = "Quarterly report on regional sales figures and the outlook for next year.\n";
    const fs::path file = downloads() / "notes.txt";
    write_file(file, words);
    set_mtime(file, m_now - DAY);

    // Read when nothing is stored.
    const FileAnalysis result = analyze(file);
    const Analysed* first = analysed_of(result);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->text.has_value());
    EXPECT_NE(first->text->find("Quarterly report"), std::string::npos);
    EXPECT_EQ(first->hash, std::nullopt);

    // An unchanged file keeps its stored empty text and digest: not read again.
    store_row(file, "", "abc123");
    const FileAnalysis again = analyze(file);
    ASSERT_NE(analysed_of(again), nullptr);
    EXPECT_EQ(analysed_of(again)->text, "");
    EXPECT_EQ(analysed_of(again)->hash, "abc123");

    // A row a second off no longer describes the file.
    ASSERT_TRUE(db().execute("DELETE FROM files"));
    store_row(file, "", "abc123", 1);
    const FileAnalysis stale = analyze(file);
    ASSERT_NE(analysed_of(stale), nullptr);
    ASSERT_TRUE(analysed_of(stale)->text.has_value());
    EXPECT_NE(analysed_of(stale)->text->find("Quarterly report"), std::string::npos);
    EXPECT_EQ(analysed_of(stale)->hash, std::nullopt);

    // In privacy mode no text is read or reused; the digest still is.
    ASSERT_TRUE(db().execute("DELETE FROM files"));
    store_row(file, "stored words", "abc123");
    m_settings.privacy_mode = true;
    const FileAnalysis withheld = analyze(file);
    ASSERT_NE(analysed_of(withheld), nullptr);
    EXPECT_EQ(analysed_of(withheld)->text, std::nullopt);
    EXPECT_EQ(analysed_of(withheld)->hash, "abc123");
}

TEST_F(Analysis, APrivateKeyIsNeverRead) {
    const fs::path file = downloads() / "notes.txt";
    write_file(file, PRIVATE_KEY + "Quarterly report on regional sales figures.\n");
    set_mtime(file, m_now - DAY);
    const FileAnalysis analysis = analyze(file);
    const Analysed* analysed = analysed_of(analysis);
    ASSERT_NE(analysed, nullptr);
    EXPECT_EQ(analysed->text, std::nullopt);
    EXPECT_EQ(analysed->classification.category, Category::SshKey);
    const Plan* plan = plan_of(analysed->outcome);
    ASSERT_NE(plan, nullptr) << describe(analysis);
    EXPECT_TRUE(plan->sensitive);
}

TEST_F(Analysis, TheArrivalIsRecorded) {
    const fs::path file = downloads() / "notes.txt";
    write_file(file, "some words");
    set_mtime(file, m_now - 3 * DAY);
    const FileAnalysis result = analyze(file);
    const Analysed* first = analysed_of(result);
    ASSERT_NE(first, nullptr);
    const int64_t arrived = first->facts.arrived;
    EXPECT_GE(arrived, m_now);
    EXPECT_EQ(first->store_first_seen, arrived);

    auto rows = db().query("SELECT first_seen FROM arrivals WHERE path = ?1", file.string());
    ASSERT_TRUE(rows);
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->int64(0), arrived);
}

// A plan kept from an earlier pass is used again while the context's
// generation and the file are the same, and only until the file's next age
// threshold: here an installer's hour in Downloads.
TEST_F(Analysis, AKeptPlanStandsUntilTheFilesAgeWouldChangeIt) {
    const fs::path file = downloads() / "tool-setup.deb";
    write_file(file, "!<arch>\ndebian-binary   ");
    set_mtime(file, m_now - 3 * DAY);
    const PassContext first = context();
    ASSERT_NE(first.generation, 0u);
    EXPECT_EQ(describe(analyze(file, first)),
              "leave: Just downloaded — an installer stays in Downloads for an hour so you can install it");

    // Same generation: the kept plan, even where the planner would now say
    // otherwise (which no real context of that generation can hold).
    PassContext same = first;
    same.settings.review_threshold = 100;
    EXPECT_EQ(describe(analyze(file, same)),
              "leave: Just downloaded — an installer stays in Downloads for an hour so you can install it");

    // An hour after its arrival it is planned again.
    PassContext later = first;
    later.now += 3'600 + 60;
    const std::string planned = describe(analyze(file, later));
    EXPECT_TRUE(planned.starts_with("plan ")) << planned;
    EXPECT_NE(planned.find("Software"), std::string::npos) << planned;

    // Another generation plans again: nothing is sure enough for a
    // threshold of 100.
    PassContext other = later;
    other.settings.review_threshold = 100;
    other.generation += 1;
    EXPECT_TRUE(describe(analyze(file, other)).starts_with("leave: Low confidence")) << describe(analyze(file, other));
}

// A kept plan whose planner asked the disk about a folder is made again once
// that folder is made, though the context (its inventory too) is the same.
TEST_F(Analysis, AKeptPlanGivesWayToAFolderItLookedFor) {
    const fs::path file = downloads() / "Invoice 2024-03 Acme.pdf";
    write_file(file, "%PDF-1.4 invoice from Acme");
    set_mtime(file, m_now - 4 * DAY);
    const PassContext pass_context = context();
    const std::string before = describe(analyze(file, pass_context));
    EXPECT_EQ(describe(analyze(file, pass_context)), before);

    fs::create_directories(home() / "Documents" / "Finance" / "Invoices");
    const std::string after = describe(analyze(file, pass_context));
    EXPECT_NE(after, before);
    AnalysisMemory keeps_nothing;
    auto stored = load_stored_files(db(), {file});
    ASSERT_TRUE(stored);
    EXPECT_EQ(describe(analyze_file(file, pass_context, SkipRules::from(pass_context.settings), &stored->front(),
                                    keeps_nothing)),
              after);
}

// Within one pass a folder is asked about once, however many kept plans
// looked at it: one made meanwhile is seen by the next pass.
TEST_F(Analysis, AKeptPlanSeesAFolderMadeDuringItsPassFromTheNextPass) {
    const fs::path file = downloads() / "Invoice 2024-03 Acme.pdf";
    write_file(file, "%PDF-1.4 invoice from Acme");
    set_mtime(file, m_now - 4 * DAY);
    const PassContext pass_context = context();
    const std::string before = describe(analyze(file, pass_context));

    auto one_pass = std::make_unique<PassStamps>();
    m_memory.pass_stamps = one_pass.get();
    EXPECT_EQ(describe(analyze(file, pass_context)), before);
    fs::create_directories(home() / "Documents" / "Finance" / "Invoices");
    EXPECT_EQ(describe(analyze(file, pass_context)), before);

    auto next_pass = std::make_unique<PassStamps>();
    m_memory.pass_stamps = next_pass.get();
    const std::string after = describe(analyze(file, pass_context));
    m_memory.pass_stamps = nullptr;
    EXPECT_NE(after, before);
}

// A classification and a plan kept from one year are made again in the
// next: the year bounds the dates a document may carry, so a program running
// across the year's turn offers what a fresh program does, and a pass's
// record of what it read stands no longer than that year.
TEST_F(Analysis, AKeptClassificationAndPlanAreMadeAgainWhenTheYearTurns) {
    const int this_year = std::stoi(format_local(m_now, "%Y"));
    const int turned = this_year + 2;  // the year turned into; any year after the files' arrival
    const int64_t turn = *parse_local_day(fmt::format("{}-01-01", turned));

    struct Kind {
        const char* name;  // {d}: the date in the name
        const char* text;  // {d}: the date in the text
    };
    const Kind kinds[] = {
        {"Account statement {d}", "Harborview Bank\nAccount statement\nClosing balance 1,310.00\n"},
        {"Invoice 4471", "INVOICE\nKestrel Freight\nInvoice number 4471\nInvoice Date: {d}\nAmount due: 40.00 EUR\n"},
        {"receipt", "Lantern Coffee\nReceipt\nReceipt No: R-7001\nDate {d}\nTotal paid: EUR 3.50\n"},
        {"Payslip {d}", "Employer Quillon Power\nPayslip\nNet pay 2,100.00\n"},
    };
    struct Case {
        fs::path file;
        int dated;
    };
    std::vector<Case> cases;
    int n = 0;
    for (const Kind& kind : kinds) {
        // Dated in the year turned into, in the next (which the year before
        // does not yet accept) and in the one after.
        for (const int dated : {turned, turned + 1, turned + 2}) {
            const auto with_date = [&](std::string_view pattern, bool spelled) {
                std::string out(pattern);
                if (const size_t at = out.find("{d}"); at != std::string::npos)
                    out.replace(at, 3, spelled ? fmt::format("15 March {}", dated) : fmt::format("{}-03-15", dated));
                return out;
            };
            const fs::path file = downloads() / fmt::format("{} {}.txt", with_date(kind.name, false), ++n);
            write_file(file, with_date(kind.text, true));
            set_mtime(file, m_now - 40 * DAY);
            cases.push_back({file, dated});
        }
    }

    const PassContext built = context();
    ASSERT_NE(built.generation, 0u);
    const auto at = [&](int64_t now) {
        PassContext at_now = built;
        at_now.now = now;
        return at_now;
    };
    const auto fresh = [&](const fs::path& file, const PassContext& pass_context) {
        AnalysisMemory keeps_nothing;
        auto stored = load_stored_files(db(), {file});
        EXPECT_TRUE(stored);
        return analyze_file(file, pass_context, SkipRules::from(pass_context.settings), &stored->front(),
                            keeps_nothing);
    };

    for (const int64_t before : {turn - 1, turn - 3 * DAY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.file.filename().native() << " at " << before);
            AnalysisMemory running;
            PassStamps first_pass;
            running.pass_stamps = &first_pass;
            auto stored = load_stored_files(db(), {c.file});
            ASSERT_TRUE(stored);
            const FileAnalysis last_year =
                analyze_file(c.file, at(before), SkipRules::from(m_settings), &stored->front(), running);
            EXPECT_LE(first_pass.stands_until(), turn);
            running.pass_stamps = nullptr;
            // Kept: the same pass again before the turn.
            EXPECT_EQ(analyze_file(c.file, at(before), SkipRules::from(m_settings), &stored->front(), running),
                      last_year);

            for (const int64_t after : {turn, turn + 1, turn + 40 * DAY}) {
                stored = load_stored_files(db(), {c.file});
                ASSERT_TRUE(stored);
                const FileAnalysis kept =
                    analyze_file(c.file, at(after), SkipRules::from(m_settings), &stored->front(), running);
                const FileAnalysis made_fresh = fresh(c.file, at(after));
                const Analysed* running_one = analysed_of(kept);
                const Analysed* fresh_one = analysed_of(made_fresh);
                ASSERT_NE(running_one, nullptr);
                ASSERT_NE(fresh_one, nullptr);
                EXPECT_EQ(running_one->classification, fresh_one->classification) << describe(kept) << "\n"
                                                                                  << describe(made_fresh);
                EXPECT_EQ(running_one->outcome, fresh_one->outcome) << describe(kept) << "\n" << describe(made_fresh);
                // Only what the year turned into newly accepts is read anew.
                const auto date_then = analysed_of(last_year)->classification.date;
                const auto date_now = running_one->classification.date;
                if (c.dated == turned + 1) {
                    EXPECT_EQ(date_then, std::nullopt);
                    EXPECT_EQ(date_now, std::chrono::year{c.dated} / std::chrono::March / 15);
                } else {
                    EXPECT_EQ(date_now, date_then);
                }
            }
        }
    }
}

// A recognition is not repeated for an image whose size and last write are
// those its stored text was recognised from; any other change reads it again.
TEST_F(Analysis, AnImageAlreadyRecognisedIsNotReadAgainForAChangeOfStatusAlone) {
    const fs::path file = downloads() / "scan.png";
    write_file(file, std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image");
    set_mtime(file, m_now - DAY);
    const auto attributes = read_path_attributes(file);
    ASSERT_TRUE(attributes);
    const FileIdentity now = identity_of(*attributes);
    const PassContext pass_context = context();

    struct Case {
        const char* what;
        std::function<void(FileIdentity&)> stored_as;
        bool reused;
    };
    const Case cases[] = {
        {"unchanged", [](FileIdentity&) {}, true},
        {"its status changed", [](FileIdentity& id) { id.changed_ns -= 1'000; }, true},
        {"copied with its times kept", [](FileIdentity& id) { id.inode += 1; }, true},
        {"written again", [](FileIdentity& id) { id.modified_ns -= 1; }, false},
        {"another size", [](FileIdentity& id) { id.size += 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileIdentity kept = now;
        c.stored_as(kept);
        StoredFile stored;
        stored.row = CachedFileRow{.size = static_cast<int64_t>(kept.size),
                                   .modified = whole_unix_seconds(attributes->modified),
                                   .hash = std::nullopt,
                                   .text = "Total due 42 EUR",
                                   .identity = kept,
                                   .failed_reading = std::nullopt};
        m_memory.recognition.set(0);  // a recognition started now would be told to wait
        const FileAnalysis analysis =
            analyze_file(file, pass_context, SkipRules::from(pass_context.settings), &stored, m_memory);
        const Analysed* analysed = analysed_of(analysis);
        ASSERT_NE(analysed, nullptr) << describe(analysis);
        EXPECT_EQ(analysed->text == std::optional<std::string>("Total due 42 EUR"), c.reused)
            << analysed->text.value_or("(none)");
    }
}

}  // namespace
}  // namespace vantoli
