#include "engine/pass_context.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/paths.h"
#include "base/time.h"
#include "base/value_print.h"
#include "core/files_log.h"
#include "core/skip_rules.h"
#include "engine/pass_stats.h"
#include "entities/companies.h"
#include "entities/own_businesses.h"
#include "learn/inventory.h"
#include "learn/learnable.h"
#include "learn/row_columns.h"
#include "learn/sender_learning.h"
#include "learn/store.h"
#include "platform/environment.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"
#include "platform/user_names.h"
#include "understand/pref_keys.h"
#include "understand/reads.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The pending proposals in parts of PENDING_PART_ROWS rows, by row order:
// each part is read under a hold of its own. The table is walked by its row
// order from where the last part ended ("+status" keeps the index on status,
// which would sort every pending row again for each part, out of it): all the
// parts together read the table once.
constexpr std::string_view SELECT_PENDING_PART =
    "SELECT rowid, id, src FROM proposals WHERE rowid > ?1 AND +status = 'pending' ORDER BY rowid LIMIT ?2";
constexpr int64_t PENDING_PART_ROWS = 8192;
constexpr std::string_view DELETE_PENDING_PROPOSAL = "DELETE FROM proposals WHERE id = ?1 AND status = 'pending'";
constexpr std::string_view SELECT_CONFIRMED = "SELECT key,dest FROM confirmed_destinations";
// The keys as stored and lowered in C++, once per distinct key instead of
// once per row.
constexpr std::string_view SELECT_STORED_FILES = "SELECT category, path, vendor, id FROM files ORDER BY id";
constexpr std::string_view SELECT_STORED_FILES_BY_ID =
    "SELECT category, path, vendor, id FROM files WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";
constexpr std::string_view SELECT_IGNORED = "SELECT DISTINCT src FROM proposals WHERE status = 'ignored'";
constexpr std::string_view SELECT_RECENTLY_UNDONE =
    "SELECT DISTINCT a.src FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "         WHERE p.status = 'undone' AND a.reverted_at >= ?1";
constexpr std::string_view SELECT_FIRST_RECENT_UNDO =
    "SELECT MIN(a.reverted_at) FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "         WHERE p.status = 'undone' AND a.reverted_at >= ?1";
// Every file an undo put back whose undone proposal the user has neither
// released nor organized again: the file as the undo noted it, or, for an
// undo that noted none, its source and the size it was moved at.
constexpr std::string_view SELECT_PUT_BACK =
    "SELECT DISTINCT a.src, a.size, a.back_dev, a.back_inode, a.back_size, a.back_mtime_ns\n"
    "    FROM actions a JOIN proposals p ON p.id = a.proposal_id\n"
    "         WHERE p.status = 'undone' AND a.reverted_at IS NOT NULL AND a.kind != 'trash'";
constexpr std::string_view SELECT_FOLDER_CHOICES = "SELECT path, choice FROM folder_choices";
constexpr std::string_view SELECT_FOLDER_MOVES =
    "SELECT dst FROM actions WHERE kind = 'move_folder' AND reverted_at IS NULL";
constexpr std::string_view SELECT_AI_HINTS = "SELECT path, folder, what, high FROM ai_hints WHERE folder != ''";

Result<std::unordered_set<std::string>> load_source_set(Statement rows) {
    std::unordered_set<std::string> sources;
    while (VTL_TRY(rows.step())) sources.insert(VTL_TRY(text_column(rows, 0, "src")));
    return sources;
}

