// Reading a rule sentence with the local model when the sentence grammar
// refused it, and the short list of the user's own folders a model may choose
// from (organize hints offer the same list). The model never invents a
// destination: it names one of the offered folders or nothing counts.
//
// Usage (the add_rule command, after the grammar refused `text`):
//     if (auto rule = read_rule_with_model(state, settings, text, inventory, home)) store(*rule);
//     else answer the grammar's refusal;
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/company.h"
#include "core/folder_inventory.h"
#include "core/settings.h"
#include "learn/rule_sentence.h"

namespace vantoli {

inline constexpr size_t MAX_PROMPT_FOLDERS = 80;

// Folders relative to `home`, two or three "/"-joined components under
// Documents, Pictures, Music, Movies, Videos or Workspace; without hidden,
// empty or date-like components, catch-all names, project folders, the
// archive and the companies' folders. Byte-sorted, the 80 shallowest kept.
// Pure.
std::vector<std::string> prompt_folders(std::span<const FolderEntry> inventory, const std::filesystem::path& home,
                                        std::span<const Company> companies, const std::filesystem::path& archive);

// A folder name that says nothing about its contents ("PDFs", "Misc",
// "New folder"), compared lower-cased.
bool is_catch_all_folder_name(std::string_view name);

struct RuleReply {
    std::string keyword;  // trimmed and lower-cased
    std::string folder;   // exactly one of the offered choices
    std::string reason;   // the rule restated; not stored

    bool operator==(const RuleReply&) const = default;
};

// The user message of a rule question.
std::string rule_question(std::string_view sentence, std::span<const std::string> choices);
// The answer schema: keyword, folder (the choices and "none"), reason.
OrderedJson rule_schema(std::span<const std::string> choices);

// Checks a model answer: an object with the three texts keyword, folder and
// reason (or an array of exactly three texts in that order); the folder one
// of `choices`; the keyword with at least three letters or digits.
std::optional<RuleReply> read_rule_reply(const OrderedJson& answer, std::span<const std::string> choices);

// Asks the model once; nothing when there is no model or no usable answer.
// Never logs, changes nothing stored.
std::optional<RuleReply> ai_rule_from_sentence(std::string_view sentence, std::span<const std::string> choices);

// The whole fallback of add_rule: nothing when `useAi` is off or no model is
// available; otherwise the companies are read under the database lock, which
// is released before the model is asked. The rule's destination is the home
// folder joined with the chosen folder.
std::optional<ParsedRule> read_rule_with_model(AppState& state, const Settings& settings, std::string_view sentence,
                                               const FolderInventory& inventory, const std::filesystem::path& home);

}  // namespace vantoli
