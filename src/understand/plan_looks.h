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
#include <string>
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

// Whether every path of `looks` is still as stamped.
bool still_as_looked(const PlanLooks& looks);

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
