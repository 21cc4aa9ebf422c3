// The file planner: where one analysed file belongs and what it should be
// called, or why it stays where it is. It reads the pass context, and the
// file system (folders, listings, zip contents) and the clock through the
// Reads it is handed (understand/reads.h), and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/categories.h"
#include "core/classification.h"
#include "core/company.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "understand/file_facts.h"
#include "understand/pref_keys.h"
#include "understand/reads.h"

namespace vantoli {

// The one entry through which a file gets its plan: the planner's outcome,
// then a stored hint of the local model may place a file the planner left
// unsure, or lift a placement it agrees with to just above review.
PlanOutcome plan_file(const FileFacts& facts, const Classification& classification,
                      std::optional<std::string_view> text, const PassContext& context, Reads& reads);

// The planner alone, without the model's hints.
PlanOutcome plan(const FileFacts& facts, const Classification& classification, std::optional<std::string_view> text,
                 const PassContext& context, Reads& reads);

// The last step of every plan: confidence capped at 99, destination written
// again from its own components, and below the review threshold the leave
// reason "Low confidence ({}%) — {}" with the plan's headline.
PlanOutcome finish_plan(Plan plan, uint8_t review_threshold);

// The plural word of a category in reason texts ("invoices" once lower-cased).
std::string_view plural_folder_name(Category category, FileKind kind);

// The library folders of the context's home (see home_folders_for): the ones
// the context holds when they were worked out for its home, else worked out
// now, as for a context built by hand.
HomeFolders home_folders_of(const PassContext& context);

// A destination that came from outside the planner (a rule, a learned
// preference, a model's answer) as a folder inside the home folder: a full
// path must lie inside it, a relative one (or one starting "~/") is taken
// from it. Nothing when the text is empty, names a place outside the home
// folder, or holds a ".." component anywhere.
std::optional<std::filesystem::path> destination_inside_home(std::string_view text, const std::filesystem::path& home);

// Whom a statement or payslip is from, which is what the user's choices about
// it are learned by: the company of the list that its name or heading (the
// text before its payment lines) mentions, never a person (the account holder
// or employee is on every sender's documents), and one named only in the
// heading only when the user keeps it; else the vendor the classifier read.
// None when neither is known. `name_tokens` is the token text of the name
// without its extension.
std::optional<std::string> payment_list_sender(std::span<const Company> companies, std::string_view name_tokens,
                                               std::optional<std::string_view> text,
                                               const std::optional<std::string>& vendor);

// The headline of a plan a rule made: "Your rule: “{text}”".
std::string rule_reason(const Rule& rule);

// The rule of `rules` that made `plan`, known by the plan's headline; none
// for a plan anything else made.
const Rule* rule_of_plan(const Plan& plan, std::span<const Rule> rules);

}  // namespace vantoli
