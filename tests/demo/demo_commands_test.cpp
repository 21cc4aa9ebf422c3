#include "demo/demo_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/paths.h"
#include "demo/demo_paths.h"
#include "engine/command_fixture.h"
#include "engine/engine_state.h"
#include "fsops/safe_file_ops.h"
#include "platform/desktop_open.h"
#include "platform/user_dirs.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::read_file;
using testing::write_file;

// Every row of every table, as text: what "the user's database is unchanged"
// compares.
std::string dump_database(Database& db) {
    std::string out;
    auto tables = db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(tables);
    std::vector<std::string> names;
    while (tables->step().value_or(false)) names.push_back(tables->text(0));
    for (const std::string& table : names) {
        out += "[" + table + "]\n";
        auto rows = db.query("SELECT * FROM \"" + table + "\" ORDER BY rowid");
        if (!rows) rows = db.query("SELECT * FROM \"" + table + "\"");
        EXPECT_TRUE(rows) << table;
        while (rows->step().value_or(false)) {
            for (int c = 0; c < rows->column_count(); ++c) out += (rows->is_null(c) ? "NULL" : rows->text(c)) + "|";
            out += "\n";
        }
    }
    return out;
}

// One number from the sandbox's database.
std::int64_t sandbox_count(std::string_view sql) {
    auto db = open_database(data_dir() / "demo.db");
    EXPECT_TRUE(db);
    if (!db) return -1;
    auto rows = db->query(std::string(sql));
    EXPECT_TRUE(rows && rows->step().value_or(false)) << sql;
    return rows ? rows->int64(0) : -1;
}

std::vector<std::string> rels_of(const OrderedJson& result) {
    std::vector<std::string> rels;
    for (const auto& file : result["files"]) rels.push_back(file["rel"]);
    return rels;
}

// rel -> contents of every file under the sandbox.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::vector<DemoFile> files;
    list_demo_files(root, root, files);
    std::map<std::string, std::string> out;
    for (const DemoFile& file : files) out[file.rel] = read_file(root / file.rel);
    return out;
}

class DemoCommandsTest : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_demo_commands(table); }
    std::string run(std::string_view name) { return CommandTest::run(name, "{}"); }
    fs::path sandbox() const { return data_dir() / "demo-sandbox"; }

    static const OrderedJson* proposal_for(const OrderedJson& result, std::string_view name) {
        for (const OrderedJson& proposal : result["proposals"])
            if (proposal["name"] == name) return &proposal;
        return nullptr;
    }
    static std::string reasons_of(const OrderedJson& proposal) {
        std::string joined;
        for (const auto& reason : proposal["reasons"]) joined += reason.get<std::string>() + " ";
        return joined;
    }
};

