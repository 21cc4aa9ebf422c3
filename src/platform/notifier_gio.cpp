#include <libnotify/notify.h>

#include <memory>
#include <optional>

#include "platform/notifier.h"

namespace vantoli {
namespace {

constexpr const char* APP_NAME = "Vantoli";
constexpr const char* DESKTOP_ENTRY = "com.vantoli.app";

class LibnotifyNotifier final : public DesktopNotifier {
public:
    LibnotifyNotifier(std::string icon, ShownFn on_shown)
        : m_icon(std::move(icon)),
          m_on_shown(std::move(on_shown)),
          m_context(g_main_context_new()),
          m_loop(g_main_loop_new(m_context, FALSE)) {}

    ~LibnotifyNotifier() override {
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    Result<void> show(const Notification& notification, std::function<void()> on_click) override {
        post([this, notification, on_click = std::move(on_click)]() mutable {
            show_now(notification, std::move(on_click));
        });
        return {};
    }

    void run() override {
        // libnotify's D-Bus proxy delivers its signals (clicks, closes) to
        // the thread-default context of the thread that first uses it: this one.
        g_main_context_push_thread_default(m_context);
        if (!notify_is_initted() && !notify_init(APP_NAME)) m_init_failed = true;
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    }

    void stop() override {
        post([loop = m_loop] { g_main_loop_quit(loop); });
    }

private:
    using Job = std::function<void()>;

    // Runs `job` on the thread in run(); jobs posted before run() wait for it.
    void post(Job job) {
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<Job*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
    }

    void report(const Notification& notification, const Error* failure) {
        if (m_on_shown) m_on_shown(notification, failure);
    }

    void show_now(const Notification& notification, std::function<void()> on_click) {
        if (m_init_failed) {
            const Error failure = Error::message("Could not start libnotify");
            report(notification, &failure);
            return;
        }
        auto click = std::make_shared<std::function<void()>>(std::move(on_click));
        std::optional<Error> failure = show_once(notification, click);
        // A service that is still starting (D-Bus activation) may refuse the
        // first one; the second failure is the one that counts.
        if (failure) failure = show_once(notification, click);
        report(notification, failure ? &*failure : nullptr);
    }

    std::optional<Error> show_once(const Notification& notification,
                                   const std::shared_ptr<std::function<void()>>& on_click) {
        const std::string body = body_markup(notification.body);
        NotifyNotification* shown = notify_notification_new(notification.title.c_str(), body.c_str(),
                                                            m_icon.empty() ? nullptr : m_icon.c_str());
        notify_notification_set_hint_string(shown, "desktop-entry", DESKTOP_ENTRY);
        if (*on_click) {
            // The "default" action is what a click on the notification itself runs.
            using Click = std::shared_ptr<std::function<void()>>;
            notify_notification_add_action(
                shown, "default", "Open",
                [](NotifyNotification*, char*, gpointer data) { (**static_cast<Click*>(data))(); }, new Click(on_click),
                [](gpointer data) { delete static_cast<Click*>(data); });
        }
        // The notification must live until the server closes it, or its
        // click would reach nobody; "closed" drops the last reference.
        g_signal_connect(shown, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                         nullptr);
        GError* error = nullptr;
        if (notify_notification_show(shown, &error)) return std::nullopt;
        Error failure = Error::message(error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        g_object_unref(shown);
        return failure;
    }

    std::string m_icon;
    ShownFn m_on_shown;
    bool m_init_failed = false;
    GMainContext* m_context;
    GMainLoop* m_loop;
};

}  // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::create(std::string icon, ShownFn on_shown) {
    return std::make_unique<LibnotifyNotifier>(std::move(icon), std::move(on_shown));
}

}  // namespace vantoli
