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
    // Nothing to ask for: turning notifications on only notes the state. A
    // step that fails is the state "unavailable", never an error for the page.
    table.add("enable_notifications", CommandKind::Async, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        try {
            log_notification_permission();
        } catch (...) {
            return OrderedJson(std::string(PERMISSION_UNAVAILABLE));
        }
        return OrderedJson(std::string(NOTIFICATION_PERMISSION));
    });
}

}  // namespace vantoli
