// The notices of the first cycle of a run, the one right after setup too,
// gathered into one: every step is due at once then, and the user, who is
// often looking at the window, would otherwise get a stack of them. Only the
// install's first such cycle is its first look; the store keeps that it came
// (marker "first_look"), so a restart, or a store put back from its copy,
// says what that start did instead. A first look that follows setup's own
// tidy-up says that it tells what came after it: the user has just read how
// many files that tidy-up moved.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/shell.h"

namespace vantoli {

inline constexpr std::string_view FIRST_LOOK_TITLE = "Vantoli had a first look";
inline constexpr std::string_view LATER_START_TITLE = "Since Vantoli last ran";
inline constexpr std::string_view AFTER_TIDY_UP_TITLE = "Since your first tidy-up";

// Which start of the install gathered the notices.
enum class GatheredAt {
    FirstLook,         // the install's first cycle with setup done
    AfterFirstTidyUp,  // the same, when setup tidied files before it
    LaterStart,        // every start after it
};

// One notice standing for `notices` (in the order they came): none for none,
// the notice itself for one, a summary that names what came for several.
// After setup's tidy-up even one notice of files is framed as what came
// after it; date reminders alone are not, having nothing to do with it.
std::optional<Notice> summary_notice(const std::vector<Notice>& notices, GatheredAt at);

// Whether this is the install's first look, noting that it came: true once
// per store, whatever the runs and their timing. The caller holds no lock.
bool take_first_look(AppState& state);
// Which start this is, noting a first look as take_first_look does.
GatheredAt take_gathered_at(AppState& state);

// While alive, the state's shell keeps every notice instead of showing it;
// at the end the shell is put back and the summary shown. A notice that
// reaches the gathering shell after that is shown at once.
class GatheredNotices {
public:
    explicit GatheredNotices(AppState& state);
    ~GatheredNotices();
    GatheredNotices(const GatheredNotices&) = delete;
    GatheredNotices& operator=(const GatheredNotices&) = delete;

private:
    class GatheringShell;
    AppState& m_state;
    std::shared_ptr<Shell> m_inner;
    std::shared_ptr<GatheringShell> m_gathering;
};

}  // namespace vantoli
