// What keeping the history safe costs at the size a real home reaches. A store
// of 100,000 files rows (generated document text and their full-text rows,
// about 400 MB) is built once per run by SQL in a temporary folder on disk;
// then:
//   StoreApply/copy_each_apply  one file moved by an automatic session, then the
//                               whole copy written, as every apply did before;
//   StoreApply/keeper           the same move as now: the session notes itself
//                               and the store keeper copies at most every few
//                               minutes (one keeper copy is timed separately);
//   StoreStart/check_and_copy   the database work that used to run before the
//                               bridge: open, PRAGMA quick_check, a full copy;
//   StoreStart/open             what runs before the bridge now.
// Bytes written are the process's write_bytes of /proc/self/io (what reached
// the block layer, the -wal and the copy included). Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/database_copy.h"
#include "core/database_keeper.h"
#include "core/database_recovery.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "engine/proposals.h"
#include "engine/sessions.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

constexpr int ROWS = 100'000;

template <class T>
T checked(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().full());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Bytes this process has caused to be written to storage so far.
int64_t write_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

class LargeStore {
public:
    static LargeStore& get() {
        static LargeStore store;
        return store;
    }
    ~LargeStore() { fs::remove_all(m_root); }

    const fs::path& root() const { return m_root; }
    fs::path file() const { return m_root / "data" / "vantoli.db"; }

private:
    LargeStore() {
        // Beside the build, not in a tmpfs: the bytes must reach a disk to be counted.
        std::string pattern = (fs::temp_directory_path() / "vantoli-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "home" / "Downloads");
        Database db = checked(open_database(file()));
        // Words of document text: hex digits split at 0-3, so the index holds
        // many distinct short tokens, about 1,500 characters a file.
        checked(db.exec(fmt::format(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {rows})
INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, hash, text, seen_at)
SELECT '/home/user/Documents/Batch ' || (i / 100) || '/file-' || i || '.pdf', 'file-' || i || '.pdf', 'pdf', 'pdf',
       'Invoice', 'Vendor ' || (i % 97), 1000 + i, 1700000000 + i, lower(hex(randomblob(32))),
       replace(replace(replace(replace(lower(hex(randomblob(750))), '0', ' '), '1', ' '), '2', ' '), '3', ' '),
       1700000000
FROM n;
INSERT INTO files_fts (rowid, name, category, vendor, project, text, path)
SELECT id, name, category, vendor, project, text, path FROM files;
COMMIT;
)",
                                    fmt::arg("rows", ROWS))));
        checked(secure_store(db));
        fmt::print(stderr, "store: {} rows, {:.0f} MB\n", ROWS, fs::file_size(file()) / 1e6);
    }

    fs::path m_root;
};

// One file moved by an automatic session, as the watcher's pass applies it.
void watcher_apply(Database& db, const fs::path& home, int n) {
    const std::string name = fmt::format("bench-{}.pdf", n);
    const fs::path src = home / "Downloads" / name;
    std::ofstream(src) << "%PDF-1.4 " << n;
    Proposal p;
    p.id = fmt::format("bench-{}-{}", n, unix_now());
    p.src = src.native();
    p.name = name;
    p.dest_dir = (home / "Documents" / "Invoices").native();
    p.category = "Invoice";
    p.file_kind = FileKind::Pdf;
    p.reasons = {"Looks like an invoice"};
    p.confidence = 90;
    p.size = 10;
    p.created_at = unix_now();
    p.pref_key = "invoice";
    checked(insert_proposal(db, p));
    Settings settings = default_settings();
    settings.stability_secs = 0;
    // The bench's home is not the process's: files move only inside a folder the user chose.
    settings.watched = {home};
    const ApplyResult result = checked(apply_proposals(db, settings, {p.id}, SESSION_AUTO, "Organized automatically"));
    if (result.done != 1) throw std::runtime_error("the move was not made");
}

enum class Keeping { CopyEachApply, Keeper };

void StoreApply(benchmark::State& bench, Keeping keeping) {
    LargeStore& store = LargeStore::get();
    const auto state = std::make_shared<AppState>(checked(open_database(store.file())), default_settings());
    const fs::path home = store.root() / "home";
    static int next = 0;
    int64_t written = 0;
    int64_t applies = 0;
    for (auto _ : bench) {
        const int64_t before = write_bytes();
        {
            auto db = state->lock_db();
            watcher_apply(*db, home, ++next);
            if (keeping == Keeping::CopyEachApply) checked(secure_store(*db));
        }
        written += write_bytes() - before;
        ++applies;
    }
    bench.counters["MB_written_per_apply"] = static_cast<double>(written) / applies / 1e6;
    if (keeping == Keeping::Keeper) {
        // What the keeper then writes, at most once per COPY_INTERVAL however many moves came.
        const int64_t before = write_bytes();
        const auto started = std::chrono::steady_clock::now();
        checked(keep_store(*state, unix_now(), CopyWhen::Now));
        bench.counters["keeper_copy_MB"] = static_cast<double>(write_bytes() - before) / 1e6;
        bench.counters["keeper_copy_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
}

enum class Start { CheckAndCopy, Open };

void StoreStart(benchmark::State& bench, Start start) {
    LargeStore& store = LargeStore::get();
    for (auto _ : bench) {
        if (start == Start::CheckAndCopy) {
            Database db = checked(open_database(store.file()));
            checked(check_database(db));
            checked(secure_store(db));
        } else {
            OpenedDatabase opened = checked(open_database_with_recovery(store.file()));
            benchmark::DoNotOptimize(opened.db.path());
        }
    }
}

BENCHMARK_CAPTURE(StoreApply, copy_each_apply, Keeping::CopyEachApply)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreApply, keeper, Keeping::Keeper)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreStart, check_and_copy, Start::CheckAndCopy)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreStart, open, Start::Open)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
