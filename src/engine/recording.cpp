#include "engine/recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "core/action.h"
#include "core/categories.h"
#include "core/proposal.h"
#include "engine/apply.h"
#include "engine/copy_checks.h"
#include "engine/copy_promises.h"
#include "engine/duplicates.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/review_holds.h"
#include "engine/stored_files.h"
#include "fsops/safe_file_ops.h"
#include "understand/identical.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UPSERT_FILE =
    "INSERT INTO files (path, name, ext, kind, category, vendor, project, size, modified, hash, text, seen_at,\n"
    "                   dev, inode, mtime_ns, ctime_ns)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
    "         ON CONFLICT(path) DO UPDATE SET\n"
    "             name = excluded.name, ext = excluded.ext, kind = excluded.kind, category = excluded.category,\n"
    "             vendor = excluded.vendor, project = excluded.project, size = excluded.size,\n"
    "             modified = excluded.modified,\n"
    "             hash = COALESCE(excluded.hash, files.hash), text = COALESCE(excluded.text, files.text),\n"
    "             seen_at = excluded.seen_at, dev = excluded.dev, inode = excluded.inode,\n"
    "             mtime_ns = excluded.mtime_ns, ctime_ns = excluded.ctime_ns\n"
    "         RETURNING id";

// A reading that failed is kept instead of any text, even that of the file's
// earlier contents, so that a later pass reads the file again.
constexpr std::string_view KEEP_FAILED_READING =
    "UPDATE files SET read_tries = ?2, read_retry_at = ?3, text = NULL WHERE id = ?1";
constexpr std::string_view FORGET_FAILED_READING =
    "UPDATE files SET read_tries = NULL, read_retry_at = NULL WHERE id = ?1";

constexpr std::string_view DELETE_OPEN_PROPOSALS =
    "DELETE FROM proposals WHERE src = ?1 AND status IN ('pending', 'failed')";

// Changes nothing in a pass: the analysis leaves alone every path that is not
// text (is_text_path), since two such paths could meet here in one row.
std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

// What the upsert writes into a files row, apart from its path and seen_at.
struct FileRowValues {
    std::string_view kind{};
    std::string category{};
    std::optional<std::string> project{};
};

// Whether the upsert would leave the row as it is. No digest or text means
// the stored one stays, so it is no change either.
bool is_stored_as(const StoredFileRow& row, const Analysed& analysis, const FileRowValues& values) {
    const FileFacts& facts = analysis.facts;
    return row.name == facts.name && row.ext == facts.ext && row.kind == values.kind &&
           row.category == values.category && row.vendor == analysis.classification.vendor &&
           row.project == values.project && row.size == static_cast<int64_t>(facts.size) &&
           row.modified == facts.modified && (!analysis.hash || row.hash == analysis.hash) &&
           (!analysis.text || row.text == digest_of(*analysis.text)) && row.identity == analysis.identity;
}

bool is_stored_as(const StoredWaiting& row, const WaitingItem& item) {
    return row.name == item.name && row.kind == waiting_kind_text(item.kind) && row.reason == item.reason &&
           row.other == item.other && row.until == item.until && row.since == item.since;
}

// The same plan for the same file: everything stored but the reasons and the
// confidence, which every pass works out again. A failed proposal, or one
// that carries an error, is never the same.
bool has_same_plan(const StoredProposal& stored, const Proposal& proposal) {
    return stored.status == PROPOSAL_PENDING && !stored.error && stored.kind == proposal_kind_text(proposal.kind) &&
           stored.name == proposal.name && stored.dest_dir == proposal.dest_dir &&
           stored.new_name == proposal.new_name && stored.category == proposal.category &&
           stored.file_kind == file_kind_key(proposal.file_kind) &&
           stored.size == static_cast<int64_t>(proposal.size) && stored.pref_key == proposal.pref_key &&
           stored.duplicate_of == proposal.duplicate_of && stored.qualifier == proposal.qualifier;
}

// Where a proposal's move takes its file.
fs::path move_target(const std::string& dest_dir, const std::optional<std::string>& new_name, const std::string& name) {
    return fs::path(dest_dir) / safe_file_name(new_name.value_or(name));
}