TEST_F(DemoCommandsTest, ResetProposesWhatTheDemoShows) {
    const OrderedJson result = answer("demo_reset", "{}");
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["root"], sandbox().native());
    EXPECT_EQ(result["files"].size(), 33u);
    EXPECT_EQ(result["moved"], 0);
    // The answer's keys in their order, and files in byte order of rel
    // (upper case before lower case).
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "files", "proposals", "moved"}));
    keys.clear();
    for (const auto& [key, value] : result["files"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rel", "size"}));
    const std::vector<std::string> rels = rels_of(result);
    EXPECT_EQ(rels.front(), "Desktop/My Project/todo.md");
    const auto at = [&](std::string_view rel) { return std::ranges::find(rels, rel) - rels.begin(); };
    EXPECT_LT(at("Desktop/budget.xlsx"), at("Downloads/CorVanta_logo.png"));
    EXPECT_LT(at("Downloads/IMG_0042.png"), at("Downloads/amazon_invoice_3491.pdf"));
    EXPECT_LT(at("Downloads/amazon_invoice_3491.pdf"), static_cast<std::ptrdiff_t>(rels.size()));
    // The database lies beside the sandbox, never inside it.
    EXPECT_TRUE(fs::exists(data_dir() / "demo.db"));
    EXPECT_FALSE(fs::exists(sandbox() / "demo.db"));

    for (const OrderedJson& proposal : result["proposals"]) {
        SCOPED_TRACE(proposal["name"].get<std::string>());
        EXPECT_TRUE(is_inside(sandbox(), proposal["destDir"].get<std::string>()));
        EXPECT_TRUE(is_inside(sandbox(), proposal["src"].get<std::string>()));
    }

    struct Expected {
        std::string_view name;
        std::string_view reason_part;  // empty: the file has no proposal
        std::string_view dest_rel;     // the destination's start, relative to the sandbox
        bool renamed;
    };
    constexpr Expected EXPECTED[] = {
        // Left alone on purpose.
        {"mystery.xyz", "", "", false},
        {"movie.mp4.crdownload", "", "", false},
        {"NewTool.AppImage", "", "", false},
        // Just seeded, so it arrived this hour: installers wait in Downloads for an hour.
        {"OldApp-2.1.deb", "", "", false},
        // A quiet folder of documents on the Desktop is moved whole, asking first.
        {"My Project", "On your Desktop — asking first", "Documents", false},
        // Seen through: disguised documents, camera photos, marked screenshots.
        {"photo.jpg", "Contents are really", "Documents/", true},
        {"document", "Contents are really", "Documents/", true},
        {"holiday.jpg", "Taken with Apple iPhone 15 Pro", "Pictures/", false},
        {"IMG_4821.jpg", "Taken with Canon EOS R6", "Pictures/", false},
        {"image (3).png", "inside the file", "Pictures/Screenshots", false},
        {"image (7).png", "inside the file", "Pictures/Screenshots", false},
        {"Screenshot from 2026-09-12 10-14-03.png", "Screenshot", "Pictures/Screenshots", false},
        {"Screencast from 2026-09-01 16-00-18.webm", "Named like a screen recording", "Videos/Screen Recordings",
         false},
        // Vague names get descriptive ones.
        {"scan00034.pdf", "Invoice", "Documents/", true},
        {"scan00071.pdf", "Corvanta", "Documents/Corvanta", true},
        // The copy, the unpacked zip, the project and the company.
        {"report (1).xlsx", "Exact copy", "Documents/Vantoli Archive", false},
        {"project-assets.zip", "files from the zip", "Documents/Vantoli Archive", false},
        {"Dalmoro Proposal Final v3.pdf", "Dalmoro", "Work/Dalmoro/Proposals", false},
        {"corvanta-proposal.pdf", "Corvanta", "Documents/Corvanta", false},
        {"amazon_invoice_3491.pdf", "invoice", "Documents/", false},
    };
    for (const Expected& expected : EXPECTED) {
        SCOPED_TRACE(expected.name);
        const OrderedJson* proposal = proposal_for(result, expected.name);
        if (expected.reason_part.empty()) {
            EXPECT_EQ(proposal, nullptr);
            continue;
        }
        ASSERT_NE(proposal, nullptr);
        EXPECT_NE(reasons_of(*proposal).find(expected.reason_part), std::string::npos) << reasons_of(*proposal);
        const std::string dest = fs::path((*proposal)["destDir"].get<std::string>()).lexically_relative(sandbox());
        EXPECT_TRUE(dest.starts_with(expected.dest_rel)) << dest;
        EXPECT_EQ(!(*proposal)["newName"].is_null(), expected.renamed);
    }
    EXPECT_EQ((*proposal_for(result, "report (1).xlsx"))["kind"], "duplicate");
}

TEST_F(DemoCommandsTest, ApplyThenUndoBringsTheSandboxBackByteForByte) {
    ASSERT_EQ(answer("demo_reset", "{}")["moved"], 0);
    const auto seeded = snapshot(sandbox());

    const OrderedJson applied = answer("demo_apply", "{}");
    EXPECT_GT(applied["moved"].get<int>(), 20);
    EXPECT_TRUE(applied["proposals"].empty());
    EXPECT_FALSE(fs::exists(sandbox() / "Downloads/holiday.jpg"));
    EXPECT_TRUE(fs::exists(sandbox() / "Pictures/Photos/2025/holiday.jpg"));
    // The answer shows the sandbox as it lies now, and counts every move standing.
    const std::vector<std::string> rels = rels_of(applied);
    EXPECT_TRUE(std::ranges::is_sorted(rels));
    EXPECT_EQ(std::ranges::count(rels, "Pictures/Photos/2025/holiday.jpg"), 1);
    EXPECT_EQ(std::ranges::count(rels, "Downloads/holiday.jpg"), 0);
    EXPECT_EQ(applied["moved"].get<std::int64_t>(),
              sandbox_count("SELECT COUNT(*) FROM actions WHERE reverted_at IS NULL AND kind != 'trash'"));
    EXPECT_NE(snapshot(sandbox()), seeded);
    {
        auto db = open_database(data_dir() / "demo.db");
        ASSERT_TRUE(db);
        auto sessions = db->query("SELECT COUNT(*), MIN(label), MIN(kind) FROM sessions");
        ASSERT_TRUE(sessions && sessions->step().value_or(false));
        EXPECT_GE(sessions->int64(0), 1);
        EXPECT_LE(sessions->int64(0), DEMO_APPLY_ROUNDS);
        EXPECT_EQ(sessions->text(1), DEMO_SESSION_LABEL);
        EXPECT_EQ(sessions->text(2), DEMO_SESSION_KIND);
    }

    // Nothing left to apply: the same sandbox, and no new session.
    const std::int64_t sessions = sandbox_count("SELECT COUNT(*) FROM sessions");
    const OrderedJson again = answer("demo_apply", "{}");
    EXPECT_EQ(again["moved"], applied["moved"]);
    EXPECT_EQ(again["files"], applied["files"]);
    EXPECT_EQ(sandbox_count("SELECT COUNT(*) FROM sessions"), sessions);

    const OrderedJson undone = answer("demo_undo", "{}");
    EXPECT_EQ(undone["moved"], 0);
    EXPECT_FALSE(undone["proposals"].empty());
    EXPECT_EQ(snapshot(sandbox()), seeded);
}

// Undo says how many files are back and how many the pass after it has
// read; the files it put back are still described by the sandbox's rows when
// that pass reads, so it reuses what the reset read of them instead of reading
// (and recognising the text of) every one again.
TEST_F(DemoCommandsTest, UndoSaysHowFarItIsAndReadsNothingItPutBackAfresh) {
    const DemoPaths paths = demo_paths();
    const Settings settings = current_settings(state());
    testing::ProgressLog reset;
    ASSERT_TRUE(demo_reset(paths.root, paths.database, settings, reset.sink()));
    const auto read = reset.of(PROGRESS_READ);
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(read.front().starts_with("read 0/")) << read.front();
    const std::string last = read.back().substr(5);  // "N/N": every file read
    EXPECT_EQ(last.substr(0, last.find('/')), last.substr(last.find('/') + 1));
    const auto applied = demo_apply(paths.root, paths.database, settings);
    ASSERT_TRUE(applied);
    ASSERT_GT(applied->moved, 0);

    testing::ProgressLog undo;
    const ProgressSink record = undo.sink();
    std::vector<std::string> stale;
    const auto undone = demo_undo(paths.root, paths.database, settings, [&](const ProgressStep& step) {
        if (step.task == PROGRESS_READ && step.done == 0) {
            auto db = open_database(paths.database);
            ASSERT_TRUE(db);
            auto sources = db->query("SELECT src FROM actions");
            ASSERT_TRUE(sources);
            while (sources->step().value_or(false)) {
                const fs::path place(sources->text(0));
                if (fs::is_regular_file(place) && !testing::row_describes_file(*db, place))
                    stale.push_back(place.native());
            }
        }
        record(step);
    });
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(undone->moved, 0);
    const std::string moved = std::to_string(applied->moved);
    EXPECT_EQ(undo.of(PROGRESS_RESTORE).front(), "restore 0/" + moved);
    EXPECT_EQ(undo.of(PROGRESS_RESTORE).back(), "restore " + moved + "/" + moved);
    ASSERT_FALSE(undo.of(PROGRESS_READ).empty());
    EXPECT_TRUE(stale.empty()) << ::testing::PrintToString(stale);
}

TEST_F(DemoCommandsTest, TheUsersDatabaseSettingsFilesAndBudgetStayAsTheyWere) {
    // Settings that would stop a pass over the user's folders do not stop the
    // demo, and one that would apply on its own does not either: the demo's
    // passes only propose.
    Settings mine = current_settings(state());
    mine.mode = OrganizeMode::Automatic;
    mine.auto_threshold = 1;
    mine.paused = true;
    mine.stability_secs = 600;
    mine.protected_paths = {data_dir()};
    *state().lock_settings() = mine;
    write_file(home() / "Downloads/invoice_2291.pdf", "%PDF-1.4 Tax Invoice Invoice No: 2291");
    ASSERT_TRUE(db().execute("INSERT INTO settings (key, value) VALUES ('marker', '1')"));
    engine_state(state())->analysis.recognition.set(7);
    cache_stale_inventory();
    const std::string before = dump_database(db());

    for (const char* command : {"demo_reset", "demo_apply", "demo_undo", "demo_apply", "demo_reset"}) {
        SCOPED_TRACE(command);
        const OrderedJson result = answer(command, "{}");
        EXPECT_EQ(result["files"].size(), 33u);
        if (std::string_view(command) != "demo_apply") {
            EXPECT_EQ(result["moved"], 0);
            EXPECT_FALSE(result["proposals"].empty());
        }
        EXPECT_EQ(dump_database(db()), before);
        EXPECT_EQ(current_settings(state()), mine);
        EXPECT_EQ(engine_state(state())->analysis.recognition.left(), 7u);
        EXPECT_TRUE(stale_inventory_cached());
        EXPECT_EQ(read_file(home() / "Downloads/invoice_2291.pdf"), "%PDF-1.4 Tax Invoice Invoice No: 2291");
    }
    EXPECT_FALSE(fs::exists(home() / "Documents"));
}

TEST_F(DemoCommandsTest, ResetStartsADatabaseAfreshWhateverTheOldFilesHold) {
    const OrderedJson first = answer("demo_reset", "{}");
    ASSERT_EQ(first["moved"], 0);
    ASSERT_GT(answer("demo_apply", "{}")["moved"].get<int>(), 0);
    // Damaged leftovers of the sandbox's database: none of it may survive.
    for (const char* suffix : {"", "-wal", "-shm"}) write_file(data_dir() / (std::string("demo.db") + suffix), "junk");
    const OrderedJson reset = answer("demo_reset", "{}");
    EXPECT_EQ(reset["moved"], 0);
    // The applied tree is gone: the same files, paths and sizes as the first reset's.
    EXPECT_EQ(reset["files"], first["files"]);
    EXPECT_FALSE(reset["proposals"].empty());
    auto db = open_database(data_dir() / "demo.db");
    ASSERT_TRUE(db);
    auto rows =
        db->query("SELECT (SELECT COUNT(*) FROM sessions), (SELECT COUNT(*) FROM actions), name, path FROM companies");
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->int64(0), 0);
    EXPECT_EQ(rows->int64(1), 0);
    EXPECT_EQ(rows->text(2), DEMO_COMPANY);
    EXPECT_EQ(rows->text(3), (sandbox() / "Documents/Corvanta").native());
    EXPECT_FALSE(rows->step().value_or(true));
}

