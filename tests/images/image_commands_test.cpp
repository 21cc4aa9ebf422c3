// The image commands as the front end reaches them: through the dispatcher,
// arguments read first, then (in this edition) the one sentence.
#include "images/image_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/temp_home.h"

namespace vantoli {
namespace {

Reply call(Dispatcher& dispatcher, std::string_view name, std::string args) {
    std::optional<Reply> reply;
    std::mutex mutex;
    std::condition_variable done;
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), [&](Reply r) {
        std::lock_guard lock(mutex);
        reply = std::move(r);
        done.notify_all();
    }));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); }));
    return reply.value_or(Reply::error("no answer"));
}

constexpr const char* GOOD_JOB =
    R"({"job":{"paths":["/nowhere/a.png"],"format":"webp","optimize":false,"quality":80,"output":{"kind":"alongside"}}})";

struct CommandCase {
    const char* name;
    const char* command;
    std::string args;
    std::string error_starts;  // empty: the switched-off sentence
};

TEST(ImageCommands, ReadTheirArgumentsThenAnswerAsThisEditionSays) {
    if (image_tools_enabled()) GTEST_SKIP() << "built with the image tools switched on";
    const CommandCase cases[] = {
        {"info, empty list", "image_info", R"({"paths":[]})", ""},
        {"info, a path", "image_info", R"({"paths":["/nowhere/x.jpg"]})", ""},
        {"estimate, well-formed", "estimate_images", GOOD_JOB, ""},
        {"process, well-formed", "process_images", GOOD_JOB, ""},
        {"info, no paths", "image_info", "{}", "invalid args `paths` for command `image_info`"},
        {"estimate, no job", "estimate_images", "{}", "invalid args `job` for command `estimate_images`"},
        {"estimate, jpg is no format", "estimate_images",
         R"({"job":{"paths":[],"format":"jpg","optimize":false,"quality":80,"output":{"kind":"alongside"}}})",
         "invalid args `job` for command `estimate_images`: field `format`: unknown variant `jpg`"},
        {"process, duplicate key", "process_images",
         R"({"job":{"paths":[],"format":"png","optimize":false,"quality":80,"quality":81,"output":{"kind":"replace"}}})",
         "invalid args `job` for command `process_images`: duplicate field `quality`"},
        {"process, duplicate key inside output", "process_images",
         R"({"job":{"paths":[],"format":"png","optimize":false,"quality":80,"output":{"kind":"folder","path":"a","path":"b"}}})",
         "invalid args `job` for command `process_images`: duplicate field `path`"},
    };
    CommandTable table;
    register_image_commands(table);
    Dispatcher dispatcher(std::move(table), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = call(dispatcher, c.command, c.args);
        EXPECT_EQ(reply.kind, Reply::Kind::Error);
        if (c.error_starts.empty())
            EXPECT_EQ(reply.text, IMAGE_TOOLS_UNAVAILABLE);
        else
            EXPECT_EQ(reply.text.substr(0, c.error_starts.size()), c.error_starts) << reply.text;
    }
}

TEST(ImageCommands, SwitchedOffReadsNoFile) {
    if (image_tools_enabled()) GTEST_SKIP() << "built with the image tools switched on";
    testing::TempDir dir;
    const auto folder = dir.path() / "out";
    CommandTable table;
    register_image_commands(table);
    Dispatcher dispatcher(std::move(table), nullptr);
    const std::string job =
        R"({"job":{"paths":["x.png"],"format":"png","optimize":true,"quality":80,"output":{"kind":"folder","path":")" +
        folder.string() + R"("}}})";
    EXPECT_EQ(call(dispatcher, "process_images", job).text, IMAGE_TOOLS_UNAVAILABLE);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace vantoli