// A move that met an identical copy at its destination was turned into a
// duplicate of that copy. Planned to the same place again, it stays that
// proposal, under its id, while the copy is still the same: moving it would
// only meet the copy again and turn a new proposal into the same duplicate.
// Whether the copy still holds the same bytes was found before the
// recording (`same_as_copy`).
bool is_turned_into_duplicate(const StoredProposal& stored, const Proposal& proposal,
                              const std::unordered_set<std::string>* same_as_copy) {
    if (stored.status != PROPOSAL_PENDING || stored.error || !stored.duplicate_of ||
        stored.kind != proposal_kind_text(ProposalKind::Duplicate) || proposal.kind != ProposalKind::Organize ||
        stored.size != static_cast<int64_t>(proposal.size))
        return false;
    if (move_target(proposal.dest_dir, proposal.new_name, proposal.name).native() != *stored.duplicate_of) return false;
    return same_as_copy && same_as_copy->contains(proposal.src);
}

// One part of a file's identity as its files column holds it: device and
// inode as SQLite's signed integers (read_identity_columns reads them back).
template <class Field>
std::optional<int64_t> identity_column(const std::optional<FileIdentity>& identity, Field FileIdentity::*field) {
    if (!identity) return std::nullopt;
    return static_cast<int64_t>((*identity).*field);
}

std::vector<std::string> paths_of(std::span<const Analysed> analyses) {
    std::vector<std::string> paths;
    paths.reserve(analyses.size());
    for (const Analysed& analysis : analyses) paths.push_back(path_text(analysis.facts.path));
    return paths;
}

// A copy's wait ends when the decision to let it wait said, which is the
// moment the archiving keeps to as well.
std::optional<int64_t> waiting_until(WaitingKind kind, const Analysed& analysis) {
    if (kind == WaitingKind::Duplicate) return analysis.copy_until;
    if (kind == WaitingKind::Installer) return analysis.facts.arrived + INSTALLER_WAIT_SECS;
    return std::nullopt;
}

class Recorder {
public:
    Recorder(Database& db, const std::vector<Analysed>& analyses, const RecordingInput& input,
             const StoredState& stored, ProposalEdits edits, PassStats& stats)
        : m_db(db),
          m_input(input),
          m_settings(input.context.settings),
          m_stored_state(&stored),
          m_edits(std::move(edits)),
          m_stats(stats),
          m_now(unix_now()),
          m_prepared(input.references) {
        expect_sources(analyses);
    }

    // Something was written to the store while it was let go of between two
    // chunks: the user's edits and the holds' readings are taken again for
    // the files still to record (the caller reads their stored rows again).
    void store_changed(std::span<const Analysed> rest, ProposalEdits edits) {
        m_edits = std::move(edits);
        m_written_meanwhile = true;
        expect_sources(rest);
    }

    // The end of a chunk: what it wrote is committed.
    Result<void> end_chunk() {
        VTL_TRY(write_fts_rows());
        if (m_input.writes) VTL_TRY(m_input.writes->commit());
        return {};
    }

    Result<void> record(const Analysed& analysis) {
        VTL_TRY(store_arrival(m_db, analysis));
        const std::string path = path_text(analysis.facts.path);
        m_stored = stored_at(path);
        m_edit = nullptr;
        const auto [file_id, written] = VTL_TRY(upsert_file(analysis, path));
        // A row left as it was holds the text the stored texts were read with;
        // a row written anew may hold another.
        if (written) m_holds->note_text(file_id, path, analysis.text);

        if (m_input.lookups.ignored_sources.contains(path)) {
            ++m_stats.untouched;
            return {};
        }
        m_edit = VTL_TRY(edit_standing(path, analysis));

        if (const LeaveReason* leave = leave_reason_of(analysis.outcome)) return leave_in_place(analysis, path, *leave);
        return propose(analysis, path, *plan_of(analysis.outcome));
    }

