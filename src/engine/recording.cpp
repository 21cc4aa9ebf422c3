#include "engine/recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "core/action.h"
#include "core/categories.h"
#include "core/proposal.h"
#include "engine/apply.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/review_holds.h"
#include "fsops/safe_file_ops.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UPSERT_FILE =
    "INSERT INTO files (path, name, ext, kind, category, vendor, project, size, modified, hash, text, seen_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "         ON CONFLICT(path) DO UPDATE SET\n"
    "             name = excluded.name, ext = excluded.ext, kind = excluded.kind, category = excluded.category,\n"
    "             vendor = excluded.vendor, project = excluded.project, size = excluded.size,\n"
    "             modified = excluded.modified,\n"
    "             hash = COALESCE(excluded.hash, files.hash), text = COALESCE(excluded.text, files.text),\n"
    "             seen_at = excluded.seen_at\n"
    "         RETURNING id";

// A move that failed because its file was gone leaves nothing to wait for.
constexpr std::string_view FILE_GONE_PREFIX = "File no longer exists";

struct ReasonKind {
    std::string_view prefix;  // lower case
    WaitingKind kind;
};

constexpr std::array<ReasonKind, 6> REASON_KINDS{{
    {"same as the copy in", WaitingKind::Duplicate},
    {"just downloaded — an installer", WaitingKind::Installer},
    {"came back after vantoli moved it", WaitingKind::CameBack},
    {"not enough signals", WaitingKind::Unsure},
    {"low confidence", WaitingKind::Unsure},
    {"you asked vantoli never to move", WaitingKind::Never},
}};

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

std::optional<int64_t> waiting_until(WaitingKind kind, int64_t arrived) {
    if (kind == WaitingKind::Duplicate) return arrived + DUPLICATE_WAIT_SECS;
    if (kind == WaitingKind::Installer) return arrived + INSTALLER_WAIT_SECS;
    return std::nullopt;
}

// Counts proposals by category, remembering the order of first occurrence.
class CategoryCounts {
public:
    void add(const std::string& category) {
        auto found = std::ranges::find(m_counts, category, &CategoryCount::category);
        if (found == m_counts.end())
            m_counts.push_back({category, 1});
        else
            ++found->count;
    }
    std::vector<CategoryCount> most_first() && {
        std::ranges::stable_sort(m_counts, std::ranges::greater{}, &CategoryCount::count);
        return std::move(m_counts);
    }

private:
    std::vector<CategoryCount> m_counts;
};

class Recorder {
public:
    Recorder(Database& db, const std::vector<Analysed>& analyses, const RecordingInput& input, PassStats& stats)
        : m_db(db), m_input(input), m_settings(input.context.settings), m_stats(stats), m_now(unix_now()), m_holds(db) {
        // The files that will be proposed: their references are looked up
        // in one reading of the stored texts.
        if (m_settings.privacy_mode) return;
        std::vector<std::string> sources;
        for (const Analysed& analysis : analyses) {
            std::string path = path_text(analysis.facts.path);
            if (plan_of(analysis.outcome) && !m_input.lookups.ignored_sources.contains(path))
                sources.push_back(std::move(path));
        }
        m_holds.expect(std::move(sources));
    }

    Result<void> record(const Analysed& analysis) {
        const std::string path = path_text(analysis.facts.path);
        const int64_t file_id = VTL_TRY(upsert_file(analysis, path));
        m_holds.note_text(file_id, path, analysis.text);
        VTL_TRY(refresh_fts_row(m_db, file_id));

        if (m_input.lookups.ignored_sources.contains(path)) {
            ++m_stats.untouched;
            return {};
        }
        VTL_TRY(m_db.execute("DELETE FROM proposals WHERE src = ?1 AND status IN ('pending', 'failed')", path));

        if (const LeaveReason* leave = leave_reason_of(analysis.outcome)) return leave_in_place(analysis, path, *leave);
        return propose(analysis, path, *plan_of(analysis.outcome));
    }

