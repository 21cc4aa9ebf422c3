// Desktop notifications. The desktop shell uses libnotify (notifier_gio.cpp,
// built into the desktop shell's module only); the headless runner writes each one to the
// log, and tests keep them in memory and click them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli {

struct Notification {
    std::string title;
    std::string body;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification and returns at once; `on_click` (may be empty)
    // runs on a thread of the notifier's choosing when the user clicks it.
    virtual Result<void> show(const Notification& notification, std::function<void()> on_click) = 0;
};

// The body as the notification service's markup reads it: servers that
// render markup would otherwise take a folder named "<u>Acme & Co</u>" as
// formatting, so "&", "<" and ">" are escaped. The title is plain text.
std::string body_markup(std::string_view body);

// Hands "notice: {title}: {body}" to `write_line` for every notification;
// nothing can be clicked.
std::unique_ptr<Notifier> make_log_notifier(std::function<void(std::string_view line)> write_line);

// Keeps every notification with its click handler. Thread-safe.
class RecordingNotifier final : public Notifier {
public:
    Result<void> show(const Notification& notification, std::function<void()> on_click) override;

    std::vector<Notification> shown() const;
    // Runs the click handler of the `index`th notification; false when there
    // is no such notification or it has no handler.
    bool click(size_t index);

private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_shown;
    std::vector<std::function<void()>> m_clicks;
};

// libnotify (notifier_gio.cpp). Its D-Bus calls and click handlers run on the
// thread that calls run(), so a slow or missing notification service never
// holds up the caller of show(), which only queues the notification.
class DesktopNotifier : public Notifier {
public:
    // Hears once per notification how showing it went: `failure` is null
    // when the service took it. Called on the thread in run().
    using ShownFn = std::function<void(const Notification& notification, const Error* failure)>;

    // `icon` is an image file shown with each notification (may be empty).
    // A notification the service refuses is offered once more before it
    // counts as not shown.
    static std::unique_ptr<DesktopNotifier> create(std::string icon, ShownFn on_shown);

    // Serves notifications on the calling thread until stop().
    virtual void run() = 0;
    // Makes run() return, or return at once when called before it. Any thread.
    virtual void stop() = 0;
};

}  // namespace vantoli