    // The full-text rows of the files rows written since the last call, in
    // one statement set: the index is only read once they are committed.
    Result<void> write_fts_rows() {
        if (m_fts_due.empty()) return {};
        VTL_TRY(refresh_fts_rows(m_db, m_fts_due));
        m_fts_due.clear();
        return {};
    }

    // Where the report stood before a file was recorded.
    struct Mark {
        PassStats counts;  // the counts only
        size_t skipped = 0;
        size_t organize = 0;
        size_t categories = 0;
    };
    Mark mark() const {
        PassStats counts;
        counts.untouched = m_stats.untouched;
        counts.proposals = m_stats.proposals;
        counts.duplicates = m_stats.duplicates;
        counts.cleanup = m_stats.cleanup;
        counts.reclaimable_bytes = m_stats.reclaimable_bytes;
        return {std::move(counts), m_stats.skipped.size(), m_organize.size(), m_categories.adds()};
    }
    // What the file recorded since `mark` added to the report.
    FileTally tally_since(const Mark& mark, const fs::path& path) const {
        FileTally tally{.path_print = path_print(path)};
        if (m_categories.adds() != mark.categories) tally.category = m_categories.last();
        tally.skipped.assign(m_stats.skipped.begin() + static_cast<ptrdiff_t>(mark.skipped), m_stats.skipped.end());
        tally.reclaimable_bytes = m_stats.reclaimable_bytes - mark.counts.reclaimable_bytes;
        tally.untouched = static_cast<uint8_t>(m_stats.untouched - mark.counts.untouched);
        tally.proposals = static_cast<uint8_t>(m_stats.proposals - mark.counts.proposals);
        tally.duplicates = static_cast<uint8_t>(m_stats.duplicates - mark.counts.duplicates);
        tally.cleanup = static_cast<uint8_t>(m_stats.cleanup - mark.counts.cleanup);
        tally.review = static_cast<uint8_t>(m_organize.size() - mark.organize);
        return tally;
    }

    // The recording ends before its last file: the proposals sure enough
    // are applied by the pass that records the rest.
    void leave_session() { m_automatic.clear(); }

    Result<void> finish() {
        VTL_TRY(write_fts_rows());
        if (m_input.writes) VTL_TRY(m_input.writes->commit());
        m_stats.by_category = std::move(m_categories).most_first();
        const bool allowed = m_input.automatic == AutoApply::Allowed;
        const bool session =
            allowed && !m_settings.paused && !m_automatic.empty() && !(m_input.paused && m_input.paused());
        if (session) {
            std::optional<CopyChecks> copies;
            if (m_input.verified_copies) copies.emplace(*m_input.verified_copies);
            const ApplyResult applied = VTL_TRY(apply_proposals(m_db, m_settings, m_automatic, SESSION_AUTO,
                                                                AUTO_SESSION_LABEL, copies ? &*copies : nullptr));
            m_stats.auto_applied = applied.done;
            m_stats.session_id = applied.session_id;
            VTL_TRY(record_apply_outcomes(m_db, m_automatic, applied, m_stats));
            // Inner folders first, so the folders that held them can go too.
            for (auto folder = m_input.expanded.rbegin(); folder != m_input.expanded.rend(); ++folder)
                (void)remove_empty_folder(*folder);
        }
        // Without a session and with every path met once, each organize
        // proposal this stage stored is still pending: nothing else writes
        // while it holds the store.
        m_stats.review =
            session || m_met_twice || m_written_meanwhile ? count_still_pending(m_db, m_organize) : m_organize.size();
        return {};
    }

private:
    // The files that will be proposed: their references are looked up in
    // one reading of the stored texts.
    void expect_sources(std::span<const Analysed> analyses) {
        m_holds.emplace(m_db);
        if (m_settings.privacy_mode) return;
        std::vector<std::string> sources = reference_sources(analyses, m_input.lookups);
        ReferencePatterns* prepared = std::exchange(m_prepared, nullptr);
        if (prepared && prepared->paths() == sources)
            m_holds->expect(std::move(*prepared));
        else
            m_holds->expect(std::move(sources));
    }

