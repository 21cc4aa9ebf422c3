// Decoding of a command's named arguments from the one JSON object the front
// end sends. Each read takes one key; the first read that fails ends the call
// with an error of a single message. A value of the wrong type (null for a
// required argument included) is told in one plain sentence naming the
// argument and what it should be:
//     “limit” should be a number.
// (a fraction for a whole number: "should be a whole number"; a number
// beyond 64 bits: "“limit” is too large a number."). Anything else is
//     invalid args `{key}` for command `{command}`: {reason}
// the reason being "command {command} missing required key {key}", or a
// record reader's own message. The error is a refusal (base/refusal.h): the
// caller's arguments are refused, nothing failed.
//
// An argument that names a file or folder ("path", "paths", "watched",
// "destDir", "dest", "start", "exclude") or what one is named after ("name",
// "newName", "aliases", "label") is refused, in one sentence, when it or a
// text in its list holds a NUL, and one that names a folder to watch, scan or
// fill when it ends in a blank and nothing is there by that name
// (folder_text_refusal, base/paths.h): each read of it fails, whichever
// command reads it.
//
// The payload is parsed on the first read, so a command that declares no
// argument never looks at it. A key the command does not declare is ignored.
// An optional argument sent as null is absent; a required one sent as null
// is a type error. A payload that is JSON but not an object has no keys.
// A payload that is not JSON at all (raw bytes) fails every read with
// "command {command} expected a value for key {key} but the IPC call used a
// bytes payload"; an empty or blank payload counts as an empty object.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/settings.h"

namespace vantoli {

class ArgReader {
public:
    ArgReader(std::string command, std::string payload);

    const std::string& command() const { return m_command; }

    Result<std::string> text(std::string_view key);
    Result<std::optional<std::string>> optional_text(std::string_view key);
    // A JSON whole number within the signed 64-bit range.
    Result<std::int64_t> integer(std::string_view key);
    Result<std::optional<std::int64_t>> optional_integer(std::string_view key);
    Result<bool> boolean(std::string_view key);
    Result<std::optional<bool>> optional_boolean(std::string_view key);
    Result<std::vector<std::string>> texts(std::string_view key);
    Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key);
    // Any JSON number, as a double.
    Result<double> number(std::string_view key);
    // The settings record, read by settings_from_json; its message is the reason.
    Result<Settings> settings(std::string_view key);
    // "review", "balanced" or "automatic".
    Result<OrganizeMode> organize_mode(std::string_view key);

    // A record (a JSON object) read by its own reader, `read(const
    // OrderedJson&) -> Result<T>`; the reader's whole error chain becomes the
    // reason.
    template <class T, class Read>
    Result<T> record(std::string_view key, Read&& read) {
        const OrderedJson* value = VTL_TRY(required(key, "a set of values"));
        if (!value->is_object()) return std::unexpected(wrong_type(key, "a set of values"));
        auto decoded = std::forward<Read>(read)(*value);
        if (!decoded) return std::unexpected(invalid(key, decoded.error().full()));
        return std::move(*decoded);
    }
    // The same, for a record whose objects may not hold a key twice: the
    // reason is then "duplicate field `{name}`". (The payload keeps only the
    // last of repeated keys, so the repeats are noted while it is parsed.)
    template <class T, class Read>
    Result<T> strict_record(std::string_view key, Read&& read) {
        (void)VTL_TRY(required(key, "a set of values"));
        if (auto repeated = m_repeated_keys.find(std::string(key)); repeated != m_repeated_keys.end())
            return std::unexpected(invalid(key, fmt::format("duplicate field `{}`", repeated->second)));
        return record<T>(key, std::forward<Read>(read));
    }

private:
    // The value under `key`, or null when it is absent or JSON null.
    Result<const OrderedJson*> lookup(std::string_view key);
    // Refuses an absent key (missing key) and null (a type error).
    Result<const OrderedJson*> required(std::string_view key, std::string_view expected);
    Error invalid(std::string_view key, std::string_view reason) const;
    Error wrong_type(std::string_view key, std::string_view expected) const;

    enum class Payload { Unread, Object, OtherJson, Bytes };

    std::string m_command;
    std::string m_text;
    Payload m_payload = Payload::Unread;
    OrderedJson m_value;
    // Per top-level key, the first key repeated inside one object of its value.
    std::map<std::string, std::string, std::less<>> m_repeated_keys;
};

// What a call's body holds, found in one pass that builds no value: the
// transport refuses a body before parsing it, so that a body of brackets
// nested a million deep costs neither the memory nor the time of a tree.
enum class ArgumentsShape {
    Object,         // a JSON object nested at most `max_depth` deep
    NotAnObject,    // not JSON, or JSON of another type
    TooDeep,        // arrays and objects nested more than `max_depth` deep
    NulInText,      // a text holding a raw NUL byte, which JSON allows only escaped
    ControlInText,  // a text holding another raw control character (U+0001 to U+001F)
};
// The outermost object counts as depth 1.
ArgumentsShape arguments_shape(std::string_view json, std::size_t max_depth);

// How the front end's JSON reader names an unexpected value in a type error:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected_value_text(const OrderedJson& value);

}  // namespace vantoli
