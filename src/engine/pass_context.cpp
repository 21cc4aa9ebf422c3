#include "engine/pass_context.h"

#include <sys/stat.h>

#include <limits>
#include <optional>

#include "base/time.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "entities/own_businesses.h"
#include "learn/inventory.h"
#include "learn/row_columns.h"
#include "learn/store.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SELECT_PENDING = "SELECT id, src FROM proposals WHERE status = 'pending'";
constexpr std::string_view DELETE_PROPOSAL = "DELETE FROM proposals WHERE id = ?1";
constexpr std::string_view SELECT_CONFIRMED = "SELECT key,dest FROM confirmed_destinations";
// The keys as stored and lowered in C++, once per distinct key instead of
// once per row.
constexpr std::string_view SELECT_STORED_FILES = "SELECT category, path, vendor FROM files";
constexpr std::string_view SELECT_IGNORED = "SELECT DISTINCT src FROM proposals WHERE status = 'ignored'";
constexpr std::string_view SELECT_RECENTLY_UNDONE =
    "SELECT DISTINCT a.src FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "         WHERE p.status = 'undone' AND a.reverted_at >= ?1";
constexpr std::string_view SELECT_FOLDER_CHOICES = "SELECT path, choice FROM folder_choices";
constexpr std::string_view SELECT_FOLDER_MOVES =
    "SELECT dst FROM actions WHERE kind = 'move_folder' AND reverted_at IS NULL";
constexpr std::string_view SELECT_AI_HINTS = "SELECT path, folder, what, high FROM ai_hints WHERE folder != ''";

Result<std::unordered_set<std::string>> load_source_set(Statement rows) {
    std::unordered_set<std::string> sources;
    while (VTL_TRY(rows.step())) sources.insert(VTL_TRY(text_column(rows, 0, "src")));
    return sources;
}

Result<void> load_learned_destinations(Database& db, PassContext& context) {
    for (auto& preference : VTL_TRY(load_preferences(db)))
        context.learned[std::move(preference.key)].push_back({std::move(preference.dest), preference.hits});
    auto rows = VTL_TRY(db.prepare(SELECT_CONFIRMED));
    while (VTL_TRY(rows.step())) {
        std::string key = VTL_TRY(text_column(rows, 0, "key"));
        std::string dest = VTL_TRY(text_column(rows, 1, "dest"));
        context.learned[std::move(key)] = {LearnedDestination{std::move(dest), CONFIRMED_DESTINATION_HITS}};
    }
    return {};
}

// The column as text, read in place; anything else fails as text_column does.
Result<std::string_view> stored_text(const Statement& row, int index, std::string_view name) {
    if (const auto text = row.text_view(index)) return *text;
    return std::unexpected(text_column(row, index, name).error());
}

// A key column as the text lower() would read: text in place; a number or a
// blob as SQLite converts it (never stored by this program, but lower()
// accepts them); nothing for NULL.
std::optional<std::string_view> key_text(const Statement& row, int index, std::string& converted) {
    if (const auto text = row.text_view(index)) return text;
    if (row.is_null(index)) return std::nullopt;
    converted = row.text(index);
    return std::string_view(converted);
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// The lists a category's rows go to, found by the category as stored.
struct CategoryLists {
    PathList* paths = nullptr;
    std::string lower;
    TextMap<PathList*> by_vendor;  // vendor as stored -> its (category, vendor) list
};

// One scan of the files table, in table order: each path is kept once and
// each distinct key lowered once. A hundred thousand rows share a few
// categories and a few hundred vendors, and consecutive rows mostly share
// their category, so the last category is tried before the map.
Result<void> load_stored_files(Database& db, PassContext& context) {
    TextMap<CategoryLists> categories;
    CategoryLists* last = nullptr;
    std::string_view last_category;
    std::string converted;
    auto rows = VTL_TRY(db.prepare(SELECT_STORED_FILES));
    while (VTL_TRY(rows.step())) {
        const auto stored_category = key_text(rows, 0, converted);
        if (!stored_category) return std::unexpected(text_column(rows, 0, "category").error());
        const std::string_view category = *stored_category;
        if (last == nullptr || category != last_category) {
            auto found = categories.find(category);
            if (found == categories.end()) {
                found = categories.try_emplace(std::string(category)).first;
                CategoryLists& lists = found->second;
                lists.lower = stored_key(category);
                lists.paths = &context.files_by_category[lists.lower];
            }
            last = &found->second;
            last_category = found->first;
        }
        const std::string_view path = VTL_TRY(stored_text(rows, 1, "path"));
        if (context.stored_paths.size() >= std::numeric_limits<uint32_t>::max())
            return fail("Too many stored files to hold in one pass");
        const uint32_t index = context.stored_paths.add(path);
        last->paths->push_back(index);

        const auto stored_vendor = key_text(rows, 2, converted);
        if (!stored_vendor) continue;
        const std::string_view vendor = *stored_vendor;
        auto list = last->by_vendor.find(vendor);
        if (list == last->by_vendor.end()) {
            PathList* paths = &context.files_by_category_vendor[KeyDest{last->lower, stored_key(vendor)}];
            list = last->by_vendor.try_emplace(std::string(vendor), paths).first;
        }
        list->second->push_back(index);
    }
    return {};
}

}  // namespace

