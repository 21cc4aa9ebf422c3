// The image commands as the front end reaches them: through the dispatcher,
// arguments read first, then the one sentence when the tools are off, or
// their work when on. Both registrations are built and run here, whatever
// this build's switch says.
#include "images/image_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "images/codecs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

// Turns the dispatcher's callback into a plain return value. The callback may run on this thread
// or another: the mutex is not held during invoke, so an immediate answer cannot deadlock.
Reply call(Dispatcher& dispatcher, std::string_view name, std::string args) {
    std::optional<Reply> reply;
    std::mutex mutex;
    std::condition_variable done;
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), [&](Reply r) {
        // Setting the reply and notifying under the lock means the waiting thread cannot return,
        // and destroy these locals, until the callback has finished with them.
        std::lock_guard lock(mutex);
        reply = std::move(r);
        done.notify_all();
    }));
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began as well as wake-ups without
    // one. The time limit turns a missing answer into a failed test instead of a hang.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); }));
    return reply.value_or(Reply::error("no answer"));
}

// The path need not exist, because this job is only sent while the tools are off.
constexpr const char* GOOD_JOB =
    R"({"job":{"paths":["/nowhere/a.png"],"format":"webp","optimize":false,"quality":80,"output":{"kind":"alongside"}}})";

// A well-formed job without work, so it can also run with the tools on and needs no file on disk.
constexpr const char* NO_PATHS_JOB =
    R"({"job":{"paths":[],"format":"webp","optimize":false,"quality":80,"output":{"kind":"alongside"}}})";

// The expected error is compared as a prefix, so a case fixes the argument, the command and the
// field named but not the detail that may follow.
struct CommandCase {
    const char* name;
    const char* command;
    std::string args;
    std::string error_starts;  // empty: the switched-off sentence
};

// A malformed argument is refused with the reading error in every edition;
// a well-formed one gets the switched-off sentence, or, switched on, the
// tools' answer (empty lists here).
TEST(ImageCommands, ReadTheirArgumentsThenAnswerAsTheEditionSays) {
    // The first three cases are well formed and the rest are not. Those name the argument and the
    // command first, then the place inside the job. A repeated key is refused at the top level and
    // inside nested objects alike, rather than one value silently winning.
    const CommandCase cases[] = {
        {"info, empty list", "image_info", R"({"paths":[]})", ""},
        {"estimate, no paths", "estimate_images", NO_PATHS_JOB, ""},
        {"process, no paths", "process_images", NO_PATHS_JOB, ""},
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
    for (const bool on : {false, true}) {
        // Each setting gets a fresh folder and database. The folder is declared first and so
        // destroyed last, after the dispatcher has let go of the database stored in it.
        testing::TempDir dir;
        auto db = open_database(dir.path() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.archive_dir = dir.path() / "archive";
        CommandTable table;
        register_image_commands(table, on);
        Dispatcher dispatcher(std::move(table), std::make_shared<AppState>(std::move(*db), settings));
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, tools {}", c.name, on ? "on" : "off"));
            const Reply reply = call(dispatcher, c.command, c.args);
            // This branch comes before the look at the switch, because a malformed argument must
            // give the same error with the tools on or off.
            if (!c.error_starts.empty()) {
                EXPECT_EQ(reply.kind, Reply::Kind::Error);
                EXPECT_EQ(reply.text.substr(0, c.error_starts.size()), c.error_starts) << reply.text;
            } else if (!on) {
                EXPECT_EQ(reply.kind, Reply::Kind::Error);
                EXPECT_EQ(reply.text, IMAGE_TOOLS_UNAVAILABLE);
            } else {
                // The text is parsed next, so an error reply has to end the test here.
                ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
                const auto json = parse_json(reply.text).value();
                // The batch answers with an object and the other two commands with a bare list.
                // The session id is null because an empty batch records no session.
                if (std::string_view(c.command) == "process_images")
                    EXPECT_EQ(json.dump(), R"({"results":[],"sessionId":null})");
                else
                    EXPECT_EQ(json.dump(), "[]");
            }
        }
    }
}

TEST(ImageCommands, SwitchedOffAnswersWellFormedCallsWithTheSentence) {
    CommandTable table;
    register_image_commands(table, false);
    // The null state is part of the test: switched off, a command must answer without touching the
    // application state.
    Dispatcher dispatcher(std::move(table), nullptr);
    for (const char* command : {"estimate_images", "process_images"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(dispatcher, command, GOOD_JOB).text, IMAGE_TOOLS_UNAVAILABLE);
    }
    EXPECT_EQ(call(dispatcher, "image_info", R"({"paths":["/nowhere/x.jpg"]})").text, IMAGE_TOOLS_UNAVAILABLE);
}

// The job asks for a folder that does not exist. Getting the sentence rather than a complaint
// about the missing x.png, and finding no folder afterwards, shows that the work was never begun.
TEST(ImageCommands, SwitchedOffReadsNoFile) {
    testing::TempDir dir;
    const auto folder = dir.path() / "out";
    CommandTable table;
    register_image_commands(table, false);
    Dispatcher dispatcher(std::move(table), nullptr);
    // The folder is pasted into the JSON without escaping, so its path must hold no quote or
    // backslash.
    const std::string job =
        R"({"job":{"paths":["x.png"],"format":"png","optimize":true,"quality":80,"output":{"kind":"folder","path":")" +
        folder.string() + R"("}}})";
    EXPECT_EQ(call(dispatcher, "process_images", job).text, IMAGE_TOOLS_UNAVAILABLE);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Switched on, information describes the image, the estimate sizes its
