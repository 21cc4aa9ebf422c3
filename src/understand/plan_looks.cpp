/*
 * Records the state of the paths a plan depended on and later tells whether they are still the
 * same. While a WatchPlanLooks lives, note_look() on its thread adds stamps to the watched
 * PlanLooks, and still_as_looked() compares them with the disk. PassStamps shares stamps between
 * the threads of a pass under a lock and gathers what its plans rest on.
 */
#include "understand/plan_looks.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace vantoli {
namespace {

thread_local PlanLooks* watched = nullptr;

// A change in the same clock tick as a look would leave its stamp as it
// was: a path changed this recently is not trusted to stay as stamped.
constexpr int64_t SETTLED_SECONDS = 2;

}  // namespace

DiskStamp stamp_of(const std::filesystem::path& path) {
    DiskStamp stamp{.path = path.native()};
    struct stat info {};
    // Every failure of stat(), not just a missing path, gives the same absent stamp with zero
    // time.
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.folder = S_ISDIR(info.st_mode);
    stamp.modified_ns = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

DiskStamp PassStamps::stamp(const std::string& path) {
    {
        std::lock_guard lock(m_guard);
        if (auto found = m_stamps.find(path); found != m_stamps.end()) return found->second;
    }
    // Taken without the lock: two threads may both stat a path, and the first stamp stays.
    DiskStamp stamp = stamp_of(path);
    std::lock_guard lock(m_guard);
    // When another thread was first, its stamp is returned, so all callers in the pass get the
    // same answer for a path.
    return m_stamps.try_emplace(path, std::move(stamp)).first->second;
}

void PassStamps::note_plan(const PlanLooks& looks, int64_t stands_until) {
    std::lock_guard lock(m_guard);
    for (const DiskStamp& stamp : looks.stamps) m_stamps.try_emplace(stamp.path, stamp);
    m_stands_until = std::min(m_stands_until, stands_until);
    // Once false it stays false for the life of the object.
    m_repeatable = m_repeatable && looks.repeatable;
}

void PassStamps::note_unrepeatable() {
    std::lock_guard lock(m_guard);
    m_repeatable = false;
}

std::vector<DiskStamp> PassStamps::stamps() const {
    std::vector<DiskStamp> all;
    {
        std::lock_guard lock(m_guard);
        all.reserve(m_stamps.size());
        for (const auto& [path, stamp] : m_stamps) all.push_back(stamp);
    }
    // The map's order is arbitrary; sorting by path makes equal sets of stamps come out as equal
    // lists.
    std::ranges::sort(all, {}, &DiskStamp::path);
    return all;
}

int64_t PassStamps::plans_stand_until() const {
    std::lock_guard lock(m_guard);
    return m_stands_until;
}

bool PassStamps::every_plan_repeatable() const {
    std::lock_guard lock(m_guard);
    return m_repeatable;
}

bool still_as_looked(const PlanLooks& looks, PassStamps* pass) {
    // No stamps at all counts as unchanged, and looks.repeatable is not consulted here.
    return std::ranges::all_of(looks.stamps, [&](const DiskStamp& stamp) {
        return (pass ? pass->stamp(stamp.path) : stamp_of(stamp.path)) == stamp;
    });
}

// Watches nest: the inner one takes the looks until it ends, and they are not passed on to the
// outer one. They must end on the same thread, in reverse order.
WatchPlanLooks::WatchPlanLooks(PlanLooks& looks) : m_outer(watched) { watched = &looks; }
WatchPlanLooks::~WatchPlanLooks() { watched = m_outer; }

void note_look(const std::filesystem::path& path) {
    if (watched == nullptr) return;
    const bool known =
        std::ranges::any_of(watched->stamps, [&](const DiskStamp& stamp) { return stamp.path == path.native(); });
    // The first stamp stays, so a change made between two looks still shows up later.
    if (known) return;
    DiskStamp stamp = stamp_of(path);
    // A path changed in second 100 counts as unsettled up to second 102. An absent path has no
    // change time to judge by.
    if (stamp.present && stamp.modified_ns / 1'000'000'000 + SETTLED_SECONDS >= int64_t(::time(nullptr)))
        watched->repeatable = false;
    watched->stamps.push_back(std::move(stamp));
}

void note_unrepeatable() {
    if (watched != nullptr) watched->repeatable = false;
}

}  // namespace vantoli