TEST_F(DemoCommandsTest, AResetThatCannotSeedLeavesTheDatabaseAndTheUsersFilesAlone) {
    // The sandbox's place holds a link to the user's Documents: the reset
    // refuses before removing anything, and the old database stays as it was.
    write_file(home() / "Documents/taxes.pdf", "keep me");
    fs::create_directories(data_dir());
    fs::create_directory_symlink(home() / "Documents", sandbox());
    write_file(data_dir() / "demo.db", "the old database");

    EXPECT_EQ(run("demo_reset"), "error Refusing to reset a non-demo folder: demo-sandbox is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(sandbox()));
    EXPECT_EQ(read_file(home() / "Documents/taxes.pdf"), "keep me");
    EXPECT_FALSE(fs::exists(home() / "Documents/Downloads"));
    EXPECT_EQ(read_file(data_dir() / "demo.db"), "the old database");
}

TEST_F(DemoCommandsTest, ApplyNeverMovesAFileOutOfTheSandbox) {
    ASSERT_EQ(answer("demo_reset", "{}")["moved"], 0);
    {
        // A proposal no pass of the sandbox makes: out of it, into the user's Documents.
        auto db = open_database(data_dir() / "demo.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("UPDATE proposals SET dest_dir = ?1 WHERE name = 'holiday.jpg'",
                                (home() / "Documents").native()));
    }
    const OrderedJson applied = answer("demo_apply", "{}");
    EXPECT_GT(applied["moved"].get<int>(), 0);
    EXPECT_TRUE(fs::exists(sandbox() / "Downloads/holiday.jpg"));
    EXPECT_FALSE(fs::exists(home() / "Documents/holiday.jpg"));
    ASSERT_EQ(applied["proposals"].size(), 1u);
    EXPECT_EQ(applied["proposals"][0]["name"], "holiday.jpg");
}

