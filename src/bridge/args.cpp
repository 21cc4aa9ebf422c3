#include "bridge/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "core/skip_rules.h"

namespace vantoli {
namespace {

using JsonType = OrderedJson::value_t;

// What an argument should have been, as the sentence of a wrong type names it.
constexpr std::string_view EXPECTED_TEXT = "text";
constexpr std::string_view EXPECTED_INTEGER = "a number";
constexpr std::string_view EXPECTED_WHOLE = "a whole number";
constexpr std::string_view EXPECTED_BOOL = "true or false";
constexpr std::string_view EXPECTED_LIST = "a list of texts";
constexpr std::string_view EXPECTED_NUMBER = "a number";
constexpr std::string_view EXPECTED_MODE = "review, balanced or automatic";

// A string as a debug print shows it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const CodePoint& cp : decode_utf8(text)) {
        switch (cp.value) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (cp.value < 0x20 || cp.value == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp.value));
                else
                    append_utf8(out, cp.value);
        }
    }
    out += '"';
    return out;
}

// The arguments that name a file, a folder or something a file or folder is
// named after, by key, for every command that reads them. A folder is one
// to watch, scan or fill, taken as written; a correction's destination is
// taken trimmed, as typed.
struct NamingArgument {
    std::string_view key;
    PathText what;
};
constexpr NamingArgument NAMING_ARGUMENTS[] = {
    {"path", PathText::Folder},  {"paths", PathText::Path},  {"watched", PathText::Folder},
    {"destDir", PathText::Path}, {"dest", PathText::Folder}, {"start", PathText::Folder},
    {"exclude", PathText::Path}, {"name", PathText::Name},   {"newName", PathText::Name},
    {"aliases", PathText::Name}, {"label", PathText::Name},
};
// Where a command's "path" names a file, whatever the user opens, or a folder
// the program listed, rather than a folder to watch, scan or fill. The typed
// chooser's checks take the text trimmed, as the page then does.
struct CommandArgument {
    std::string_view command;
    std::string_view key;
};
constexpr CommandArgument ANY_PATH_ARGUMENTS[] = {
    {"open_file", "path"},  {"reveal", "path"},       {"import_calendar", "path"}, {"relink_date", "path"},
    {"check_file", "path"}, {"check_folder", "path"}, {"storage_folder", "path"},
};

std::optional<PathText> naming_argument(std::string_view command, std::string_view key) {
    const auto named = std::ranges::find(NAMING_ARGUMENTS, key, &NamingArgument::key);
    if (named == std::end(NAMING_ARGUMENTS)) return std::nullopt;
    for (const CommandArgument& each : ANY_PATH_ARGUMENTS)
        if (each.command == command && each.key == key) return PathText::Path;
    return named->what;
}

// Why one text given for a path or a name can't be taken as it stands; a
// folder's is looked up where it leads, "~" read as the home folder.
std::optional<std::string> text_refusal(const std::string& text, PathText what) {
    if (what == PathText::Folder) return folder_text_refusal(text, expand_home(text));
    return path_text_refusal(text, what);
}

// Why a path or a name argument, or any text in a list of them, can't be
// taken as it stands.
std::optional<std::string> naming_refusal(const OrderedJson& value, PathText what) {
    if (value.is_string()) return text_refusal(value.get_ref<const std::string&>(), what);
    if (!value.is_array()) return std::nullopt;
    for (const OrderedJson& item : value)
        if (item.is_string())
            if (auto refused = text_refusal(item.get_ref<const std::string&>(), what)) return refused;
    return std::nullopt;
}

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "2" -> "2.0"; leaves inf, nan, 1e+20
    return text;
}

