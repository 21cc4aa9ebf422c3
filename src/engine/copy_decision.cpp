#include "engine/copy_decision.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/paths.h"
#include "base/text.h"
#include "engine/duplicates.h"
#include "understand/ssh_key_use.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PATH_SEPARATOR_TEXT = " › ";

// Two missing parents count as the same folder.
bool same_parent(const fs::path& a, const fs::path& b) {
    const bool has_a = a.has_relative_path() && a.has_parent_path();
    const bool has_b = b.has_relative_path() && b.has_parent_path();
    if (!has_a || !has_b) return has_a == has_b;
    return a.parent_path().compare(b.parent_path()) == 0;
}

std::optional<fs::path> parent_of(const fs::path& path) {
    if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
    return path.parent_path();
}

// The folder of the other copy as the user reads it: relative to the home
// folder when inside it, its components joined with " › ".
std::string folder_text(const fs::path& folder, const fs::path& home) {
    fs::path shown = folder;
    if (!home.empty() && is_inside(home, folder)) shown = folder.lexically_relative(home);
    std::string text;
    for (const auto& part : path_components(shown)) {
        if (part.empty()) continue;
        if (!text.empty()) text += PATH_SEPARATOR_TEXT;
        text += part;
    }
    return text;
}

std::string left_for_now_reason(const fs::path& other, const fs::path& home) {
    const auto folder = parent_of(other);
    return fmt::format("Same as the copy in {} — left here for now since it just arrived; set aside after a day",
                       folder ? folder_text(*folder, home) : std::string());
}

}  // namespace

Plan duplicate_plan(const PassContext& context, const fs::path& copy, const fs::path& original, Reads& reads) {
    Plan plan;
    plan.dest = archive_month_folder(context.settings.archive_dir.native(), reads.local_month());
    plan.reasons.push_back(fmt::format("Exact copy of “{}” — every byte verified identical", entry_name(original)));
    if (!same_parent(copy, original)) {
        const auto folder = parent_of(original);
        plan.reasons.push_back(fmt::format("Original lives in {}", folder ? folder->native() : std::string()));
    }
    plan.reasons.emplace_back(REASON_ARCHIVED_NOT_DELETED);
    plan.category = "Duplicate";
    plan.preference_key = DUPLICATE_PREF_KEY;
    plan.duplicate_of = original.native();
    plan.kind = ProposalKind::Duplicate;
    plan.confidence = DUPLICATE_CONFIDENCE;
    return plan;
}

void decide_on_copy(Analysed& analysis, const fs::path& other, const PassContext& context, Reads& reads,
                    std::optional<int64_t> promised) {
    // A key the SSH configuration or a shell history still uses is needed
    // where it is, however many copies of it lie elsewhere: it keeps the
    // hold its plan has and is never set aside.
    if (key_use(analysis.facts.path, analysis.classification.category, context, reads) != KeyUse::None) return;
    // The copy it repeats is part of what the answer stands on.
    reads.look(other);
    // The day's wait keeps a fresh copy from being archived under the user's
    // hands; when nothing archives it by itself the copy waits for the user
    // in Cleanup instead, at once. A moment the user was told is kept even
    // when the copy's original came back beside it since.
    if (duplicates_set_aside_alone(context.settings)) {
        std::optional<int64_t> until = promised;
        if (!same_parent(analysis.facts.path, other))
            until = std::max(until.value_or(INT64_MIN), analysis.facts.arrived + FRESH_COPY_SECONDS);
        if (until && !reads.reached(*until)) {
            analysis.copy_of = other;
            analysis.copy_until = *until;
            analysis.outcome = LeaveReason{left_for_now_reason(other, context.home), LeaveCode::Duplicate};
            return;
        }
    }
    analysis.outcome = duplicate_plan(context, analysis.facts.path, other, reads);
}

}  // namespace vantoli
