// Hints of the local model for the files the planner is unsure of. After a
// full watcher pass, the files left unsure (pending proposals below the
// automatic threshold, and files still lying in the watched folders) are put
// to the model one by one: what kind of document is this, and which of the
// user's folders is meant for it? Every answer, and every question that got
// no usable answer, is stored in table ai_hints per file version, so a
// version is never asked about twice; the files that got an answer are then
// organized again, and the planner reads the hints during that pass.
//
// The database lock is never held while the model is asked: candidates and
// their texts are gathered under it, it is released for the questions, and
// taken again for each answer's row.
//
// Usage (the hints thread the watcher starts after a full pass):
//     organize_with_model_hints(*state);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "core/settings.h"

namespace vantoli {

// At most this many files are asked about in one run; the rest wait.
inline constexpr size_t MAX_HINT_QUESTIONS = 15;
// Only this much of a file's text is sent.
inline constexpr size_t HINT_TEXT_CHARS = 1'200;
// A text with fewer letters than this is never sent.
inline constexpr size_t HINT_MIN_LETTERS = 80;

// At least 80 letters: ASCII letters, and alphabetic characters above U+00A9.
bool has_enough_letters(std::string_view text);

// A kind of document that says nothing ("a pdf document", "file", "notes"),
// once every leading "a " and "an " is removed; the phrase is lower-cased.
bool is_generic_kind_phrase(std::string_view phrase);

struct HintReply {
    std::string folder;  // one of the offered choices
    std::string what;    // trimmed, trailing full stops removed, lower-cased, single line
    bool high = false;   // certainty was exactly "high"

    bool operator==(const HintReply&) const = default;
};

// The user message about one file: its name, extension and stored category,
// the beginning of its text and the folder choices.
std::string hint_question(std::string_view name, std::string_view extension, std::string_view category,
                          std::string_view text, std::span<const std::string> choices);
// The answer schema: what, folder (the choices and "none"), certainty.
OrderedJson hint_schema(std::span<const std::string> choices);

// Checks a model answer: an object with the texts folder, certainty and what
// (or reason, never both), or an array of those three texts in that order.
// It stands only with an offered folder and a specific kind of document.
std::optional<HintReply> read_hint_reply(const OrderedJson& answer, std::span<const std::string> choices);

// "ai: {name} → None" or "ai: {name} → Some((\"{folder}\", \"{what}\", {high}))",
// with quotation marks, backslashes and control characters escaped.
std::string hint_log_line(std::string_view name, const std::optional<HintReply>& reply);

// One run: asks about at most MAX_HINT_QUESTIONS files not yet asked about in
// their current version, stores a row for each, and answers the paths that
// got a usable answer, in the order asked. Nothing when `useAi` is off or no
// model is available. Takes the database lock itself, never across a model
// request; a database error ends the run with that error (rows written stay).
Result<std::vector<std::filesystem::path>> refresh_ai_hints(AppState& state, const Settings& settings,
                                                            const std::filesystem::path& home);

// The hints thread's body: a run of refresh_ai_hints, then an organizing pass
// over the files that got an answer, its notices, "vantoli://updated" with
// the pass's statistics, and a tray refresh. Every failure is dropped. After
// cancel_model_requests() (quitting) it ends at once, storing nothing for the
// question cut short and running no pass.
void organize_with_model_hints(AppState& state);

}  // namespace vantoli
