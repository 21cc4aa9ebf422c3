// Planning files of a category whose folder already exists in the home, with
// many stored files of that category: the planner asks how many of them lie
// inside each candidate folder. Rows: the counts made once when the pass's
// context is built (as the pass does), and the same plans with the counts
// left out of the context, so that each planned file counts the stored list
// again. And files of several categories planned in a nested home of 0 to
// 2,500 folder chains (BM_PlanNestedHome): a plan should cost the same
// whatever the number of folders. Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/pass_context.h"
#include "core/settings.h"
#include "engine/pass_context.h"
#include "understand/planner.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

// Each benchmark builds a PassContext once, outside the timed loop, and then plans this many
// made-up files against it per iteration. The report benchmarks fill the context by hand and
// differ only in whether it holds ready folder counts. The nested-home benchmark creates real
// folders and lets build_pass_context produce the context from them and a new database. The files
// to plan exist only as facts in memory, while the homes are temporary folders removed at the end.
constexpr int PLANNED_FILES = 1'000;

PassContext report_context(const fs::path& home, int stored, bool counted_once) {
    PassContext context;
    context.settings = default_settings();
    context.home = home;
    // A fixed time keeps the plans the same from run to run.
    context.now = 1'718'000'000;
    for (const char* folder : {"Documents/Reports", "Documents/Work/Reports"}) {
        fs::create_directories(home / folder);
        const fs::path relative(folder);
        context.inventory.folders.push_back(FolderEntry{home / relative, "reports", 2, false});
    }
    PathList& list = context.files_by_category["report"];
    for (int i = 0; i < stored; ++i) {
        // Two thirds of the stored files go to Documents/Work/Reports and one third to
        // Documents/Archive, which is not among the inventory's folders. File 4 becomes
        // Documents/Work/Reports/2004/report 4.pdf and file 3 Documents/Archive/2003/report 3.pdf.
        // These paths are only recorded, never created on disk.
        const fs::path path = home / (i % 3 ? "Documents/Work/Reports" : "Documents/Archive") /
                              fmt::format("{}/report {}.pdf", 2000 + i % 20, i);
        // The list holds what add returns for a path, so it is of use only together with this
        // context's stored_paths.
        list.push_back(context.stored_paths.add(path.native()));
    }
    // The counts are taken from the list as it stands, so this must follow the loop that fills it.
    if (counted_once)
        context.folder_counts_by_category.try_emplace("report",
                                                      std::make_shared<const FolderCounts>(context.stored_paths, list));
    return context;
}

void plan_reports(benchmark::State& state, bool counted_once) {
    std::string pattern = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so pattern holds the real path
    // from here on.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path home = pattern;
    // Built ahead of the loop: the cost of counting once stays out of the measured time, while
    // counting per file falls inside it.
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
            // A new Reads for each file keeps one plan from profiting from what an earlier one
            // read.
            Reads reads(context.now);
            // Without this the compiler could drop a plan whose result nobody uses.
            benchmark::DoNotOptimize(plan(facts, report, std::nullopt, context, reads));
        }
    }
    // Each iteration plans PLANNED_FILES files, so 5 iterations in 2 s come out as 2,500 files per
    // second.
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * PLANNED_FILES, benchmark::Counter::kIsRate);
    fs::remove_all(home);
}

void BM_PlanCountedOnce(benchmark::State& state) { plan_reports(state, true); }
BENCHMARK(BM_PlanCountedOnce)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PlanCountedPerFile(benchmark::State& state) { plan_reports(state, false); }
BENCHMARK(BM_PlanCountedPerFile)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The `i`th chain of a nested home: invoices by vendor and year, statements
// by bank, year and account, letters by year, month and box, photos by year
// and trip, client projects.
fs::path folder_chain(int i) {
    // Five consecutive values of i share one n, one for each family. For i = 203, n is 40 and the
    // family is 3, which gives Pictures/2020/Trip 2.
    const int n = i / 5;
    switch (i % 5) {
        case 0:
            // The division and remainder run left to right: n = 83 gives Vendor 3 and 2017. From n
            // = 400 the pairs begin again, which create_directories accepts.
            return fmt::format("Documents/Finance/Invoices/Vendor {}/{}", n % 40, 2015 + n / 40 % 10);
        case 1:
            // The bank changes fastest, then the year, then the account: n = 65 gives Bank 2,
            // 2016, Account 2.
            return fmt::format("Documents/Finance/Statements/Bank {}/{}/Account {}", n % 3, 2015 + n / 3 % 10, n / 30);
        case 2:
            // n = 135 gives 2020, month 02 and Box 1. The box number rises once all 120 pairs of
            // year and month are used.
            return fmt::format("Documents/Letters/{}/{:02}/Box {}", 2015 + n % 10, 1 + n / 10 % 12, n / 120);
        case 3:
            return fmt::format("Pictures/{}/Trip {}", 2010 + n % 15, n / 15);
        default:
            return fmt::format("Work/Clients/Client {}/Project {}/Drafts", n % 25, n / 25);
    }
}

