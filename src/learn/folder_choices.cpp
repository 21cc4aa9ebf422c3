/*
 * Stores the per-folder choices as rows keyed by path text, and ranks inventory folders for a
 * typed name. A path from outside goes through folder_for_choice first, which rebuilds and checks
 * it; has_folder_choice and store_folder_choice then use its text as the key without normalising
 * it again. The suggestions touch no table and depend only on the folder inventory.
 */
#include "learn/folder_choices.h"

#include <algorithm>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/folder_inventory.h"
#include "learn/inventory.h"
#include "learn/row_columns.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t MIN_QUERY_BYTES = 2;
constexpr size_t MAX_SUGGESTIONS = 8;

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

bool has_parent_step(const fs::path& path) {
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// is_inside also holds for a folder and itself, so the second test is what rules out the home
// folder.
bool strictly_inside(const fs::path& home, const fs::path& path) {
    return is_inside(home, path) && !is_inside(path, home);
}

}  // namespace

void to_json(OrderedJson& json, const FolderChoice& choice) {
    json = OrderedJson::object();
    json["path"] = choice.path;
    json["choice"] = choice.choice;
}

Result<std::vector<FolderChoice>> folder_choices(Database& db) {
    std::vector<FolderChoice> choices;
    {
        auto rows = VTL_TRY(db.prepare("SELECT path, choice FROM folder_choices"));
        while (VTL_TRY(rows.step()))
            choices.push_back(
                {.path = VTL_TRY(text_column(rows, 0, "path")), .choice = VTL_TRY(text_column(rows, 1, "choice"))});
    }
    std::sort(choices.begin(), choices.end(),
              [](const FolderChoice& a, const FolderChoice& b) { return a.path < b.path; });
    return choices;
}

fs::path folder_choice_path(const fs::path& folder) {
    fs::path rebuilt;
    bool first = true;
    for (const fs::path& part : folder) {
        // A trailing separator shows up as an empty last component, so "/home/u//Docs/./a/"
        // becomes "/home/u/Docs/a". A leading "." stays, which leaves a relative path relative.
        const bool skip = part.empty() || (part == "." && !first);
        first = false;
        if (!skip) rebuilt /= part;
    }
    return rebuilt;
}

Result<fs::path> folder_for_choice(std::string_view path, const fs::path& home) {
    const fs::path folder = folder_choice_path(fs::path(std::string(path)));
    if (!folder.is_absolute() || has_parent_step(folder) || !strictly_inside(home, folder))
        return refuse(std::string(FOLDER_CHOICE_OUTSIDE_HOME));
    // A link inside the home folder may lead anywhere; the choice and the
    // pass follow it, so where it leads must be inside as well.
    std::error_code error;
    const fs::path real_home = fs::weakly_canonical(home, error);
    // Skipped after a failure so that the second call cannot clear the first one's error. A folder
    // that does not exist yet still passes, as only the existing part of the path is resolved.
    const fs::path real_folder = error ? fs::path() : fs::weakly_canonical(folder, error);
    if (error || !strictly_inside(real_home, real_folder)) return refuse(std::string(FOLDER_CHOICE_OUTSIDE_HOME));
    // The path with its links unresolved is returned, so the stored key is the one the user named.
    return folder;
}

Result<bool> has_folder_choice(Database& db, const fs::path& folder) {
    auto row = VTL_TRY(db.query("SELECT 1 FROM folder_choices WHERE path = ?1", path_text(folder)));
    return VTL_TRY(row.step());
}

// `folder` must have the form folder_choice_path gives, or the row of an earlier choice is missed.
// Clearing a choice that was never stored succeeds.
Result<void> store_folder_choice(Database& db, const fs::path& folder, const std::optional<std::string>& choice) {
    const std::string key = path_text(folder);
    if (!choice) {
        VTL_TRY(db.execute("DELETE FROM folder_choices WHERE path = ?1", key));
        return {};
    }
    VTL_TRY(
        db.execute("INSERT INTO folder_choices (path, choice, created_at) VALUES (?1, ?2, ?3)\n"
                   "ON CONFLICT(path) DO UPDATE SET choice = excluded.choice",
                   key, *choice, unix_now()));
    return {};
}

std::vector<std::string> folder_suggestions(FolderCache& folders, std::string_view query, const fs::path& home,
                                            const fs::path& archive) {
    const std::string q = to_lower(trim_whitespace(query));
    // Bytes, not characters: a single "é" is two bytes and passes, a single "e" does not.
    if (q.size() < MIN_QUERY_BYTES) return {};

    const FolderInventory inventory = load_folder_inventory(folders, home, archive);
    std::vector<const FolderEntry*> matches;
    for (const FolderEntry& entry : inventory.folders) {
        // Entry names are already lower case, the paths are not. A query with a separator, such as
        // "work/acme", can match only through the end of the path.
        if (entry.name.find(q) != std::string::npos || to_lower(path_text(entry.path)).ends_with(q))
            matches.push_back(&entry);
    }
    // For "in", "invoices" at depth 3 comes before "training" at depth 2, because the beginning
    // counts before the depth. Equal matches keep the order of the inventory's walk.
    std::stable_sort(matches.begin(), matches.end(), [&](const FolderEntry* a, const FolderEntry* b) {
        const bool a_starts = a->name.starts_with(q);
        const bool b_starts = b->name.starts_with(q);
        if (a_starts != b_starts) return a_starts;
        return a->depth < b->depth;
    });
    std::vector<std::string> paths;
    for (size_t i = 0; i < matches.size() && i < MAX_SUGGESTIONS; ++i) paths.push_back(path_text(matches[i]->path));
    return paths;
}

}  // namespace vantoli
