/*
 * Checks two notifiers that need no desktop, and the escaping of notification bodies. One writes
 * each notification as a line through a callback; the other keeps it with its click handler, so
 * that a test can click it by its index.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantoli {
namespace {

TEST(Notifier, TheLogNotifierWritesOneLinePerNotification) {
    std::vector<std::string> lines;
    auto notifier = make_log_notifier([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(notifier->show({.title = "Moved “a.pdf”", .body = "to Documents — click to show it"}, [] {}));
    EXPECT_EQ(lines, std::vector<std::string>{"notice: Moved “a.pdf”: to Documents — click to show it"});
}

TEST(Notifier, TheRecordingNotifierKeepsNotificationsAndClicksThem) {
    RecordingNotifier notifier;
    int clicks = 0;
    ASSERT_TRUE(notifier.show({.title = "one", .body = "1"}, [&] { ++clicks; }));
    // A click may show the next notification.
    ASSERT_TRUE(notifier.show({.title = "two", .body = "2"}, [&] { (void)notifier.show({"three", "3"}, {}); }));

    EXPECT_TRUE(notifier.click(0));
    // This handler adds a third notification while the click is still running, so the stored list
    // may grow and move under it.
    EXPECT_TRUE(notifier.click(1));
    EXPECT_FALSE(notifier.click(2)) << "no handler";
    EXPECT_FALSE(notifier.click(3)) << "no such notification";
    EXPECT_EQ(clicks, 1);
    const auto shown = notifier.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].title, "three");
}

TEST(Notifier, BodiesAreEscapedForServersThatRenderMarkup) {
    struct Case {
        std::string_view body, markup;
    };
    // A body is plain text, so an ampersand is escaped even where it looks like an entity already.
    // It has to be replaced before the angle brackets, or their new ampersands would be escaped
    // again.
    constexpr Case CASES[] = {
        {"Moved 3 files to “Clients/Acme”", "Moved 3 files to “Clients/Acme”"},
        {"to <u>Acme & Co<u>", "to &lt;u&gt;Acme &amp; Co&lt;u&gt;"},
        {"&amp; stays as typed", "&amp;amp; stays as typed"},
        {"", ""},
    };
    for (const Case& c : CASES) EXPECT_EQ(body_markup(c.body), c.markup) << c.body;
}

}  // namespace
}  // namespace vantoli
