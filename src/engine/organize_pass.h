// The organizing pass: one run over the watched folders (or the paths handed
// to it) that records every file, turns each analysed file into a proposal or
// a waiting item, and applies the sure ones in one automatic session.
//
// It reads, then thinks, then writes: under the database lock it reads what
// it needs (the pass context and what the store holds for every candidate);
// with no lock held it walks the folders and analyses the candidates on one
// thread per core (document readers included); under the lock again it marks
// duplicates and records the results in candidate order, letting go of the
// lock between chunks. Commands are answered between the stages and chunks,
// so a pass that reads for minutes never stalls the program. Callers emit events themselves with the statistics it
// returns.
//
// Usage (a command body):
//     const Settings settings = current_settings(state);
//     state.folder_cache().forget();
//     auto stats = organize_pass(state, settings, home_dir(), std::nullopt, AutoApply::Allowed);
//     emit_updated();
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "engine/engine_state.h"
#include "engine/pass_context.h"
#include "engine/pass_stats.h"

namespace vantoli {

// Emitted by the callers that report a pass the user did not start from a
// view (the hand-over of paths), with the PassStats as payload.
inline constexpr std::string_view EVENT_ORGANIZED = "vantoli://organized";

// Who analyses the candidates: threads up to the number of cores computing
// at once (with as many again that take over while others wait for an
// extraction worker), or the calling thread alone. Both give the same results.
enum class PassThreads { PerCore, One };

// What a pass makes of a file the program's own move put where it is and that
// is unchanged since. Stay, for the passes the program runs over the watched
// folders by itself (the watcher's, a scan, the tray's): it is not filed anew
// for no new reason; a rule the user wrote since still places it
// (unless_filed_here), and an offer a request of the user's made for it,
// still waiting, is kept. PlanAgain, for a pass someone asked for over these
// very files or folders: it is planned like any other (a company's or an
// adopted institution's files gathered, a folder organized from Home, a
// folder choice, a request typed in Ask, files handed over from the file
// manager).
enum class OwnFilings { Stay, PlanAgain };

// Runs one pass on the application's store. `paths`, when given, are the
// roots of the walk instead of the contents of the watched folders. Takes the
// state's pass lock for the whole run, so passes never overlap, and its
// database lock only for the reading and the writing stages; the writing
// stage lets go of it between its steps and after every chunk of files it
// records (RECORD_CHUNK_FILES, or fewer after RECORD_CHUNK_BUDGET). What it
// committed is written back from the -wal into the database file off the
// lock, between the chunks and once more before it answers. A file that a
// command moved while the pass was analysing or recording is left for the
// next pass. Its memory is handed back on a
// thread of its own once it has answered. Ends
// at the first database error with that error; what was written and moved
// before it stays. An automatic session that moved anything (or failed part
// way) empties the folder cache. Uses the state's EngineState (engine_state()).
// `progress`, when given, hears how many of the walk's files have been read
// (PROGRESS_READ). A pass over the watched folders decides only the
// candidates dirty since the last one, whose ledger keeps a record of each
// (engine/ledger.h).
// The program's first pass loads the memos saved beside the store, and the
// thread that hands memory back saves them when they are due
// (engine/memo_file.h). Once the program begins to quit (AppState::quitting)
// the pass ends at its next stage or chunk, analysing or recording: what it
// committed stays, no automatic session runs, and the files it did not
// record are in PassStats::left_for_later for the next start. Its automatic
// session runs only if organizing is not paused right before it
// (AppState::organizing_paused), whatever `settings` held when it began.
Result<PassStats> organize_pass(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                const std::optional<std::vector<std::filesystem::path>>& paths, AutoApply automatic,
                                PassThreads threads = PassThreads::PerCore, const ProgressSink& progress = {},
                                OwnFilings own_filings = OwnFilings::Stay);

// The same on a connection whose lock, if any, the caller holds for the
// whole run, with the folder cache and the engine state that go with it: for
// short passes inside a larger piece of database work (state.folder_cache()
// and *engine_state(state)) and for stores of their own (their own
// FolderCache and EngineState). Leaves the handing back of its memory to
// the caller (give_back_pass_memory), who knows whether anyone waits for it.
Result<PassStats> organize_pass(Database& db, FolderCache& folders, EngineState& engine, const Settings& settings,
                                const std::filesystem::path& home,
                                const std::optional<std::vector<std::filesystem::path>>& paths, AutoApply automatic,
                                PassThreads threads = PassThreads::PerCore, const ProgressSink& progress = {},
                                OwnFilings own_filings = OwnFilings::Stay);

// Hands back to the system what a pass over a large home allocated, so that
// an idle program stays small: the engine's memos are packed, then the heap
// is trimmed. On a large heap that is a system call per free run of pages
// (hundreds of milliseconds at 20,000 files), which is why a pass does not do
// it before it answers: the application's pass does it on a thread of its own
// afterwards, when the processor is otherwise idle and only when what was
// freed since the last trim is worth one, and a caller of the pass on its own
// connection calls this once nobody waits for it. `WhenWorthIt` trims only
// when what was freed since the last trim is worth one.
enum class GiveBack { Always, WhenWorthIt };
void give_back_pass_memory(EngineState& engine, GiveBack when = GiveBack::Always);

// What the walk of the roots found.
struct WalkResult {
    // Paths to analyse, in the order the walk reached them.
    std::vector<std::filesystem::path> candidates;
    // Folders sorted inside, in the order they were expanded.
    std::vector<std::filesystem::path> expanded;
    // Path text of each entry of an expanded folder -> that folder's name.
    std::unordered_map<std::string, std::string> sorted_from;
};

// Walks the roots last one first, sorting inside the folders that are messy
// leftovers (a generic name, no project, no website, a sub-folder of their
// own) or that the user chose to sort, down to three levels below a root.
// Every other entry becomes a candidate. Reads the file system only.
WalkResult walk_roots(const std::vector<std::filesystem::path>& roots, const SkipRules& rules,
                      const FolderChoices& choices, bool sort_messy_folders, const std::filesystem::path& home);

// Whether a folder name, trimmed, is one of the names people give folders of
// leftovers ("New folder (2)", "Downloads 2019", "drive-download-…").
bool is_generic_folder_name(std::string_view name);

}  // namespace vantoli
