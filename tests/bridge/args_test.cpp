/*
 * Feeds literal JSON payloads to ArgReader and arguments_shape and compares what comes back as
 * exact text. In the largest test a Read calls one typed reader on the key "id", and shown
 * flattens its Result to a string, so values, absent values and errors of many types fit one
 * expected column. The tests after it use ArgReader directly, for key order, for the rules on
 * paths and names, and for the error chain of a record. The last one hands raw text to
 * arguments_shape with a nesting limit of 4.
 */
#include "bridge/args.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/refusal.h"

namespace vantoli {
namespace {

// What a read gives, as one printable text: the value, "none", or "error: ...".
template <class T>
std::string shown(const Result<T>& r, const std::function<std::string(const T&)>& show) {
    // The error is handled first because *r may be read only when the Result holds a value.
    if (!r) return "error: " + r.error().full();
    return show(*r);
}

using Read = std::function<std::string(ArgReader&)>;

// The type is spelled out in shown<...> because a lambda is not a std::function, so T could not be
// deduced from the second argument. The key is fixed here, so a payload has to use "id" to be read
// at all.
const Read INTEGER = [](ArgReader& a) {
    return shown<std::int64_t>(a.integer("id"), [](auto v) { return std::to_string(v); });
};
const Read OPTIONAL_INTEGER = [](ArgReader& a) {
    // Two layers are unwrapped: the Result tells whether the read failed, the optional inside it
    // whether there was a value. A null or absent key prints "none", while a wrong type still
    // prints an error.
    return shown<std::optional<std::int64_t>>(a.optional_integer("id"),
                                              [](auto v) { return v ? std::to_string(*v) : "none"; });
};
const Read TEXT = [](ArgReader& a) { return shown<std::string>(a.text("id"), [](auto v) { return v; }); };
const Read OPTIONAL_TEXT = [](ArgReader& a) {
    // A text that is itself "none" would print just like an absent one, so such a payload could
    // not tell the two apart.
    return shown<std::optional<std::string>>(a.optional_text("id"), [](auto v) { return v.value_or("none"); });
};
const Read BOOL = [](ArgReader& a) {
    return shown<bool>(a.boolean("id"), [](auto v) { return fmt::format("{}", v); });
};
const Read OPTIONAL_BOOL = [](ArgReader& a) {
    return shown<std::optional<bool>>(a.optional_boolean("id"),
                                      [](auto v) { return v ? fmt::format("{}", *v) : "none"; });
};
const Read TEXTS = [](ArgReader& a) {
    // fmt prints a list of strings in brackets with each one quoted, so an empty list shows as []
    // and cannot be mistaken for "none".
    return shown<std::vector<std::string>>(a.texts("id"), [](auto v) { return fmt::format("{}", v); });
};
const Read OPTIONAL_TEXTS = [](ArgReader& a) {
    return shown<std::optional<std::vector<std::string>>>(a.optional_texts("id"),
                                                          [](auto v) { return v ? fmt::format("{}", *v) : "none"; });
};
const Read NUMBER = [](ArgReader& a) {
    // fmt writes the shortest digits that read back as the same double: 300.5 stays "300.5" and
    // 100 prints as "100", with no ".0".
    return shown<double>(a.number("id"), [](auto v) { return fmt::format("{}", v); });
};
const Read MODE = [](ArgReader& a) {
    return shown<OrganizeMode>(a.organize_mode("id"), [](auto v) { return std::string(to_text(v)); });
};
const Read SETTINGS = [](ArgReader& a) {
    // Just the paused field is printed, so the settings cases say nothing about the values of
    // other fields.
    return shown<Settings>(a.settings("id"), [](const Settings& s) { return fmt::format("paused={}", s.paused); });
};

// A refusal is told as a finished sentence.
std::string bad(std::string_view reason) {
    // Adds the final period itself, so reasons are passed without one: bad("x") gives "error:
    // invalid args `id` for command `cmd`: x." The key and command here must match those the table
    // test reads with.
    return fmt::format("error: invalid args `id` for command `cmd`: {}.", reason);
}
// A value of the wrong type is told in one plain sentence.
std::string plain(std::string_view sentence) { return fmt::format("error: {}", sentence); }

// Two styles of refusal are kept apart: a value of the wrong type gets a short sentence naming the
// key, while an absent key, a bytes payload or an unreadable settings record gets the longer form
// with key and command.
TEST(ArgReader, DecodesEachTypeAndNamesWhatItRefused) {
    struct Case {
        const char* name;
        const char* payload;
        // Bound by reference to the constants above, which outlive the table, so no std::function
        // is copied per case.
        const Read& read;
        std::string expected;
    };
    // Expected whenever a required key can't be found, which includes payloads that hold no keys
    // at all, such as [1] or null.
    const std::string missing = bad("command cmd missing required key id");
    // 9223372036854775807 is 2^63-1, the last value that fits; one more is refused, and so is
    // 2^64, which no 64-bit integer holds, and both must be called too large rather than not
    // whole. 2.0 is refused although its value is whole. A null is an error for a required reader
    // and "none" for an optional one. An empty payload counts as having no key, but one that is
    // not readable JSON is an error even for an optional reader, so broken input never passes as
    // an absent argument.
    const Case cases[] = {
        // integer
        {"integer", R"({"id": 7})", INTEGER, "7"},
        {"negative integer", R"({"id": -7})", INTEGER, "-7"},
        {"largest i64", R"({"id": 9223372036854775807})", INTEGER, "9223372036854775807"},
        {"above i64", R"({"id": 9223372036854775808})", INTEGER, plain("“id” is too large a number.")},
        {"above u64", R"({"id": 18446744073709551616})", INTEGER, plain("“id” is too large a number.")},
        {"fraction", R"({"id": 1.5})", INTEGER, plain("“id” should be a whole number.")},
        {"whole float", R"({"id": 2.0})", INTEGER, plain("“id” should be a whole number.")},
        {"text for integer", R"({"id": "x"})", INTEGER, plain("“id” should be a number.")},
        {"bool for integer", R"({"id": true})", INTEGER, plain("“id” should be a number.")},
        {"null for integer", R"({"id": null})", INTEGER, plain("“id” should be a number.")},
        {"absent integer", R"({})", INTEGER, missing},
        {"optional integer null", R"({"id": null})", OPTIONAL_INTEGER, "none"},
        {"optional integer absent", R"({"other": 1})", OPTIONAL_INTEGER, "none"},
        {"optional integer fraction", R"({"id": 0.5})", OPTIONAL_INTEGER, plain("“id” should be a whole number.")},
        // text
        {"text", R"({"id": "a b"})", TEXT, "a b"},
        {"integer for text", R"({"id": 5})", TEXT, plain("“id” should be text.")},
        {"escaped text in message", R"({"id": ["x"]})", TEXT, plain("“id” should be text.")},
        {"null for text", R"({"id": null})", TEXT, plain("“id” should be text.")},
        {"optional text null", R"({"id": null})", OPTIONAL_TEXT, "none"},
        {"optional text wrong", R"({"id": {}})", OPTIONAL_TEXT, plain("“id” should be text.")},
        // bool
        {"bool", R"({"id": false})", BOOL, "false"},
        {"text for bool", R"({"id": "x\"y"})", BOOL, plain("“id” should be true or false.")},
        {"number for bool", R"({"id": 1})", BOOL, plain("“id” should be true or false.")},
        {"optional bool absent", R"({})", OPTIONAL_BOOL, "none"},
        {"optional bool", R"({"id": true})", OPTIONAL_BOOL, "true"},
        // lists
        {"texts", R"({"id": ["a", "b"]})", TEXTS, R"(["a", "b"])"},
        {"empty texts", R"({"id": []})", TEXTS, "[]"},
        {"text for texts", R"({"id": "a"})", TEXTS, plain("“id” should be a list of texts.")},
        {"number in texts", R"({"id": ["a", 1]})", TEXTS, plain("“id” should be a list of texts.")},
        {"null for texts", R"({"id": null})", TEXTS, plain("“id” should be a list of texts.")},
        {"optional texts null", R"({"id": null})", OPTIONAL_TEXTS, "none"},
        {"optional texts", R"({"id": ["a"]})", OPTIONAL_TEXTS, R"(["a"])"},
        // number
        {"number fraction", R"({"id": 300.5})", NUMBER, "300.5"},
        {"number whole", R"({"id": 100})", NUMBER, "100"},
        {"number negative", R"({"id": -1})", NUMBER, "-1"},
        {"text for number", R"({"id": "1"})", NUMBER, plain("“id” should be a number.")},
        // organize mode
        {"mode", R"({"id": "automatic"})", MODE, "automatic"},
        {"unknown mode", R"({"id": "Review"})", MODE, plain("“id” should be review, balanced or automatic.")},
        {"number for mode", R"({"id": 1})", MODE, plain("“id” should be review, balanced or automatic.")},
        {"text for settings", R"({"id": "paused"})", SETTINGS, plain("“id” should be a set of values.")},
        // settings record
        {"settings", R"({"id": {"paused": true}})", SETTINGS, "paused=true"},
        {"unreadable settings", R"({"id": {"paused": 1}})", SETTINGS,
         bad("`paused`: expected a boolean, found an integer")},
        {"null settings", R"({"id": null})", SETTINGS, plain("“id” should be a set of values.")},
        {"absent settings", R"({})", SETTINGS, missing},
        // payloads that are not an object of arguments
        {"array payload", R"([1])", INTEGER, missing},
        {"array payload, optional", R"([1])", OPTIONAL_INTEGER, "none"},
        {"null payload", "null", INTEGER, missing},
        {"empty payload", "", OPTIONAL_TEXT, "none"},
        {"bytes payload", "{\"id\": ", INTEGER,
         bad("command cmd expected a value for key id but the IPC call used a bytes payload")},
        {"bytes payload, optional", "\x89PNG", OPTIONAL_TEXT,
         bad("command cmd expected a value for key id but the IPC call used a bytes payload")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so nothing read earlier can affect the next. It needs a name
        // because Read takes a non-const reference.
        ArgReader reader("cmd", c.payload);
        EXPECT_EQ(c.read(reader), c.expected);
    }
}

TEST(ArgReader, ReadsKeysInAnyOrderAndIgnoresUndeclaredOnes) {
    // "id" comes third in the payload but is read first, and "junk" is never asked for, which must
    // not be an error.
    ArgReader reader("correct", R"({"newName": null, "destDir": "/d", "id": "p1", "junk": [1, 2]})");
    EXPECT_EQ(reader.text("id").value(), "p1");
    EXPECT_EQ(reader.text("destDir").value(), "/d");
    EXPECT_EQ(reader.optional_text("newName").value(), std::nullopt);
}

// Whether a text argument is taken is decided by what it names, for every
// command alike: paths and names may not hold a NUL, a folder to watch,
// scan or fill may not end in a blank; other texts are the command's own.
TEST(ArgReader, PathsAndNamesAreRefusedWhatNoPathOrNameMayHold) {
    // These sentences are compared whole; unlike the wrong-type ones they do not name the
    // argument.
    constexpr std::string_view NUL_IN_PATH = "A file or folder path can't hold a NUL character.";
    constexpr std::string_view NUL_IN_NAME = "A name can't hold a NUL character.";
    struct Case {
        const char* command;
        const char* key;
        std::string value;
        std::string refusal;  // empty when taken
    };
    // The rule depends on command and key together: a `path` ending in a blank is refused for
    // scan_folder but taken for import_calendar. A destDir for correct may end in a blank yet
    // still not hold a NUL. Blanks go beyond the plain space: a tab and the wide space U+3000
    // count too. In the last case %00 and a backslash followed by 0 are ordinary characters, not a
    // NUL, so the path is taken.
    const Case cases[] = {
        {"scan_folder", "path", R"("/h/Downloads\u0000/x")", std::string(NUL_IN_PATH)},
        {"import_calendar", "path", R"("\u0000/h/a.ics")", std::string(NUL_IN_PATH)},
        {"storage_clear", "paths", R"(["/h/a", "/h/b\u0000"])", std::string(NUL_IN_PATH)},
        {"complete_onboarding", "watched", R"(["/h/Downloads", "/h/Desk\u0000top"])", std::string(NUL_IN_PATH)},
        {"correct", "destDir", R"("~/Documents\u0000")", std::string(NUL_IN_PATH)},
        {"correct", "newName", R"("a\u0000.pdf")", std::string(NUL_IN_NAME)},
        {"add_company", "aliases", R"(["Acme\u0000"])", std::string(NUL_IN_NAME)},
        {"scan_folder", "path", R"("/h/Work ")", "“/h/Work ” ends in a blank: a folder's path can't end in one."},
        {"scan", "watched", R"(["/h/Work\t"])", "“/h/Work\t” ends in a blank: a folder's path can't end in one."},
        {"confirm_destination", "dest", R"("~/Bills\u3000")",
         "“~/Bills\u3000” ends in a blank: a folder's path can't end in one."},
        // Taken: a file's path, a correction's destination (trimmed by the
        // command), a name, and texts that name no file.
        {"import_calendar", "path", R"("/h/a.ics ")", ""},
        {"correct", "destDir", R"("  ~/Documents ")", ""},
        {"remove_company", "name", R"("Acme ")", ""},
        {"search", "query", R"("a\u0000b")", ""},
        {"scan_folder", "path", R"("/h/Tax %00 \\0")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.command, c.key, c.value));
        ArgReader args(c.command, fmt::format(R"({{"{}": {}, "other": "x\u0000"}})", c.key, c.value));
        std::optional<Error> refused;
        if (c.value.starts_with('[')) {
            if (auto read = args.texts(c.key); !read) refused = read.error();
        } else if (auto read = args.text(c.key); !read) {
            refused = read.error();
        }
        if (c.refusal.empty()) {
            // The streamed message is evaluated only if the check fails, which is when refused
            // holds an error to read.
            EXPECT_FALSE(refused.has_value()) << refused->full();
        } else {
            // Has to be an ASSERT, because the lines below read through the optional. It ends the
            // whole test, so later cases do not run after such a failure.
            ASSERT_TRUE(refused.has_value());
            EXPECT_EQ(refused->full(), c.refusal);
            // Matching words are not enough: is_refusal must recognise the error as well.
            EXPECT_TRUE(is_refusal(*refused));
        }
    }
}

TEST(ArgReader, RecordReadersGiveTheirWholeChainAsTheReason) {
    ArgReader reader("send_report", R"({"report": {"kind": "rant"}})");
    // The decoder always fails, so the int is never produced and any type would do. Its error has
    // two links, "report" around "unknown kind"; record must join them into one message inside the
    // usual frame, leaving a chain of length 1.
    auto read = reader.record<int>("report", [](const OrderedJson&) -> Result<int> {
        Error e = Error::message("unknown kind \"rant\"");
        return fail(std::move(e).context("report"));
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full(), "invalid args `report` for command `send_report`: report: unknown kind \"rant\".");
    EXPECT_EQ(read.error().chain.size(), 1u) << "a synchronous command shows the outermost message: it must be whole";
}

// Writes all the openers, then all the closers: nested(3, "[", "]") gives [[[]]]. With {"b": as
// the opener the innermost object has no value, so that text nests correctly but is not valid
// JSON.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// The outer object counts as the first level. With a limit of 4, {"a":[[[]]]} reaches 1 + 3 = 4
// and passes, while one more array makes 5 and is TooDeep.
TEST(ArgumentsShape, CountsNestingWithoutBeingFooledByStrings) {
    using enum ArgumentsShape;
    struct ShapeCase {
        const char* name;
        // A std::string and not a const char*, because some inputs hold a raw NUL, at which a C
        // string would end.
        std::string json;
        ArgumentsShape shape;
    };
    const ShapeCase cases[] = {
        {"empty object", "{}", Object},
        {"usual arguments", R"({"ids":["a","b"],"settings":{"watched":["/h/Downloads"],"mode":"review"}})", Object},
        {"object at the limit", R"({"a":)" + nested(3, "[", "]") + "}", Object},
        {"one level too deep", R"({"a":)" + nested(4, "[", "]") + "}", TooDeep},
        {"objects count as arrays do", R"({"a":)" + nested(4, R"({"b":)", "}") + "}", TooDeep},
        {"a million levels", R"({"a":)" + nested(1'000'000, "[", "]") + "}", TooDeep},
        {"unclosed and deep", R"({"a":)" + std::string(1'000'000, '['), TooDeep},
        {"brackets inside a string", R"({"a":"[[[[[[[[{{{{{{"})", Object},
        {"escaped quote before brackets", R"({"a":"\"[[[[[[[[","b":1})", Object},
        {"array at the top", "[]", NotAnObject},
        {"text at the top", R"("x")", NotAnObject},
        {"number at the top", "1", NotAnObject},
        {"broken", "{", NotAnObject},
        {"empty", "", NotAnObject},
        {"two objects", "{}{}", NotAnObject},
        {"a raw NUL in a text", std::string(R"({"a":"x)") + '\0' + R"(y"})", NulInText},
        {"a raw NUL in a key", std::string(R"({"a)") + '\0' + R"(":1})", NulInText},
        {"a raw NUL opening a text", std::string(R"({"a":")") + '\0' + R"("})", NulInText},
        {"a raw tab in a text", "{\"a\":\"x\ty\"}", ControlInText},
        {"a raw line break in a text", "{\"a\":\"x\n\"}", ControlInText},
        {"an escaped NUL", R"({"a":"x\u0000y"})", Object},
        {"a line break between values", "{\"a\":\n1}", Object},
        {"a NUL between values", std::string(R"({"a":)") + '\0' + "1}", NotAnObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arguments_shape(c.json, 4), c.shape);
    }
}

}  // namespace
}  // namespace vantoli
