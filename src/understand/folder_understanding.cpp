#include "understand/folder_understanding.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "understand/dev_stacks.h"
#include "understand/folder_helpers.h"
#include "understand/folder_kinds.h"
#include "understand/home_roots.h"
#include "understand/identical.h"
#include "understand/name_tokens.h"
#include "understand/planner.h"
#include "understand/pref_keys.h"
#include "understand/project_markers.h"
#include "understand/ssh_key_use.h"
#include "understand/workspace_folders.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr int CODE_CHANGED_CONFIDENCE = 65;
constexpr int CODE_IN_HISTORY_CONFIDENCE = 65;
constexpr int CODE_WITH_STACK_FOLDER_CONFIDENCE = 90;
constexpr int CODE_NEW_STACK_CONFIDENCE = 72;
constexpr int COMPANY_CONFIDENCE = 88;
constexpr int ONE_KIND_NEARLY_ALL_CONFIDENCE = 82;
constexpr int ONE_KIND_MOSTLY_CONFIDENCE = 76;
constexpr int MIXED_CONFIDENCE = 60;
constexpr int LEARNED_MANY_MIN_CONFIDENCE = 97;
constexpr int LEARNED_ONCE_MAX_CONFIDENCE = 72;
constexpr int DESKTOP_KEEPS_FROM = 97;
constexpr int DESKTOP_MAX_CONFIDENCE = 70;
constexpr int OTHER_VERSION_MAX_CONFIDENCE = 70;
constexpr int CUT_SHORT_MAX_CONFIDENCE = 70;
constexpr int HABIT_MIN_CONFIDENCE = 96;
constexpr uint8_t DUPLICATE_CONFIDENCE = 97;

constexpr int64_t SECONDS_PER_DAY = 86'400;

constexpr DevStack BARE_PROJECT_STACK{"Code", {}};