// What varies between the files planned in the nested home. An empty vendor means that none was
// recognized.
struct PlannedFile {
    Category category;
    FileKind kind;
    std::optional<std::string> vendor;
};

void BM_PlanNestedHome(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path root = pattern;
    // The database lies beside the home, not in it, so its files are no part of the home being
    // planned.
    const fs::path home = root / "home";
    // These exist even with 0 chains, so the smallest case is still a home with its usual top
    // folders.
    for (const char* folder : {"Documents", "Pictures", "Music", "Videos", "Downloads", "Desktop"})
        fs::create_directories(home / folder);
    for (int i = 0; i < state.range(0); ++i) fs::create_directories(home / folder_chain(i));
    // Held in an optional so that the database can be closed by hand before its folder is deleted.
    std::optional<Database> db;
    if (auto opened = open_database(root / "vantoli.db"))
        db.emplace(std::move(*opened));
    else
        throw std::runtime_error(opened.error().full());
    FolderCache folders;
    Settings settings = default_settings();
    auto built = build_pass_context(*db, folders, settings, home);
    if (!built) throw std::runtime_error(built.error().full());
    const PassContext context = std::move(*built);

    // Vendor 7 has a folder in each home with chains, the first at i = 35. Vendor 900 never has
    // one, as the vendor numbers stop at 39.
    const PlannedFile kinds[] = {
        {Category::Invoice, FileKind::Pdf, "Vendor 7"},       {Category::Invoice, FileKind::Pdf, "Vendor 900"},
        {Category::Receipt, FileKind::Pdf, std::nullopt},     {Category::Statement, FileKind::Pdf, std::nullopt},
        {Category::Report, FileKind::Document, std::nullopt}, {Category::Screenshot, FileKind::Image, std::nullopt},
        {Category::Photo, FileKind::Image, std::nullopt},     {Category::General, FileKind::Spreadsheet, std::nullopt}};
    for (auto _ : state) {
        for (int i = 0; i < PLANNED_FILES; ++i) {
            // The kinds take turns, so each of the eight is planned 125 times per iteration.
            const PlannedFile& kind = kinds[i % std::size(kinds)];
            Classification classification;
            classification.reasons = {"Looks like one"};
            classification.kind = kind.kind;
            classification.category = kind.category;
            classification.vendor = kind.vendor;
            classification.confidence = 70;
            FileFacts facts;
            facts.name = fmt::format("file {}.{}", i, kind.kind == FileKind::Image ? "png" : "pdf");
            facts.path = (home / "Downloads" / facts.name).native();
            facts.stem = fmt::format("file {}", i);
            facts.ext = kind.kind == FileKind::Image ? "png" : "pdf";
            // One day before the context's own time, whatever the clock said when it was built.
            facts.modified = facts.arrived = context.now - 86'400;
            Reads reads(context.now);
            benchmark::DoNotOptimize(plan(facts, classification, std::nullopt, context, reads));
        }
    }
    state.counters["folders"] = static_cast<double>(context.inventory.folders.size());
    // The inverted rate is time per plan: 100,000 plans in 2 s give 20 microseconds.
    state.counters["us_per_plan"] = benchmark::Counter(static_cast<double>(state.iterations()) * PLANNED_FILES,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Closes the database before its files are removed.
    db.reset();
    fs::remove_all(root);
}
BENCHMARK(BM_PlanNestedHome)->Arg(0)->Arg(125)->Arg(1'250)->Arg(2'500)->Unit(benchmark::kMillisecond);

}  // namespace
