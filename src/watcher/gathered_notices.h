// The notices of the first cycle of a run, the one right after setup too,
// gathered into one: every step is due at once then, and the user, who is
// often looking at the window, would otherwise get a stack of them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "core/shell.h"

namespace vantoli {

// One notice standing for `notices` (in the order they came): none for none,
// the notice itself for one, a summary that names what came for several.
std::optional<Notice> summary_notice(const std::vector<Notice>& notices);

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
