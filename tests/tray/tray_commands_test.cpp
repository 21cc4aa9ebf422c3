#include "tray/tray_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_home.h"
#include "tray/menu_images.h"

namespace vantoli {
namespace {

class TrayCommandsTest : public testing::TempHome {
protected:
    // The reply, as "ok <json>" or "error <text>".
    std::string run(std::string_view name) {
        std::optional<Reply> reply;
        if (!m_dispatcher.invoke(name, "{}", [&](Reply r) { reply = std::move(r); })) return "not found";
        if (!reply) return "no answer";
        return (reply->kind == Reply::Kind::Ok ? "ok " : "error ") + reply->text;
    }

private:
    static CommandTable table() {
        CommandTable table;
        register_tray_commands(table);
        return table;
    }
    Dispatcher m_dispatcher{table(), nullptr};
};

TEST_F(TrayCommandsTest, MenuImagesAreHandedOutOnce) {
    EXPECT_EQ(run("take_menu_images"), "ok null");
    put_menu_images({.tool = "compress", .paths = {"/a.png", "/b.jpg"}});
    EXPECT_EQ(run("take_menu_images"), R"(ok {"tool":"compress","paths":["/a.png","/b.jpg"]})");
    EXPECT_EQ(run("take_menu_images"), "ok null");
}

}  // namespace
}  // namespace vantoli
