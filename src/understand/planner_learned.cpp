// The last stretch of the planner: what the user taught the program changes
// the chosen destination and the confidence, keys that something on the
// machine still uses are held for review, and the plan is assembled.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "understand/invoice_parties.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"
#include "understand/pref_keys.h"
#include "understand/ssh_key_use.h"
#include "understand/text_signals.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

constexpr int LEARNED_MANY_MIN_CONFIDENCE = 97;
constexpr int LEARNED_ONCE_MAX_CONFIDENCE = 72;
constexpr int64_t APPROVALS_TO_RAISE = 3;
constexpr int APPROVAL_RAISE_CEILING = 96;
constexpr int WRONG_EXTENSION_MAX_CONFIDENCE = 74;
constexpr int DECIDED_BY_TEXT_CAP = 90;
constexpr int DECIDED_BY_TEXT_CAP_UPTO = 96;
constexpr int64_t TURNED_DOWN_TO_DROP = 2;
constexpr int TURNED_DOWN_DROP = 25;
constexpr int HABIT_MIN_CONFIDENCE = 96;
constexpr int HOLD_MAX_CONFIDENCE = 60;

int64_t count_for(const KeyDestCounts& counts, const std::string& key, const std::string& dest) {
    auto found = counts.find(KeyDest{key, dest});
    return found == counts.end() ? 0 : found->second;
}

void put_first(State& state, std::string reason) { state.reasons.insert(state.reasons.begin(), std::move(reason)); }

std::optional<std::string> qualifier_of(const State& state) {
    const Classification& c = state.classification;
    if (state.naming_party) {
        if (c.date) return fmt::format("{} - {}", *state.naming_party, format_date(*c.date, "%Y-%m"));
        return *state.naming_party;
    }
    if (c.date && is_document_category(c.category)) return format_date(*c.date, "%Y-%m-%d");
    return std::nullopt;
}

// Statements and payslips share their wording whoever sends them: where the
// user put one bank's statement or one employer's payslip says nothing about
// another's, so what is learned of them is learned per sender.
bool learns_by_sender(const State& state) { return lists_payments(state.classification.category); }

// The destinations learned for the file's key. A company the watcher adopted
// on its own offers its folder but does not overrule where the user put such
// files before it came: then the key the file had without it counts. A
// document learned about by its sender takes nothing learned under a key
// that names none, since that could have been any sender's; what the user
// chose for its sender's documents before the sender was known is found
// under its own key (add_learning_by_sender). A document whose sender is not
// found has the key that names none, and what was learned under it is what
// the user chose for such documents.
const std::vector<LearnedDestination>* learned_destinations(const State& state) {
    const auto& learned = state.context.learned;
    const bool by_sender = learns_by_sender(state);
    if (auto found = learned.find(state.key); found != learned.end() && !found->second.empty()) return &found->second;
    if (!state.mention || !state.mention->company->automatic || state.side) return nullptr;
    const std::optional<std::string>& vendor = state.classification.vendor;
    if (by_sender && !vendor) return nullptr;
    const std::string before = vendor ? pref_key(state.label, *vendor) : pref_key(state.label);
    if (auto found = learned.find(before); found != learned.end() && !found->second.empty()) return &found->second;
    return nullptr;
}

}  // namespace

std::optional<std::string> learning_party(const State& state, const std::optional<std::string>& named) {
    if (!learns_by_sender(state)) return named;
    return payment_list_sender(state.context.companies, state.stem_words, state.text, state.classification.vendor);
}