// Drops what was learned into a folder nothing is learned for (the
// program's data folder), whenever it was stored.
void keep_learnable(std::unordered_map<std::string, std::vector<LearnedDestination>>& learned, const fs::path& home) {
    const fs::path data_folder = data_dir();
    for (auto entry = learned.begin(); entry != learned.end();) {
        std::erase_if(entry->second, [&](const LearnedDestination& destination) {
            return !learnable_destination(fs::path(destination.dest), home, data_folder);
        });
        entry = entry->second.empty() ? learned.erase(entry) : std::next(entry);
    }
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

// The files table's paths grouped as the context holds them, kept with the
// connection and brought up to date from the rows changed since
// (core/files_log.h). Lists stay in table order (by id); a path replaced or
// removed leaves its bytes behind until the whole is read again.
class StoredFileLists {
public:
    Result<void> read_all(Database& db) {
        *this = StoredFileLists();
        auto rows = VTL_TRY(db.prepare(SELECT_STORED_FILES));
        TextMap<CategoryLists> categories;
        CategoryLists* last = nullptr;
        std::string_view last_category;
        std::string converted;
        while (VTL_TRY(rows.step())) {
            const auto stored_category = key_text(rows, 0, converted);
            if (!stored_category) return std::unexpected(text_column(rows, 0, "category").error());
            const std::string_view category = *stored_category;
            if (last == nullptr || category != last_category) {
                auto found = categories.find(category);
                if (found == categories.end()) {
                    found = categories.try_emplace(std::string(category)).first;
                    found->second.lower = stored_key(category);
                }
                last = &found->second;
                last_category = found->first;
            }
            Row row;
            row.category = last->lower;
            const std::string_view path = VTL_TRY(stored_text(rows, 1, "path"));
            if (const auto stored_vendor = key_text(rows, 2, converted)) {
                auto known = last->vendors.find(*stored_vendor);
                if (known == last->vendors.end())
                    known = last->vendors.try_emplace(std::string(*stored_vendor), stored_key(*stored_vendor)).first;
                row.vendor = known->second;
            }
            VTL_TRY(add(rows.int64(3), path, std::move(row), Placed::AtEnd));
        }
        return {};
    }

    Result<void> read_changed(Database& db, std::span<const int64_t> ids) {
        std::set<std::string> categories;
        std::set<KeyDest> vendors;  // the lists that may have been emptied
        for (const int64_t id : ids) {
            const auto row = m_rows.find(id);
            if (row == m_rows.end()) continue;
            categories.insert(row->second.category);
            if (row->second.vendor) vendors.insert({row->second.category, *row->second.vendor});
            remove(id, row->second);
            m_rows.erase(row);
        }
        const std::string asked = dump_json(OrderedJson(std::vector<int64_t>(ids.begin(), ids.end())));
        auto rows = VTL_TRY(db.query(SELECT_STORED_FILES_BY_ID, asked));
        std::string converted;
        while (VTL_TRY(rows.step())) {
            const auto stored_category = key_text(rows, 0, converted);
            if (!stored_category) return std::unexpected(text_column(rows, 0, "category").error());
            Row row;
            row.category = stored_key(*stored_category);
            const std::string_view path = VTL_TRY(stored_text(rows, 1, "path"));
            if (const auto stored_vendor = key_text(rows, 2, converted)) row.vendor = stored_key(*stored_vendor);
            categories.insert(row.category);
            if (row.vendor) vendors.insert({row.category, *row.vendor});
            VTL_TRY(add(rows.int64(3), path, std::move(row), Placed::InOrder));
        }
        // Bytes of paths that are gone are dropped once they outweigh the rest.
        if (m_left_behind > m_rows.size()) return read_all(db);
        for (const std::string& category : categories) {
            drop_if_empty(m_lists.files_by_category, category);
            m_counts.erase(category);
        }
        for (const KeyDest& vendor : vendors) drop_if_empty(m_lists.files_by_category_vendor, vendor);
        return {};
    }

    size_t size() const { return m_rows.size(); }

    // Hands the lists to a context, and when `counting` is eager every
    // category's counts by folder. Those are counted once for the reading and
    // kept with it until a row of their category changes; asked with the
    // connection held, as the reading is.
    void copy_into(PassContext& context, FolderCounting counting) const {
        context.stored_paths = m_lists.stored_paths;
        context.files_by_category = m_lists.files_by_category;
        context.files_by_category_vendor = m_lists.files_by_category_vendor;
        if (counting != FolderCounting::Eager) return;
        for (const auto& [category, list] : m_lists.files_by_category) {
            auto counted = m_counts.find(category);
            if (counted == m_counts.end())
                counted =
                    m_counts.try_emplace(category, std::make_shared<const FolderCounts>(m_lists.stored_paths, list))
                        .first;
            context.folder_counts_by_category.try_emplace(category, counted->second);
        }
    }

private:
    struct Row {
        std::string category;               // lowered
        std::optional<std::string> vendor;  // lowered
        uint32_t index = 0;                 // into the stored paths
    };
    // The lists a category's rows go to, found by the category as stored.
    struct CategoryLists {
        std::string lower;
        TextMap<std::string> vendors;  // vendor as stored -> lowered
    };
    enum class Placed { AtEnd, InOrder };

    Result<void> add(int64_t id, std::string_view path, Row row, Placed placed) {
        if (m_lists.stored_paths.size() >= std::numeric_limits<uint32_t>::max())
            return fail("Too many stored files to hold in one pass");
        row.index = m_lists.stored_paths.add(path);
        m_id_of.push_back(id);
        insert(m_lists.files_by_category[row.category], row.index, placed);
        if (row.vendor) insert(m_lists.files_by_category_vendor[KeyDest{row.category, *row.vendor}], row.index, placed);
        m_rows.insert_or_assign(id, std::move(row));
        return {};
    }

    void insert(PathList& list, uint32_t index, Placed placed) {
        if (placed == Placed::AtEnd) {
            list.push_back(index);
            return;
        }
        const auto at = std::ranges::lower_bound(list, m_id_of[index], {}, [&](uint32_t in) { return m_id_of[in]; });
        list.insert(at, index);
    }

    void remove(int64_t id, const Row& row) {
        const auto take_out = [&](PathList& list) {
            const auto at = std::ranges::lower_bound(list, id, {}, [&](uint32_t in) { return m_id_of[in]; });
            if (at != list.end() && *at == row.index) list.erase(at);
        };
        take_out(m_lists.files_by_category[row.category]);
        if (row.vendor) take_out(m_lists.files_by_category_vendor[KeyDest{row.category, *row.vendor}]);
        ++m_left_behind;
    }

    // A whole reading holds no list for a key without rows.
    template <class Lists, class Key>
    static void drop_if_empty(Lists& lists, const Key& key) {
        if (const auto list = lists.find(key); list != lists.end() && list->second.empty()) lists.erase(list);
    }

    // Only the stored paths and their two groupings are used.
    PassContext m_lists;
    std::unordered_map<int64_t, Row> m_rows;
    std::vector<int64_t> m_id_of;  // per stored path, its row's id
    size_t m_left_behind = 0;      // stored paths no row holds any more
    // Each category's counts by folder, as copy_into counted them.
    mutable std::unordered_map<std::string, std::shared_ptr<const FolderCounts>> m_counts;
};

// The settings as far as a plan can depend on them: the fields only the
// rest of the program keeps (when the last scan ran, the terms accepted, the
// look, usage reports) are put back to their defaults, so that stamping
// `lastScan` after every pass does not throw away every kept plan. Any other
// field, a new one included, counts.
std::string planned_settings_text(Settings settings) {
    const Settings defaults;
    settings.last_scan = defaults.last_scan;
    settings.accepted_terms = defaults.accepted_terms;
    settings.accepted_at = defaults.accepted_at;
    settings.theme = defaults.theme;
    settings.share_usage = defaults.share_usage;
    return to_json_text(settings);
}

// Everything in the context but `now`, the generation itself, the lists
// of stored files (the own businesses' invoices by party among them) and the
// environment: the lists change with every file recorded, and a decision
// records the answers it got from them and from the environment
// (understand/reads.h).
uint64_t context_generation(const PassContext& context) {
    ValuePrint print;
    print.add(planned_settings_text(context.settings)).add(context.home);
    const LocalAccount& account = context.account;
    print.add(account.user).add(account.user_id).add(account.host).add(account.short_host);
    for (const FolderEntry& entry : context.inventory.folders)
        print.add(entry.path).add(entry.name).add(uint64_t(entry.depth)).add(entry.project);
    for (const WorkFolder& folder : context.inventory.work_folders)
        print.add(folder.name).add(folder.key).add(folder.path);
    print.add_unordered(context.learned, [](ValuePrint& one, const auto& entry) {
        one.add(entry.first);
        for (const LearnedDestination& learned : entry.second) one.add(learned.dest).add(learned.hits);
    });
    const auto add_counts = [](ValuePrint& one, const auto& entry) { one.add(entry.first).add(entry.second); };
    print.add_unordered(context.approvals, add_counts);
    for (const Rule& rule : context.rules)
        print.add(rule.id).add(rule.text).add(rule.keyword).add(rule.dest).add(rule.created_at);
    const auto add_key = [](ValuePrint& one, const std::string& key) { one.add(key); };
    print.add_unordered(context.habits, add_key);
    for (const Company& company : context.companies)
        print.add(company.name)
            .add(company.key)
            .add(company.path)
            .add_each(company.aliases)
            .add(company.user_added)
            .add(company.person)
            .add(company.automatic);
    print.add_each(context.own_businesses->keys);
    print.add_each(context.organized_roots);
    print.add_unordered(context.never_keys, add_key);
    print.add_unordered(context.negative_counts, add_counts);
    print.add_unordered(context.model_hints, [](ValuePrint& one, const auto& entry) {
        one.add(entry.first).add(entry.second.folder).add(entry.second.what).add(entry.second.high);
    });
    const HomeFolders& folders = context.home_folders;
    for (const fs::path* folder : {&folders.home, &folders.documents, &folders.pictures, &folders.music,
                                   &folders.videos, &folders.desktop, &folders.downloads})
        print.add(*folder);
    return print.value() == 0 ? 1 : print.value();
}

}  // namespace

