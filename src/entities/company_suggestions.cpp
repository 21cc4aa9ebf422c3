#include "entities/company_suggestions.h"

#include "base/text.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "platform/user_dirs.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t MAX_MATCHING_DEPTH = 4;

}  // namespace

namespace {

const FolderEntry* shallowest_named(std::string_view name, std::span<const FolderEntry> folders) {
    const std::string key = name_key(name);
    const FolderEntry* best = nullptr;
    for (const FolderEntry& folder : folders) {
        if (folder.project || folder.depth > MAX_MATCHING_DEPTH || name_key(folder.name) != key) continue;
        if (!best || folder.depth < best->depth) best = &folder;
    }
    return best;
}

}  // namespace

std::optional<std::string> matching_folder(std::string_view name, std::span<const FolderEntry> folders,
                                           std::span<const std::string> aliases) {
    const FolderEntry* best = shallowest_named(name, folders);
    for (size_t i = 0; !best && i < aliases.size(); ++i) best = shallowest_named(aliases[i], folders);
    if (!best) return std::nullopt;
    return to_valid_utf8(best->path.native());
}

Result<std::vector<EntitySuggestion>> company_suggestions(AppState& state, const InventorySource& inventory,
                                                          std::span<const std::string> own_names) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    const FolderInventory folders = inventory(state, home, expand_home(settings.archive_dir.native()));

    std::vector<Company> companies;
    std::set<std::string> dismissed;
    {
        auto db = state.lock_db();
        companies = VTL_TRY(load_companies(*db, folders.work_folders));
        dismissed = VTL_TRY(load_dismissed_company_keys(*db));
    }

    // One chunk of texts in memory at a time, and the lock only while it is read.
    EntityExtraction extraction({own_names.begin(), own_names.end()});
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

    std::vector<EntitySuggestion> suggestions = std::move(extraction).finish(companies, dismissed, known_vendor_keys());
    for (EntitySuggestion& suggestion : suggestions)
        suggestion.existing = matching_folder(suggestion.name, folders.folders, suggestion.aliases);
    return suggestions;
}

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
