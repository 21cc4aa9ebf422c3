/*
 * Puts nlohmann's parser and writer behind functions that report parse failures as Error values.
 * Refusing duplicate keys relies on a parser callback that keeps one set of keys for each object
 * currently open and stops the parse by throwing a private type, caught in the same function.
 */
#include "base/json.h"

#include <set>
#include <vector>

namespace vantoli {
namespace {

struct DuplicateKey {
    std::string key;
};

}  // namespace

Result<OrderedJson> parse_json(std::string_view text, DuplicateKeys duplicates) {
    // The last set belongs to the innermost open object. In {"a":{"a":1}} the two keys land in
    // different sets and pass; in {"a":1,"a":2} the second insert fails.
    std::vector<std::set<std::string>> open_objects;
    OrderedJson::parser_callback_t callback = nullptr;
    if (duplicates == DuplicateKeys::Refuse) {
        callback = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
            switch (event) {
                case OrderedJson::parse_event_t::object_start:
                    open_objects.emplace_back();
                    break;
                case OrderedJson::parse_event_t::object_end:
                    if (!open_objects.empty()) open_objects.pop_back();
                    break;
                case OrderedJson::parse_event_t::key:
                    if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                        throw DuplicateKey{parsed.get<std::string>()};
                    break;
                default:
                    break;
            }
            // True keeps the parsed value; the callback only checks and filters nothing out.
            return true;
        };
    }
    try {
        return OrderedJson::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                  /*ignore_comments=*/false);
    } catch (const DuplicateKey& d) {
        // DuplicateKey is not derived from the library's exception type, so it needs a handler of
        // its own.
        return fail("duplicate field `" + d.key + "`");
    } catch (const OrderedJson::exception& e) {
        return fail(e.what());
    }
}

std::string dump_json(const OrderedJson& value) {
    // The replace handler matters here: the default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_type_text(const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::null:
            return "null";
        case OrderedJson::value_t::boolean:
            return "a boolean";
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned:
            return "an integer";
        case OrderedJson::value_t::number_float:
            return "a floating point number";
        case OrderedJson::value_t::string:
            return "a string";
        case OrderedJson::value_t::array:
            return "a sequence";
        case OrderedJson::value_t::object:
            return "a map";
        default:
            return "a value";
    }
}

}  // namespace vantoli
