/*
 * Checks in a child process that both permission commands answer "granted", and that the log gets
 * a line from each enabling call and from the probe but none from the plain query. The parent then
 * counts the lines again in the finished log.
 */
#include "watcher/permission_probe.h"

#include <gtest/gtest.h>

#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "core/child_process.h"
#include "core/log.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// Moves on by one character after a match, so overlapping ones count too: "aa" is found twice in
// "aaa".
size_t count_of(const std::string& text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(PermissionProbe, BothCommandsAnswerGrantedAndOnlyTurningOnIsLogged) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "vantoli.log";
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        log_file_path.set(log);
        // The program's table refuses names and kinds outside the command index.
        CommandTable table;
        register_permission_commands(table);
        // Enabling runs twice: its two lines and the probe's make three, and a line from the query
        // would make four.
        for (const char* name : {"notification_permission", "enable_notifications", "enable_notifications"}) {
            const Command* command = table.find(name);
            if (command == nullptr || command->kind != CommandKind::Async) return 2;
            ArgReader args(name, "{}");
            const auto answer = command->body(args, CommandContext(name, nullptr));
            if (!answer || *answer != OrderedJson("granted")) return 3;
        }
        spawn_permission_probe();
        // Polls because the probe's line may come after the spawn call has returned.
        const bool logged =
            testing::wait_for([&] { return count_of(testing::read_file(log), "notification permission: ") == 3; });
        return logged ? 0 : 4;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << testing::read_file(dir.path() / "stderr.txt");
    const std::string text = testing::read_file(log);
    EXPECT_EQ(count_of(text, " notification permission: \"granted\"\n"), 3u) << text;
}

}  // namespace
}  // namespace vantoli
