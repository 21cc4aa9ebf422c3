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
// a run. It is read into memory of its own, not mapped: a mapped file cut
// short while it is read would kill the program. What it holds only ever
// saves work: whatever destination an answer read from it names, the move is
// checked as any other (move_destination.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vantoli {

struct EngineState;
class AppState;

inline constexpr std::string_view MEMO_FILE_NAME = "analysis-memos";
inline constexpr std::chrono::minutes MEMO_SAVE_EVERY{60};
// The memos take about 400 bytes a file (40 MB at 100,000 files): a file
// larger than this is none the program wrote. It is left unread, and memos
// that would grow past it are not saved.
inline constexpr uint64_t MEMO_FILE_MAX_BYTES = uint64_t{256} << 20;

// Where the memos of the store at `database` are kept; empty for a store
// with no file.
std::filesystem::path memo_file_beside(const std::filesystem::path& database);

// Loads `file` into the engine's memos the first time it is called for the
// engine; later calls do nothing. A file that is missing, damaged, another
// program's, too large or changed while read leaves the memos empty.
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

// Tests only: runs once the file is open and its size known, before its
// bytes are read, with its path. Returns the hook it replaces.
std::function<void(const std::filesystem::path&)> set_before_memo_read(
    std::function<void(const std::filesystem::path&)> hook);

}  // namespace vantoli
