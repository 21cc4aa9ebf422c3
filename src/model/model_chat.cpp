/*
 * Builds the JSON body of a chat request, posts it to the local server and digs the model's answer
 * out of the reply. Two parses are needed: the reply is a JSON object, and the string at
 * message.content inside it is JSON text again. A failure at any stage ends in nullopt, so callers
 * can't tell a time-out from a malformed answer.
 */
#include "model/model_chat.h"

#include "model/local_http.h"

namespace vantoli {
namespace {

// nlohmann::json keeps object members in a std::map<std::string>, whose
// ordering is the byte order the server's body asks for.
Json sorted(const OrderedJson& value) {
    // Rebuilds the value recursively. Only object members are reordered, array elements keep their
    // places: {"type": 1, "enum": [3, 2]} becomes {"enum": [3, 2], "type": 1}.
    switch (value.type()) {
        case OrderedJson::value_t::object: {
            Json object = Json::object();
            for (const auto& [key, member] : value.items()) object[key] = sorted(member);
            return object;
        }
        case OrderedJson::value_t::array: {
            Json array = Json::array();
            for (const auto& element : value) array.push_back(sorted(element));
            return array;
        }
        case OrderedJson::value_t::string:
            return value.get<std::string>();
        case OrderedJson::value_t::boolean:
            return value.get<bool>();
        case OrderedJson::value_t::number_integer:
            return value.get<std::int64_t>();
        // Kept apart from the signed case so that a number above the int64 maximum comes through
        // unchanged.
        case OrderedJson::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case OrderedJson::value_t::number_float:
            return value.get<double>();
        default:
            return nullptr;
    }
}

Json message(std::string_view role, std::string_view content) {
    Json entry = Json::object();
    entry["content"] = std::string(content);
    entry["role"] = std::string(role);
    return entry;
}

}  // namespace

std::string chat_request_body(std::string_view model, std::string_view user_message, const OrderedJson& schema) {
    Json body = Json::object();
    body["format"] = sorted(schema);
    body["messages"] = Json::array({message("system", MODEL_SYSTEM_MESSAGE), message("user", user_message)});
    body["model"] = std::string(model);
    body["options"] = Json{{"temperature", 0}};
    body["stream"] = false;
    // Bytes that aren't valid UTF-8 go out as U+FFFD; the library's default handler would throw on
    // them.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<OrderedJson> chat_with_model(std::string_view address, std::string_view model,
                                           std::string_view user_message, const OrderedJson& schema,
                                           const LocalHttpLimits& limits) {
    const auto reply =
        local_http_request(address, "POST", "/api/chat", chat_request_body(model, user_message, schema), limits);
    if (!reply) return std::nullopt;
    const auto parsed = parse_json(*reply);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto found = parsed->find("message");
    if (found == parsed->end() || !found->is_object()) return std::nullopt;
    const auto content = found->find("content");
    if (content == found->end() || !content->is_string()) return std::nullopt;
    // An answer naming a member twice is ambiguous: refused whole, rather
    // than read as whichever copy the parser keeps.
    auto answer = parse_json(content->get_ref<const std::string&>(), DuplicateKeys::Refuse);
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

std::string bullet_list(std::span<const std::string> texts) {
    std::string list;
    for (const std::string& text : texts) {
        // After the first text the list is non-empty even if that text was empty, because "- " was
        // added: {"", "b"} gives "- \n- b".
        if (!list.empty()) list.push_back('\n');
        list.append("- ").append(text);
    }
    return list;
}

}  // namespace vantoli
