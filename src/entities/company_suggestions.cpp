/*
 * Feeds the stored file texts to an EntityExtraction and ranks what it finds, either with a fresh
 * extraction for the short list or with one carried over between calls for the full list. Both
 * paths walk the folders first, because loading the companies needs the work folders from that
 * inventory. Companies and dismissed keys are then read under one hold of the lock, and the texts
 * follow chunk by chunk with the lock released in between. Rows may therefore change during a
 * scan, which is why the full list stores a log count taken before it reads any text.
 */
#include "entities/company_suggestions.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "core/files_log.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "platform/user_dirs.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Inclusive: a folder at depth 4 can still match, one at depth 5 cannot.
constexpr uint32_t MAX_MATCHING_DEPTH = 4;

}  // namespace

namespace {

// The result points into `folders`, so it must not outlive the storage behind that span.
const FolderEntry* shallowest_named(std::string_view name, std::span<const FolderEntry> folders) {
    const std::string key = name_key(name);
    const FolderEntry* best = nullptr;
    for (const FolderEntry& folder : folders) {
        if (folder.project || folder.depth > MAX_MATCHING_DEPTH || name_key(folder.name) != key) continue;
        // The strict comparison keeps the earlier folder on a tie: with matching depths 3, 2, 2
        // the second entry is returned.
        if (!best || folder.depth < best->depth) best = &folder;
    }
    return best;
}

}  // namespace

std::optional<std::string> matching_folder(std::string_view name, std::span<const FolderEntry> folders,
                                           std::span<const std::string> aliases) {
    const FolderEntry* best = shallowest_named(name, folders);
    // The name itself has priority over depth: its match at depth 4 beats an alias's match at
    // depth 1, since the loop does not run once `best` is set.
    for (size_t i = 0; !best && i < aliases.size(); ++i) best = shallowest_named(aliases[i], folders);
    if (!best) return std::nullopt;
    return to_valid_utf8(best->path.native());
}

namespace {

// The extractor's suggestions over every stored text, ranked, at most `limit`.
Result<std::vector<EntitySuggestion>> extracted_suggestions(AppState& state, const FolderInventory& folders,
                                                            std::span<const std::string> own_names, size_t limit) {
    std::vector<Company> companies;
    std::set<std::string> dismissed;
    {
        auto db = state.lock_db();
        companies = VTL_TRY(load_companies(*db, folders.work_folders));
        dismissed = VTL_TRY(load_dismissed_company_keys(*db));
    }

    // One chunk of texts in memory at a time, and the lock only while it is read.
    EntityExtraction extraction({own_names.begin(), own_names.end()});
    // The cursor carries the position from chunk to chunk. The loop ends at the first empty chunk,
    // so it relies on next_file_texts moving the cursor past what it returned.
    FileTextCursor cursor;
    while (true) {
        std::vector<FileText> chunk;
        {
            auto db = state.lock_db();
            chunk = VTL_TRY(next_file_texts(*db, cursor, FILE_TEXT_CHUNK));
        }
        if (chunk.empty()) break;
        for (const FileText& file : chunk) extraction.add_file(file.path, file.text, file.payment_list);
    }
    // finish is called on an rvalue and uses the extraction up; the full list calls suggestions()
    // instead because it keeps its scan.
    return std::move(extraction).finish(companies, dismissed, known_vendor_keys(), limit);
}

FolderInventory home_inventory(AppState& state, const InventorySource& inventory) {
    const Settings settings = current_settings(state);
    return inventory(state, home_dir(), expand_home(settings.archive_dir.native()));
}

}  // namespace

Result<std::vector<EntitySuggestion>> company_suggestions(AppState& state, const InventorySource& inventory,
                                                          std::span<const std::string> own_names) {
    const FolderInventory folders = home_inventory(state, inventory);
    std::vector<EntitySuggestion> suggestions =
        VTL_TRY(extracted_suggestions(state, folders, own_names, MAX_SUGGESTIONS));
    // Folders are looked up after ranking and cutting, so the search runs just for the suggestions
    // that are returned.
    for (EntitySuggestion& suggestion : suggestions)
        suggestion.existing = matching_folder(suggestion.name, folders.folders, suggestion.aliases);
    return suggestions;
}

namespace {

// The scan of every stored file as the last full list left it, kept with the
// connection: the rows written since, and only they, are taken out of it and
// scanned again as they are now, which gives what a fresh read would.
struct KeptScan {
    // Empty when nothing is kept: before the first full list, and while a call has the scan taken
    // out.
    std::optional<EntityExtraction> extraction;
    // The names the scan was made with. A list that differs, even in order alone, makes the kept
    // scan unusable.
    std::vector<std::string> own_names;
    int64_t count = -1;  // the files log's count before the rows were read
};

}  // namespace

