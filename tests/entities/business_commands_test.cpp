#include "entity_commands/business_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "core/child_process.h"
#include "core/events.h"
#include "engine/command_fixture.h"
#include "entities/own_businesses.h"
#include "entity_commands/company_add.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class SetBusiness : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_business_commands(table);
        register_company_add_commands(table);
    }

    std::map<std::string, bool> answers() {
        auto loaded = load_businesses(db());
        EXPECT_TRUE(loaded) << loaded.error().full();
        return loaded.value_or(std::map<std::string, bool>{});
    }
};

TEST_F(SetBusiness, AnswersAreKeptByNameKeyAndALaterAnswerKeepsTheFirstTime) {
    EXPECT_EQ(run("set_business", R"({"name": "Acme Ltd.", "own": true})"), "ok null");
    EXPECT_EQ(answers(), (std::map<std::string, bool>{{"acmeltd", true}}));
    exec("UPDATE businesses SET created_at = 5");

    // The same business written another way shares the answer.
    EXPECT_EQ(run("set_business", R"({"name": "ACME LTD", "own": false})"), "ok null");
    EXPECT_EQ(answers(), (std::map<std::string, bool>{{"acmeltd", false}}));
    EXPECT_EQ(column("SELECT created_at FROM businesses"), std::vector<std::string>{"5"});
}

TEST_F(SetBusiness, NullOrNoAnswerForgetsItEvenWhenThereWasNone) {
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"own null", R"({"name": "Acme", "own": null})"},
        {"own absent", R"({"name": "Acme"})"},
        {"nothing stored", R"({"name": "Beta"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("set_business", R"({"name": "Acme", "own": true})"), "ok null");
        EXPECT_EQ(run("set_business", c.args), "ok null");
        const bool acme_forgotten = std::string(c.name) != "nothing stored";
        EXPECT_EQ(answers().contains("acme"), !acme_forgotten);
        exec("DELETE FROM businesses");
    }
}

TEST_F(SetBusiness, ArgumentsOfTheWrongKindAreRefusedAndNothingIsWritten) {
    EXPECT_THAT(run("set_business", R"({"own": true})"), ::testing::StartsWith("error "));
    EXPECT_THAT(run("set_business", R"({"name": "Acme", "own": "yes"})"), ::testing::StartsWith("error "));
    EXPECT_TRUE(answers().empty());
}

// The event sink lives as long as the process, so the calls run in a child.
TEST_F(SetBusiness, SuccessesAreAnnouncedAndFailuresNever) {
    const fs::path out = home() / "events.txt";
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        std::string seen;
        set_event_emitter([&](std::string_view name, const OrderedJson&) { seen += std::string(name) + "\n"; });
        // A dispatcher of the child's own: no worker thread of the parent's is needed.
        CommandTable table;
        register_commands(table);
        auto connection = open_database(data_dir() / "vantoli.db");
        if (!connection) return 10;
        auto child_state = std::make_shared<AppState>(std::move(*connection), current_settings(state()));
        std::optional<Dispatcher> dispatcher(std::in_place, std::move(table), child_state);
        auto run = [&](std::string_view name, std::string args) {
            std::promise<bool> done;
            dispatcher->invoke(name, std::move(args),
                               [&](Reply reply) { done.set_value(reply.kind == Reply::Kind::Ok); });
            return done.get_future().get();
        };
        auto mark = [&](const char* what, bool ok) { seen += fmt::format("{} {}\n", what, ok ? "ok" : "failed"); };
        mark("business", run("set_business", R"({"name": "Acme", "own": true})"));
        mark("forget", run("set_business", R"({"name": "Acme"})"));
        mark("add", run("add_company", R"({"name": "Acme"})"));
        mark("short", run("add_company", R"({"name": "A1"})"));
        mark("outside", run("add_company", R"({"name": "Beta", "path": "/etc"})"));
        mark("gather", run("gather_company", R"({"name": "Acme"})"));
        mark("unknown", run("gather_company", R"({"name": "Nobody"})"));
        mark("aliases", run("set_company_aliases", R"({"name": "Acme", "aliases": ["Acme Group"]})"));
        mark("bad alias", run("set_company_aliases", R"({"name": "Acme", "aliases": ["X"]})"));
        write_file(out, seen);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(testing::read_file(out),
              "vantoli://updated\nbusiness ok\n"
              "vantoli://updated\nforget ok\n"
              "vantoli://updated\nadd ok\n"
              "short failed\n"
              "outside failed\n"
              "vantoli://updated\ngather ok\n"
              "unknown failed\n"
              "vantoli://updated\naliases ok\n"
              "bad alias failed\n");
}

}  // namespace
}  // namespace vantoli
