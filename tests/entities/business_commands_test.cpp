/*
 * Drives the set_business command as JSON in, text out, and checks both the reply and what is left
 * in the businesses table. Tests seed companies by SQL or through add_company, send arguments
 * through run, and read the stored answers back with load_businesses. Answers are held under a
 * folded form of the name, so spellings that fold alike share one row. The last test mixes in the
 * company commands and compares the announcements that the whole batch causes.
 */
#include "entity_commands/business_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/command_fixture.h"
#include "entities/own_businesses.h"
#include "entity_commands/company_add.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class SetBusiness : public testing::CommandTest {
protected:
    // The company commands are needed as well, because the announcement test sends add_company,
    // gather_company and set_company_aliases in the same batch.
    void register_commands(CommandTable& table) override {
        register_business_commands(table);
        register_company_add_commands(table);
    }

    // A failed load is recorded as a test failure before it is turned into an empty map, so a test
    // that expects no answers can't pass on a load error.
    std::map<std::string, bool> answers() {
        auto loaded = load_businesses(db());
        EXPECT_TRUE(loaded) << loaded.error().full();
        return loaded.value_or(std::map<std::string, bool>{});
    }
};

TEST_F(SetBusiness, AnswersAreKeptByNameKeyAndALaterAnswerKeepsTheFirstTime) {
    exec("INSERT INTO companies (name, path, created_at) VALUES ('Acme Ltd', '/h/Clients/Acme', 0)");
    EXPECT_EQ(run("set_business", R"({"name": "Acme Ltd.", "own": true})"), "ok null");
    EXPECT_EQ(answers(), (std::map<std::string, bool>{{"acmeltd", true}}));
    // Plants a known time, so an update that rewrote created_at along with the answer would show
    // in the last check.
    exec("UPDATE businesses SET created_at = 5");

    // The same business written another way shares the answer.
    EXPECT_EQ(run("set_business", R"({"name": "ACME LTD", "own": false})"), "ok null");
    EXPECT_EQ(answers(), (std::map<std::string, bool>{{"acmeltd", false}}));
    EXPECT_EQ(column("SELECT created_at FROM businesses"), std::vector<std::string>{"5"});
}

TEST_F(SetBusiness, NullOrNoAnswerForgetsItEvenWhenThereWasNone) {
    exec(
        "INSERT INTO companies (name, path, created_at) VALUES ('Acme', '/h/Clients/Acme', 0), "
        "('Beta', '/h/Clients/Beta', 0)");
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
        // The third case forgets Beta, which has no answer, so the one stored for Acme just above
        // must survive it.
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

// An answer is about a company of the list, or forgets one given before.
TEST_F(SetBusiness, AnAnswerAboutNoCompanyOfTheListIsRefused) {
    EXPECT_EQ(run("set_business", R"({"name": "Nobody Ltd", "own": true})"),
              "error Vantoli knows no company or person named “Nobody Ltd”.");
    EXPECT_EQ(run("set_business", R"({"name": " ", "own": true})"), "error The name is empty.");
    EXPECT_TRUE(answers().empty());
    // An answer stored for a company since gone can still be forgotten.
    exec("INSERT INTO businesses (key, own, created_at) VALUES ('formerco', 1, 0)");
    // No company has this name now, yet the request passes because it gives no answer; the name
    // folds to the stored key formerco.
    EXPECT_EQ(run("set_business", R"({"name": "FormerCo"})"), "ok null");
    EXPECT_TRUE(answers().empty());
}

TEST_F(SetBusiness, SuccessesAreAnnouncedAndFailuresNever) {
    exec("INSERT INTO companies (name, path, created_at) VALUES ('Initech', '/h/Clients/Initech', 0)");
    // Order matters here: "forget" removes what "business" stored, and "gather" and "aliases" need
    // the Acme that "add" creates. A success puts the event line before its own ok line, while a
    // failure gives just the failed line.
    EXPECT_EQ(announced({{"business", "set_business", R"({"name": "Initech", "own": true})"},
                         {"forget", "set_business", R"({"name": "Initech"})"},
                         {"add", "add_company", R"({"name": "Acme"})"},
                         {"short", "add_company", R"({"name": "A1"})"},
                         {"outside", "add_company", R"({"name": "Beta", "path": "/etc"})"},
                         {"gather", "gather_company", R"({"name": "Acme"})"},
                         {"unknown", "gather_company", R"({"name": "Nobody"})"},
                         {"aliases", "set_company_aliases", R"({"name": "Acme", "aliases": ["Acme Group"]})"},
                         {"bad alias", "set_company_aliases", R"({"name": "Acme", "aliases": ["X"]})"}}),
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
