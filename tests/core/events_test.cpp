/*
 * Emits events inside child processes and checks what the registered sink receives. A sink can be
 * registered once per process, so the child registers it, emits, and reports back through its exit
 * code and, in the first test, through a text file the parent reads afterwards. Exit codes 2 and 3
 * tell which of the two registrations went wrong.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

// The sink is set once per process, so each case runs in a child.
TEST(Events, DoNothingWithoutASinkAndReachTheFirstSinkOnly) {
    testing::TempDir dir;
    const auto out = dir.path() / "events.txt";
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        emit_updated();  // no sink yet: dropped
        std::vector<std::string> seen;
        // The sink holds a reference to seen, which lives until the child's function returns,
        // after the last emit.
        if (!set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
                seen.push_back(std::string(name) + " " + dump_json(payload));
            }))
            return 2;
        if (set_event_emitter([](std::string_view, const OrderedJson&) {})) return 3;
        emit_updated();
        emit_issue("Couldn't organize those files", "Could not move to /x: \"disk\" full");
        emit_event("vantoli://navigate", "home");
        std::string text;
        for (const auto& s : seen) text += s + "\n";
        testing::write_file(out, text);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(testing::read_file(out),
              "vantoli://updated null\n"
              "vantoli://issue {\"title\":\"Couldn't organize those files\",\"detail\":\"Could not move to /x: "
              "\\\"disk\\\" full\"}\n"
              "vantoli://navigate \"home\"\n");
}

TEST(Events, AFailingSinkIsIgnored) {
    testing::TempDir dir;
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        // Were this exception to leave emit_updated, the child would not reach its return 0. The
        // second call checks that a later event is survived too.
        set_event_emitter([](std::string_view, const OrderedJson&) { throw std::runtime_error("window gone"); });
        emit_updated();
        emit_issue("title", "detail");
        return 0;
    });
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
}

}  // namespace
}  // namespace vantoli
