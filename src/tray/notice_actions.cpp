/*
 * Keeps recent notice actions in a mutex-guarded queue: adding appends and trims the front, and
 * finding searches by key and returns a copy, which the caller can run without the lock.
 */
#include "tray/notice_actions.h"

#include <fmt/format.h>

#include "base/uuid.h"

namespace vantoli {

std::string NoticeActions::add(NoticeAction action) {
    std::string key = new_uuid();
    std::lock_guard lock(m_mutex);
    // The key is copied, not moved, because it is also the return value.
    m_entries.emplace_back(key, std::move(action));
    while (m_entries.size() > NOTICE_ACTIONS_KEPT) m_entries.pop_front();
    return key;
}

std::optional<NoticeAction> NoticeActions::find(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [kept, action] : m_entries)
        if (kept == key) return action;
    return std::nullopt;
}

std::size_t NoticeActions::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// Built on the first call; C++ makes that initialization thread-safe.
NoticeActions& notice_actions() {
    static NoticeActions actions;
    return actions;
}

std::string notice_outcome_line(std::string_view title, const std::optional<std::string>& failure) {
    if (!failure) return fmt::format("notification “{}”: Ok(())", title);
    return fmt::format("notification “{}”: Err({})", title, *failure);
}

}  // namespace vantoli
