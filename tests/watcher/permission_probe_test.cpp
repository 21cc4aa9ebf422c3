#include "watcher/permission_probe.h"

#include <gtest/gtest.h>

#include "bridge/args.h"
#include "bridge/dispatcher.h"

namespace vantoli {
namespace {

TEST(PermissionProbe, TheCommandAnswersGrantedAndIsInTheIndex) {
    // The program's table refuses names and kinds outside the command index.
    CommandTable table;
    register_permission_commands(table);
    const Command* command = table.find("notification_permission");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->kind, CommandKind::Async);
    ArgReader args("notification_permission", "{}");
    const auto answer = command->body(args, CommandContext("notification_permission", nullptr));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, OrderedJson("granted"));
}

}  // namespace
}  // namespace vantoli
