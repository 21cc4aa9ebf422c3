// A temporary home with the real database for tests of the organizing pass
// and its stages: files with settled times, analyses built by hand for the
// stages, and readers of what a pass stored.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "core/settings.h"
#include "engine/organize_pass.h"
#include "engine/pass_context.h"
#include "engine/recording.h"
#include "engine/store_fixture.h"
#include "engine/waiting.h"
#include "understand/analysis.h"
#include "understand/arrivals.h"
#include "understand/skip_reasons.h"

namespace vantoli {

// Readable failures: "stuck.pdf: Could not move …" and "failed".
inline void PrintTo(const NamedReason& named, std::ostream* out) { *out << named.name << ": " << named.reason; }
inline void PrintTo(WaitingKind kind, std::ostream* out) { *out << waiting_kind_text(kind); }

}  // namespace vantoli

namespace vantoli::testing {
namespace fs = std::filesystem;

inline constexpr int64_t DAY_SECONDS = 86'400;

class PassTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_settings = default_settings();
        m_settings.onboarded = true;
        m_now = unix_now();
        m_engine.clock = [this] { return unix_now() + m_clock_ahead; };
    }

    // Stands for waiting until what was written so far has settled: the file
    // system's clock is moved past it, so that a change made afterwards shows
    // in its stamp, and the passes from then on take a moment late enough
    // (EngineState::clock) that none of it counts as changed a moment ago.
    void let_settle() { m_clock_ahead = settled_moment(home() / "status clock") - unix_now(); }

    Settings& settings() { return m_settings; }
    // The folder cache of the fixture's passes.
    FolderCache& folders() { return m_folders; }
    EngineState& engine() { return m_engine; }
    int64_t now() const { return m_now; }

    PassContext context() const {
        PassContext context;
        context.settings = m_settings;
        context.home = home();
        context.now = m_now;
        return context;
    }

    // An analysed file as the analysis would hand it over; the file itself
    // is read only for its size when it exists.
    Analysed analysed(const fs::path& path, PlanOutcome outcome, FileKind kind = FileKind::Pdf) const {
        Analysed a;
        a.facts.path = path;
        a.facts.name = entry_name(path);
        a.facts.ext = path.extension().native().empty() ? "" : path.extension().native().substr(1);
        a.facts.stem = path.stem().native();
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        a.facts.size = ec ? 4 : size;
        const auto attributes = read_path_attributes(path);
        a.facts.modified = attributes ? whole_unix_seconds(attributes->modified) : m_now - 3 * DAY_SECONDS;
        a.facts.arrived = a.facts.modified;
        a.classification.kind = kind;
        a.outcome = std::move(outcome);
        return a;
    }

    static Plan plan_into(const fs::path& dest, uint8_t confidence, std::string category = "Invoice",
                          ProposalKind kind = ProposalKind::Organize) {
        Plan plan;
        plan.dest = dest;
        plan.reasons = {"Looks like a " + category};
        plan.category = std::move(category);
        plan.preference_key = "invoice|";
        plan.kind = kind;
        plan.confidence = confidence;
        return plan;
    }

    // Runs the recording stage alone over hand-made analyses.
    Result<PassStats> record(const std::vector<Analysed>& analyses, AutoApply automatic,
                             const PassLookups& lookups = {},
                             const std::unordered_map<std::string, std::string>& sorted_from = {},
                             const std::vector<fs::path>& expanded = {}) {
        const PassContext pass_context = context();
        const RecordingInput input{.context = pass_context,
                                   .lookups = lookups,
                                   .sorted_from = sorted_from,
                                   .expanded = expanded,
                                   .automatic = automatic};
        PassStats stats;
        // The recording lets the texts go: the caller's analyses stay as they are.
        std::vector<Analysed> recorded = analyses;
        VTL_TRY(record_pass(db(), recorded, input, stats));
        return stats;
    }

    // Runs the recording stage alone over hand-made analyses in chunks: each
    // chunk ends after `budget`, and `between_chunks` runs with the store let
    // go of between them.
    Result<PassStats> record_in_chunks(const std::vector<Analysed>& analyses, std::chrono::microseconds budget,
                                       std::function<Result<Meanwhile>()> between_chunks) {
        const PassContext pass_context = context();
        const PassLookups lookups;
        const std::unordered_map<std::string, std::string> sorted_from;
        const std::vector<fs::path> expanded;
        RecordingInput input{.context = pass_context,
                             .lookups = lookups,
                             .sorted_from = sorted_from,
                             .expanded = expanded,
                             .automatic = AutoApply::Never,
                             .chunk_budget = budget};
        input.between_chunks = std::move(between_chunks);
        PassStats stats;
        std::vector<Analysed> recorded = analyses;
        VTL_TRY(record_pass(db(), recorded, input, stats));
        return stats;
    }

    // A whole pass with the fixture's settings.
    Result<PassStats> pass(AutoApply automatic, const std::optional<std::vector<fs::path>>& paths = std::nullopt) {
        return organize_pass(db(), m_folders, m_engine, m_settings, home(), paths, automatic);
    }

    // The newest proposal of a source, if any.
    std::optional<Proposal> proposal_for(const fs::path& src) {
        const auto ids = column("SELECT id FROM proposals WHERE src = ?1 ORDER BY rowid DESC LIMIT 1", src.native());
        if (ids.empty()) return std::nullopt;
        return loaded(ids.front());
    }

    std::optional<WaitingItem> waiting_item(const fs::path& path) {
        auto row = db().query("SELECT path, name, kind, reason, other, until, since FROM waiting WHERE path = ?1",
                              path.native());
        EXPECT_TRUE(row) << row.error().full();
        if (!row || !row->step().value_or(false)) return std::nullopt;
        return WaitingItem{.path = row->text(0),
                           .name = row->text(1),
                           .kind = waiting_kind_from_text(row->text(2)),
                           .reason = row->text(3),
                           .other = row->optional_text(4),
                           .until = row->optional_int64(5),
                           .since = row->int64(6)};
    }

private:
    Settings m_settings;
    FolderCache m_folders;
    EngineState m_engine;
    int64_t m_now = 0;
    int64_t m_clock_ahead = 0;
};

}  // namespace vantoli::testing