    // What was stored for the path, read after the last write before the
    // stage and after any write by others since (`m_stored_state`, the part
    // of the list the path is in); none for a path met again in this list,
    // whose rows this stage already wrote.
    const StoredPath* stored_at(const std::string& path) {
        if (!m_recorded.insert(path).second) {
            m_met_twice = true;
            return nullptr;
        }
        return m_stored_state->find(path);
    }

    // Writes the files row, and notes its full-text row as due, unless the
    // row is stored as it would be written: then its full-text row is as
    // well, and the row keeps the seen_at of the pass that last wrote it.
    // The row's id, and whether the row was written.
    Result<std::pair<int64_t, bool>> upsert_file(const Analysed& analysis, const std::string& path) {
        const Classification& classification = analysis.classification;
        const Plan* plan = plan_of(analysis.outcome);
        const bool organize = plan && plan->kind == ProposalKind::Organize;
        const FileRowValues values{
            .kind = file_kind_key(classification.kind),
            .category =
                organize ? plan->category : std::string(category_label(classification.category, classification.kind)),
            // Plans carry no project of their own yet; the column stays empty.
            .project = std::nullopt,
        };
        if (m_stored && m_stored->file && is_stored_as(*m_stored->file, analysis, values)) {
            // A failed reading clears the text, which the full-text row mirrors.
            if (VTL_TRY(keep_failed_reading(analysis, m_stored->file->id)) && m_stored->file->text)
                m_fts_due.push_back(m_stored->file->id);
            return std::pair{m_stored->file->id, false};
        }
        auto row = VTL_TRY(m_db.query(UPSERT_FILE, path, analysis.facts.name, analysis.facts.ext, values.kind,
                                      values.category, classification.vendor, values.project, analysis.facts.size,
                                      analysis.facts.modified, analysis.hash, analysis.text, m_now,
                                      identity_column(analysis.identity, &FileIdentity::device),
                                      identity_column(analysis.identity, &FileIdentity::inode),
                                      identity_column(analysis.identity, &FileIdentity::modified_ns),
                                      identity_column(analysis.identity, &FileIdentity::changed_ns)));
        if (!VTL_TRY(row.step())) return fail(fmt::format("Could not record {}", path));
        const int64_t file_id = row.int64(0);
        VTL_TRY(keep_failed_reading(analysis, file_id));
        m_fts_due.push_back(file_id);
        return std::pair{file_id, true};
    }

    // Writes the failed reading of the file when it is not stored as it is:
    // whether one was written (which clears the text).
    Result<bool> keep_failed_reading(const Analysed& analysis, int64_t file_id) {
        const StoredFileRow* stored = m_stored && m_stored->file ? &*m_stored->file : nullptr;
        if (stored && stored->failed_reading == analysis.failed_reading) return false;
        if (!analysis.failed_reading) {
            if (stored) VTL_TRY(m_db.execute(FORGET_FAILED_READING, file_id));
            return false;
        }
        VTL_TRY(m_db.execute(KEEP_FAILED_READING, file_id, analysis.failed_reading->tries,
                             analysis.failed_reading->retry_at));
        return true;
    }

    // The user's edit of the path's proposal while the file is the one it
    // was made on; the edit of a file changed since goes.
    Result<const ProposalEdit*> edit_standing(const std::string& path, const Analysed& analysis) {
        const auto found = m_edits.find(path);
        if (found == m_edits.end()) return nullptr;
        if (found->second.file.is(analysis.facts, analysis.identity)) return &found->second;
        VTL_TRY(forget_proposal_edit(m_db, path));
        m_edits.erase(found);
        return nullptr;
    }

    // The pending and failed proposals of the source go.
    Result<void> delete_open_proposals(const std::string& path) {
        if (m_stored && m_stored->open_proposals.empty()) return {};
        VTL_TRY(m_db.execute(DELETE_OPEN_PROPOSALS, path));
        return {};
    }

    // upsert_waiting, without the write when the row is stored as it would
    // be written (which is no change to report either).
    Result<bool> write_waiting(const WaitingItem& item) {
        if (m_stored && m_stored->waiting && is_stored_as(*m_stored->waiting, item)) return false;
        return upsert_waiting(m_db, item);
    }

