// The notification-permission line in the log. Linux desktops never ask the
// user for permission, so the state is always "granted" and the probe only
// writes it down: at start-up, when onboarding completes, and when the
// front end turns notifications on.
#pragma once

#include <string_view>

#include "bridge/dispatcher.h"

namespace vantoli {

inline constexpr std::string_view NOTIFICATION_PERMISSION = "granted";
inline constexpr std::string_view PERMISSION_UNAVAILABLE = "unavailable";

// Writes the line notification permission: "granted".
void log_notification_permission();

// Writes that line on a short-lived thread of its own, not waited for.
void spawn_permission_probe();

// `notification_permission` and `enable_notifications` (asynchronous, no
// arguments) both answer the state; the second also writes the line.
void register_permission_commands(CommandTable& table);

}  // namespace vantoli
