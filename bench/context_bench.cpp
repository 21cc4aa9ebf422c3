// The start of an organizing pass: the cold walk of the home-folder inventory
// (its cache empty, the folders in the page cache), a warm context build (the
// inventory served from its cache, the learned data and 100,000 stored files
// read from the database), and, for comparison, `find <home> -printf ''` over
// the same tree. The tree is generated once per run in a temporary folder:
// 100,000 files in 10,000 folders under ten of the inventory roots. Results:
// bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/pass_context.h"
#include "find_walk.h"
#include "learn/inventory.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

constexpr const char* ROOTS[] = {"Documents", "Desktop",  "Pictures", "Music", "Videos",
                                 "Work",      "Projects", "Clients",  "Code",  "Dropbox"};
constexpr int AREAS_PER_ROOT = 10;  // each: itself, 9 topics, 10 items in each topic = 100 folders
constexpr int TOPICS_PER_AREA = 9;
constexpr int ITEMS_PER_TOPIC = 10;
constexpr int FILES_PER_FOLDER = 10;

// The generated home folder and its database, removed when the run ends.
class BenchHome {
public:
    BenchHome() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        size_t folders = 0;
        size_t files = 0;
        std::vector<std::string> stored;
        auto fill = [&](const fs::path& folder) {
            fs::create_directories(folder);
            ++folders;
            for (int f = 0; f < FILES_PER_FOLDER; ++f) {
                const fs::path file = folder / fmt::format("Invoice {:02}.pdf", f);
                std::ofstream(file) << "x";
                stored.push_back(file.native());
                ++files;
            }
        };
        for (const char* root : ROOTS) {
            for (int a = 0; a < AREAS_PER_ROOT; ++a) {
                const fs::path area = m_home / root / fmt::format("Area {}", a);
                fill(area);
                // Code holds repositories, so its deeper folders are flagged as project folders.
                if (std::string_view(root) == "Code") std::ofstream(area / "Makefile") << "all:\n";
                for (int t = 0; t < TOPICS_PER_AREA; ++t) {
                    const fs::path topic = area / fmt::format("Topic {}", t);
                    fill(topic);
                    for (int i = 0; i < ITEMS_PER_TOPIC; ++i) fill(topic / fmt::format("Item {}", i));
                }
            }
        }
        m_folders = folders;
        m_files = files;

        auto db = open_database(m_root / "vantoli.db");
        if (!db) throw std::runtime_error(db.error().full());
        m_db = std::make_unique<Database>(std::move(*db));
        // What a year of use leaves: every file stored, a few hundred learned
        // destinations, rules, habits and feedback.
        check(m_db->exec("BEGIN"));
        for (size_t i = 0; i < stored.size(); ++i)
            check(
                m_db->execute("INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, seen_at) "
                              "VALUES (?1, 'n', 'pdf', 'Document', ?2, ?3, 1, 1, 1)",
                              stored[i], i % 3 ? "Invoice" : "Receipt",
                              i % 2 ? std::optional<std::string>(fmt::format("Vendor {}", i % 200)) : std::nullopt));
        for (int i = 0; i < 400; ++i) {
            check(m_db->execute("INSERT INTO preferences (key, dest, hits, updated_at) VALUES (?1, ?2, ?3, ?4)",
                                fmt::format("invoice|vendor {}", i % 200), fmt::format("/h/Clients/C{}", i), i % 7, i));
            check(m_db->execute("INSERT INTO feedback (kind, key, dest, at) VALUES (?1, ?2, ?3, 1)",
                                i % 4 ? "approve" : "reject", fmt::format("invoice|vendor {}", i % 200),
                                fmt::format("/h/Clients/C{}", i)));
        }
        for (int i = 0; i < 20; ++i)
            check(m_db->execute("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('r', ?1, '/h/R', 1)",
                                fmt::format("keyword{}", i)));
        check(m_db->exec("COMMIT"));

        m_settings = default_settings();
        m_settings.archive_dir = m_home / "Documents/Vantoli Archive";
        m_settings.use_ai = true;
    }
    ~BenchHome() {
        m_db.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& home() const { return m_home; }
    Database& db() { return *m_db; }
    const Settings& settings() const { return m_settings; }
    size_t folders() const { return m_folders; }
    size_t files() const { return m_files; }

private:
    template <class T>
    static void check(const Result<T>& result) {
        if (!result) throw std::runtime_error(result.error().full());
    }

    fs::path m_root;
    fs::path m_home;
    std::unique_ptr<Database> m_db;
    Settings m_settings;
    size_t m_folders = 0;
    size_t m_files = 0;
};

BenchHome& bench_home() {
    static BenchHome home;
    return home;
}

void BM_InventoryColdWalk(benchmark::State& state) {
    auto& home = bench_home();
    size_t found = 0;
    FolderCache cache;
    for (auto _ : state) {
        cache.forget();
        const auto inventory = load_folder_inventory(cache, home.home(), home.settings().archive_dir);
        found = inventory.folders.size();
        benchmark::DoNotOptimize(inventory);
    }
    state.counters["folders_listed"] = double(found);
    state.counters["tree_folders"] = double(home.folders());
}
BENCHMARK(BM_InventoryColdWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContextBuildWarm(benchmark::State& state) {
    auto& home = bench_home();
    FolderCache cache;
    (void)load_folder_inventory(cache, home.home(), home.settings().archive_dir);
    size_t stored = 0;
    for (auto _ : state) {
        auto context = build_pass_context(home.db(), cache, home.settings(), home.home());
        if (!context) {
            state.SkipWithError(context.error().full().c_str());
            break;
        }
        stored = context->stored_paths.size();
        benchmark::DoNotOptimize(context);
    }
    state.counters["stored_paths"] = double(stored);
}
BENCHMARK(BM_ContextBuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// find over the same tree, its output thrown away, as a whole process.
void run_find(benchmark::State& state, std::vector<std::string> args) {
    args.insert(args.begin() + 1, bench_home().home().native());
    bench::time_find(state, std::move(args));
}

// Every folder and file listed once, plus starting a process.
void BM_FindPrintfEmpty(benchmark::State& state) { run_find(state, {"find", "-printf", ""}); }
BENCHMARK(BM_FindPrintfEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Closer to the inventory's own work: folders only, on one file system.
void BM_FindFoldersOnly(benchmark::State& state) { run_find(state, {"find", "-xdev", "-type", "d", "-printf", ""}); }
BENCHMARK(BM_FindFoldersOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