    // A pending proposal with the same plan stays under its id and creation
    // time, so that an approval the user makes meanwhile still finds it and
    // its age still counts; only its reasons and confidence are brought up to
    // date. Any other open proposal of the source gives way to the new one.
    // Answers true when the stored proposal is the duplicate the same move
    // was turned into, which then stays as it is.
    Result<bool> store_proposal(Proposal& proposal) {
        const bool single = m_stored && m_stored->open_proposals.size() == 1;
        if (single && is_turned_into_duplicate(m_stored->open_proposals.front(), proposal, m_input.same_as_copy)) {
            proposal.id = m_stored->open_proposals.front().id;
            return true;
        }
        const bool keep = single && has_same_plan(m_stored->open_proposals.front(), proposal);
        if (!keep) {
            VTL_TRY(delete_open_proposals(proposal.src));
            proposal.id = new_uuid();
            VTL_TRY(insert_proposal(m_db, proposal));
            return false;
        }
        const StoredProposal& kept = m_stored->open_proposals.front();
        proposal.id = kept.id;
        proposal.created_at = kept.created_at;
        const std::string reasons = reasons_json(proposal.reasons);
        if (kept.reasons != digest_of(reasons) || kept.confidence != proposal.confidence)
            VTL_TRY(m_db.execute("UPDATE proposals SET reasons = ?2, confidence = ?3 WHERE id = ?1", kept.id, reasons,
                                 proposal.confidence));
        return false;
    }

    Result<void> leave_in_place(const Analysed& analysis, const std::string& path, const LeaveReason& leave) {
        const auto kind = waiting_kind_for_leave(leave.code);
        // A copy left for a day is offered in Cleanup meanwhile, so the user
        // can set it aside now or keep both: its proposal stays pending.
        const bool offered = kind == WaitingKind::Duplicate && analysis.copy_of;
        if (!offered) VTL_TRY(delete_open_proposals(path));
        ++m_stats.untouched;
        m_stats.skipped.push_back({analysis.facts.name, leave.text});
        if (!kind) {
            if (m_stored && !m_stored->waiting) return {};
            return delete_waiting(m_db, path);
        }

        std::optional<std::string> other;
        if (analysis.copy_of) other = path_text(*analysis.copy_of);
        const std::optional<int64_t> until = waiting_until(*kind, analysis);
        const bool changed = VTL_TRY(write_waiting(WaitingItem{
            .path = path,
            .name = analysis.facts.name,
            .kind = *kind,
            .reason = leave.text,
            .other = other,
            .until = until,
            .since = analysis.facts.arrived,
        }));
        // The moment the user now reads is kept by the file itself, so that
        // nothing that changes its path, its row or its pair makes it earlier.
        if (*kind == WaitingKind::Duplicate && until && analysis.identity)
            VTL_TRY(keep_copy_promise(m_db, *analysis.identity, *until, m_input.context.now));
        if (*kind == WaitingKind::Duplicate && changed && other)
            m_stats.already_have.push_back({analysis.facts.name, path, *other});
        if (offered) return offer_waiting_copy(analysis, path, leave.text);
        return {};
    }

    // The set-aside proposal of a copy that waits: never applied by this
    // pass, only by the user, or by a pass once the day is over.
    Result<void> offer_waiting_copy(const Analysed& analysis, const std::string& path, const std::string& why) {
        // What the copy's own decision stood on was noted when it was left to wait.
        Reads reads(m_input.context.now);
        Plan plan = duplicate_plan(m_input.context, analysis.facts.path, *analysis.copy_of, reads);
        plan.reasons.insert(plan.reasons.begin() + 1, why);
        Proposal proposal = proposal_for(analysis, path, plan);
        VTL_TRY(store_proposal(proposal));
        ++m_stats.proposals;
        ++m_stats.duplicates;
        m_stats.reclaimable_bytes += analysis.facts.size;
        m_categories.add(plan.category);
        return {};
    }

