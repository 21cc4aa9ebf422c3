/*
 * Checks how a sentence typed by the user becomes a move rule when a model helps to read it. The
 * first tests call the two ends directly: prompt_folders picks the folders to offer, and
 * read_rule_reply accepts or drops what the model answered. The ModelRules tests then go the whole
 * way through the add_rule command, with a fake server that gives a canned chat answer, and look
 * at the reply, the rules table and the request sent. The sentence grammar comes first on that
 * way, so the server's request list shows whether the model was asked.
 */
#include "model/rule_reading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "learn/rule_sentence.h"
#include "model/model_fixture.h"

namespace vantoli {

// GoogleTest finds this through the namespace of its argument, so it has to stay outside the
// unnamed namespace below; there it would not be found and a failure would print raw bytes.
void PrintTo(const RuleReply& rule, std::ostream* out) { *out << rule.keyword << " → " << rule.folder; }

namespace {

namespace fs = std::filesystem;
using testing::chat_body;
using testing::FakeReply;
using testing::FakeRequest;
using testing::plain_reply;
using testing::tags_body;
using Texts = std::vector<std::string>;

const fs::path HOME = "/home/u";

// Depth is 1 and the name empty whatever the path, so what the tests expect about depth and names
// can only come from the path itself.
FolderEntry folder(const std::string& relative, bool project = false) {
    return {.path = HOME / relative, .name = {}, .depth = 1, .project = project};
}

TEST(PromptFolders, OnlySpecificFoldersUnderTheSixTopFolders) {
    struct Case {
        const char* name;
        std::vector<FolderEntry> inventory;
        Texts choices;
    };
    // Choices come back sorted and without repeats: in the fourth row Videos/Talks is listed twice
    // and ahead of Movies/Home Movies/Summer, yet comes out once and after it. Photos is refused
    // as the last component but allowed above Trips, while Archive is refused even in the middle.
    // Documents/Work/Acme/Invoices has four components, one too many.
    const Case cases[] = {
        {"year, generic middle, other top folder, generic last and single component drop out",
         {folder("Documents/Taxes"), folder("Documents/Taxes/2024"), folder("Documents/Archive/Old Letters"),
          folder("Desktop/Stuff"), folder("Pictures/Photos/Trips"), folder("Pictures/Photos"), folder("Music")},
         {"Documents/Taxes", "Pictures/Photos/Trips"}},
        {"hidden component, company folder, project flag",
         {folder("Documents/.hidden/Notes"), folder("Workspace/Acme"), folder("Workspace/Acme/site", true)},
         {}},
        {"the archive and anything outside home",
         {folder("Documents/Vantoli Archive"),
          {.path = "/srv/Documents/Taxes", .name = {}, .depth = 1, .project = false}},
         {}},
        {"deeper than three and repeated entries",
         {folder("Documents/Work/Acme/Invoices"), folder("Videos/Talks"), folder("Videos/Talks"),
          folder("Movies/Home Movies/Summer")},
         {"Movies/Home Movies/Summer", "Videos/Talks"}},
        {"catch-all names whatever their case, date-like names",
         {folder("Documents/PDFs"), folder("Documents/New Folder"), folder("Documents/2024-05_01"),
          folder("Documents/Letters/MISC"), folder("Documents/Letters")},
         {"Documents/Letters"}},
    };
    // Passed for each row, but only the second has an entry at this path, and a company's folder
    // must not be offered.
    const std::vector<Company> companies = {{.name = "Acme",
                                             .key = "acme",
                                             .path = HOME / "Workspace/Acme",
                                             .aliases = {},
                                             .user_added = true,
                                             .person = false}};
    for (const Case& c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what tells which row went wrong.
        SCOPED_TRACE(c.name);
        // The archive's place is an argument, not a fixed name; the third row holds exactly this
        // path and expects it left out although Documents is an accepted top folder.
        EXPECT_EQ(prompt_folders(c.inventory, HOME, companies, HOME / "Documents/Vantoli Archive"), c.choices);
    }
}

TEST(PromptFolders, TheEightyShallowestAreKept) {
    std::vector<FolderEntry> inventory;
    Texts two, three;
    // The deeper folders go in first, so code that just kept the first eighty entries would take
    // all 70 clients and fail.
    for (int i = 0; i < 70; ++i) {
        three.push_back(fmt::format("Documents/Clients/Client {:02}", i));
        inventory.push_back(folder(three.back()));
    }
    for (int i = 0; i < 30; ++i) {
        two.push_back(fmt::format("Documents/Topic {:02}", i));
        inventory.push_back(folder(two.back()));
    }
    Texts expected = two;
    // All 30 folders with two components fit, which leaves 80 - 30 = 50 places for those with
    // three: Client 00 to Client 49.
    expected.insert(expected.end(), three.begin(), three.begin() + 50);
    // Depth decides only what is kept. The result itself is in path order, so the clients come
    // before the topics.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(prompt_folders(inventory, HOME, {}, HOME / "Archive"), expected);
}

TEST(ReadRuleReply, OnlyAnOfferedFolderAndAKeywordOfThreeLettersOrDigits) {
    const Texts choices = {"Documents/Clients", "Documents/Taxes"};
    const auto reply = [](std::string keyword, std::string folder) {
        return RuleReply{.keyword = std::move(keyword), .folder = std::move(folder), .reason = "r"};
    };
    struct Case {
        const char* name;
        OrderedJson answer;
        std::optional<RuleReply> read;
    };
    // The folder must equal an offered one, capitals included, while the keyword is trimmed and
    // lower-cased first. Length alone does not make a keyword: "a1" has two letters or digits and
    // "?!.," has four characters but none that count. An object may carry other members, whereas
    // an array must hold keyword, folder and reason in that order. A refusal is an empty optional,
    // not an error.
    const Case cases[] = {
        {"trimmed and lower-cased",
         {{"keyword", " Acme Corp "}, {"folder", "Documents/Clients"}, {"reason", "r"}},
         reply("acme corp", "Documents/Clients")},
        {"other members ignored",
         {{"x", 1}, {"keyword", "tax"}, {"folder", "Documents/Taxes"}, {"reason", "r"}},
         reply("tax", "Documents/Taxes")},
        {"an array of three texts", OrderedJson::array({"Tax", "Documents/Taxes", "r"}),
         reply("tax", "Documents/Taxes")},
        {"folder none", {{"keyword", "acme"}, {"folder", "none"}, {"reason", "r"}}, std::nullopt},
        {"folder with other capitals",
         {{"keyword", "acme"}, {"folder", "documents/clients"}, {"reason", "r"}},
         std::nullopt},
        {"folder outside the choices",
         {{"keyword", "acme"}, {"folder", "Documents/Secret"}, {"reason", "r"}},
         std::nullopt},
        {"a letter and a digit", {{"keyword", "a1"}, {"folder", "Documents/Taxes"}, {"reason", "r"}}, std::nullopt},
        {"punctuation only", {{"keyword", "?!.,"}, {"folder", "Documents/Taxes"}, {"reason", "r"}}, std::nullopt},
        {"reason missing", {{"keyword", "acme"}, {"folder", "Documents/Clients"}}, std::nullopt},
        {"keyword not a text", {{"keyword", 7}, {"folder", "Documents/Clients"}, {"reason", "r"}}, std::nullopt},
        {"an array of two", OrderedJson::array({"acme", "Documents/Clients"}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_rule_reply(c.answer, choices), c.read);
    }
}

// The folders made here are the ones the prompt and the answer format are expected to list, so
// adding one means changing the expected request below.
class ModelRules : public testing::ModelHome {
protected:
    void SetUp() override {
        ModelHome::SetUp();
        for (const char* relative : {"Documents/Clients", "Documents/Taxes", "Pictures/Photos/Trips"})
            fs::create_directories(home() / relative);
    }
    // A server with one model whose chat answer is `content`.
    testing::FakeModelServer& answering(std::string content) {
        // The handler runs after this function has returned, so it keeps its own copy of the
        // content.
        return serve([content](const FakeRequest& request) {
            if (request.path() == "/api/tags") return plain_reply(tags_body({"llama3.2:3b"}));
            return plain_reply(chat_body(content));
        });
    }
    // Has to stay a wording that the grammar cannot read; otherwise add_rule would make the rule
    // without the model and the tests below would check nothing of it.
    static constexpr const char* SENTENCE = R"(Whatever mentions "Acme" belongs with my clients)";
};

TEST_F(ModelRules, ASentenceTheGrammarRefusesIsReadByTheModel) {
    auto& server =
        answering(R"({"keyword":" Acme ","folder":"Documents/Clients","reason":"Acme files go to Clients"})");
    // The blanks around the sentence are gone from the text in the reply, yet still reach the
    // model, as the expected prompt shows.
    const auto answer = call("add_rule", {{"text", std::string("  ") + SENTENCE + " "}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["text"], SENTENCE);
    EXPECT_EQ(answer.value["keyword"], "acme");
    // The model names a folder relative to home; the rule gets the absolute path.
    EXPECT_EQ(answer.value["dest"], (home() / "Documents/Clients").string());
    EXPECT_EQ(column("SELECT keyword FROM rules"), Texts{"acme"});

    // The sentence goes as typed, its quotation marks unescaped, with the
    // offered folders.
    const auto sent = parse_json(server.requests().back().body);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["messages"][1]["content"],
              std::string("The user wrote this instruction for organizing their files:\n\"  ") + SENTENCE +
                  " \"\n\nTheir folders:\n- Documents/Clients\n- Documents/Taxes\n- Pictures/Photos/Trips\n\n"
                  "Turn it into a rule: what identifies the files, and which folder they go to (or none).");
    // The format already limits the folder to the offered ones and "none", and read_rule_reply
    // checks it again, because an answer may ignore the format.
    EXPECT_EQ((*sent)["format"]["properties"]["folder"]["enum"],
              OrderedJson::array({"Documents/Clients", "Documents/Taxes", "Pictures/Photos/Trips", "none"}));
}

TEST_F(ModelRules, WithoutAUsableAnswerTheGrammarsRefusalStands) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no server at all
        bool use_ai;
    };
    // Each row must end in the same error as if there were no model. The member given twice names
    // two offered folders, so picking either would give a valid rule; the answer is dropped
    // instead.
    const Case cases[] = {
        {"no server", std::nullopt, true},
        {"useAi off", R"({"keyword":"acme","folder":"Documents/Clients","reason":"r"})", false},
        {"a folder outside the choices", R"({"keyword":"acme","folder":"Documents/Elsewhere","reason":"r"})", true},
        {"a member given twice",
         R"({"keyword":"acme","folder":"Documents/Clients","folder":"Documents/Taxes","reason":"r"})", true},
        {"folder none", R"({"keyword":"acme","folder":"none","reason":"r"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content)
            answering(*c.content);
        else
            serve_nothing();
        set_use_ai(c.use_ai);
        EXPECT_EQ(call("add_rule", {{"text", SENTENCE}}).error, RULE_SENTENCE_NOT_UNDERSTOOD);
        // With the setting off not even the list of models may be asked for.
        if (m_server && !c.use_ai) EXPECT_TRUE(m_server->requests().empty());
    }
    // One look after the loop covers all rows, since nothing in the loop removes a rule.
    EXPECT_TRUE(column("SELECT id FROM rules").empty());
}

TEST_F(ModelRules, ASentenceSayingWhatNotToDoIsNeverAMoveRule) {
    // This answer would pass as a valid rule that does the opposite of the sentences below, so
    // they have to be refused before any request goes out.
    auto& server = answering(R"({"keyword":"invoices","folder":"Documents/Taxes","reason":"r"})");
    for (const char* sentence : {"Never move invoices into Documents/Taxes", "Don't put invoices in Taxes"}) {
        EXPECT_EQ(call("add_rule", {{"text", sentence}}).error, RULE_SENTENCE_NOT_UNDERSTOOD) << sentence;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(column("SELECT id FROM rules").empty());
}

TEST_F(ModelRules, ASentenceTheGrammarReadsNeverAsksTheModel) {
    auto& server = answering(R"({"keyword":"other","folder":"Documents/Taxes","reason":"r"})");
    const auto answer =
        call("add_rule", {{"text", "Anything related to Acme goes inside my Documents/Clients folder"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    // The capital shows where the keyword came from: the grammar keeps it as typed, while a
    // model's keyword is lower-cased, and the canned one is "other".
    EXPECT_EQ(answer.value["keyword"], "Acme");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantoli
