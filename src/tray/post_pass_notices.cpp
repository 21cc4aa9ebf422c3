/*
 * Words the notices shown after a pass and hands them to the shell. The announce functions look up
 * the home folder and show what the builders return, while the builders only compose text and a
 * click action, so they can be called with any home. A single file gets its name, folder and a
 * click that reveals it; several get a summary and a click that opens a page of the app.
 */
#include "tray/post_pass_notices.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "engine/sessions.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;

std::string display_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    return name.empty() ? std::string() : to_valid_utf8(name.native());
}

// With depth 3 and home /home/u, /home/u/Docs/Bills/2024/May/a.pdf becomes Docs/Bills/2024/May
// below home; of these four parts the first is skipped, giving "Bills › 2024 › May".
std::string folder_label(const fs::path& path, std::size_t depth, const fs::path& home) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : path;
    // A folder equal to home becomes "." here, which the loop skips; that is how its label ends up
    // empty.
    if (is_inside(home, folder)) folder = folder.lexically_relative(home);
    std::vector<std::string> parts;
    for (const fs::path& part : folder) {
        if (part.empty() || part == ".") continue;
        parts.push_back(to_valid_utf8(part.native()));
    }
    // The test comes before the subtraction, which would wrap around for a path with fewer parts
    // than depth.
    const std::size_t first = parts.size() > depth ? parts.size() - depth : 0;
    std::string label;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!label.empty()) label += " › ";
        label += parts[i];
    }
    return label;
}

std::optional<Notice> moves_notice(Database& db, std::string_view session_id, const fs::path& home) {
    auto actions = load_session_actions(db, session_id);
    if (!actions) return std::nullopt;
    // Points into the loaded actions, which therefore have to stay alive and unchanged until the
    // notice is built.
    std::vector<const Action*> kept;
    for (const Action& action : *actions)
        if (!action.reverted_at) kept.push_back(&action);
    if (kept.empty()) return std::nullopt;
    // Counted after undone moves are left out: a session of three moves with two undone is told as
    // a single move.
    if (kept.size() == 1) {
        const fs::path dst(kept.front()->dst);
        return Notice{.title = fmt::format("Moved “{}”", display_file_name(dst)),
                      .body = fmt::format("to {} — click to show it", folder_label(dst, 3, home)),
                      .action = {.kind = NoticeAction::Kind::Reveal, .value = dst.native()}};
    }
    std::string lines;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, kept.size()); ++i) {
        const fs::path dst(kept[i]->dst);
        if (!lines.empty()) lines += ", ";
        lines += fmt::format("{} → {}", display_file_name(dst), folder_label(dst, 1, home));
    }
    // Five standing moves list three files and then " +2 more".
    if (kept.size() > 3) lines += fmt::format(" +{} more", kept.size() - 3);
    return Notice{.title = "Organized " + count_noun(kept.size(), "file"),
                  .body = std::move(lines),
                  .action = {.kind = NoticeAction::Kind::Navigate, .value = "history"}};
}

// The one-copy notice reveals copy.original, the file the user already had, not the new copy.
std::optional<Notice> duplicates_notice(const std::vector<KnownCopy>& copies, const fs::path& home) {
    if (copies.empty()) return std::nullopt;
    if (copies.size() == 1) {
        const KnownCopy& copy = copies.front();
        return Notice{
            .title = fmt::format("You already have “{}”", copy.name),
            .body = fmt::format("The same file is in {} — click to show it. This copy goes to the Archive tomorrow.",
                                folder_label(fs::path(copy.original), 3, home)),
            .action = {.kind = NoticeAction::Kind::Reveal, .value = copy.original}};
    }
    return Notice{.title = fmt::format("You already have {} of these files", copies.size()),
                  .body =
                      "The same files are elsewhere on this computer — click to see where. These copies go to "
                      "the Archive tomorrow.",
                  .action = {.kind = NoticeAction::Kind::Navigate, .value = "home"}};
}

// Says nothing when there is no notice, so a session that could not be read passes silently here.
void announce_moves(Shell& shell, Database& db, std::string_view session_id) {
    if (auto notice = moves_notice(db, session_id, home_dir())) shell.show_notice(*notice);
}

void announce_duplicates(Shell& shell, const std::vector<KnownCopy>& copies) {
    if (auto notice = duplicates_notice(copies, home_dir())) shell.show_notice(*notice);
}

}  // namespace vantoli