    // The plan as a proposal, with what the user changed of it in its place.
    Proposal proposal_for(const Analysed& analysis, const std::string& path, const Plan& plan) const {
        // The id is given when the proposal is stored: a kept one keeps its own.
        Proposal proposal{
            .id = {},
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
        if (m_edit) apply_edit(proposal, *m_edit);
        return proposal;
    }

    Result<void> propose(const Analysed& analysis, const std::string& path, const Plan& plan) {
        if (!m_stored || (m_stored->waiting && m_stored->waiting->kind != waiting_kind_text(WaitingKind::Failed)))
            VTL_TRY(delete_waiting_unless_failed(m_db, path));

        Proposal proposal = proposal_for(analysis, path, plan);

        const auto references = m_settings.privacy_mode ? ReferenceCheck::Skip : ReferenceCheck::Search;
        const auto holds = VTL_TRY(m_holds->reasons(proposal, references));
        const bool held = !holds.empty();
        proposal.reasons.insert(proposal.reasons.end(), holds.begin(), holds.end());

        if (auto folder = m_input.sorted_from.find(analysis.facts.path); folder != m_input.sorted_from.end())
            proposal.reasons.push_back(fmt::format("Sorted out of the “{}” folder", folder->second));

        const bool undone = m_input.lookups.recently_undone_sources.contains(path);
        if (undone) proposal.reasons.insert(proposal.reasons.begin(), std::string(REASON_JUST_UNDONE));
        // Put back by the user's undo: it waits in Review until the user
        // decides, long after the moment the headline above speaks of.
        const bool put_back = m_input.lookups.put_back(path, analysis.facts.size, analysis.identity) ||
                              m_input.lookups.holds_put_back(path, analysis.held_files);

        if (VTL_TRY(store_proposal(proposal))) {
            ++m_stats.proposals;
            ++m_stats.duplicates;
            m_stats.reclaimable_bytes += analysis.facts.size;
            m_categories.add("Duplicate");
            return {};
        }
        if (plan.kind == ProposalKind::Organize) m_organize.push_back(proposal.id);
        ++m_stats.proposals;
        m_categories.add(plan.category);

        // A proposal the user is editing waits for their approval.
        const bool for_the_user =
            undone || put_back || m_edit || (m_input.offered_to_user && m_input.offered_to_user->contains(path));
        if (decide(plan, analysis.facts.size, held, for_the_user)) m_automatic.push_back(proposal.id);
        return {};
    }

    // Counts the set-aside proposals and answers whether the proposal may go
    // without asking. A plan that asks first never does, however sure.
    bool decide(const Plan& plan, uint64_t size, bool held, bool for_the_user) {
        const unsigned threshold = m_settings.auto_threshold;
        const bool free_to_go = !held && !for_the_user && !plan.ask_first && !plan.in_use;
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
    const StoredState* m_stored_state;
    // By source; kept current as the stage drops those of changed files.
    ProposalEdits m_edits;
    PassStats& m_stats;
    const int64_t m_now;
    // The references made ready before the store was taken, for the first
    // expect_sources alone.
    ReferencePatterns* m_prepared;
    // Kept current with every text this stage writes; moves, feedback and
    // learning come only after the last question. Read again when the store
    // was written to between two chunks.
    std::optional<PassHolds> m_holds;
    std::vector<std::string> m_automatic;  // in insertion order
    std::vector<std::string> m_organize;
    CategoryCounts m_categories;
    // The current path's stored rows, from stored_at, and the user's edit of its proposal.
    const StoredPath* m_stored = nullptr;
    const ProposalEdit* m_edit = nullptr;
    std::unordered_set<std::string> m_recorded;
    bool m_met_twice = false;
    bool m_written_meanwhile = false;
    // Files rows written whose full-text rows are still to write.
    std::vector<int64_t> m_fts_due;
};

}  // namespace

WriteBatch::WriteBatch(Database& db) : m_db(db) {
    // A savepoint also nests inside a transaction a caller may have open.
    // When it cannot be opened, every statement commits on its own.
    m_open = m_db.exec("SAVEPOINT organize_pass").has_value();
}

WriteBatch::~WriteBatch() { (void)commit(); }

void WriteBatch::reopen() {
    if (!m_open) m_open = m_db.exec("SAVEPOINT organize_pass").has_value();
}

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

std::optional<WaitingKind> waiting_kind_for_leave(LeaveCode code) {
    switch (code) {
        case LeaveCode::Duplicate:
            return WaitingKind::Duplicate;
        case LeaveCode::Installer:
            return WaitingKind::Installer;
        case LeaveCode::CameBack:
            return WaitingKind::CameBack;
        case LeaveCode::Unsure:
            return WaitingKind::Unsure;
        case LeaveCode::Never:
            return WaitingKind::Never;
        case LeaveCode::Other:
            break;
    }
    return std::nullopt;
}

std::vector<std::string> reference_sources(std::span<const Analysed> analyses, const PassLookups& lookups) {
    std::vector<std::string> sources;
    for (const Analysed& analysis : analyses) {
        std::string path = path_text(analysis.facts.path);
        if (plan_of(analysis.outcome) && !lookups.ignored_sources.contains(path)) sources.push_back(std::move(path));
    }
    return sources;
}

Result<void> record_pass(Database& db, std::vector<Analysed>& analyses, const RecordingInput& input, PassStats& stats) {
    // What is stored for the files is read a part at a time as the recording
    // reaches them, each part under the hold that records its first chunk:
    // a pass over a large home never holds every file's rows at once. What
    // was read is handed to the caller at the end, when it asks for it
    // (kept_readings), to be let go of with the store let go.
    struct Readings {
        StoredState loaded;
        std::optional<Recorder> recorder;
    };
    auto readings = std::make_shared<Readings>();
    StoredState& loaded = readings->loaded;
    size_t loaded_to = 0;
    const auto load_from = [&](size_t first) -> Result<void> {
        loaded_to = std::min(first + RECORD_STATE_PART, analyses.size());
        loaded = StoredState();
        loaded = VTL_TRY(
            load_stored_state(db, paths_of(std::span<const Analysed>(analyses).subspan(first, loaded_to - first))));
        return {};
    };
    VTL_TRY(load_from(0));
    Recorder& recorder =
        readings->recorder.emplace(db, analyses, input, loaded, VTL_TRY(load_proposal_edits(db)), stats);
    std::set<std::string> moved;
    // A chunk ends by files or by time, whichever comes first: the store is
    // held from the chunk's first row to its commit.
    auto chunk_began = std::chrono::steady_clock::now();
    size_t in_chunk = 0;
    for (size_t i = 0; i < analyses.size(); ++i) {
        if (input.between_chunks && in_chunk > 0 &&
            (in_chunk >= RECORD_CHUNK_FILES || std::chrono::steady_clock::now() - chunk_began >= input.chunk_budget)) {
            VTL_TRY(recorder.end_chunk());
            Meanwhile meanwhile = VTL_TRY(input.between_chunks());
            if (input.stop && input.stop()) {
                for (size_t rest = i; rest < analyses.size(); ++rest)
                    stats.left_for_later.push_back(analyses[rest].facts.path);
                analyses.erase(analyses.begin() + static_cast<ptrdiff_t>(i), analyses.end());
                recorder.leave_session();
                break;
            }
            chunk_began = std::chrono::steady_clock::now();
            in_chunk = 0;
            if (input.writes) input.writes->reopen();
            if (meanwhile.written) {
                moved.merge(meanwhile.moved);
                VTL_TRY(load_from(i));
                const std::span<const Analysed> rest(analyses.begin() + static_cast<ptrdiff_t>(i), analyses.end());
                recorder.store_changed(rest, VTL_TRY(load_proposal_edits(db)));
            }
        }
        if (i >= loaded_to) VTL_TRY(load_from(i));
        Analysed& analysis = analyses[i];
        // Moved by a command since the pass analysed it: the next pass sees it where it is now.
        if (!moved.empty() && moved.contains(path_text(analysis.facts.path))) {
            ++stats.untouched;
            if (input.tallies)
                input.tallies->push_back({.path_print = path_print(analysis.facts.path), .untouched = 1});
            continue;
        }
        ++in_chunk;
        const Recorder::Mark before = recorder.mark();
        if (auto recorded = recorder.record(analysis); !recorded) {
            // The rows written before the failure stay: so do their full-text rows.
            (void)recorder.write_fts_rows();
            return recorded;
        }
        if (input.tallies) input.tallies->push_back(recorder.tally_since(before, analysis.facts.path));
        // The files row holds the text now, and the full-text row is made from that row: the pass holds every
        // file's text until here, and lets each go as it is recorded.
        if (analysis.text) std::string().swap(*analysis.text);
    }
    Result<void> finished = recorder.finish();
    if (input.kept_readings) *input.kept_readings = std::move(readings);
    return finished;
}

Result<std::vector<TurnedDuplicate>> turned_duplicates(Database& db, const std::vector<Analysed>& analyses) {
    std::vector<TurnedDuplicate> turned;
    std::vector<std::pair<const Analysed*, std::string>> moves;
    for (const Analysed& analysis : analyses)
        if (const Plan* plan = plan_of(analysis.outcome); plan && plan->kind == ProposalKind::Organize)
            moves.emplace_back(&analysis, path_text(analysis.facts.path));
    if (moves.empty()) return turned;
    // The moves of these files that met a copy and wait for the user.
    std::vector<std::string_view> sources;
    sources.reserve(moves.size());
    for (const auto& [analysis, source] : moves) sources.push_back(source);
    std::unordered_map<std::string, std::vector<std::pair<std::string, int64_t>>> met;
    auto rows = VTL_TRY(
        db.query("SELECT src, duplicate_of, size FROM proposals WHERE src IN (SELECT value FROM json_each(?3)) AND "
                 "status = ?1 AND kind = ?2 AND error IS NULL AND duplicate_of IS NOT NULL",
                 PROPOSAL_PENDING, proposal_kind_text(ProposalKind::Duplicate), dump_json(OrderedJson(sources))));
    while (VTL_TRY(rows.step())) met[rows.text(0)].emplace_back(rows.text(1), rows.int64(2));
    if (met.empty()) return turned;
    const ProposalEdits edits = VTL_TRY(load_proposal_edits(db));
    for (auto& [analysis_of, source] : moves) {
        const Analysed& analysis = *analysis_of;
        const Plan* plan = plan_of(analysis.outcome);
        const auto found = met.find(source);
        if (found == met.end()) continue;
        // Where the recording will send it: the user's edit stands in for the plan.
        Proposal planned;
        planned.dest_dir = path_text(plan->dest);
        planned.new_name = plan->new_name;
        if (const auto edit = edits.find(source);
            edit != edits.end() && edit->second.file.is(analysis.facts, analysis.identity))
            apply_edit(planned, edit->second);
        const fs::path target = move_target(planned.dest_dir, planned.new_name, analysis.facts.name);
        for (const auto& [copy, size] : found->second)
            if (copy == target.native() && size == static_cast<int64_t>(analysis.facts.size)) {
                turned.push_back({std::move(source), target});
                break;
            }
    }
    return turned;
}

std::unordered_set<std::string> still_same_as_copy(const std::vector<TurnedDuplicate>& turned) {
    std::unordered_set<std::string> same;
    for (const TurnedDuplicate& pair : turned)
        if (const auto compared = same_file_contents(fs::path(pair.source), pair.copy); compared && *compared)
            same.insert(pair.source);
    return same;
}

Result<void> record_apply_outcomes(Database& db, const std::vector<std::string>& ids, const ApplyResult& applied,
                                   PassStats& stats) {
    for (const std::string& id : ids) {
        const auto found = VTL_TRY(load_proposal(db, id));
        if (!found) continue;
        const Proposal& proposal = *found;
        const std::string error = proposal.error.value_or("");
        // A move that failed because its file was gone leaves nothing to wait for.
        const bool gone = std::ranges::find(applied.file_gone, proposal.id) != applied.file_gone.end();
        if (proposal.status == PROPOSAL_FAILED && !gone) {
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
