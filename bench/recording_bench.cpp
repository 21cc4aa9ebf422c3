// The recording stage of a first pass alone: N new files, each with the text
// a document gives, recorded into a fresh database as the pass records them
// (a commit after every chunk, half of them proposed into a folder, the
// other half left where they are). This is the part of a first pass that
// runs on one thread however many cores analyse, so it bounds how far the
// pass scales with the cores. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/pass_context.h"
#include "core/settings.h"
#include "engine/recording.h"
#include "proc_io.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

const char* const WORDS[] = {"invoice", "meeting", "budget",  "roadmap", "receipt", "coffee",  "train",
                             "hours",   "payment", "account", "minutes", "hiring",  "service", "order",
                             "total",   "street",  "team",    "review",  "friday",  "quarter", "report"};

// A few hundred bytes of text in which each file has words of its own, as
// documents have (names, numbers), so the index grows as it does for real.
std::string document_text(int i) {
    std::string text = fmt::format("Document {} of customer C{:06}\n", i, i * 7919 % 1'000'003);
    for (int w = 0; w < 40; ++w) {
        text += WORDS[(i * 31 + w * 7) % std::size(WORDS)];
        text += w % 9 == 0 ? fmt::format(" ref{:x} ", (i + 1) * (w + 3) * 2654435761u) : " ";
    }
    return text;
}

std::vector<Analysed> new_files(const fs::path& downloads, const fs::path& invoices, int count) {
    std::vector<Analysed> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        Analysed a;
        a.facts.name = fmt::format("document {}.txt", i);
        a.facts.path = downloads / a.facts.name;
        a.facts.ext = "txt";
        a.facts.stem = fmt::format("document {}", i);
        a.facts.size = 300 + static_cast<uint64_t>(i % 500);
        a.facts.modified = 1'718'000'000 + i;
        a.facts.arrived = a.facts.modified;
        a.classification.kind = FileKind::Document;
        a.text = document_text(i);
        if (i % 2) {
            Plan plan;
            plan.dest = invoices;
            plan.reasons = {"Looks like an invoice"};
            plan.category = "Invoice";
            plan.preference_key = "invoice|";
            plan.kind = ProposalKind::Organize;
            plan.confidence = 60;
            a.outcome = std::move(plan);
        } else {
            a.outcome = LeaveReason{"Already in the right place"};
        }
        list.push_back(std::move(a));
    }
    return list;
}

void BM_RecordNewFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "vantoli-record-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path root = pattern;
    const std::vector<Analysed> analyses = new_files(root / "home" / "Downloads", root / "home" / "Invoices", count);
    PassContext context;
    context.settings = default_settings();
    context.home = root / "home";
    context.now = 1'718'100'000;
    const PassLookups lookups;
    const std::unordered_map<std::string, std::string> sorted_from;
    const std::vector<fs::path> expanded;

    uint64_t written = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(root / fmt::format("store.db{}", suffix), ec);
        auto db = open_database(root / "store.db");
        if (!db) {
            state.SkipWithError(db.error().full().c_str());
            break;
        }
        // The recording lets the texts go: each run records a fresh copy.
        std::vector<Analysed> fresh = analyses;
        const uint64_t before = bench::process_write_bytes();
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();

        WriteBatch writes(*db);
        const RecordingInput input{.context = context,
                                   .lookups = lookups,
                                   .sorted_from = sorted_from,
                                   .expanded = expanded,
                                   .automatic = AutoApply::Never,
                                   .writes = &writes,
                                   .between_chunks = [] { return Result<Meanwhile>(Meanwhile{}); }};
        PassStats stats;
        if (auto recorded = record_pass(*db, fresh, input, stats); !recorded) {
            state.SkipWithError(recorded.error().full().c_str());
            break;
        }

        state.PauseTiming();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        written += bench::process_write_bytes() - before;
        state.ResumeTiming();
    }
    state.counters["us_per_file"] = seconds * 1e6 / double(count) / double(state.iterations());
    state.counters["written_MB"] = double(written) / double(state.iterations()) / 1e6;
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_RecordNewFiles)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