// Every file and link under the user's folders, with its digest or target.
std::map<std::string, std::string> checksums(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (const char* folder : {"Documents", "Pictures", "Downloads"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home / folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string rel = it->path().lexically_relative(home).native();
            if (it->is_symlink())
                out[rel] = "link to " + fs::read_symlink(it->path()).native();
            else if (it->is_regular_file())
                out[rel] = hash_file(it->path()).value_or("unreadable");
        }
    }
    return out;
}

TEST_F(DemoCommandsTest, LinksPlantedInTheSandboxNeverCarryTheDemoIntoTheHome) {
    ASSERT_EQ(answer("demo_reset", "{}")["moved"], 0);
    ASSERT_GT(answer("demo_apply", "{}")["moved"].get<int>(), 20);
    ASSERT_TRUE(fs::exists(sandbox() / "Pictures/Photos/2025/holiday.jpg"));
    // The user's folders, with a file where the demo filed one of its own.
    write_file(home() / "Documents/Taxes/return-2025.pdf", "%PDF the user's tax return");
    write_file(home() / "Pictures/Photos/2025/holiday.jpg", "the user's own holiday");
    write_file(home() / "Downloads/invoice_2291.pdf", "%PDF-1.4 Tax Invoice Invoice No: 2291 Amazon");
    const auto before = checksums(home());
    auto plant = [&](const char* folder) {
        fs::remove_all(sandbox() / folder);
        fs::create_directory_symlink(home() / folder, sandbox() / folder);
    };

    // The sandbox's Documents and Pictures lead to the user's: the undo leaves
    // the moves into them standing, the apply leaves proposals pending.
    plant("Documents");
    plant("Pictures");
    for (const char* command : {"demo_undo", "demo_apply", "demo_undo", "demo_apply"}) {
        SCOPED_TRACE(command);
        answer(command, "{}");
        EXPECT_EQ(checksums(home()), before);
    }
    // The Downloads the pass walks leads to the user's too.
    plant("Downloads");
    for (const char* command : {"demo_undo", "demo_apply"}) {
        SCOPED_TRACE(std::string(command) + " through Downloads");
        answer(command, "{}");
        EXPECT_EQ(checksums(home()), before);
    }

    // A reset removes the links, never what they lead to.
    const OrderedJson reset = answer("demo_reset", "{}");
    EXPECT_EQ(reset["files"].size(), 33u);
    EXPECT_FALSE(fs::is_symlink(sandbox() / "Documents"));
    EXPECT_EQ(checksums(home()), before);
    EXPECT_GT(answer("demo_apply", "{}")["moved"].get<int>(), 20);
    EXPECT_EQ(checksums(home()), before);
}

