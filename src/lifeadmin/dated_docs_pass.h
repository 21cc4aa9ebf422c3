// The dated-documents pass: in the background, after the watcher's full
// passes, it looks for dated documents that went missing (relocation.h) and
// reads the documents the user keeps in Documents and Desktop (and the
// OneDrive folders' ones) for expiry, renewal, warranty and due dates. Each
// document is read once per size and modification time (table dated_docs);
// a run reads for at most 25 seconds (as many times more in sanitizer builds
// as their readings are slower, like the workers' waits) and with what is
// left of the shared recognition budget, and leaves the number still to read
// in the settings row "dated_docs_left". The database lock is taken only around each
// document's statements, never across the walk or a reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/app_state.h"
#include "extract/ocr_budget.h"
#include "extract/worker.h"

namespace vantoli {

inline constexpr std::uint64_t DATED_DOC_MAX_BYTES = 41'943'040;
inline constexpr std::size_t DATED_WALK_ENTRY_LIMIT = 200'000;
inline constexpr int DATED_WALK_DEPTH = 8;

struct DatedPassLimits {
    std::chrono::steady_clock::duration reading_budget = std::chrono::seconds(25) * WORKER_TIME_STRETCH;
};

struct DatedPassResult {
    std::uint64_t missing = 0;   // documents found missing and looked for
    std::uint64_t relinked = 0;  // of them, found again
    std::uint64_t read = 0;      // documents read (or taken from the index) this run
    std::uint64_t found = 0;     // dated items stored
    std::uint64_t left = 0;      // documents still to read
};

// Folders read for dates: Documents and Desktop under home (and where the XDG
// user directories put them), then those of each "OneDrive…" folder of home.
std::vector<std::filesystem::path> dated_docs_roots(const std::filesystem::path& home);

// One run; emits "vantoli://updated" when it stored dates or relinked a
// document. Never fails: what cannot be done is left for the next run.
DatedPassResult run_dated_docs_pass(AppState& state, RecognitionBudget& budget, const DatedPassLimits& limits = {});

}  // namespace vantoli