    Result<void> finish() {
        if (m_input.writes) VTL_TRY(m_input.writes->commit());
        m_stats.by_category = std::move(m_categories).most_first();
        const bool allowed = m_input.automatic == AutoApply::Allowed;
        if (allowed && !m_settings.paused && !m_automatic.empty()) {
            const ApplyResult applied =
                VTL_TRY(apply_proposals(m_db, m_settings, m_automatic, SESSION_AUTO, AUTO_SESSION_LABEL));
            m_stats.auto_applied = applied.done;
            m_stats.session_id = applied.session_id;
            VTL_TRY(record_apply_outcomes(m_db, m_automatic, m_stats));
            // Inner folders first, so the folders that held them can go too.
            for (auto folder = m_input.expanded.rbegin(); folder != m_input.expanded.rend(); ++folder)
                (void)remove_empty_folder(*folder);
        }
        m_stats.review = count_still_pending(m_db, m_organize);
        return {};
    }

private:
    Result<int64_t> upsert_file(const Analysed& analysis, const std::string& path) {
        const Classification& classification = analysis.classification;
        const Plan* plan = plan_of(analysis.outcome);
        const bool organize = plan && plan->kind == ProposalKind::Organize;
        const std::string category =
            organize ? plan->category : std::string(category_label(classification.category, classification.kind));
        // Plans carry no project of their own yet; the column stays empty.
        const std::optional<std::string> project;
        auto row =
            VTL_TRY(m_db.query(UPSERT_FILE, path, analysis.facts.name, analysis.facts.ext,
                               file_kind_key(classification.kind), category, classification.vendor, project,
                               analysis.facts.size, analysis.facts.modified, analysis.hash, analysis.text, m_now));
        if (!VTL_TRY(row.step())) return fail(fmt::format("Could not record {}", path));
        return row.int64(0);
    }

    Result<void> leave_in_place(const Analysed& analysis, const std::string& path, const LeaveReason& leave) {
        ++m_stats.untouched;
        m_stats.skipped.push_back({analysis.facts.name, leave.text});
        const auto kind = waiting_kind_for_reason(leave.text);
        if (!kind) return delete_waiting(m_db, path);

        std::optional<std::string> other;
        if (analysis.copy_of) other = path_text(*analysis.copy_of);
        const bool changed = VTL_TRY(upsert_waiting(m_db, WaitingItem{
                                                              .path = path,
                                                              .name = analysis.facts.name,
                                                              .kind = *kind,
                                                              .reason = leave.text,
                                                              .other = other,
                                                              .until = waiting_until(*kind, analysis.facts.arrived),
                                                              .since = analysis.facts.arrived,
                                                          }));
        if (*kind == WaitingKind::Duplicate && changed && other)
            m_stats.already_have.push_back({analysis.facts.name, path, *other});
        return {};
    }

    Result<void> propose(const Analysed& analysis, const std::string& path, const Plan& plan) {
        VTL_TRY(delete_waiting_unless_failed(m_db, path));

        Proposal proposal{
            .id = new_uuid(),
            .kind = plan.kind,
            .src = path,
            .name = analysis.facts.name,
            .dest_dir = path_text(plan.dest),
            .new_name = plan.new_name,
            .category = plan.category,
            .file_kind = analysis.classification.kind,
            .reasons = plan.reasons,
            .confidence = plan.confidence,
            .status = std::string(PROPOSAL_PENDING),
            .size = analysis.facts.size,
            .created_at = m_now,
            .pref_key = plan.preference_key,
            .duplicate_of = plan.duplicate_of,
            .error = std::nullopt,
            .qualifier = plan.qualifier,
        };

        const auto references = m_settings.privacy_mode ? ReferenceCheck::Skip : ReferenceCheck::Search;
        const auto holds = VTL_TRY(m_holds.reasons(proposal, references));
        const bool held = !holds.empty();
        proposal.reasons.insert(proposal.reasons.end(), holds.begin(), holds.end());

        if (auto folder = m_input.sorted_from.find(analysis.facts.path.native()); folder != m_input.sorted_from.end())
            proposal.reasons.push_back(fmt::format("Sorted out of the “{}” folder", folder->second));

        const bool undone = m_input.lookups.recently_undone_sources.contains(path);
        if (undone) proposal.reasons.insert(proposal.reasons.begin(), std::string(REASON_JUST_UNDONE));

        if (plan.kind == ProposalKind::Organize) m_organize.push_back(proposal.id);
        VTL_TRY(insert_proposal(m_db, proposal));
        ++m_stats.proposals;
        m_categories.add(plan.category);

        if (decide(plan, analysis.facts.size, held, undone)) m_automatic.push_back(proposal.id);
        return {};
    }

    // Counts the set-aside proposals and answers whether the proposal may go
    // without asking.
    bool decide(const Plan& plan, uint64_t size, bool held, bool undone) {
        const unsigned threshold = m_settings.auto_threshold;
        const bool free_to_go = !held && !undone;
        switch (plan.kind) {
            case ProposalKind::Organize:
                return free_to_go &&
                       (plan.always || (plan.confidence >= threshold &&
                                        (plan.confidence >= AUTO_SENSITIVE_CONFIDENCE || !plan.sensitive)));
            case ProposalKind::Cleanup:
                ++m_stats.cleanup;
                m_stats.reclaimable_bytes += size;
                return threshold <= 100 && free_to_go && m_settings.auto_cleanup &&
                       plan.confidence >= AUTO_CLEANUP_CONFIDENCE;
            case ProposalKind::Duplicate:
                ++m_stats.duplicates;
                m_stats.reclaimable_bytes += size;
                return threshold <= 100 && free_to_go && m_settings.auto_cleanup &&
                       plan.confidence >= AUTO_DUPLICATE_CONFIDENCE;
        }
        return false;
    }

    Database& m_db;
    const RecordingInput& m_input;
    const Settings& m_settings;
    PassStats& m_stats;
    const int64_t m_now;
    // Kept current with every text this stage writes; moves, feedback and
    // learning come only after the last question.
    PassHolds m_holds;
    std::vector<std::string> m_automatic;  // in insertion order
    std::vector<std::string> m_organize;
    CategoryCounts m_categories;
};

}  // namespace

WriteBatch::WriteBatch(Database& db) : m_db(db) {
    // A savepoint also nests inside a transaction a caller may have open.
    // When it cannot be opened, every statement commits on its own.
    m_open = m_db.exec("SAVEPOINT organize_pass").has_value();
}

WriteBatch::~WriteBatch() { (void)commit(); }

Result<void> WriteBatch::commit() {
    if (!m_open) return {};
    m_open = false;
    if (auto released = m_db.exec("RELEASE organize_pass"); !released) {
        // Never leave a transaction open: the moves that follow must each
        // be committed as they are recorded.
        (void)m_db.exec("ROLLBACK TO organize_pass");
        (void)m_db.exec("RELEASE organize_pass");
        return fail(std::move(released).error().context("Could not store the files of this pass"));
    }
    return {};
}

std::optional<WaitingKind> waiting_kind_for_reason(std::string_view reason) {
    const std::string lower = to_lower(reason);
    for (const auto& [prefix, kind] : REASON_KINDS)
        if (std::string_view(lower).starts_with(prefix)) return kind;
    return std::nullopt;
}

Result<void> record_pass(Database& db, const std::vector<Analysed>& analyses, const RecordingInput& input,
                         PassStats& stats) {
    Recorder recorder(db, analyses, input, stats);
    for (const Analysed& analysis : analyses) VTL_TRY(recorder.record(analysis));
    return recorder.finish();
}

Result<void> record_apply_outcomes(Database& db, const std::vector<std::string>& ids, PassStats& stats) {
    for (const std::string& id : ids) {
        const auto found = VTL_TRY(load_proposal(db, id));
        if (!found) continue;
        const Proposal& proposal = *found;
        const std::string error = proposal.error.value_or("");
        if (proposal.status == PROPOSAL_FAILED && !error.starts_with(FILE_GONE_PREFIX)) {
            const int64_t first_seen =
                VTL_TRY(record_arrival(db, proposal.src, static_cast<int64_t>(proposal.size), unix_now()));
            const bool changed = VTL_TRY(upsert_waiting(db, WaitingItem{.path = proposal.src,
                                                                        .name = proposal.name,
                                                                        .kind = WaitingKind::Failed,
                                                                        .reason = error,
                                                                        .other = std::nullopt,
                                                                        .until = std::nullopt,
                                                                        .since = first_seen}));
            if (changed) stats.move_failures.push_back({proposal.name, error});
        } else {
            VTL_TRY(delete_waiting(db, proposal.src));
        }
    }
    return {};
}

uint64_t count_still_pending(Database& db, const std::vector<std::string>& ids) {
    if (auto counted = count_pending_proposals(db, ids)) return *counted;
    uint64_t pending = 0;
    for (const std::string& id : ids) {
        auto found = load_proposal(db, id);
        if (found && *found && (*found)->status == PROPOSAL_PENDING) ++pending;
    }
    return pending;
}

}  // namespace vantoli
