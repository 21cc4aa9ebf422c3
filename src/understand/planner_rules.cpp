// What the user said outright (never move this, my rules) and the file's new
// name: a descriptive one for a generated name, else the right extension.

#include <fmt/format.h>

#include "base/text.h"
#include "fsops/safe_file_ops.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"
#include "understand/word_match.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t RULE_BY_NAME_CONFIDENCE = 96;
constexpr uint8_t RULE_BY_TEXT_CONFIDENCE = 80;

}  // namespace

StepResult never_move(const State& state) {
    if (!state.context.never_keys.contains(state.key)) return std::nullopt;
    const std::string word = to_lower(plural_folder_name(state.classification.category, state.classification.kind));
    return leave(fmt::format("You asked Vantoli never to move {} like this", word), LeaveCode::Never);
}

StepResult programs_own_file(const State& state) {
    // Named by the program for the user (a report saved as a file, under
    // whatever copy number or name it was given around the program's name):
    // the user keeps it where it is, as they keep a file they placed.
    if (!names_this_program(state.facts.stem)) return std::nullopt;
    return leave(std::string(PROGRAMS_OWN_FILE), LeaveCode::Other);
}

void start_reasons_and_name(State& state) {
    const Classification& c = state.classification;
    state.reasons = c.reasons;
    state.confidence = c.confidence;
    const std::string& naming_ext = c.real_ext ? *c.real_ext : state.facts.ext;

    if (c.generic_name && state.context.settings.rename_files && is_document_category(c.category) &&
        (c.date || state.naming_party)) {
        std::vector<std::string> parts;
        if (c.date) parts.push_back(format_date(*c.date, "%Y-%m-%d"));
        if (state.naming_party) parts.push_back(sanitize_name(*state.naming_party));
        parts.push_back(sanitize_name(state.label));
        std::string stem;
        for (const std::string& part : parts) {
            // A party made only of blanks sanitizes to nothing; it adds no "__".
            if (part.empty()) continue;
            if (!stem.empty()) stem += '_';
            stem += part;
        }
        state.new_name = safe_file_name(naming_ext.empty() ? stem : stem + "." + naming_ext);
        state.reasons.push_back("Name looks auto-generated — suggesting a descriptive one");
        return;
    }
    if (c.real_ext) {
        state.new_name = safe_file_name(std::string(trim_whitespace(state.facts.stem)) + "." + *c.real_ext);
        state.reasons.push_back(fmt::format("Suggest fixing the extension to .{} so it opens correctly", *c.real_ext));
    }
}

StepResult apply_rules(const State& state) {
    for (const Rule& rule : state.context.rules) {
        const std::string keyword = tokenize_name(rule.keyword);
        if (keyword.empty()) continue;
        uint8_t confidence = 0;
        if (contains_keyword(state.stem_words, keyword)) {
            confidence = RULE_BY_NAME_CONFIDENCE;
        } else if (state.text_words && contains_keyword(*state.text_words, keyword)) {
            confidence = RULE_BY_TEXT_CONFIDENCE;
        } else {
            continue;
        }
        // A rule names its folder in the user's own words; one that leads
        // out of the home folder is not followed.
        auto dest = destination_inside_home(rule.dest, state.context.home);
        if (!dest) return refuse(refused_rule_text(rule.text), LeaveCode::Unsure);
        // Already in the rule's folder under its name: the plan would move nothing.
        if (same_path(parent_of(state.facts.path), *dest) && !state.new_name)
            return leave("Already in the right place", LeaveCode::Other);

        std::vector<std::string> reasons{rule_reason(rule)};
        reasons.insert(reasons.end(), state.reasons.begin(), state.reasons.end());
        // A rule names where such files go, not that a key in use may leave.
        int held = confidence;
        const bool in_use = hold_key_in_use(state, held, reasons);
        Plan plan = build_plan(state.new_name, state.label, state.key, state.mention, *dest, std::move(reasons),
                               static_cast<uint8_t>(held));
        plan.in_use = in_use;
        Ending ended = ending(finish_plan(std::move(plan), state.context.settings.review_threshold));
        ended.in_use = in_use;
        return ended;
    }
    return std::nullopt;
}

}  // namespace vantoli::planner

namespace vantoli {

std::string rule_reason(const Rule& rule) { return fmt::format("Your rule: “{}”", rule.text); }

const Rule* rule_of_plan(const Plan& plan, std::span<const Rule> rules) {
    if (plan.reasons.empty()) return nullptr;
    for (const Rule& rule : rules)
        if (plan.reasons.front() == rule_reason(rule)) return &rule;
    return nullptr;
}

}  // namespace vantoli