Ending learned_and_finish(State& state) {
    const PassContext& context = state.context;
    const Classification& c = state.classification;
    fs::path dest = *state.dest;

    if (const std::vector<LearnedDestination>* learned = learned_destinations(state)) {
        const LearnedDestination& best = learned->front();
        if (!same_path(fs::path(best.dest), dest)) {
            // A learned folder is only ever a folder inside the home folder.
            auto inside = destination_inside_home(best.dest, context.home);
            if (!inside) return refuse(refused_learned_text(best.dest), LeaveCode::Unsure);
            dest = *inside;
            if (best.hits >= 2) {
                state.confidence = std::max(state.confidence, LEARNED_MANY_MIN_CONFIDENCE);
                put_first(state, fmt::format("You filed similar files here {} times", best.hits));
            } else {
                state.confidence = std::min(state.confidence, LEARNED_ONCE_MAX_CONFIDENCE);
                put_first(state,
                          "You chose this folder for a similar file — approve a destination rule to automate future "
                          "matches");
            }
        }
    }

    // Feedback is stored against the destination as proposals show it.
    const std::string dest_text = rebuilt_path(dest).string();
    const int64_t approvals = count_for(context.approvals, state.key, dest_text);
    if (approvals >= APPROVALS_TO_RAISE && state.confidence <= APPROVAL_RAISE_CEILING) {
        state.confidence = std::min(state.confidence, 89) + 8;
        state.reasons.push_back(fmt::format("You approved {} similar moves", approvals));
    }

    if (c.real_ext) state.confidence = std::min(state.confidence, WRONG_EXTENSION_MAX_CONFIDENCE);
    if (c.decided_by_text && state.confidence >= DECIDED_BY_TEXT_CAP && state.confidence <= DECIDED_BY_TEXT_CAP_UPTO) {
        state.confidence = DECIDED_BY_TEXT_CAP;
    }

    const int64_t turned_down = count_for(context.negative_counts, state.key, dest_text);
    if (turned_down >= TURNED_DOWN_TO_DROP) {
        state.confidence = std::max(0, state.confidence - TURNED_DOWN_DROP);
        put_first(state, fmt::format("You turned down this destination {} times — asking instead", turned_down));
    }

    if (!c.real_ext && context.habits.contains(state.key)) {
        state.confidence = std::max(state.confidence, HABIT_MIN_CONFIDENCE);
        put_first(state, fmt::format("You asked Vantoli to always handle {} automatically", to_lower(state.label)));
        state.always = true;
    }

    const bool in_use = hold_key_in_use(state, state.confidence, state.reasons);
    if (in_use) state.always = false;

    if (same_path(parent_of(state.facts.path), dest) && !state.new_name)
        return leave("Already in the right place", LeaveCode::Other);

    const auto confidence = static_cast<uint8_t>(std::clamp(state.confidence, 0, 255));
    Plan plan =
        build_plan(state.new_name, state.label, state.key, state.mention, dest, std::move(state.reasons), confidence);
    plan.always = state.always;
    plan.sensitive = is_sensitive_category(c.category);
    plan.qualifier = qualifier_of(state);
    plan.in_use = in_use;
    Ending ended = ending(finish_plan(std::move(plan), context.settings.review_threshold));
    ended.in_use = in_use;
    return ended;
}

bool hold_key_in_use(const State& state, int& confidence, std::vector<std::string>& reasons) {
    std::string_view why;
    switch (key_use(state.facts.path, state.classification.category, state.context, state.reads)) {
        case KeyUse::None:
            return false;
        case KeyUse::SshConfig:
            why = "Your SSH config points to this key — moving it would break logins, so asking first";
            break;
        case KeyUse::ShellHistory:
            why = "You've used this from the Terminal at this location — asking before moving it";
            break;
    }
    confidence = std::min(confidence, HOLD_MAX_CONFIDENCE);
    reasons.insert(reasons.begin(), std::string(why));
    return true;
}

}  // namespace vantoli::planner

namespace vantoli {

std::optional<std::string> payment_list_sender(std::span<const Company> companies, std::string_view name_tokens,
                                               std::optional<std::string_view> text,
                                               const std::optional<std::string>& vendor) {
    if (text) text = text_before_payments(*text);
    // Companies win over people here, so a person found means no company was.
    std::optional<CompanyMention> found = find_company_mention(companies, name_tokens, text, false);
    if (found && found->place == MentionPlace::Text && !found->company->user_added) {
        // The heading counts for a company the user keeps; a project (a work
        // folder) counts only when the file's name names it.
        std::vector<Company> kept;
        std::ranges::copy_if(companies, std::back_inserter(kept), [](const Company& c) { return c.user_added; });
        found = find_company_mention(kept, name_tokens, text, false);
    }
    if (found && !found->company->person) return found->company->name;
    return vendor;
}

}  // namespace vantoli
