// The analysis's memos kept in a file beside the store, so that the first
// pass after a start finds what the passes before the last quit worked out
// instead of reading and planning every file again. The file names the
// program that wrote it (the executable's identity) and the digest of what
// it holds: another build's file, a damaged one or none leaves the memos
// empty, as a first run has them. It is written whole into a new file that
// then takes the old one's place, readable by the user alone.
//
// Saved after a pass that kept new answers, at most every MEMO_SAVE_EVERY,
// and once more as the program quits; loaded once, before the first pass of
// a run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace vantoli {

struct EngineState;
class AppState;

inline constexpr std::string_view MEMO_FILE_NAME = "analysis-memos";
inline constexpr std::chrono::minutes MEMO_SAVE_EVERY{60};

// Where the memos of the store at `database` are kept; empty for a store
// with no file.
std::filesystem::path memo_file_beside(const std::filesystem::path& database);

// Loads `file` into the engine's memos the first time it is called for the
// engine; later calls do nothing.
void load_memos_once(EngineState& engine, const std::filesystem::path& file);

enum class MemoSave { WhenDue, Now };
// Saves the engine's memos to `file` when they kept new answers since the
// last save (or load) and, for WhenDue, none was saved or loaded this run or
// the last is MEMO_SAVE_EVERY old; whether it wrote them. A failed save is
// logged and tried again at the next occasion.
bool save_memos(EngineState& engine, const std::filesystem::path& file, MemoSave when);

// The save as the program quits; skipped while a pass still runs, which
// saves its own.
void save_memos_as_quitting(AppState& state);

}  // namespace vantoli