// Where the data folder lies: the demo's sandbox is the program's own
// wherever that is, so the apply carries out every proposal and the undo
// brings back every byte, and nothing is made beside the sandbox.
enum class DataFolder { InsideHome, OutsideHome, OutsideHomeThroughALink };

void PrintTo(DataFolder where, std::ostream* out) {
    constexpr const char* NAMES[] = {"inside home", "outside home", "outside home through a link"};
    *out << NAMES[static_cast<int>(where)];
}

class DemoDataFolder : public DemoCommandsTest, public ::testing::WithParamInterface<DataFolder> {
protected:
    void SetUp() override {
        DemoCommandsTest::SetUp();
        const char* saved = std::getenv("XDG_DATA_HOME");
        m_saved = saved ? std::optional<std::string>(saved) : std::nullopt;
        switch (GetParam()) {
            case DataFolder::InsideHome:
                setenv("XDG_DATA_HOME", (home() / ".data").c_str(), 1);
                break;
            case DataFolder::OutsideHome:
                setenv("XDG_DATA_HOME", (m_outside.path() / "data").c_str(), 1);
                break;
            case DataFolder::OutsideHomeThroughALink:
                fs::create_directories(m_outside.path() / "disk" / "data");
                fs::create_directory_symlink(m_outside.path() / "disk", m_outside.path() / "mounted");
                setenv("XDG_DATA_HOME", (m_outside.path() / "mounted" / "data").c_str(), 1);
                break;
        }
        ASSERT_EQ(is_inside(home(), data_dir()), GetParam() == DataFolder::InsideHome);
    }
    void TearDown() override {
        if (m_saved)
            setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        DemoCommandsTest::TearDown();
    }

