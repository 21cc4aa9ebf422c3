// The reference check of the review holds as the write stage of a pass asks
// it: every file's row written again with its text, then the question whether
// another stored text mentions the file's path. 20,000 stored files (and a
// smaller home for the growth), 100 to a folder, each with 1.5 KB of text; one
// in twenty texts mentions another file. Built against the previous index
// (no expect) it measures that one. Also the count of the pass's proposals
// still pending, over 20,000 proposals. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/database.h"
#include "engine/proposals.h"
#include "engine/recording.h"
#if __has_include("engine/reference_index.h")
#include "engine/reference_index.h"
#define HAS_EXPECT 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

constexpr int FILES_PER_FOLDER = 100;

struct StoredFile {
    int64_t id;
    std::string path;
    std::string text;
};

class BenchStore {
public:
    explicit BenchStore(int files) {
        std::string pattern = (fs::temp_directory_path() / "vantoli-refbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        auto db = open_database(m_root / "vantoli.db");
        if (!db) throw std::runtime_error(db.error().full());
        m_db = std::make_unique<Database>(std::move(*db));

        std::string filler;
        while (filler.size() < 1500) filler += "Consulting services rendered as agreed, total due within 30 days. ";
        for (int i = 0; i < files; ++i) {
            const fs::path folder = m_root / "home" / fmt::format("Folder {:03}", i / FILES_PER_FOLDER);
            if (i % FILES_PER_FOLDER == 0) fs::create_directories(folder);
            const fs::path file = folder / fmt::format("Invoice {:05}.pdf", i);
            std::ofstream(file) << "x";
            m_files.push_back({0, file.native(), fmt::format("Invoice {} {}", i, filler)});
        }
        for (int i = 0; i < files; i += 20) m_files[i].text += " see " + m_files[(i * 7 + 3) % files].path;

        (void)m_db->exec("BEGIN");
        for (auto& file : m_files) {
            (void)m_db->execute(
                "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                "VALUES (?1, 'n', 'pdf', 'pdf', 'Invoice', 1, 1, ?2, 1)",
                file.path, file.text);
            file.id = m_db->last_insert_rowid();
        }
        (void)m_db->exec("COMMIT");
    }
    ~BenchStore() {
        m_db.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    Database& db() { return *m_db; }
    const std::vector<StoredFile>& files() const { return m_files; }

private:
    fs::path m_root;
    std::unique_ptr<Database> m_db;
    std::vector<StoredFile> m_files;
};

BenchStore& store(int files) {
    static std::map<int, std::unique_ptr<BenchStore>> stores;
    auto& held = stores[files];
    if (!held) held = std::make_unique<BenchStore>(files);
    return *held;
}

// The review count at the end of the write stage: which of the pass's
// proposals are still pending.
void BM_CountStillPending(benchmark::State& state) {
    BenchStore& bench = store(static_cast<int>(state.range(0)));
    Database& db = bench.db();
    static std::vector<std::string> ids;
    if (ids.empty()) {
        (void)db.exec("BEGIN");
        for (const auto& file : bench.files()) {
            Proposal proposal;
            proposal.id = fmt::format("p-{}", file.id);
            proposal.src = file.path;
            proposal.name = "n";
            proposal.dest_dir = "/h/Invoices";
            proposal.category = "Invoice";
            proposal.reasons = {"Looks like an invoice"};
            proposal.confidence = 80;
            proposal.pref_key = "invoice";
            (void)insert_proposal(db, proposal);
            ids.push_back(proposal.id);
        }
        (void)db.exec("COMMIT");
    }
    uint64_t pending = 0;
    for (auto _ : state) pending = count_still_pending(db, ids);
    state.counters["pending"] = static_cast<double>(pending);
}
BENCHMARK(BM_CountStillPending)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The write stage: each row written again, the index told, the question asked.
void BM_ReferenceChecks(benchmark::State& state) {
    BenchStore& bench = store(static_cast<int>(state.range(0)));
    Database& db = bench.db();
    size_t referenced = 0;
    for (auto _ : state) {
        (void)db.exec("BEGIN");
        ReferenceIndex index(db);
#ifdef HAS_EXPECT
        std::vector<std::string> sources;
        for (const auto& file : bench.files()) sources.push_back(file.path);
        index.expect(std::move(sources));
#endif
        referenced = 0;
        for (const auto& file : bench.files()) {
            (void)db.execute("UPDATE files SET text = ?2 WHERE id = ?1", file.id, file.text);
            index.note_text(file.id, file.path, file.text);
            auto found = index.find(file.path);
            if (!found) state.SkipWithError("find failed");
            referenced += found && !found->empty();
        }
        (void)db.exec("COMMIT");
    }
    state.counters["referenced"] = static_cast<double>(referenced);
}
BENCHMARK(BM_ReferenceChecks)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows written with no question asked: what the checks add to it.
void BM_RowWritesOnly(benchmark::State& state) {
    BenchStore& bench = store(static_cast<int>(state.range(0)));
    Database& db = bench.db();
    for (auto _ : state) {
        (void)db.exec("BEGIN");
        for (const auto& file : bench.files())
            (void)db.execute("UPDATE files SET text = ?2 WHERE id = ?1", file.id, file.text);
        (void)db.exec("COMMIT");
    }
}
BENCHMARK(BM_RowWritesOnly)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