bool same_path(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

// The path without trailing separators.
fs::path trimmed(const fs::path& path) { return path.has_filename() ? path : path.parent_path(); }

// The folder holding `path`; nothing for a root folder (or an empty path).
std::optional<fs::path> parent_folder(const fs::path& path) {
    const fs::path own = trimmed(path);
    if (!own.has_relative_path()) return std::nullopt;
    fs::path parent = own.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

// 20000 as "20,000".
std::string grouped(uint64_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// The first reason of a folder whose walk stopped at its limit: what the
// walk did not reach may be in use, so the folder waits for the user.
std::string too_big_to_check(const FolderStats& stats) {
    return fmt::format("More than {} files and folders — too many to check, so it waits for you",
                       grouped(stats.entries));
}

// The route's choice before the learned adjustments.
struct Route {
    std::vector<std::string> reasons;
    fs::path dest;
    std::string category;
    std::string key;
    int confidence = 0;
    // Keys something still uses are in the folder: only the user moves it.
    bool in_use = false;
};

std::optional<Route> code_project_route(const fs::path& folder, const FolderStats& stats, const PassContext& context,
                                        Reads& reads) {
    std::optional<DevStack> stack = detect_stack(folder, reads);
    if (!stack && stats.marker) stack = BARE_PROJECT_STACK;
    if (!stack) return std::nullopt;

    const auto workspace = find_workspace_folder(context.inventory.folders, context.home, stack->aliases);
    Route route;
    route.dest = workspace ? *workspace : projects_root(context.inventory.folders, context.home);
    route.reasons.push_back(fmt::format("A {} project", stack->name));

    // Both are asked every time: the git test is cheap next to moving a repository.
    const bool changed = reads.repository_changed(folder);
    const bool in_history = used_in_shell_history(folder, context, reads);
    if (changed) {
        route.reasons.emplace_back("Has uncommitted git changes — asking before moving it");
        route.confidence = CODE_CHANGED_CONFIDENCE;
    } else if (in_history) {
        route.reasons.emplace_back("You've worked in it from the Terminal at this location — asking before moving it");
        route.confidence = CODE_IN_HISTORY_CONFIDENCE;
    } else if (workspace) {
        route.reasons.push_back(
            fmt::format("Your {} projects live in “{}”", stack->name, workspace->filename().string()));
        route.confidence = CODE_WITH_STACK_FOLDER_CONFIDENCE;
    } else {
        route.reasons.emplace_back("No folder for this stack in your workspace yet — asking first");
        route.confidence = CODE_NEW_STACK_CONFIDENCE;
    }
    route.category = "Code project";
    route.key = pref_key("code project", stack->name);
    return route;
}

std::optional<Route> company_route(std::string_view tokens, const PassContext& context) {
    for (const Company& company : context.companies) {
        if (count_phrase_matches(tokens, company.key) == 0) continue;
        Route route;
        route.reasons.push_back(fmt::format("Named after “{}” — kept together inside its folder", company.name));
        route.dest = company.path;
        route.category = "Company / project folder";
        route.key = pref_key("project folder", company.name);
        route.confidence = COMPANY_CONFIDENCE;
        return route;
    }
    return std::nullopt;
}

std::optional<Route> special_folder_route(const FileFacts& facts, const FolderStats& stats, const PassContext& context,
                                          Reads& reads) {
    auto verdict = folder_kind_by_contents(facts.path, facts.name, stats, context, reads);
    if (!verdict) return std::nullopt;
    Route route;
    route.reasons.push_back(std::move(verdict->reason));
    route.dest = std::move(verdict->destination);
    route.category = std::string(verdict->label);
    route.key = pref_key("folder", verdict->label);
    route.confidence = verdict->confidence;
    route.in_use = verdict->in_use;
    return route;
}

std::optional<Route> one_kind_route(const FolderStats& stats, const HomeFolders& folders) {
    if (stats.files == 0) return std::nullopt;
    // Every kind of document counts as documents here: a folder of PDFs and
    // spreadsheets is one folder of documents.
    std::map<FileKind, uint64_t> merged;
    for (const auto& [kind, count] : stats.kind_counts) {
        const bool document_like = kind == FileKind::Pdf || kind == FileKind::Spreadsheet ||
                                   kind == FileKind::Presentation || kind == FileKind::Ebook;
        merged[document_like ? FileKind::Document : kind] += count;
    }
    const auto dominant = dominant_kind(merged);
    if (!dominant) return std::nullopt;
    const auto kind_place = kind_folder(dominant->kind);
    // Shares compared in whole numbers: count / files >= 0.6 and >= 0.9.
    const uint64_t count = dominant->count;
    if (!kind_place || count * 10 < stats.files * 6) return std::nullopt;

    // count / files × 100, rounded half away from zero.
    const uint64_t percent = (200 * count + stats.files) / (2 * stats.files);
    Route route;
    const auto plural = kind_plural(dominant->kind);
    route.reasons.push_back(stats.cut_short ? fmt::format("{}% of the files looked at are {}", percent, plural)
                                            : fmt::format("{}% of its files are {}", percent, plural));
    route.dest = home_destination(folders, platform_folder(kind_place->destination));
    route.category = std::string(kind_place->label);
    route.key = pref_key("folder", file_kind_key(dominant->kind));
    route.confidence = count * 10 >= stats.files * 9 ? ONE_KIND_NEARLY_ALL_CONFIDENCE : ONE_KIND_MOSTLY_CONFIDENCE;
    return route;
}

Route mixed_route(const HomeFolders& folders) {
    Route route;
    route.reasons.emplace_back("Mixed contents — asking where it should go");
    route.dest = home_destination(folders, "Documents");
    route.category = "Mixed folder";
    route.key = pref_key("folder", "mixed");
    route.confidence = MIXED_CONFIDENCE;
    return route;
}

Plan duplicate_plan(const FileFacts& facts, const fs::path& dest, const fs::path& copy, const PassContext& context,
                    Reads& reads) {
    Plan plan;
    plan.dest = archive_month_folder(context.settings.archive_dir.native(), reads.local_month());
    plan.reasons = {fmt::format("Exact copy of the “{}” folder already in {}", facts.name, dest.string()),
                    "Archived, not deleted — restorable from History"};
    plan.category = "Duplicate";
    plan.preference_key = "duplicate|";
    plan.duplicate_of = copy.string();
    plan.kind = ProposalKind::Duplicate;
    plan.confidence = DUPLICATE_CONFIDENCE;
    return plan;
}

}  // namespace

PlanOutcome understand_folder(const FileFacts& facts, const FolderStats& stats, const PassContext& context,
                              Reads& reads) {
    const fs::path& folder = facts.path;
    const HomeFolders folders = home_folders_of(context);

    const auto parent = parent_folder(folder);
    if (!parent) return LeaveReason{"No parent folder"};
    if (!is_not_home_root(*parent, folders))
        return LeaveReason{"Folders inside your library folders are your own structure"};
    for (const Company& company : context.companies)
        if (same_path(company.path, folder)) return LeaveReason{"This is one of your project folders"};
    if (stats.downloading) return LeaveReason{"Something inside is still downloading"};
    // A walk cut short found no file in the part it walked: the rest may hold any.
    if (stats.files == 0 && !stats.cut_short) return LeaveReason{"Empty folder"};
    if (const int64_t quiet = folder_quiet_seconds(context.settings); stats.last_change && quiet > 0) {
        // Quiet once a whole quiet time has passed since the last change; the
        // answer stands until then. A walk cut short knows the last change of
        // the part it walked: a recent one says the folder is in use, an old
        // one says nothing of the rest, so the folder is only offered below.
        const int64_t last = std::chrono::ceil<std::chrono::seconds>(stats.last_change->time_since_epoch()).count();
        if (!reads.reached(last + quiet))
            return LeaveReason{
                fmt::format("Used in the last {} days — left where it is", context.settings.folder_quiet_days)};
    }

    // A walk cut short counted part of the files: no count is given as the whole.
    std::string files_reason =
        stats.cut_short ? std::string("Moved as one folder — nothing inside is rearranged")
                        : count_noun(stats.files, "file") + ", moved as one folder — nothing inside is rearranged";
    const std::string tokens = tokenize_name(facts.name);

    std::optional<Route> chosen = code_project_route(folder, stats, context, reads);
    if (!chosen) chosen = company_route(tokens, context);
    if (!chosen) chosen = special_folder_route(facts, stats, context, reads);
    if (!chosen) chosen = one_kind_route(stats, folders);
    Route route = chosen ? std::move(*chosen) : mixed_route(folders);
    int c = route.confidence;
    const std::optional<std::string> in_use_reason =
        route.in_use && !route.reasons.empty() ? std::optional(route.reasons.front()) : std::nullopt;
    std::vector<std::string> reasons = std::move(route.reasons);
    fs::path dest = std::move(route.dest);

    reasons.push_back(std::move(files_reason));

    if (context.never_keys.contains(route.key))
        return LeaveReason{"You asked Vantoli never to move folders like this", LeaveCode::Never};

    if (auto learned = context.learned.find(route.key); learned != context.learned.end() && !learned->second.empty()) {
        const LearnedDestination& top = learned->second.front();
        // A learned destination is followed only inside the home folder.
        auto inside = destination_inside_home(top.dest, context.home);
        if (!inside)
            return LeaveReason{
                fmt::format(
                    "Not enough signals to decide where it belongs — the folder learned for similar folders (“{}”) is "
                    "outside your home folder, so it was not used",
                    top.dest),
                LeaveCode::Unsure};
        dest = std::move(*inside);
        if (top.hits >= 2) {
            c = std::max(c, LEARNED_MANY_MIN_CONFIDENCE);
            reasons.insert(reasons.begin(), fmt::format("You filed similar folders here {} times", top.hits));
        } else {
            c = std::min(c, LEARNED_ONCE_MAX_CONFIDENCE);
        }
    }

    const bool on_desktop =
        parent->filename() == "Desktop" || (!folders.desktop.empty() && same_path(*parent, folders.desktop));
    if (on_desktop && c < DESKTOP_KEEPS_FROM) {
        c = std::min(c, DESKTOP_MAX_CONFIDENCE);
        reasons.emplace_back("On your Desktop — asking first");
    }
    if (stats.cut_short) c = std::min(c, CUT_SHORT_MAX_CONFIDENCE);

    if (same_path(*parent, dest)) return LeaveReason{"Already in the right place"};
    // A folder cannot move into itself; such a destination is no place for it.
    if (is_inside(folder, dest)) return LeaveReason{"The folder it would go to is inside it — left where it is"};

    // The folder lands under its own name, byte for byte; facts.name is only
    // its display form.
    const fs::path copy = dest / trimmed(folder).filename();
    // A folder of keys in use is no copy to set aside, whatever is there.
    if (!route.in_use && reads.is_folder(copy)) {
        if (reads.same_folder_contents(folder, copy)) {
            Plan duplicate = duplicate_plan(facts, dest, copy, context, reads);
            if (stats.cut_short) {
                duplicate.reasons.insert(duplicate.reasons.begin(), too_big_to_check(stats));
                duplicate.ask_first = true;
            }
            return duplicate;
        }
        c = std::min(c, OTHER_VERSION_MAX_CONFIDENCE);
        reasons.insert(reasons.begin(),
                       fmt::format("A different version of “{}” is already there — asking before adding a second copy",
                                   facts.name));
    }

    // A habit moves what is known to be quiet; a folder not seen whole is not.
    bool always = false;
    if (!stats.cut_short && context.habits.contains(route.key) && !reads.repository_changed(folder)) {
        c = std::max(c, HABIT_MIN_CONFIDENCE);
        reasons.insert(reasons.begin(), "You asked Vantoli to always handle these automatically");
        always = true;
    }

    // Keys something still uses: nothing learned lifts the hold and no habit
    // moves them alone; why they are held stays the headline.
    if (route.in_use) {
        c = std::min(c, route.confidence);
        always = false;
        if (in_use_reason) {
            std::erase(reasons, *in_use_reason);
            reasons.insert(reasons.begin(), *in_use_reason);
        }
    }

    if (c < context.settings.review_threshold)
        return LeaveReason{fmt::format("Low confidence ({}%)", c), LeaveCode::Unsure};
    if (stats.cut_short) reasons.insert(reasons.begin(), too_big_to_check(stats));

    Plan plan;
    plan.dest = std::move(dest);
    plan.reasons = std::move(reasons);
    plan.category = std::move(route.category);
    plan.preference_key = std::move(route.key);
    plan.always = always;
    plan.ask_first = stats.cut_short;
    plan.in_use = route.in_use;
    plan.kind = ProposalKind::Organize;
    plan.confidence = static_cast<uint8_t>(c);
    return plan;
}

int64_t folder_quiet_seconds(const Settings& settings) { return int64_t{settings.folder_quiet_days} * SECONDS_PER_DAY; }

}  // namespace vantoli
