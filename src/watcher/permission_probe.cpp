#include "watcher/permission_probe.h"

#include "base/json.h"
#include "core/crash_report.h"
#include "core/log.h"
#include "core/threads.h"

namespace vantoli {

void log_notification_permission() {
    write_log("notification permission: " + dump_json(OrderedJson(std::string(NOTIFICATION_PERMISSION))));
}

void spawn_permission_probe() {
    if (auto thread = spawn_named_thread("vantoli-permission", log_notification_permission))
        thread->detach();
    else
        report_crash(current_thread_name(),
                     "could not start the notification-permission probe: " + thread.error().full(),
                     location_text(std::source_location::current()));
}

void register_permission_commands(CommandTable& table) {
    table.add("notification_permission", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
                  return OrderedJson(std::string(NOTIFICATION_PERMISSION));
              });
    // Nothing to ask for: turning notifications on only notes the state.
    table.add("enable_notifications", CommandKind::Async, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        log_notification_permission();
        return OrderedJson(std::string(NOTIFICATION_PERMISSION));
    });
}

}  // namespace vantoli
