// What a click on a notification runs is kept here, under a random key that
// the notification carries, rather than inside the notification itself: a
// desktop may deliver a click long after the notice was shown, and only the
// 64 newest notices stay clickable, so the list never grows.
//
//   const std::string key = notice_actions().add(notice.action);
//   ... later, on the click ...
//   if (auto action = notice_actions().find(key)) run(*action);
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/shell.h"

namespace vantoli {

inline constexpr std::size_t NOTICE_ACTIONS_KEPT = 64;

class NoticeActions {
public:
    // Keeps a copy of `action` under a new random key (a version-4 UUID) and
    // drops the oldest entries beyond NOTICE_ACTIONS_KEPT.
    std::string add(NoticeAction action);
    // The action kept under `key`; none once it was pushed out. A click never
    // removes its entry: a second click runs the action again.
    std::optional<NoticeAction> find(std::string_view key) const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::string, NoticeAction>> m_entries;  // oldest first
};

// The process's one list.
NoticeActions& notice_actions();

// The log line written for every notice: notification “{title}”: Ok(()) when
// it was shown, notification “{title}”: Err(…) with the failure otherwise.
std::string notice_outcome_line(std::string_view title, const std::optional<std::string>& failure);

}  // namespace vantoli
