/*
 * Runs the tray's commands through the shared command fixture. Images left in the state by
 * put_menu_images come back as JSON from the next take_menu_images, which also clears them, so a
 * take with nothing waiting answers null.
 */
#include "tray/tray_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/command_fixture.h"
#include "tray/menu_images.h"

namespace vantoli {
namespace {

class TrayCommandsTest : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_tray_commands(table); }
    // Calls the command with an empty JSON object as its arguments.
    std::string run(std::string_view name) { return CommandTest::run(name, "{}"); }
};

TEST_F(TrayCommandsTest, MenuImagesAreHandedOutOnce) {
    EXPECT_EQ(run("take_menu_images"), "ok null");
    put_menu_images(state(), {.tool = "compress", .paths = {"/a.png", "/b.jpg"}});
    EXPECT_EQ(run("take_menu_images"), R"(ok {"tool":"compress","paths":["/a.png","/b.jpg"]})");
    EXPECT_EQ(run("take_menu_images"), "ok null");
}

}  // namespace
}  // namespace vantoli
