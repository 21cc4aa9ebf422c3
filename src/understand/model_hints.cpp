// A stored hint of the local language model may place a file the planner
// left unsure, or lift a placement it agrees with; it never overrides a
// decision the planner was sure of, nor places a key still in use. Nothing is sent anywhere from here.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "fsops/safe_file_ops.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

// Combines the planner's outcome for a file with a stored hint looked up by the file's path.
// plan_file runs the planner first and hands back its outcome unchanged when the path has no hint.
// Otherwise the hint's folder is resolved under the home folder and one of two ways is taken: a
// leave reason may turn into a new plan that goes through finish_plan, while an existing plan may
// only gain confidence and a reason, its destination staying the same.
constexpr uint8_t HINT_CONFIDENCE = 60;
constexpr uint8_t HINT_HIGH_CONFIDENCE = 68;
// Agreement counts from 65 up to, but not including, the auto threshold; a plan at 64 keeps its
// confidence.
constexpr uint8_t AGREEMENT_FROM = 65;
constexpr uint8_t AGREEMENT_RAISED_TO = 80;

bool may_be_decided_by_hint(const LeaveReason& reason) { return reason.code == LeaveCode::Unsure; }

// The model's folder is relative to the home folder, "/" between segments.
// A full path or a ".." segment would lead elsewhere and is refused.
std::optional<fs::path> hint_target(std::string_view folder, const fs::path& home) {
    // Checked before the loop, which skips empty segments: without this, "/etc" would become "etc"
    // under the home folder.
    if (folder.starts_with('/')) return std::nullopt;
    fs::path target = home;
    while (!folder.empty()) {
        size_t slash = folder.find('/');
        std::string_view segment = folder.substr(0, slash);
        folder = slash == std::string_view::npos ? std::string_view{} : folder.substr(slash + 1);
        if (segment == "..") return std::nullopt;
        // "Bills//2024/." gives Bills/2024 under home, and an empty folder gives home itself.
        if (segment.empty() || segment == ".") continue;
        target /= segment;
    }
    return target;
}

std::string_view last_segment(std::string_view folder) {
    size_t slash = folder.rfind('/');
    return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

Plan hint_plan(const FileFacts& facts, const Classification& classification, const ModelHint& hint, fs::path target) {
    Plan plan;
    plan.dest = std::move(target);
    plan.reasons = {fmt::format("On-device AI: this looks like a {}", hint.what),
                    fmt::format("Your “{}” folder is meant for it", last_segment(hint.folder)),
                    "Decided on this computer — nothing was uploaded"};
    const std::string_view label = category_label(classification.category, classification.kind);
    plan.category = std::string(label);
    plan.preference_key = pref_key(label);
    // Without a real_ext, new_name keeps its default; with "pdf", the stem " scan " becomes
    // "scan.pdf" before safe_file_name sees it.
    if (classification.real_ext) {
        plan.new_name = safe_file_name(std::string(trim_whitespace(facts.stem)) + "." + *classification.real_ext);
    }
    plan.sensitive = planner::is_sensitive_category(classification.category);
    plan.kind = ProposalKind::Organize;
    plan.confidence = hint.high ? HINT_HIGH_CONFIDENCE : HINT_CONFIDENCE;
    return plan;
}

}  // namespace

PlanOutcome plan_file(const FileFacts& facts, const Classification& classification,
                      std::optional<std::string_view> text, const PassContext& context, Reads& reads) {
    planner::Ending planned = planner::plan_with_marks(facts, classification, text, context, reads);
    if (context.model_hints.empty()) return std::move(planned.outcome);
    auto found = context.model_hints.find(facts.path);
    if (found == context.model_hints.end()) return std::move(planned.outcome);
    const ModelHint& hint = found->second;
    const auto target = hint_target(hint.folder, context.home);

    if (const LeaveReason* reason = leave_reason_of(planned.outcome)) {
        if (planned.refused || planned.in_use || !may_be_decided_by_hint(*reason)) return std::move(planned.outcome);
        // The outcome is still a leave reason with code Unsure, but its text now comes from the
        // refused folder.
        if (!target) return LeaveReason{planner::refused_hint_text(hint.folder), LeaveCode::Unsure};
        return finish_plan(hint_plan(facts, classification, hint, *target), context.settings.review_threshold);
    }

    const Plan& plan = std::get<Plan>(planned.outcome);
    if (target && hint.high && !plan.in_use && plan.kind == ProposalKind::Organize &&
        plan.confidence >= AGREEMENT_FROM && plan.confidence < context.settings.auto_threshold &&
        planner::same_path(plan.dest, *target)) {
        Plan agreed = plan;
        // The max matters when the auto threshold is above 80: with a threshold of 90, a plan at
        // 85 stays at 85 instead of dropping, and one at 70 rises to 80.
        agreed.confidence = std::max(agreed.confidence, AGREEMENT_RAISED_TO);
        agreed.reasons.insert(agreed.reasons.begin(), fmt::format("On-device AI agrees: a {} belongs here", hint.what));
        return agreed;
    }
    return std::move(planned.outcome);
}

}  // namespace vantoli
