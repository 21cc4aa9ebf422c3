/*
 * Holds the notifiers that need no desktop, one writing lines through a callback and one keeping
 * everything in memory, together with the escaping of a body for markup.
 */
#include <fmt/format.h>

#include "platform/notifier.h"

namespace vantoli {
namespace {

class LogNotifier final : public Notifier {
public:
    explicit LogNotifier(std::function<void(std::string_view)> write_line) : m_write_line(std::move(write_line)) {}

    // The body goes out unescaped, as a log line is not markup; the click handler is dropped.
    Result<void> show(const Notification& notification, std::function<void()>) override {
        m_write_line(fmt::format("notice: {}: {}", notification.title, notification.body));
        return {};
    }

private:
    std::function<void(std::string_view)> m_write_line;
};

}  // namespace

// Each character is looked at once, so the "&" of an inserted escape is not escaped again: "a<b"
// becomes "a&lt;b".
std::string body_markup(std::string_view body) {
    std::string escaped;
    escaped.reserve(body.size());
    for (const char c : body) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::unique_ptr<Notifier> make_log_notifier(std::function<void(std::string_view line)> write_line) {
    return std::make_unique<LogNotifier>(std::move(write_line));
}

Result<void> RecordingNotifier::show(const Notification& notification, std::function<void()> on_click) {
    // Both lists grow under one lock, so an index names the same notification in each. An empty
    // handler is stored too, to keep them in step.
    std::lock_guard lock(m_mutex);
    m_shown.push_back(notification);
    m_clicks.push_back(std::move(on_click));
    return {};
}

std::vector<Notification> RecordingNotifier::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

bool RecordingNotifier::click(size_t index) {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_clicks.size() || !m_clicks[index]) return false;
        // Copied, not moved, so the same notification can be clicked again.
        handler = m_clicks[index];
    }
    // Outside the lock: the handler may show another notification.
    handler();
    return true;
}

}  // namespace vantoli
