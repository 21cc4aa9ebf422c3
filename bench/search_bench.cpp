// The search box over a year's worth of files: `search_files` as the command
// runs it (parsing, the index query with its AND-then-OR retry, one status per
// hit, the moved-files lookup) for a table of typical queries, next to a bare
// FTS5 MATCH of the same terms on the same database. The home folder is
// generated once per run in a temporary folder: 100,000 files (empty, so that
// every indexed path exists), each with a files row and a files_fts row of
// generated document text, and 20,000 recorded moves. Each query reports its
// median and 95th-percentile time per call. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/database.h"
#include "search/file_index_query.h"
#include "search/search_commands.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

constexpr int FILE_COUNT = 100'000;
constexpr int FILES_PER_FOLDER = 100;
constexpr int MOVE_COUNT = 20'000;
constexpr int64_t NOW_UNIX = 1'744'797'600;  // 2025-04-16 10:00 UTC

constexpr const char* VENDORS[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Stark", "Wayne", "Wonka"};
constexpr const char* CATEGORIES[] = {"Invoice", "Receipt", "Statement", "Report", "Contract", "Document", "Photo"};
constexpr const char* KINDS[] = {"pdf", "pdf", "pdf", "document", "spreadsheet", "image"};
constexpr const char* COMMON[] = {"invoice", "total",  "amount", "hosting", "services", "payment", "tax",
                                  "forms",   "report", "march",  "meeting", "project",  "budget",  "contract"};

class SearchHome {
public:
    SearchHome() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-search-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        auto db = open_database(m_root / "vantoli.db");
        if (!db) throw std::runtime_error(db.error().full());
        m_db = std::make_unique<Database>(std::move(*db));

        // A vocabulary of made-up words with a long tail, as document text has.
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (int i = 0; i < 20'000; ++i) {
            std::string word;
            const int length = 4 + static_cast<int>(random() % 6);
            for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto pick_word = [&]() -> const std::string& {
            // Roughly Zipf: low indexes far more often.
            const double u = unit(random);
            return words[static_cast<size_t>(std::pow(u, 3.0) * (words.size() - 1))];
        };

        check(m_db->exec("BEGIN"));
        for (int i = 0; i < FILE_COUNT; ++i) {
            const char* vendor = VENDORS[i % std::size(VENDORS)];
            const char* category = CATEGORIES[(i / 3) % std::size(CATEGORIES)];
            const char* kind = KINDS[(i / 7) % std::size(KINDS)];
            const fs::path folder = m_home / "Documents" / category / fmt::format("Batch {}", i / FILES_PER_FOLDER);
            fs::create_directories(folder);
            const std::string name = fmt::format("{}-{}-{}.{}", vendor, COMMON[i % std::size(COMMON)], i,
                                                 std::string_view(kind) == "pdf" ? "pdf" : "docx");
            const fs::path path = folder / name;
            std::ofstream{path};
            std::string text = fmt::format("{} {} ", vendor, COMMON[(i * 7) % std::size(COMMON)]);
            for (int w = 0; w < 60; ++w) text += pick_word() + ' ';
            const int64_t modified = NOW_UNIX - static_cast<int64_t>(i) * 900;  // three years back
            check(m_db->execute(
                "INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, text, seen_at) "
                "VALUES (?1, ?2, 'pdf', ?3, ?4, ?5, 1000, ?6, ?7, 1)",
                path.native(), name, std::string(kind), std::string(category), std::string(vendor), modified, text));
            check(m_db->execute(
                "INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                "VALUES (?1, ?2, ?3, ?4, '', ?5, ?6)",
                m_db->last_insert_rowid(), name, std::string(category), std::string(vendor), text, path.native()));
            if (i < MOVE_COUNT)
                check(
                    m_db->execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
                                  "VALUES (?1, 'move', ?2, ?3, ?4, 1000, '[]', ?5)",
                                  fmt::format("s{}", i / 50),
                                  (m_home / "Downloads" / fmt::format("download-{}-{}.pdf", vendor, i)).native(),
                                  path.native(), std::string(category), modified));
        }
        check(m_db->exec("COMMIT"));
    }
    ~SearchHome() {
        m_db.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& home() const { return m_home; }
    Database& db() { return *m_db; }

private:
    template <class T>
    static void check(const Result<T>& result) {
        if (!result) throw std::runtime_error(result.error().full());
    }

    fs::path m_root;
    fs::path m_home;
    std::unique_ptr<Database> m_db;
};

SearchHome& search_home() {
    static SearchHome home;
    return home;
}

struct QueryCase {
    const char* label;
    const char* query;
};

// What people type: a vendor, a vendor and a word, a category word with a
// date, a prefix, a rare word, two words that never meet (the OR retry), and
// no words at all.
constexpr QueryCase QUERIES[] = {
    {"vendor", "acme"},
    {"vendor_and_word", "acme hosting"},
    {"category_last_month", "invoices last month"},
    {"vendor_category_year", "globex statements last year"},
    {"prefix", "hos"},
    {"word_month_name", "budget march 2024"},
    {"rare_word", "zzqx"},
    {"or_retry", "acme zzqx"},
    {"moved_old_name", "download acme"},
    {"empty", ""},
};

// Medians and 95th percentiles of the per-call times, in milliseconds.
void report(benchmark::State& state, std::vector<double>& ms, size_t hits) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["hits"] = double(hits);
}