// Follows the nesting while the library's parser reads; builds nothing.
class ShapeReader {
public:
    explicit ShapeReader(std::size_t max_depth) : m_max_depth(max_depth) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(OrderedJson::number_integer_t) { return value(); }
    bool number_unsigned(OrderedJson::number_unsigned_t) { return value(); }
    bool number_float(OrderedJson::number_float_t, const OrderedJson::string_t&) { return value(); }
    bool string(OrderedJson::string_t&) { return value(); }
    bool binary(OrderedJson::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(true); }
    bool key(OrderedJson::string_t&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        m_error_at = position;
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    // The count of bytes read when the parser stopped: its last byte is the
    // one it could not take.
    std::optional<std::size_t> error_at() const { return m_error_at; }
    bool object_at_top() const { return m_object_at_top; }

private:
    bool value() { return m_depth > 0; }  // a bare value at the top is no arguments object
    bool open(bool object) {
        if (m_depth == 0) {
            if (!object || m_started) return false;
            m_object_at_top = true;
        }
        m_started = true;
        if (++m_depth > m_max_depth) {
            m_too_deep = true;
            return false;
        }
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    bool m_started = false;
    bool m_object_at_top = false;
    bool m_too_deep = false;
    std::optional<std::size_t> m_error_at;
};

// Whether the byte at `at` lies inside a text of `json` (a string or a key),
// read from the start as far as it.
bool inside_text(std::string_view json, std::size_t at) {
    bool inside = false;
    for (std::size_t i = 0; i < at; ++i) {
        if (!inside) {
            inside = json[i] == '"';
        } else if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            inside = false;
        }
    }
    return inside;
}

// Parses the payload as parse_json does (the last of repeated keys is kept),
// noting under each top-level key the first key repeated inside one object
// of its value, for strict_record.
std::optional<OrderedJson> parse_noting_repeats(std::string_view text,
                                                std::map<std::string, std::string, std::less<>>& repeated) {
    std::vector<std::set<std::string>> open_objects;
    std::string top_key;
    OrderedJson::parser_callback_t callback = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
        switch (event) {
            case OrderedJson::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case OrderedJson::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case OrderedJson::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1) {
                    top_key = key;
                } else if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    repeated.try_emplace(top_key, key);
                }
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return OrderedJson::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                  /*ignore_comments=*/false);
    } catch (const OrderedJson::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ArgumentsShape arguments_shape(std::string_view json, std::size_t max_depth) {
    ShapeReader reader(max_depth);
    bool complete = false;
    try {
        complete = OrderedJson::sax_parse(json, &reader);
    } catch (const std::exception&) {
        complete = false;
    }
    if (reader.too_deep()) return ArgumentsShape::TooDeep;
    // A raw control character ends a text for the parser ("unterminated
    // string" to some): told as what it is.
    if (const auto at = reader.error_at(); at && *at >= 1 && *at <= json.size() && inside_text(json, *at - 1)) {
        const auto byte = static_cast<unsigned char>(json[*at - 1]);
        if (byte == 0) return ArgumentsShape::NulInText;
        if (byte < 0x20) return ArgumentsShape::ControlInText;
    }
    return complete && reader.object_at_top() ? ArgumentsShape::Object : ArgumentsShape::NotAnObject;
}

std::string unexpected_value_text(const OrderedJson& value) {
    switch (value.type()) {
        case JsonType::null:
            return "null";
        case JsonType::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case JsonType::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case JsonType::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case JsonType::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case JsonType::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case JsonType::array:
            return "sequence";
        case JsonType::object:
            return "map";
        default:
            return "bytes";
    }
}

ArgReader::ArgReader(std::string command, std::string payload)
    : m_command(std::move(command)), m_text(std::move(payload)) {}

// Arguments the command can't take are refused, not a fault of the program:
// the page, or whoever called, sent what the command does not accept.
Error ArgReader::invalid(std::string_view key, std::string_view reason) const {
    return refusal(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// A value of the wrong type is told in one plain sentence naming the
// argument and what it should be: "“limit” should be a number."
Error ArgReader::wrong_type(std::string_view key, std::string_view expected) const {
    return refusal(fmt::format("“{}” should be {}.", key, expected));
}

Result<const OrderedJson*> ArgReader::lookup(std::string_view key) {
    if (m_payload == Payload::Unread) {
        if (trim_whitespace(m_text).empty()) {
            m_value = OrderedJson::object();
            m_payload = Payload::Object;
        } else if (auto parsed = parse_noting_repeats(m_text, m_repeated_keys)) {
            m_value = std::move(*parsed);
            m_payload = m_value.is_object() ? Payload::Object : Payload::OtherJson;
        } else {
            m_payload = Payload::Bytes;
        }
        m_text.clear();
        m_text.shrink_to_fit();
    }
    switch (m_payload) {
        case Payload::Bytes:
            return std::unexpected(
                invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         m_command, key)));
        case Payload::Object: {
            auto it = m_value.find(std::string(key));
            if (it == m_value.end() || it->is_null()) return nullptr;
            // Refused before any command sees it, whatever the command does with it.
            if (const auto what = naming_argument(m_command, key))
                if (auto refused = naming_refusal(*it, *what)) return std::unexpected(refusal(std::move(*refused)));
            return &*it;
        }
        default:
            return nullptr;
    }
}

Result<const OrderedJson*> ArgReader::required(std::string_view key, std::string_view expected) {
    const OrderedJson* value = VTL_TRY(lookup(key));
    if (value != nullptr) return value;
    // lookup answers null for both; tell them apart for the message.
    if (m_payload == Payload::Object && m_value.contains(std::string(key)))
        return std::unexpected(wrong_type(key, expected));
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", m_command, key)));
}

Result<std::string> ArgReader::text(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_TEXT));
    if (!value->is_string()) return std::unexpected(wrong_type(key, EXPECTED_TEXT));
    return value->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
    const OrderedJson* value = VTL_TRY(lookup(key));
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return std::unexpected(wrong_type(key, EXPECTED_TEXT));
    return value->get<std::string>();
}