Result<std::vector<EntitySuggestion>> all_company_suggestions(AppState& state, const InventorySource& inventory,
                                                              std::span<const std::string> own_names) {
    const FolderInventory folders = home_inventory(state, inventory);
    const std::vector<std::string> own(own_names.begin(), own_names.end());
    std::vector<Company> companies;
    std::set<std::string> dismissed;
    std::optional<EntityExtraction> extraction;
    std::vector<int64_t> rewritten;  // rows the kept scan holds that were written since
    FileTextCursor cursor;
    int64_t count = -1;
    bool keep = false;
    {
        auto db = state.lock_db();
        companies = VTL_TRY(load_companies(*db, folders.work_folders));
        dismissed = VTL_TRY(load_dismissed_company_keys(*db));
        // Inside a transaction the kept scan is neither used nor replaced, as rows read there can
        // still be rolled back.
        keep = !db->in_transaction();
        if (keep) {
            // Taken before any text is read, so a row written during the scan counts as changed
            // next time. At worst it is scanned twice; a later count would miss it.
            count = VTL_TRY(files_log_count(*db));
            // Taken out while the rows are read without the lock; put back
            // when they are all read.
            KeptScan kept = std::exchange(db->kept<KeptScan>(), KeptScan{});
            // If the scan cannot be used, or a read fails further down, the slot stays empty and
            // the next call scans everything. A half-updated scan is not put back.
            if (kept.extraction && kept.own_names == own) {
                // No value, unlike an empty list of changes, leaves `extraction` unset and leads
                // to a full scan.
                if (const auto changed = VTL_TRY(files_changed_between(*db, kept.count, count))) {
                    extraction = std::move(kept.extraction);
                    // Splits the changes at the last scanned id. With last id 100 and changed rows
                    // 7, 40 and 105, rows 7 and 40 are read by id, while 105 is reached by the
                    // cursor, which starts after 100.
                    cursor.after_id = extraction->last_id();
                    for (const int64_t id : *changed)
                        if (id <= cursor.after_id) rewritten.push_back(id);
                }
            }
        }
    }
    // The cursor is still at its start here, so the loop further down reads the whole store.
    if (!extraction) extraction.emplace(own);

    for (size_t at = 0; at < rewritten.size(); at += FILE_TEXT_CHUNK) {
        const std::span<const int64_t> ids =
            std::span<const int64_t>(rewritten).subspan(at, std::min(FILE_TEXT_CHUNK, rewritten.size() - at));
        std::vector<FileText> chunk;
        {
            auto db = state.lock_db();
            chunk = VTL_TRY(file_texts_of(*db, ids));
        }
        // Rewritten or gone: what the scan held of each is taken out, and
        // those still stored scanned again.
        for (const int64_t id : ids) extraction->remove_file(id);
        for (const FileText& file : chunk) extraction->put_file(file.id, file.path, file.text, file.payment_list);
    }
    while (true) {
        std::vector<FileText> chunk;
        {
            auto db = state.lock_db();
            chunk = VTL_TRY(next_file_texts(*db, cursor, FILE_TEXT_CHUNK));
        }
        if (chunk.empty()) break;
        for (const FileText& file : chunk) extraction->put_file(file.id, file.path, file.text, file.payment_list);
    }
    // Has to come before the scan is moved into the connection's slot below.
    std::vector<EntitySuggestion> suggestions =
        extraction->suggestions(companies, dismissed, known_vendor_keys(), ALL_SUGGESTIONS);
    if (keep) {
        auto db = state.lock_db();
        db->kept<KeptScan>() = KeptScan{.extraction = std::move(extraction), .own_names = own, .count = count};
    }
    return suggestions;
}

// The inventory source is moved into the handler, which owns it for as long as the command exists.
void register_company_suggestion_commands(CommandTable& table, InventorySource inventory) {
    table.add("company_suggestions", CommandKind::Async,
              [inventory = std::move(inventory)](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  OrderedJson list = OrderedJson::array();
                  for (const EntitySuggestion& suggestion :
                       VTL_TRY(company_suggestions(state, inventory, user_own_names()))) {
                      list.push_back(entity_suggestion_json(suggestion));
                  }
                  return list;
              });
}

}  // namespace vantoli
