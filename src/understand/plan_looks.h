// What planning a file looked at on the disk besides the file itself: the
// folders whose existence or entries its plan depends on. A plan kept from an
// earlier pass (understand/analysis_memory.h) is used again only while every
// folder it looked at is as it was then.
//
// Usage (on the thread that plans):
//     PlanLooks looks;
//     { const WatchPlanLooks watch(looks); outcome = plan_file(...); }
//     ... later: if (looks.repeatable && still_as_looked(looks)) reuse the outcome ...
// The planner's disk questions call note_look / note_unrepeatable; with no
// watch on the thread they note nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantoli {

// A path as stat() found it (links followed): absent, or its type and last
// change of its entries.
struct DiskStamp {
    std::string path;
    bool present = false;
    bool folder = false;
    int64_t modified_ns = 0;

    bool operator==(const DiskStamp&) const = default;
};

struct PlanLooks {
    std::vector<DiskStamp> stamps;
    // Cleared when the plan read more of the disk than stamps can tell
    // (the sizes of files inside a folder): such a plan is made again.
    bool repeatable = true;

    bool operator==(const PlanLooks&) const = default;
};

DiskStamp stamp_of(const std::filesystem::path& path);

// The stamps taken during one pass, each path stat()ed once however many
// kept plans looked at it: a pass over a home of thousands of files planned
// into the same few folders asks about each folder once. A change to a folder
// while the pass runs is seen by the next pass, as one just after it would
// be. Safe to share between threads; lives no longer than its pass.
//
// It also gathers what the pass's plans hang on besides their files, for a
// later pass to check at once (engine/settled_pass.h): the folders they
// looked at, the earliest time one of them stands until, and whether each
// could be kept at all.
class PassStamps {
public:
    DiskStamp stamp(const std::string& path);

    // A plan of the pass, kept from an earlier one or made now: `looks` are
    // taken in as stamps (the first stamp of a path stays).
    void note_plan(const PlanLooks& looks, int64_t stands_until);
    // A plan of the pass that could not be kept: it read more than stamps tell.
    void note_unrepeatable();

    // Every path stamped in the pass, by path.
    std::vector<DiskStamp> stamps() const;
    // The earliest time a plan of the pass stands until (INT64_MAX when none).
    int64_t plans_stand_until() const;
    bool every_plan_repeatable() const;

private:
    mutable std::mutex m_guard;
    std::unordered_map<std::string, DiskStamp> m_stamps;
    int64_t m_stands_until = INT64_MAX;
    bool m_repeatable = true;
};

// Whether every path of `looks` is still as stamped, asked of `pass` when
// given.
bool still_as_looked(const PlanLooks& looks, PassStamps* pass = nullptr);

// Notes `looks` for the planning done on this thread while it lives.
class WatchPlanLooks {
public:
    explicit WatchPlanLooks(PlanLooks& looks);
    ~WatchPlanLooks();
    WatchPlanLooks(const WatchPlanLooks&) = delete;
    WatchPlanLooks& operator=(const WatchPlanLooks&) = delete;

private:
    PlanLooks* m_outer;
};

// The plan being made depends on whether `path` is a folder, or on the
// entries of the folder `path` (stamped before it is read).
void note_look(const std::filesystem::path& path);
void note_unrepeatable();

}  // namespace vantoli