void BM_SearchFiles(benchmark::State& state) {
    const QueryCase& c = QUERIES[state.range(0)];
    state.SetLabel(c.label);
    auto& home = search_home();
    const LocalDateTime now = local_date_time(NOW_UNIX);
    std::vector<double> ms;
    size_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = search_files(home.db(), c.query, now, home.home());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!result) state.SkipWithError(result.error().full().c_str());
        hits = result ? result->hits.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    report(state, ms, hits);
}

// The same terms straight into FTS5: rowids by rank, 80 at most, no join,
// filters, snippets, status calls or moved files.
void BM_BareFtsMatch(benchmark::State& state) {
    const QueryCase& c = QUERIES[state.range(0)];
    state.SetLabel(c.label);
    auto& home = search_home();
    const ParsedQuery parsed = parse_search_query(c.query, local_date_time(NOW_UNIX));
    if (parsed.terms.empty()) {
        state.SkipWithError("no terms");
        for (auto _ : state) {
        }
        return;
    }
    // The same retry as the search box: any of the terms when all of them find nothing.
    auto run = [&](std::string_view joiner) {
        auto rows = home.db().query("SELECT rowid FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rank LIMIT 80",
                                    fts_match_expression(parsed.terms, joiner));
        size_t count = 0;
        if (rows)
            while (true) {
                auto more = rows->step();
                if (!more || !*more) break;
                ++count;
            }
        return count;
    };
    std::vector<double> ms;
    size_t rows_read = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t count = run(JOIN_ALL);
        if (count == 0 && parsed.terms.size() >= 2) count = run(JOIN_ANY);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        rows_read = count;
    }
    report(state, ms, rows_read);
    // How many rows the ranking scored, outside the timed calls.
    auto matched = [&](std::string_view joiner) -> double {
        auto rows = home.db().query("SELECT count(*) FROM files_fts WHERE files_fts MATCH ?1",
                                    fts_match_expression(parsed.terms, joiner));
        return rows && rows->step().value_or(false) ? double(rows->int64(0)) : -1.0;
    };
    state.counters["matched_all"] = matched(JOIN_ALL);
    state.counters["matched_any"] = matched(JOIN_ANY);
}

BENCHMARK(BM_SearchFiles)
    ->DenseRange(0, std::size(QUERIES) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);
BENCHMARK(BM_BareFtsMatch)
    ->DenseRange(0, std::size(QUERIES) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

}  // namespace