Result<int64_t> delete_vanished_pending_proposals(Database& db) {
    std::vector<std::string> vanished;
    {
        auto rows = VTL_TRY(db.prepare(SELECT_PENDING));
        while (VTL_TRY(rows.step())) {
            std::string id = VTL_TRY(text_column(rows, 0, "id"));
            const std::string src = VTL_TRY(text_column(rows, 1, "src"));
            struct stat info {};
            if (::stat(src.c_str(), &info) != 0) vanished.push_back(std::move(id));
        }
    }
    for (const auto& id : vanished) VTL_TRY(db.execute(DELETE_PROPOSAL, id));
    return static_cast<int64_t>(vanished.size());
}

Result<PassContext> build_pass_context(Database& db, FolderCache& folders, const Settings& settings,
                                       const fs::path& home) {
    PassContext context;
    context.home = home;
    context.home_folders = home_folders_for(home);
    const fs::path archive = expand_home(settings.archive_dir.native());
    context.inventory = load_folder_inventory(folders, home, archive);

    VTL_TRY(load_learned_destinations(db, context));
    context.approvals = VTL_TRY(load_approval_counts(db));
    context.rules = VTL_TRY(load_rules(db));
    for (auto& key : VTL_TRY(load_habits(db))) context.habits.insert(std::move(key));
    VTL_TRY(load_stored_files(db, context));
    for (const auto& [category, list] : context.files_by_category)
        context.folder_counts_by_category.try_emplace(category, context.stored_paths, list);

    context.companies = VTL_TRY(load_companies(db, context.inventory.work_folders));
    const auto invoices = VTL_TRY(load_invoice_texts(db));
    const auto answers = VTL_TRY(load_businesses(db));
    context.own_businesses = detect_own_businesses(invoices, context.companies, answers);

    context.organized_roots = VTL_TRY(load_folder_move_destinations(db));
    for (const auto& company : context.companies) context.organized_roots.push_back(company.path);
    context.organized_roots.push_back(archive);
    context.organized_roots.push_back(home / "Documents/Websites");
    context.organized_roots.push_back(home / "Documents/Backups");

    for (auto& key : VTL_TRY(load_never_keys(db))) context.never_keys.insert(std::move(key));
    context.negative_counts = VTL_TRY(load_negative_feedback_counts(db));

    context.settings = settings;
    context.now = unix_now();
    if (settings.use_ai) context.model_hints = VTL_TRY(load_ai_hints(db));
    return context;
}

Result<PassLookups> load_pass_lookups(Database& db, int64_t now) {
    PassLookups lookups;
    lookups.ignored_sources = VTL_TRY(load_source_set(VTL_TRY(db.prepare(SELECT_IGNORED))));
    lookups.recently_undone_sources =
        VTL_TRY(load_source_set(VTL_TRY(db.query(SELECT_RECENTLY_UNDONE, now - RECENTLY_UNDONE_SECONDS))));
    lookups.folder_choices = VTL_TRY(load_folder_choices(db));
    return lookups;
}

Result<FolderChoices> load_folder_choices(Database& db) {
    auto rows = VTL_TRY(db.prepare(SELECT_FOLDER_CHOICES));
    FolderChoices choices;
    while (VTL_TRY(rows.step())) {
        std::string path = VTL_TRY(text_column(rows, 0, "path"));
        choices[std::move(path)] = VTL_TRY(text_column(rows, 1, "choice"));
    }
    return choices;
}

Result<std::vector<fs::path>> load_folder_move_destinations(Database& db) {
    auto rows = VTL_TRY(db.prepare(SELECT_FOLDER_MOVES));
    std::vector<fs::path> destinations;
    while (VTL_TRY(rows.step()))
        if (rows.column_type(0) == ColumnType::Text) destinations.emplace_back(rows.text(0));
    return destinations;
}

Result<std::unordered_map<std::string, ModelHint>> load_ai_hints(Database& db) {
    auto rows = VTL_TRY(db.prepare(SELECT_AI_HINTS));
    std::unordered_map<std::string, ModelHint> hints;
    while (VTL_TRY(rows.step())) {
        std::string path = VTL_TRY(text_column(rows, 0, "path"));
        ModelHint hint;
        hint.folder = VTL_TRY(text_column(rows, 1, "folder"));
        hint.what = VTL_TRY(text_column(rows, 2, "what"));
        hint.high = VTL_TRY(integer_column(rows, 3, "high")) != 0;
        hints[std::move(path)] = std::move(hint);
    }
    return hints;
}

}  // namespace vantoli
