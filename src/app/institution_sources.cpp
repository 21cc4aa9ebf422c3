/*
 * Connects the folder watcher to the companies code by installing one set of four callbacks. The
 * suggestion callback asks for the company suggestions, drops those not sure enough or without a
 * matching institution kind, and reshapes the rest as InstitutionSuggestion. The other three
 * forward to the choice of parent folder, the gathering of files and its indexing. Nothing is
 * looked up at installation: state, home and settings arrive with each call.
 */
#include "app/institution_sources.h"

#include <optional>

#include "entities/company_suggestions.h"
#include "entities/entity_extractor.h"
#include "entity_commands/company_add.h"
#include "learn/inventory.h"
#include "watcher/institutions.h"

namespace vantoli::app {
namespace fs = std::filesystem;
namespace {

// There is no default case, so a compiler that warns about switches can point out an EntityKind
// added later. Until it has its own case, such a kind gives nullopt, as None does, and its
// suggestions are dropped.
std::optional<InstitutionKind> institution_kind(EntityKind kind) {
    switch (kind) {
        case EntityKind::Company:
            return InstitutionKind::Company;
        case EntityKind::School:
            return InstitutionKind::School;
        case EntityKind::Bank:
            return InstitutionKind::Bank;
        case EntityKind::Hospital:
            return InstitutionKind::Hospital;
        case EntityKind::Government:
            return InstitutionKind::Government;
        case EntityKind::Organization:
            return InstitutionKind::Organization;
        case EntityKind::Person:
            return InstitutionKind::Person;
        case EntityKind::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

void install_institution_sources(std::function<std::vector<std::string>()> own_names) {
    set_institution_sources({
        // The suggestions read the known companies, dismissals and texts
        // themselves, in chunks, each under the lock only while it reads.
        // Every one sure enough to adopt, not only those the list shows.
        .suggest = [own_names = std::move(own_names)](
                       AppState& state, std::span<const Company>) -> Result<std::vector<InstitutionSuggestion>> {
            const InventorySource inventory = [](AppState& app, const fs::path& home, const fs::path& excluded) {
                return load_folder_inventory(app.folder_cache(), home, excluded);
            };
            std::vector<InstitutionSuggestion> found;
            // A failed lookup leaves the callback as its error, not as an empty list. Both tests
            // must hold: a Bank with auto_add set is kept, while a Bank without it, or a None with
            // it, is skipped. So auto_adopt is true in every entry returned.
            for (const EntitySuggestion& suggestion : VTL_TRY(all_company_suggestions(state, inventory, own_names())))
                if (const auto kind = institution_kind(suggestion.kind); kind && suggestion.auto_add)
                    found.push_back({.name = suggestion.name,
                                     .kind = *kind,
                                     .auto_adopt = suggestion.auto_add,
                                     .aliases = suggestion.aliases});
            return found;
        },
        .company_parent_folder = [](const FolderInventory& inventory,
                                    const fs::path& home) { return company_parent_folder(inventory.folders, home); },
        // The watcher adopted the company by itself: no one approved these moves.
        .gather =
            [](AppState& state, const Settings& settings, const fs::path& home, std::string_view name) {
                return gather_company_files(state, settings, home, name, GatherBy::Watcher);
            },
        .prepare_gathering =
            [](AppState& state, const Settings& settings, const fs::path& home, std::span<const std::string> names) {
                return index_gathered_companies(state, settings, home, names);
            },
    });
}

}  // namespace vantoli::app
