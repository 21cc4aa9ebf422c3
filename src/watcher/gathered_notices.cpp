/*
 * Holds back the notices raised while a GatheredNotices object lives and turns them into one. Its
 * constructor swaps the state's shell for one that forwards every call except show_notice, which
 * stores the notice. The destructor puts the shell back, drains the stored notices, works out from
 * the store which start this is, and shows the summary through the original shell. The store is
 * locked on that last path, so the object must not end while its thread holds the database lock.
 */
#include "watcher/gathered_notices.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>

#include "core/database_copy.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "engine/sessions.h"

namespace vantoli {
namespace {

// Limits the parts of the summary, not the notices: several date reminders share one part.
constexpr std::size_t NAMED_NOTICES = 3;
constexpr std::string_view FIRST_LOOK_MARKER = "first_look";

}  // namespace

class GatheredNotices::GatheringShell final : public Shell {
public:
    explicit GatheringShell(std::shared_ptr<Shell> inner) : m_inner(std::move(inner)) {}

    void show_main_window() override { m_inner->show_main_window(); }
    void hide_panel() override { m_inner->hide_panel(); }
    void resize_panel(double height) override { m_inner->resize_panel(height); }
    bool main_window_visible() const override { return m_inner->main_window_visible(); }
    void refresh_tray() override { m_inner->refresh_tray(); }
    void quit(int code) override { m_inner->quit(code); }
    bool choose_path(const PathRequest& request, PathChosen done) override {
        return m_inner->choose_path(request, std::move(done));
    }
    void show_notice(const Notice& notice) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_gathering) {
                m_notices.push_back(notice);
                return;
            }
        }
        m_inner->show_notice(notice);
    }

    // Clearing the flag and taking the list under one lock means a notice arriving at the same
    // time is either in the returned list or shown directly, never lost or shown twice.
    std::vector<Notice> finish() {
        std::lock_guard lock(m_mutex);
        m_gathering = false;
        return std::exchange(m_notices, {});
    }

private:
    std::shared_ptr<Shell> m_inner;
    std::mutex m_mutex;
    bool m_gathering = true;
    std::vector<Notice> m_notices;
};

// With two date reminders and three other notices the parts are "2 bills and dates to look at" and
// three titles; four exceed the limit of three, so the body names the first three and ends in "+1
// more".
std::optional<Notice> summary_notice(const std::vector<Notice>& notices, GatheredAt at) {
    if (notices.empty()) return std::nullopt;
    // Reminders are counted together; every other notice is named by its title.
    std::size_t dates = 0;
    for (const Notice& notice : notices)
        if (notice.action.kind == NoticeAction::Kind::ShowDate) ++dates;
    const bool only_dates = dates == notices.size();
    // Must come before the single-notice case, so that a lone reminder after setup's tidy-up is
    // returned unchanged.
    if (at == GatheredAt::AfterFirstTidyUp && only_dates) at = GatheredAt::FirstLook;
    if (notices.size() == 1) {
        if (at != GatheredAt::AfterFirstTidyUp) return notices.front();
        const Notice& notice = notices.front();
        return Notice{.title = std::string(AFTER_TIDY_UP_TITLE),
                      .body = notice.title + " — click to see it.",
                      .action = notice.action};
    }
    // The dates go in first, so the cut to three parts never drops them.
    std::vector<std::string> parts;
    if (dates == 1) {
        for (const Notice& notice : notices)
            if (notice.action.kind == NoticeAction::Kind::ShowDate) parts.push_back(notice.title);
    } else if (dates > 1) {
        parts.push_back(fmt::format("{} bills and dates to look at", dates));
    }
    for (const Notice& notice : notices)
        if (notice.action.kind != NoticeAction::Kind::ShowDate) parts.push_back(notice.title);
    std::string body;
    if (parts.size() > NAMED_NOTICES) {
        body = fmt::format("{} +{} more", fmt::join(parts.begin(), parts.begin() + NAMED_NOTICES, " · "),
                           parts.size() - NAMED_NOTICES);
    } else {
        body = fmt::format("{}", fmt::join(parts, " · "));
    }
    std::string_view title = LATER_START_TITLE;
    if (at == GatheredAt::FirstLook) title = FIRST_LOOK_TITLE;
    if (at == GatheredAt::AfterFirstTidyUp) title = AFTER_TIDY_UP_TITLE;
    return Notice{.title = std::string(title),
                  .body = body + " — click to see it all.",
                  .action = {.kind = NoticeAction::Kind::Navigate, .value = only_dates ? "bills" : "home"}};
}

bool take_first_look(AppState& state) {
    auto db = state.lock_db();
    // Two layers: the outer one is empty when the read failed, the inner one when the marker was
    // never stored. Only its presence counts, not its value.
    const auto marker = get_setting(*db, FIRST_LOOK_MARKER);
    // A store that can't be read says nothing new: a first look told twice
    // is the fault to avoid.
    if (!marker || marker->has_value()) return false;
    if (auto noted = set_setting_value(*db, FIRST_LOOK_MARKER, "1"); !noted) {
        write_log("could not note the first look: " + noted.error().full());
        return true;
    }
    // The copy beside the store gets it at once, as it got the setup: a store
    // put back from it must not look for the first time again.
    if (auto kept = secure_store_at_once(*db); !kept)
        write_log("could not secure the first look: " + kept.error().full());
    return true;
}

GatheredAt take_gathered_at(AppState& state) {
    // Runs before the lock below is taken, because it locks the database itself.
    if (!take_first_look(state)) return GatheredAt::LaterStart;
    auto db = state.lock_db();
    const auto tidied = has_session_labelled(*db, FIRST_TIDY_UP_LABEL);
    if (!tidied) write_log("could not look for setup's tidy-up: " + tidied.error().full());
    // A failed lookup counts as no tidy-up, so the plain first-look title is used.
    return tidied && *tidied ? GatheredAt::AfterFirstTidyUp : GatheredAt::FirstLook;
}

GatheredNotices::GatheredNotices(AppState& state)
    : m_state(state), m_inner(state.shell()), m_gathering(std::make_shared<GatheringShell>(m_inner)) {
    // The original shell was already saved by the initialisers, which run before this line.
    m_state.set_shell(m_gathering);
}

GatheredNotices::~GatheredNotices() {
    // Only a shell still ours is put back: one installed meanwhile stays.
    if (m_state.shell() == m_gathering) m_state.set_shell(m_inner);
    const std::vector<Notice> gathered = m_gathering->finish();
    if (gathered.size() > 1) write_log(fmt::format("notices: {} gathered into one", gathered.size()));
    // Noted however many notices came: the first look happened either way.
    const GatheredAt at = take_gathered_at(m_state);
    if (auto notice = summary_notice(gathered, at)) m_inner->show_notice(*notice);
}

}  // namespace vantoli
