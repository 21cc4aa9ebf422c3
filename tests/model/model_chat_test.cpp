/*
 * Checks both ends of asking the model a question: the exact bytes of the request body, and which
 * server replies turn into an answer. The body builder is compared with a fixed text, while
 * replies go through chat_with_model against a fake server that returns a canned reply, so
 * transport and parsing are tested together. A reply that does not hold exactly one JSON value as
 * its message content reads as nullopt.
 */
#include "model/model_chat.h"

#include <gtest/gtest.h>

#include "model/fake_model_server.h"

namespace vantoli {
namespace {

using testing::chat_body;
using testing::chunked_reply;
using testing::FakeModelServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::plain_reply;

TEST(ChatRequestBody, CompactWithEveryObjectsKeysInByteOrder) {
    EXPECT_EQ(MODEL_SYSTEM_MESSAGE.size(), 231u);
    OrderedJson schema = OrderedJson::object();
    schema["type"] = "object";
    // zeta goes in before Alpha, so a body that kept insertion order would fail: by bytes 'A'
    // (0x41) comes before 'z' (0x7a). Arrays are not sorted, which is why enum stays b, a and
    // required stays zeta, Alpha.
    schema["properties"] = {{"zeta", {{"type", "string"}}}, {"Alpha", {{"enum", {"b", "a"}}}}};
    schema["required"] = {"zeta", "Alpha"};
    const std::string body = chat_request_body("llama3.2:3b", "say \"hi\"\\ now\n\tend\x01 é", schema);
    EXPECT_EQ(
        body,
        R"({"format":{"properties":{"Alpha":{"enum":["b","a"]},"zeta":{"type":"string"}},"required":["zeta","Alpha"],"type":"object"},)"
        R"("messages":[{"content":")" +
            std::string(MODEL_SYSTEM_MESSAGE) +
            R"(","role":"system"},{"content":"say \"hi\"\\ now\n\tend\u0001 é","role":"user"}],)"
            R"("model":"llama3.2:3b","options":{"temperature":0},"stream":false})");
    EXPECT_TRUE(parse_json(body).has_value());
}

TEST(ChatWithModel, TheAnswerIsTheContentParsedWhenItIsOneJsonValue) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<OrderedJson> answer;
    };
    const OrderedJson object = {{"folder", "Documents/Taxes"}, {"what", "tax return"}};
    const Case cases[] = {
        {"object with white space around it",
         plain_reply(chat_body("\n  {\"folder\":\"Documents/Taxes\",\"what\":\"tax return\"} \n")), object},
        {"prose before the object", plain_reply(chat_body("Sure! {\"folder\":\"x\"}")), std::nullopt},
        {"a member given twice", plain_reply(chat_body(R"({"folder":"Documents/Taxes","folder":"Pictures/Trips"})")),
         std::nullopt},
        {"no message member", plain_reply(R"({"done":true})"), std::nullopt},
        {"content not a text", plain_reply(R"({"message":{"content":{"folder":"x"}}})"), std::nullopt},
        {"another status", plain_reply(chat_body("{}"), "500 Internal Server Error"), std::nullopt},
        {"body not JSON", plain_reply("not json"), std::nullopt},
        {"an answer without end", testing::endless_reply(R"({"message":{"role":"assistant","content":")", "{}"),
         std::nullopt},
        // The reply arrives in chunks that cut "é" in two: still a good answer.
        {"chunk boundary inside a character",
         chunked_reply({R"({"message":{"content":"{\"what\":\"caf)"
                        "\xc3",
                        "\xa9"
                        R"(\"}"}})"}),
         OrderedJson{{"what", "café"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer server([&](const FakeRequest&) { return c.reply; });
        EXPECT_EQ(chat_with_model(server.address(), "m", "hello", OrderedJson::object()), c.answer);
        // Holds for the refused replies too: a 500 or an unreadable body is not tried a second
        // time.
        ASSERT_EQ(server.count("/api/chat"), 1u);
    }
}

TEST(ChatWithModel, TheUserMessageReachesTheServerIntact) {
    const std::string message = "He said \"file\\it\"\nthen left";
    FakeModelServer server([](const FakeRequest&) { return plain_reply(chat_body("{}")); });
    EXPECT_EQ(chat_with_model(server.address(), "m", message, OrderedJson::object()), OrderedJson::object());
    const auto sent = parse_json(server.requests().at(0).body);
    ASSERT_TRUE(sent);
    // Index 0 is the system message and index 1 the user's. Parsing the body undoes the escapes,
    // so quotes, backslash and line feed must come back as they were given.
    EXPECT_EQ((*sent)["messages"][1]["content"], message);
    EXPECT_EQ((*sent)["messages"][0]["role"], "system");
}

TEST(BulletList, OneDashedLinePerTextWithoutAFinalLineFeed) {
    // The line feed stands between texts, so two texts hold one.
    EXPECT_EQ(bullet_list(std::vector<std::string>{"Work/Acme", "Clients"}), "- Work/Acme\n- Clients");
    EXPECT_EQ(bullet_list(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace vantoli