    // The names in the data folder, the sandbox's database and the sandbox
    // itself aside.
    static std::vector<std::string> beside_the_sandbox() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            const std::string name = entry.path().filename().native();
            if (name != "demo-sandbox" && !name.starts_with("demo.db")) names.push_back(name);
        }
        return names;
    }

    testing::TempDir m_outside;
    std::optional<std::string> m_saved;
};

TEST_P(DemoDataFolder, ApplyCarriesOutEveryProposalAndUndoBringsBackEveryByte) {
    const OrderedJson reset = answer("demo_reset", "{}");
    ASSERT_EQ(reset["root"], sandbox().native());
    const auto seeded = snapshot(sandbox());
    const std::int64_t proposed = sandbox_count("SELECT COUNT(*) FROM proposals WHERE status = 'pending'");
    ASSERT_GT(proposed, 20);

    const OrderedJson applied = answer("demo_apply", "{}");
    EXPECT_EQ(sandbox_count("SELECT COUNT(*) FROM proposals WHERE status = 'failed'"), 0);
    EXPECT_TRUE(applied["proposals"].empty());
    EXPECT_GE(applied["moved"].get<std::int64_t>(), proposed);
    EXPECT_TRUE(fs::exists(sandbox() / "Pictures/Photos/2025/holiday.jpg"));
    EXPECT_EQ(beside_the_sandbox(), std::vector<std::string>{});

    const OrderedJson undone = answer("demo_undo", "{}");
    EXPECT_EQ(undone["moved"], 0);
    EXPECT_EQ(snapshot(sandbox()), seeded);
    EXPECT_EQ(beside_the_sandbox(), std::vector<std::string>{});
}

// Proposals no pass of the sandbox makes, stored in its database: into a
// folder beside the sandbox in the data folder, out of it through a link
// planted in it, and climbing out of it. They stay pending, and nothing
// reaches the places they name.
TEST_P(DemoDataFolder, CraftedProposalsNeverLeadBesideTheSandbox) {
    ASSERT_EQ(answer("demo_reset", "{}")["moved"], 0);
    const fs::path beside = data_dir() / "demo-sandbox-2";
    fs::create_directories(beside);
    fs::create_directories(m_outside.path() / "Elsewhere");
    fs::create_directory_symlink(m_outside.path() / "Elsewhere", sandbox() / "Documents" / "Out");
    const std::map<std::string, fs::path> crafted{
        {"holiday.jpg", beside},
        {"IMG_4821.jpg", sandbox() / "Documents" / "Out" / "Filed"},
        {"amazon_invoice_3491.pdf", sandbox() / ".." / "demo-sandbox-2"},
    };
    {
        auto db = open_database(data_dir() / "demo.db");
        ASSERT_TRUE(db);
        for (const auto& [name, dest] : crafted)
            ASSERT_TRUE(db->execute("UPDATE proposals SET dest_dir = ?1 WHERE name = ?2", dest.native(), name));
    }
    const OrderedJson applied = answer("demo_apply", "{}");
    EXPECT_GT(applied["moved"].get<int>(), 20);
    std::vector<std::string> pending;
    for (const OrderedJson& proposal : applied["proposals"]) pending.push_back(proposal["name"]);
    std::ranges::sort(pending);
    EXPECT_EQ(pending, (std::vector<std::string>{"IMG_4821.jpg", "amazon_invoice_3491.pdf", "holiday.jpg"}));
    EXPECT_TRUE(fs::is_empty(beside));
    EXPECT_TRUE(fs::is_empty(m_outside.path() / "Elsewhere"));
    for (const char* name : {"holiday.jpg", "IMG_4821.jpg", "amazon_invoice_3491.pdf"})
        EXPECT_TRUE(fs::exists(sandbox() / "Downloads" / name)) << name;
}

std::string data_folder_name(const ::testing::TestParamInfo<DataFolder>& info) {
    constexpr const char* NAMES[] = {"InsideHome", "OutsideHome", "OutsideHomeThroughALink"};
    return NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Places, DemoDataFolder,
                         ::testing::Values(DataFolder::InsideHome, DataFolder::OutsideHome,
                                           DataFolder::OutsideHomeThroughALink),
                         data_folder_name);

TEST_F(DemoCommandsTest, ApplyAndUndoBeforeAnyResetAnswerAnEmptySandbox) {
    for (const char* command : {"demo_apply", "demo_undo"}) {
        SCOPED_TRACE(command);
        const OrderedJson result = answer(command, "{}");
        EXPECT_TRUE(result["files"].empty());
        EXPECT_TRUE(result["proposals"].empty());
        EXPECT_EQ(result["moved"], 0);
        EXPECT_TRUE(fs::exists(data_dir() / "demo.db"));
    }
}

TEST_F(DemoCommandsTest, CommandsTakeTurnsSoAResetNeverPullsTheDatabaseFromUnderAnother) {
    // An apply before any reset makes the sandbox's database (empty): what the
    // reset below must not delete while the next apply holds its turn. No
    // sample pass is needed for that, so none is run here.
    ASSERT_EQ(answer("demo_apply", "{}")["moved"], 0);
    ASSERT_TRUE(fs::exists(data_dir() / "demo.db"));

    std::mutex mutex;
    std::vector<std::string> order;
    bool release_apply = false;
    std::condition_variable released;
    set_demo_turn_hook([&](std::string_view command, DemoTurnStage stage) {
        std::unique_lock lock(mutex);
        order.push_back(std::string(command) + (stage == DemoTurnStage::Waiting ? " waits" : " runs"));
        if (command == "demo_apply" && stage == DemoTurnStage::Holding) {
            // While apply holds its turn its database stays in place.
            released.wait(lock, [&] { return release_apply; });
            EXPECT_TRUE(fs::exists(data_dir() / "demo.db"));
            order.emplace_back("apply done");
        }
    });
    auto seen = [&](std::string_view event) {
        std::lock_guard lock(mutex);
        return std::ranges::find(order, event) != order.end();
    };

    std::string apply_reply, reset_reply;
    std::thread apply([&] { apply_reply = run("demo_apply"); });
    ASSERT_TRUE(testing::wait_for([&] { return seen("demo_apply runs"); }));
    std::thread reset([&] { reset_reply = run("demo_reset"); });
    ASSERT_TRUE(testing::wait_for([&] { return seen("demo_reset waits"); }));
    {
        std::lock_guard lock(mutex);
        release_apply = true;
    }
    released.notify_all();
    apply.join();
    reset.join();
    set_demo_turn_hook(nullptr);

    EXPECT_EQ(order, (std::vector<std::string>{"demo_apply waits", "demo_apply runs", "demo_reset waits", "apply done",
                                               "demo_reset runs"}));
    EXPECT_TRUE(apply_reply.starts_with("ok ")) << apply_reply;
    EXPECT_TRUE(reset_reply.starts_with("ok ")) << reset_reply;
}

TEST_F(DemoCommandsTest, RevealShowsTheSandboxsDownloadsOrTheSandboxBeforeItIsBuilt) {
    {
        SCOPED_TRACE("before the sandbox exists");
        FakePrograms fakes;
        fakes.install("gdbus");
        EXPECT_EQ(run("demo_reveal"), "ok null");
        ASSERT_EQ(fakes.calls("gdbus").size(), 1u);
        EXPECT_EQ(fakes.calls("gdbus").front().args.at(8), "['" + file_uri(sandbox()) + "']");
    }
    {
        SCOPED_TRACE("with its Downloads folder");
        FakePrograms fakes;
        fakes.install("gdbus");
        fs::create_directories(sandbox() / "Downloads");
        EXPECT_EQ(run("demo_reveal"), "ok null");
        ASSERT_EQ(fakes.calls("gdbus").size(), 1u);
        EXPECT_EQ(fakes.calls("gdbus").front().args.at(8), "['" + file_uri(sandbox() / "Downloads") + "']");
    }
}

}  // namespace
}  // namespace vantoli
