#include "demo/demo_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/desktop_open.h"
#include "platform/user_dirs.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;

class DemoCommandsTest : public testing::TempHome {
protected:
    std::string run(std::string_view name) {
        std::optional<Reply> reply;
        if (!m_dispatcher.invoke(name, "{}", [&](Reply r) { reply = std::move(r); })) return "not found";
        if (!reply) return "no answer";
        return (reply->kind == Reply::Kind::Ok ? "ok " : "error ") + reply->text;
    }

private:
    static CommandTable table() {
        CommandTable table;
        register_demo_commands(table);
        return table;
    }
    Dispatcher m_dispatcher{table(), nullptr};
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