bool PassLookups::put_back(const std::string& path, uint64_t size, const std::optional<FileIdentity>& identity) const {
    if (identity && (put_back_files.contains(PutBackFile::of(*identity)) || written.holds(path, *identity)))
        return true;
    return put_back_sources.contains({path, static_cast<int64_t>(size)});
}

bool PassLookups::holds_put_back(const std::string& folder, const std::vector<FileIdentity>& held) const {
    if (put_back_files.empty() && put_back_sources.empty() && written.empty()) return false;
    // A file written for the user is known here without its path: by what
    // it is but its status, which a rename into the folder changes.
    for (const FileIdentity& file : held)
        if (put_back_files.contains(PutBackFile::of(file)) || written.may_hold(file)) return true;
    // Noted by place and size only: a file of that size somewhere in the
    // folder is taken for it.
    for (const auto& [source, size] : put_back_sources) {
        if (source == folder || !is_inside(folder, source)) continue;
        if (std::ranges::any_of(held, [&](const FileIdentity& file) { return int64_t(file.size) == size; }))
            return true;
    }
    return false;
}

PendingLook::PendingLook(const std::optional<std::vector<fs::path>>& within) : every_folder(!within) {
    if (!within) return;
    for (const fs::path& folder : *within) {
        std::string prefix = folder.lexically_normal().native();
        while (prefix.ends_with('/')) prefix.pop_back();
        if (!prefix.empty()) prefixes.push_back(prefix + '/');
    }
}

