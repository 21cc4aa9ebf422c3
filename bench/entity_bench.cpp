// Company suggestions over 20,000 stored files (2 to 3 KB of text each): the
// command as it runs (texts read 500 rows at a time under the database lock
// and scanned without it) against the same extraction holding every text in
// memory and the lock through the whole scan. Each run is timed and its peak
// heap is measured: the most bytes that the program's own allocations held
// at once (operator new is counted here) plus SQLite's own high-water mark.
// Resident memory would not tell the two apart: the store's file is mapped,
// so reading every row grows it by the file's size either way. A probe thread
// takes the database lock every millisecond meanwhile and keeps the longest
// wait. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "entities/companies.h"
#include "entities/company_suggestions.h"
#include "entities/entity_extractor.h"

namespace {

// Counted only while a run's peak is measured: the other benchmarks linked
// into this executable (the pass's threads among them) would otherwise all
// update the two counters at every allocation. A block allocated before and
// freed during a measurement counts down, as when everything was counted.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

int64_t usable_size(void* block) { return static_cast<int64_t>(malloc_usable_size(block)); }

void* counted_alloc(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    if (!g_counting.load(std::memory_order_relaxed)) return block;
    const int64_t live = g_live += usable_size(block);
    int64_t peak = g_peak;
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void counted_free(void* block) {
    if (!block) return;
    if (g_counting.load(std::memory_order_relaxed)) g_live -= usable_size(block);
    std::free(block);
}

}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, size_t) noexcept { counted_free(block); }
void operator delete[](void* block, size_t) noexcept { counted_free(block); }

namespace {

namespace fs = std::filesystem;
using namespace vantoli;
using Clock = std::chrono::steady_clock;

constexpr int STORED_FILES = 20'000;

constexpr const char* FILLER =
    "The parties agree that the services described in this schedule will be delivered in stages, each stage "
    "reviewed at a meeting of both teams before the next one begins. Changes to the scope are recorded in "
    "writing and priced separately; travel and materials are charged at cost with receipts attached. ";

class BenchStore {
public:
    BenchStore() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        auto db = open_database(m_root / "vantoli.db");
        if (!db) throw std::runtime_error(db.error().full());
        if (!db->exec("BEGIN")) throw std::runtime_error("begin");
        for (int i = 0; i < STORED_FILES; ++i) {
            // A few hundred organisations and people, each named in a handful of files.
            const int org = i % 400, person = i % 700;
            std::string text = fmt::format("Project note {}\nPrepared for Orvex{} Labs\n", i, org);
            if (i % 3 == 0) text += fmt::format("Name: Kavya Rathore{}\n", person % 50 == 0 ? "" : "x");
            while (text.size() < 2'000 + static_cast<size_t>(i % 1'000)) text += FILLER;
            const std::string path =
                fmt::format("/home/u/Documents/notes_{}_orvex{}.{}", i, org, i % 4 == 0 ? "png" : "pdf");
            if (!db->execute("INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at, text) "
                             "VALUES (?1, ?2, 'pdf', 'pdf', 'Other', 1, 1, 1, ?3)",
                             path, fs::path(path).filename().native(), text)) {
                throw std::runtime_error("insert");
            }
        }
        if (!db->exec("COMMIT")) throw std::runtime_error("commit");
        m_state = std::make_shared<AppState>(std::move(*db), default_settings());
    }
    ~BenchStore() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    AppState& state() { return *m_state; }

private:
    fs::path m_root;
    std::shared_ptr<AppState> m_state;
};

BenchStore& store() {
    static BenchStore store;
    return store;
}

const InventorySource NO_FOLDERS = [](AppState&, const fs::path&, const fs::path&) { return FolderInventory{}; };

std::vector<EntitySuggestion> streamed(AppState& state) { return company_suggestions(state, NO_FOLDERS, {}).value(); }

// The earlier form: every text read at once and scanned under the lock.
std::vector<EntitySuggestion> all_in_memory(AppState& state) {
    auto db = state.lock_db();
    const auto companies = load_companies(*db, {}).value();
    const auto files = load_file_texts(*db).value();
    const auto dismissed = load_dismissed_company_keys(*db).value();
    return extract_entities(files, companies, dismissed, known_vendor_keys(), {});
}

// The most heap one run holds at once beyond what was held before it, in MiB.
double peak_heap_mib(std::vector<EntitySuggestion> (*run)(AppState&)) {
    const int64_t before = g_live;
    g_peak = before;
    sqlite3_memory_highwater(1);
    const sqlite3_int64 sqlite_before = sqlite3_memory_used();
    g_counting = true;
    benchmark::DoNotOptimize(run(store().state()));
    g_counting = false;
    const double ours = static_cast<double>(g_peak - before);
    const double sqlite = static_cast<double>(sqlite3_memory_highwater(0) - sqlite_before);
    return (ours + sqlite) / (1024.0 * 1024.0);
}

void run_bench(benchmark::State& bench, std::vector<EntitySuggestion> (*run)(AppState&)) {
    AppState& state = store().state();
    benchmark::DoNotOptimize(run(state));  // the word list and the store's pages, loaded once
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longest_wait_us{0};
    std::thread probe([&] {
        while (!stop) {
            const auto asked = Clock::now();
            { auto db = state.lock_db(); }
            const int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
            if (waited > longest_wait_us) longest_wait_us = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    size_t found = 0;
    for (auto _ : bench) found = run(state).size();
    stop = true;
    probe.join();
    bench.counters["suggestions"] = static_cast<double>(found);
    bench.counters["longest_lock_wait_ms"] = static_cast<double>(longest_wait_us) / 1000.0;
    bench.counters["peak_heap_MiB"] = peak_heap_mib(run);
}

void BM_SuggestionsStreamed(benchmark::State& bench) { run_bench(bench, streamed); }
void BM_SuggestionsAllInMemory(benchmark::State& bench) { run_bench(bench, all_in_memory); }

BENCHMARK(BM_SuggestionsStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SuggestionsAllInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
