#include "demo/demo_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/command_fixture.h"
#include "platform/desktop_open.h"
#include "platform/user_dirs.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;

class DemoCommandsTest : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_demo_commands(table); }
    std::string run(std::string_view name) { return CommandTest::run(name, "{}"); }
};

TEST_F(DemoCommandsTest, RevealShowsTheSandboxsDownloadsOrTheSandboxBeforeItIsBuilt) {
    const fs::path sandbox = data_dir() / "demo-sandbox";
    {
        SCOPED_TRACE("before the sandbox exists");
        FakePrograms fakes;
        fakes.install("gdbus");
        EXPECT_EQ(run("demo_reveal"), "ok null");
        ASSERT_EQ(fakes.calls("gdbus").size(), 1u);
        EXPECT_EQ(fakes.calls("gdbus").front().args.at(8), "['" + file_uri(sandbox) + "']");
    }
    {
        SCOPED_TRACE("with its Downloads folder");
        FakePrograms fakes;
        fakes.install("gdbus");
        fs::create_directories(sandbox / "Downloads");
        EXPECT_EQ(run("demo_reveal"), "ok null");
        ASSERT_EQ(fakes.calls("gdbus").size(), 1u);
        EXPECT_EQ(fakes.calls("gdbus").front().args.at(8), "['" + file_uri(sandbox / "Downloads") + "']");
    }
}

}  // namespace
}  // namespace vantoli