// conversion, and a batch converts it and records its session; the decoding
// runs in a child process, so the database stays free meanwhile.
TEST(ImageCommands, SwitchedOnDescribeEstimateConvertAndRecordTheSession) {
    testing::TempDir dir;
    auto db = open_database(dir.path() / "vantoli.db");
    ASSERT_TRUE(db) << db.error().full();
    Settings settings = default_settings();
    settings.archive_dir = dir.path() / "archive";
    // The test keeps its own share of the state, so it can look into the database after the
    // commands have run.
    auto state = std::make_shared<AppState>(std::move(*db), settings);
    const auto input = dir.path() / "picture.png";
    testing::write_file(input, images::encode_png(images::Image::blank(40, 30, 3)).value());

    CommandTable table;
    register_image_commands(table, true);
    Dispatcher dispatcher(std::move(table), state);

    const Reply info = call(dispatcher, "image_info", R"({"paths":[")" + input.string() + R"("]})");
    ASSERT_EQ(info.kind, Reply::Kind::Ok) << info.text;
    const auto records = parse_json(info.text).value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["width"], 40);
    EXPECT_EQ(records[0]["height"], 30);
    EXPECT_EQ(records[0]["format"], "PNG");
    // The thumbnail is a JPEG data URL whatever the input's format, here a PNG.
    EXPECT_TRUE(records[0]["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_TRUE(records[0]["error"].is_null());

    const std::string job = R"({"job":{"paths":[")" + input.string() +
                            R"("],"format":"webp","optimize":false,"quality":80,"output":{"kind":"alongside"}}})";
    const Reply estimate = call(dispatcher, "estimate_images", job);
    ASSERT_EQ(estimate.kind, Reply::Kind::Ok) << estimate.text;
    const auto estimates = parse_json(estimate.text).value();
    ASSERT_EQ(estimates.size(), 1u);
    // Only a size above zero is asked for, since the exact number depends on the encoder.
    EXPECT_GT(estimates[0]["afterBytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(estimates[0]["error"].is_null());

    const Reply reply = call(dispatcher, "process_images", job);
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    // The result takes the input's name with the new extension in the same folder, and the
    // original must survive next to it.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "picture.webp"));
    EXPECT_TRUE(std::filesystem::exists(input));
    // The lock is taken only after the last reply, so that the batch could record its session
    // without waiting for this test.
    auto locked = state->lock_db();
    auto rows = locked->query("SELECT COUNT(*) FROM actions");
    // A row has to be fetched before its column can be read. A failed query or a failed step both
    // count as false and end the test.
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->int64(0), 1);
}

}  // namespace
}  // namespace vantoli