Result<bool> read_pending_look(Database& db, PendingLook& look) {
    // A byte prefix, cheaper than a look at the disk: a source it misses is
    // only left for the look at every proposal.
    const auto looked_at = [&](std::string_view src) {
        return look.every_folder ||
               std::ranges::any_of(look.prefixes, [&](const std::string& prefix) { return src.starts_with(prefix); });
    };
    auto rows = VTL_TRY(db.query(SELECT_PENDING_PART, look.read_to, PENDING_PART_ROWS));
    int64_t read = 0;
    while (VTL_TRY(rows.step())) {
        ++read;
        look.read_to = rows.int64(0);
        std::string id = VTL_TRY(text_column(rows, 1, "id"));
        std::string src = VTL_TRY(text_column(rows, 2, "src"));
        if (looked_at(src))
            look.sources.emplace_back(std::move(id), std::move(src));
        else
            look.left.push_back(path_text_print(src));
    }
    return read == PENDING_PART_ROWS;
}

std::vector<std::string> look_for_vanished(PendingLook& look, KeptPresence& presence, int64_t now) {
    std::vector<std::string> vanished;
    KeptPresence::Round round(presence, now);
    for (auto& [id, src] : look.sources) {
        if (round.still_there(src))
            look.left.push_back(path_text_print(src));
        else
            vanished.push_back(std::move(id));
    }
    // Folders outside the ones looked in stay known for the next look at every source.
    if (look.every_folder) round.let_go_unmet();
    std::ranges::sort(look.left);
    look.left.erase(std::ranges::unique(look.left).begin(), look.left.end());
    return vanished;
}

Result<int64_t> delete_pending_proposals(Database& db, const std::vector<std::string>& ids) {
    int64_t deleted = 0;
    for (const auto& id : ids) deleted += VTL_TRY(db.execute(DELETE_PENDING_PROPOSAL, id));
    return deleted;
}

