#include "entity_commands/business_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/command_fixture.h"
#include "entities/own_businesses.h"

namespace vantoli {
namespace {

class SetBusiness : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_business_commands(table); }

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

}  // namespace
}  // namespace vantoli
