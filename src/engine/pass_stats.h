// What an organizing pass reports (PassStats, the payload of its events and
// of the scan commands) and whether it may apply what it judges sure enough.
// Shared by the pass (organize_pass.h) and its recording stage (recording.h),
// so neither has to include the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "core/skip_rules.h"

namespace vantoli {

// A newly recorded file that the user already has elsewhere.
struct KnownCopy {
    std::string name;      // the new copy's file name
    std::string path;      // its full path
    std::string original;  // the full path of the copy the user already had

    bool operator==(const KnownCopy&) const = default;
};

// {"name", "path", "original"}, in that order.
void to_json(OrderedJson& json, const KnownCopy& copy);

struct CategoryCount {
    std::string category;
    uint64_t count = 0;

    bool operator==(const CategoryCount&) const = default;
};

struct PassStats {
    uint64_t scanned = 0;       // candidates of the walk, skipped ones included
    uint64_t proposals = 0;     // proposals inserted by this pass
    uint64_t auto_applied = 0;  // done by the automatic session
    uint64_t review = 0;        // organize proposals of this pass still pending at the end
    uint64_t untouched = 0;     // skipped, ignored, or left in place by their plan
    uint64_t duplicates = 0;    // duplicate proposals inserted, automatic or not
    uint64_t cleanup = 0;       // cleanup proposals inserted, automatic or not
    uint64_t reclaimable_bytes = 0;
    std::optional<std::string> session_id;   // absent when no session applied anything
    std::vector<CategoryCount> by_category;  // most first; ties in order of first occurrence
    std::vector<NamedReason> skipped;
    std::vector<KnownCopy> already_have;
    std::vector<NamedReason> move_failures;
    // The files the pass did not deal with and a later look must: left to
    // settle, gone before it read them, or not reached before the program
    // quit. For the watcher, which hands them on; the windows never see it.
    std::vector<std::filesystem::path> left_for_later;

    bool operator==(const PassStats&) const = default;
};

// The keys scanned, proposals, autoApplied, review, untouched, duplicates,
// cleanup, reclaimableBytes, sessionId, byCategory, skipped, alreadyHave,
// moveFailures, in that order (not left_for_later).
void to_json(OrderedJson& json, const PassStats& stats);

// Counts proposals by category, remembering the order of first occurrence.
class CategoryCounts {
public:
    void add(const std::string& category);
    // How many were added, and the last one.
    size_t adds() const { return m_adds; }
    const std::string& last() const { return m_last; }
    std::vector<CategoryCount> most_first() &&;

private:
    std::vector<CategoryCount> m_counts;
    size_t m_adds = 0;
    std::string m_last;
};

// What one file added to a pass's report. A pass that meets only a few
// changed files since the last pass it kept makes the report of every file
// from these (engine/ledger.h): the ledger's for the files met
// unchanged, its own for the rest.
struct FileTally {
    uint64_t path_print = 0;             // path_print of the file's path
    std::string category{};              // the category it was counted under, if any
    std::vector<NamedReason> skipped{};  // what the report lists it under as skipped
    // Skipped before it was read: such files are listed before those the
    // recording left in place.
    bool skipped_unread = false;
    uint64_t reclaimable_bytes = 0;
    uint8_t untouched = 0;
    uint8_t proposals = 0;
    uint8_t duplicates = 0;
    uint8_t cleanup = 0;
    uint8_t review = 0;

    bool operator==(const FileTally&) const = default;
};

// The report of the files tallied, in walk order: every count, the
// categories and the skipped files (not what only a pass's writes tell: the
// automatic session, its failures, copies met for the first time).
PassStats report_of(std::span<const FileTally* const> tallies);

// Whether the pass may carry out the proposals it judges sure enough. Even
// when allowed, a paused program applies nothing.
enum class AutoApply { Never, Allowed };

}  // namespace vantoli