namespace {

// nlohmann keeps non-negative whole numbers as unsigned, negative ones as
// signed, and anything with a fraction or an exponent (or beyond 64 bits) as float.
enum class IntegerFit { Fits, TooLarge, NotInteger };

IntegerFit fit_i64(const OrderedJson& value) {
    if (value.type() == JsonType::number_integer) return IntegerFit::Fits;
    if (value.type() == JsonType::number_unsigned)
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? IntegerFit::Fits
                   : IntegerFit::TooLarge;
    // A whole number beyond 64 bits is read as a float: still too large, not a fraction.
    if (value.type() == JsonType::number_float) {
        const double number = value.get<double>();
        constexpr double LIMIT = 9223372036854775808.0;  // 2^63
        if (std::trunc(number) == number && (number >= LIMIT || number < -LIMIT)) return IntegerFit::TooLarge;
    }
    return IntegerFit::NotInteger;
}

}  // namespace

Result<std::int64_t> ArgReader::integer(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_INTEGER));
    switch (fit_i64(*value)) {
        case IntegerFit::Fits:
            return value->get<std::int64_t>();
        case IntegerFit::TooLarge:
            return std::unexpected(refusal(fmt::format("“{}” is too large a number.", key)));
        case IntegerFit::NotInteger:
            break;
    }
    return std::unexpected(wrong_type(key, value->is_number() ? EXPECTED_WHOLE : EXPECTED_INTEGER));
}

Result<std::optional<std::int64_t>> ArgReader::optional_integer(std::string_view key) {
    const OrderedJson* value = VTL_TRY(lookup(key));
    if (value == nullptr) return std::nullopt;
    return VTL_TRY(integer(key));
}

Result<bool> ArgReader::boolean(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_BOOL));
    if (!value->is_boolean()) return std::unexpected(wrong_type(key, EXPECTED_BOOL));
    return value->get<bool>();
}

Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) {
    const OrderedJson* value = VTL_TRY(lookup(key));
    if (value == nullptr) return std::nullopt;
    return VTL_TRY(boolean(key));
}

Result<std::vector<std::string>> ArgReader::texts(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_LIST));
    if (!value->is_array()) return std::unexpected(wrong_type(key, EXPECTED_LIST));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(wrong_type(key, EXPECTED_LIST));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::optional<std::vector<std::string>>> ArgReader::optional_texts(std::string_view key) {
    const OrderedJson* value = VTL_TRY(lookup(key));
    if (value == nullptr) return std::nullopt;
    return VTL_TRY(texts(key));
}

Result<double> ArgReader::number(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_NUMBER));
    if (!value->is_number()) return std::unexpected(wrong_type(key, EXPECTED_NUMBER));
    return value->get<double>();
}

Result<Settings> ArgReader::settings(std::string_view key) {
    return record<Settings>(key, [](const OrderedJson& value) { return settings_from_json(value); });
}

Result<OrganizeMode> ArgReader::organize_mode(std::string_view key) {
    const OrderedJson* value = VTL_TRY(required(key, EXPECTED_MODE));
    if (!value->is_string()) return std::unexpected(wrong_type(key, EXPECTED_MODE));
    const auto& text = value->get_ref<const std::string&>();
    for (auto mode : {OrganizeMode::Review, OrganizeMode::Balanced, OrganizeMode::Automatic})
        if (to_text(mode) == text) return mode;
    return std::unexpected(wrong_type(key, EXPECTED_MODE));
}

}  // namespace vantoli
