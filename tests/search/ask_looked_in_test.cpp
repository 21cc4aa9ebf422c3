// A request that looks only in the watched folders and finds nothing to move
// there says where it looked: files it asked for may lie elsewhere (filed by
// the program in Documents, say), and are not said to be in place.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ask/ask.h"
#include "engine/command_fixture.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class AskLookedIn : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_ask_commands(table, AskServices{}); }

    std::string message_of(std::string_view text) {
        const OrderedJson answered = answer("ask", dump_json(OrderedJson{{"text", std::string(text)}}));
        return answered.is_object() ? answered["message"].get<std::string>() : std::string();
    }
};

TEST_F(AskLookedIn, NothingToMoveInTheWatchedFoldersNamesThemAndLeavesTheFilesElsewhere) {
    struct Watching {
        std::vector<fs::path> folders;
        std::string places;
    };
    std::vector<Watching> watchings = {
        {{home() / "Downloads"}, "~/Downloads, the folder"},
        {{home() / "Downloads", home() / "Desktop"}, "~/Downloads or ~/Desktop, the folders"},
    };
    // A watched folder outside home is one the user may give: another disk.
    const auto ground = testing::OwnGround::make();
    std::optional<testing::TempDir> outside;
    if (ground) {
        outside.emplace(ground->path());
        const fs::path shared = outside->path() / "Shared scans";
        watchings.push_back({{home() / "Inbox", home() / "Desktop", shared},
                             fmt::format("~/Inbox, ~/Desktop or {}, the folders", shared.native())});
    }
    const std::string names[] = {"Eastwick", "Corbel Hill", "Marrow"};
    for (size_t w = 0; w < watchings.size(); ++w) {
        const Watching& watching = watchings[w];
        const std::string& name = names[w];
        // What the watched folders hold gets no offer; the letters the
        // request is about lie where the program filed them.
        for (const fs::path& folder : watching.folders) write_file(folder / ".directory", "[Desktop Entry]\n");
        const fs::path filed = home() / "Documents" / "PDFs" / fmt::format("{} letter.txt", name);
        write_file(filed, fmt::format("{}\nDear customer,\nYour account statement is ready.\n", name));
        state().lock_settings()->watched.assign(watching.folders.begin(), watching.folders.end());

        const std::string expected = fmt::format("Nothing to move in {} Vantoli watches.", watching.places);
        for (const std::string& request :
             {fmt::format("Put my {0} files in Documents/Bank/{0}", name), std::string("Tidy up my files"),
              std::string("put everything in Documents/Bank")}) {
            SCOPED_TRACE(request);
            const std::string message = message_of(request);
            EXPECT_TRUE(message.starts_with(expected)) << message;
            EXPECT_EQ(message.find("already in the right place"), std::string::npos) << message;
            EXPECT_TRUE(fs::exists(filed));
        }
        fs::remove(filed);
    }
}

}  // namespace
}  // namespace vantoli