LocalAccount local_account() {
    LocalAccount account;
    account.user = account_names().login;
    account.user_id = std::to_string(account_user_id());
    account.host = machine_name();
    account.short_host = account.host.substr(0, account.host.find('.'));
    return account;
}

void count_category_folders(PassContext& context) {
    // Only the categories not counted yet: the counts are made before they
    // are offered to the map.
    for (const auto& [category, list] : context.files_by_category)
        if (!context.folder_counts_by_category.contains(category))
            context.folder_counts_by_category.emplace(category,
                                                      std::make_shared<const FolderCounts>(context.stored_paths, list));
}

Result<PassContext> build_pass_context(Database& db, FolderCache& folders, const Settings& settings,
                                       const fs::path& home, FolderCounting counting,
                                       const std::function<int64_t()>& clock) {
    PassContext context;
    context.home = home;
    context.account = local_account();
    context.environment = environment_variables();
    context.home_folders = home_folders_for(home);
    const fs::path archive = expand_home(settings.archive_dir.native());
    context.inventory = load_folder_inventory(folders, home, archive);

    VTL_TRY(load_learned_destinations(db, context));
    context.approvals = VTL_TRY(load_approval_counts(db));
    context.rules = VTL_TRY(load_rules(db));
    // A rule stored before the data folder was refused to rules sends nothing there.
    std::erase_if(context.rules, [&, data_folder = data_dir()](const Rule& rule) {
        return lies_in_data_folder(fs::path(rule.dest), home, data_folder);
    });
    for (auto& key : VTL_TRY(load_habits(db))) context.habits.insert(std::move(key));
    VTL_TRY(kept_files_reading<StoredFileLists>(db))->copy_into(context, counting);

    context.companies = VTL_TRY(load_companies(db, context.inventory.work_folders));
    VTL_TRY(add_learning_by_sender(db, context.companies, context.learned));
    keep_learnable(context.learned, home);
    // Without a company that could be the user's, no invoice is read for it.
    if (any_business_candidate(context.companies)) {
        const KeptInvoiceTexts invoices = VTL_TRY(kept_invoice_texts(db));
        context.own_businesses = detect_own_businesses(invoices, context.companies, VTL_TRY(load_businesses(db)));
    }

    context.organized_roots = VTL_TRY(load_folder_move_destinations(db));
    for (const auto& company : context.companies) context.organized_roots.push_back(company.path);
    context.organized_roots.push_back(archive);
    context.organized_roots.push_back(home / "Documents/Websites");
    context.organized_roots.push_back(home / "Documents/Backups");

    for (auto& key : VTL_TRY(load_never_keys(db))) context.never_keys.insert(std::move(key));
    context.negative_counts = VTL_TRY(load_negative_feedback_counts(db));

    context.settings = settings;
    context.now = clock();
    if (settings.use_ai) context.model_hints = VTL_TRY(load_ai_hints(db));
    context.generation = context_generation(context);
    return context;
}

Result<PassLookups> load_pass_lookups(Database& db, int64_t now) {
    PassLookups lookups;
    lookups.ignored_sources = VTL_TRY(load_source_set(VTL_TRY(db.prepare(SELECT_IGNORED))));
    lookups.recently_undone_sources =
        VTL_TRY(load_source_set(VTL_TRY(db.query(SELECT_RECENTLY_UNDONE, now - RECENTLY_UNDONE_SECONDS))));
    if (!lookups.recently_undone_sources.empty()) {
        auto first = VTL_TRY(db.query(SELECT_FIRST_RECENT_UNDO, now - RECENTLY_UNDONE_SECONDS));
        if (VTL_TRY(first.step()) && first.column_type(0) == ColumnType::Integer)
            lookups.first_undone_expires = first.int64(0) + RECENTLY_UNDONE_SECONDS;
    }
    auto put_back = VTL_TRY(db.prepare(SELECT_PUT_BACK));
    while (VTL_TRY(put_back.step())) {
        if (const auto file = read_put_back_file(put_back, 2))
            lookups.put_back_files.insert(*file);
        else
            lookups.put_back_sources.emplace(VTL_TRY(text_column(put_back, 0, "src")), put_back.int64(1));
    }
    lookups.written = VTL_TRY(WrittenFiles::load(db));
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
