// Planning files of a category whose folder already exists in the home, with
// many stored files of that category: the planner asks how many of them lie
// inside each candidate folder. Rows: the counts made once when the pass's
// context is built (as the pass does), and the same plans with the counts
// left out of the context, so that each planned file counts the stored list
// again. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/pass_context.h"
#include "core/settings.h"
#include "understand/planner.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

constexpr int PLANNED_FILES = 1'000;

PassContext report_context(const fs::path& home, int stored, bool counted_once) {
    PassContext context;
    context.settings = default_settings();
    context.home = home;
    context.now = 1'718'000'000;
    for (const char* folder : {"Documents/Reports", "Documents/Work/Reports"}) {
        fs::create_directories(home / folder);
        const fs::path relative(folder);
        context.inventory.folders.push_back(FolderEntry{home / relative, "reports", 2, false});
    }
    PathList& list = context.files_by_category["report"];
    for (int i = 0; i < stored; ++i) {
        const fs::path path = home / (i % 3 ? "Documents/Work/Reports" : "Documents/Archive") /
                              fmt::format("{}/report {}.pdf", 2000 + i % 20, i);
        list.push_back(context.stored_paths.add(path.native()));
    }
    if (counted_once) context.folder_counts_by_category.try_emplace("report", context.stored_paths, list);
    return context;
}

void plan_reports(benchmark::State& state, bool counted_once) {
    std::string pattern = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path home = pattern;
    const PassContext context = report_context(home, static_cast<int>(state.range(0)), counted_once);
    Classification report;
    report.reasons = {"Name contains “report”"};
    report.kind = FileKind::Pdf;
    report.category = Category::Report;
    report.confidence = 60;
    for (auto _ : state) {
        for (int i = 0; i < PLANNED_FILES; ++i) {
            FileFacts facts;
            facts.name = fmt::format("Quarterly report {}.pdf", i);
            facts.path = home / "Downloads" / facts.name;
            facts.stem = fs::path(facts.path).stem().native();
            facts.ext = "pdf";
            facts.modified = facts.arrived = context.now - 86'400;
            Reads reads(context.now);
            benchmark::DoNotOptimize(plan(facts, report, std::nullopt, context, reads));
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * PLANNED_FILES, benchmark::Counter::kIsRate);
    fs::remove_all(home);
}

void BM_PlanCountedOnce(benchmark::State& state) { plan_reports(state, true); }
BENCHMARK(BM_PlanCountedOnce)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PlanCountedPerFile(benchmark::State& state) { plan_reports(state, false); }
BENCHMARK(BM_PlanCountedPerFile)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
