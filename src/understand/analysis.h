// The one entry through which an organizing pass understands a candidate
// path: left alone with a reason the user may read, a folder judged as a
// whole, or a file recorded, read, classified and planned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/classification.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "core/skip_rules.h"
#include "extract/text_decoding.h"
#include "understand/analysis_memory.h"
#include "understand/arrivals.h"
#include "understand/file_facts.h"
#include "understand/folder_stats.h"
#include "understand/skip_reasons.h"

namespace vantoli {

// The path is left alone: its name, why, and the code of why.
struct Skip {
    // The last path component, invalid characters replaced (for a path that
    // is not text, the part of it to rename); empty when none.
    std::string name;
    std::string reason;
    SkipCode code = SkipCode::Vanished;

    bool operator==(const Skip&) const = default;
};

// A file or a folder that was understood.
struct Analysed {
    FileFacts facts;
    Classification classification;
    // Empty: there was nothing to read (reused while the file is unchanged).
    // Absent: not read this time, so the stored text stays and a later pass
    // reads again.
    std::optional<std::string> text;
    // The digest of the stored row, when that row still describes the file.
    std::optional<std::string> hash;
    PlanOutcome outcome;
    // Set only by the organizing pass: an identical file it found.
    std::optional<std::filesystem::path> copy_of;
    // Regular files only: the state of the file that was read.
    std::optional<FileIdentity> identity;
    // The first sighting the store should now keep for the path, when it
    // keeps none or an outdated one (whole Unix seconds).
    std::optional<int64_t> store_first_seen;
    // Set while the file's present contents have a reading that failed: the
    // store keeps it instead of any text, and a later pass reads again.
    std::optional<FailedReading> failed_reading;
    // When the program's own move put the file where it is (Unix seconds),
    // the file unchanged since (still_as_placed) and the pass not asked to
    // plan it again: every plan made for it goes through unless_filed_here.
    std::optional<int64_t> filed_here;
    // A folder judged whole: the regular files its walk counted, so that
    // what is said of a file (an undo put it back) can be said of the folder
    // that holds it.
    std::vector<FileIdentity> held_files;
    // Set only by the organizing pass, for a copy of `copy_of` left to wait:
    // when the wait ends (Unix seconds), as its waiting row says.
    std::optional<int64_t> copy_until;
    // Its text waits for a recognition the pass had no runs left for
    // (RecognitionBudget): a later pass reads it.
    bool read_later = false;

    bool operator==(const Analysed&) const = default;
};

using FileAnalysis = std::variant<Skip, Analysed>;

inline const Skip* skip_of(const FileAnalysis& analysis) { return std::get_if<Skip>(&analysis); }
inline const Analysed* analysed_of(const FileAnalysis& analysis) { return std::get_if<Analysed>(&analysis); }
inline Analysed* analysed_of(FileAnalysis& analysis) { return std::get_if<Analysed>(&analysis); }
// A pointer into a temporary would dangle.
const Skip* skip_of(const FileAnalysis&&) = delete;
const Analysed* analysed_of(const FileAnalysis&&) = delete;

// A file whose reading fails is read again on later passes: at most this many
// tries in all, the last of which takes what it can get without the failing
// worker, each after the wait that follows the tries before it.
inline constexpr int64_t READ_TRIES = 3;
inline constexpr std::chrono::seconds READ_RETRY_WAITS[READ_TRIES - 1] = {std::chrono::minutes(15),
                                                                          std::chrono::hours(2)};

// How the next try at a file whose readings failed `before` takes a fault of
// its reader: the last try takes what it can get without it.
OnReaderFault next_try_on_fault(const std::optional<FailedReading>& before);
// What is kept once that try failed too at `now` (whole Unix seconds): one
// try more, and when the next may run.
FailedReading after_failed_try(const std::optional<FailedReading>& before, int64_t now);

inline constexpr std::string_view REASON_IN_ARCHIVE = "In Vantoli's archive — set aside, never moved again";
inline constexpr std::string_view REASON_VANISHED = "No longer exists";
inline constexpr std::string_view REASON_FOLDERS_OFF = "Folders are left as they are (see Preferences)";
inline constexpr std::string_view REASON_FILED_HERE = "Vantoli filed it here and it hasn't changed since, so it stays";

// A plan's outcome for a file as it stands: a file the program filed at
// `filed_here` gets no new place for no new reason (it stays with
// REASON_FILED_HERE); a rule of `rules` written since is a new reason, and
// its plan stands. Anything else is as planned. Setting a copy aside is no
// new place for it, and stays the copies' stage's to decide.
PlanOutcome unless_filed_here(PlanOutcome outcome, std::optional<int64_t> filed_here, std::span<const Rule> rules);

// Understands one path. Never fails: a path that is not text throughout
// (named then by its part to rename), vanished, is hidden, is a link, matches
// a skip rule, is a package or lies in the archive comes back as a Skip. `stored` is what the store held for the path
// when the pass read it; without it (the store could not be read) the file's own times decide its arrival and nothing
// is reused. A stored text the analysis reuses is moved out of `stored`, not copied. Touches no database, so passes
// call it from several threads at once with one shared context and one shared `memory`, whose recognition budget and
// memos it uses. A file the program's own move put where it is and that is unchanged since (`stored->placed`) is
// `filed_here`; a pass asked to plan such files again leaves `placed` out.
FileAnalysis analyze_file(const std::filesystem::path& path, const PassContext& context, const SkipRules& rules,
                          StoredFile* stored, AnalysisMemory& memory);

// What a folder offered whole holds: the first project marker directly in
// it, then a walk of at most `max_entries` entries that follows no link and
// enters no dot folder or package; meeting one more stops it, cut short.
// Of a folder whose marker is ".git", the few places of its repository's
// folder that a change of its history writes count toward the last change
// too, within a limit of their own (note_history_changes); a ".git" file
// leads to that folder only inside `home` (repository_folder, base/git_folder.h),
// and counts by its own times besides.
// Unreadable parts count as empty. With `files`, the identity of each
// regular file counted is added to it.
FolderStats walk_folder(const std::filesystem::path& folder, const std::filesystem::path& home,
                        std::vector<FileIdentity>* files = nullptr, size_t max_entries = FOLDER_WALK_MAX_ENTRIES);

}  // namespace vantoli
