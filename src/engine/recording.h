// The last stage of a pass: every analysed file is recorded (its files row
// and full-text row), its final plan becomes a pending proposal or a waiting
// item, the proposals sure enough to go without asking are applied in one
// automatic session, its failures join the waiting list, folders the pass
// sorted out are removed when they end up empty, and the statistics are
// completed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "engine/apply.h"
#include "engine/duplicates.h"
#include "engine/pass_context.h"
#include "engine/pass_stats.h"
#include "engine/reference_index.h"
#include "engine/stored_state.h"
#include "engine/waiting.h"
#include "understand/analysis.h"

namespace vantoli {

inline constexpr std::string_view AUTO_SESSION_LABEL = "Organized automatically";
inline constexpr std::string_view REASON_JUST_UNDONE =
    "You undid this a moment ago — Vantoli won't redo it on its own for a while";
// Cleanup and duplicate proposals go without asking from these confidences
// (and only when the user lets the program clean up).
inline constexpr uint8_t AUTO_CLEANUP_CONFIDENCE = 93;
inline constexpr uint8_t AUTO_DUPLICATE_CONFIDENCE = 97;
// An organize proposal for a sensitive file goes without asking only from here.
inline constexpr uint8_t AUTO_SENSITIVE_CONFIDENCE = 95;

// The waiting kind of a file left in place, by the code of its reason; none
// for a reason that puts nothing on the waiting list.
std::optional<WaitingKind> waiting_kind_for_leave(LeaveCode code);

// The rows a pass writes before its automatic session (arrivals, files,
// full-text rows, proposals, waiting items) go to the database together,
// instead of one commit per statement: on a pass that finds nothing new,
// those commits were most of its time. Nothing is rolled back: a pass that
// ends early keeps what it wrote, as it would statement by statement. The
// batch is committed before the first move, so that every move's action is
// committed on its own before the next move starts.
class WriteBatch {
public:
    explicit WriteBatch(Database& db);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Commits what was written so far. On failure what the batch held is
    // gone (as after a crash) and the error is answered.
    Result<void> commit();
    // Opens the batch again after a commit, for the rows that follow.
    void reopen();

private:
    Database& m_db;
    bool m_open = false;
};

// The recording lets go of the store after every chunk of at most this many
// files, and sooner once a chunk has held it for RECORD_CHUNK_BUDGET, so that
// commands are answered while a large pass records: on a loaded machine 64
// files took several times the budget. The chunk's full-text rows and its
// commit come after the budget, in proportion to the files it wrote.
inline constexpr size_t RECORD_CHUNK_FILES = 64;
// What is stored for the files recorded is read for this many files at a
// time, as the recording reaches them, and again for those still to record
// after anything was written meanwhile.
inline constexpr size_t RECORD_STATE_PART = 1024;
inline constexpr std::chrono::microseconds RECORD_CHUNK_BUDGET{12'000};

// What happened to the store while the recording let go of it.
struct Meanwhile {
    bool written = false;         // anything at all was written to it
    std::set<std::string> moved;  // paths a command moved from or to
};

// What the earlier steps of the pass hand to the recording stage.
struct RecordingInput {
    const PassContext& context;
    const PassLookups& lookups;
    // Entries of folders the walk sorted inside -> that folder's name.
    const std::unordered_map<std::string, std::string>& sorted_from;
    // The folders sorted inside, in the order they were expanded.
    const std::vector<std::filesystem::path>& expanded;
    AutoApply automatic = AutoApply::Never;
    // Committed before the automatic session, when given.
    WriteBatch* writes = nullptr;
    // The sources whose bytes were found to be those of the copy that their
    // pending duplicate proposal names (still_same_as_copy), compared before
    // the recording so that no file is read while it holds the store. When
    // absent, none is.
    const std::unordered_set<std::string>* same_as_copy = nullptr;
    // The sources whose offer waits for the user whatever its confidence:
    // files the program filed, offered a place at the user's request, that a
    // pass of the program's own meets again. When absent, none is.
    const std::unordered_set<std::string>* offered_to_user = nullptr;
    // The pairs of files the pass found identical: the automatic session sets
    // its copies aside without reading them again. When absent, it reads them.
    VerifiedPairs* verified_copies = nullptr;
    // When given, called between chunks with what was written committed:
    // it lets go of the store, takes it again and tells what happened
    // meanwhile. A file moved meanwhile is left for the next pass.
    std::function<Result<Meanwhile>()> between_chunks = nullptr;
    // When given, asked after each let-go between chunks: true ends the
    // recording there (the program quits). What it committed stays; no
    // automatic session runs, and the files it did not record join
    // PassStats::left_for_later for the next pass.
    std::function<bool()> stop = nullptr;
    // When given, asked right before the automatic session: true (organizing
    // was paused after the pass took its settings) leaves every proposal
    // pending, as a pass begun while paused does.
    std::function<bool()> paused = nullptr;
    // When given, what each file recorded added to the report, in the order recorded.
    std::vector<FileTally>* tallies = nullptr;
    // How long a chunk writes rows before it ends, on a steady clock.
    std::chrono::microseconds chunk_budget = RECORD_CHUNK_BUDGET;
    // When given, receives what the stage read and kept for the files it
    // recorded (the stored rows, the paths met, the references looked for),
    // for the caller to let go of once it let go of the store: freeing it
    // takes a while after a large pass.
    std::shared_ptr<void>* kept_readings = nullptr;
    // When given, the references to look for made ready before the store was
    // taken (reference_sources): used when they are still those of the
    // files to record.
    ReferencePatterns* references = nullptr;
};

// The files among `analyses` whose references the recording looks for in
// the stored texts: those it will propose.
std::vector<std::string> reference_sources(std::span<const Analysed> analyses, const PassLookups& lookups);

// A move that met an identical copy at its destination was turned into a
// duplicate of that copy: the pass plans `source` to `copy` again.
struct TurnedDuplicate {
    std::string source;
    std::filesystem::path copy;
};

// The analyses planned to a destination where the pending duplicate
// proposal of their file names the copy they met: read under the lock.
Result<std::vector<TurnedDuplicate>> turned_duplicates(Database& db, const std::vector<Analysed>& analyses);

// The sources of those whose bytes are still the copy's. Reads the files:
// called with the store let go of.
std::unordered_set<std::string> still_same_as_copy(const std::vector<TurnedDuplicate>& turned);

// Records every analysis in list order, with the first sightings they
// carry, and finishes `stats`. A row already
// stored as it would be written is left alone: an unchanged file costs no
// write at all (its seen_at stays that of the pass that last wrote its row,
// so a pass over an unchanged home writes next to nothing), and a pending proposal
// whose plan is the same keeps its id and creation time (its reasons and
// confidence are brought up to date); a later pass that plans it the same
// again puts it in its automatic session. The first database error ends the
// stage with that error; what was written and moved before it stays. Each
// analysis's text is let go of once its files row is written.
Result<void> record_pass(Database& db, std::vector<Analysed>& analyses, const RecordingInput& input, PassStats& stats);

// After the automatic session `applied`: a proposal whose move failed (for
// another reason than its file being gone) waits as "failed", reported once
// in `moveFailures`; every other proposal of the session leaves the list.
Result<void> record_apply_outcomes(Database& db, const std::vector<std::string>& ids, const ApplyResult& applied,
                                   PassStats& stats);

// How many of the proposals are still exactly "pending"; one that cannot be
// read counts as not pending.
uint64_t count_still_pending(Database& db, const std::vector<std::string>& ids);

}  // namespace vantoli
