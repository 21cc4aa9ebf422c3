#include "entity_commands/company_add.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/action.h"
#include "core/events.h"
#include "core/proposal.h"
#include "core/skip_rules.h"
#include "engine/apply.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/user_placed.h"
#include "entities/companies.h"
#include "entities/company_aliases.h"
#include "entities/company_list.h"
#include "fsops/safe_file_ops.h"
#include "learn/inventory.h"
#include "platform/user_dirs.h"
#include "search/company_files.h"
#include "understand/invoice_parties.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MIN_COMPANY_KEY = 3;
constexpr uint32_t PARENT_DEPTH_BOUND = 4;

fs::path archive_folder(const Settings& settings) { return expand_home(settings.archive_dir.native()); }

FolderInventory fresh_inventory(AppState& state, const Settings& settings, const fs::path& home) {
    // A folder made moments ago (the one a company was just given) must count.
    state.folder_cache().forget();
    return load_folder_inventory(state.folder_cache(), home, archive_folder(settings));
}

std::optional<Company> find_company(std::span<const Company> companies, std::string_view name) {
    const std::string key = name_key(name);
    if (key.empty()) return std::nullopt;
    for (const Company& company : companies)
        if (company.key == key) return company;
    return std::nullopt;
}

}  // namespace

Result<fs::path> company_folder_in_home(std::string_view path, const fs::path& home) {
    // A relative path would be read against the working folder, not home.
    if (!fs::path(path).is_absolute()) return refuse(std::string(COMPANY_FOLDER_OUTSIDE_HOME));
    std::error_code ec;
    // Both sides resolved the same way, so a link into home counts as what it
    // points to and ".." cannot climb out unseen.
    const fs::path folder = fs::weakly_canonical(fs::path(path), ec);
    if (ec || !fs::is_directory(folder, ec)) return refuse(std::string(COMPANY_FOLDER_MISSING));
    const fs::path resolved_home = fs::weakly_canonical(home, ec);
    if (ec || !is_inside(resolved_home, folder)) return refuse(std::string(COMPANY_FOLDER_OUTSIDE_HOME));
    return folder;
}

fs::path company_parent_folder(std::span<const FolderEntry> folders, const fs::path& home) {
    static const std::set<std::string, std::less<>> PARENT_NAMES{"clients", "companies", "client", "customers"};
    const FolderEntry* best = nullptr;
    for (const FolderEntry& entry : folders) {
        if (entry.project || entry.depth >= PARENT_DEPTH_BOUND || !PARENT_NAMES.contains(entry.name)) continue;
        if (!best || entry.depth < best->depth) best = &entry;
    }
    return best ? best->path : home / "Documents";
}

Result<PassStats> gather_company_files(AppState& state, const Settings& settings, const fs::path& home,
                                       std::string_view name, GatherBy by) {
    // The walk of the home folders and the pass's analysis (document readers
    // included) hold no lock; only reading and writing the store does.
    const FolderInventory inventory = fresh_inventory(state, settings, home);
    Company company;
    std::vector<fs::path> candidates;
    {
        auto db = state.lock_db();
        const std::vector<Company> companies = VTL_TRY(load_companies(*db, inventory.work_folders));
        const std::optional<Company> found = find_company(companies, name);
        if (!found) return refuse(std::string(UNKNOWN_COMPANY));
        company = *found;
        candidates = VTL_TRY(company_file_candidates(*db, watched_folders(settings), company));
        // No one asked the watcher to gather: a file lying where the user
        // named its folder, unchanged since, is left out of it altogether.
        if (by == GatherBy::Watcher && !candidates.empty()) {
            std::unordered_set<std::string> paths;
            for (const fs::path& path : candidates) paths.insert(path.native());
            const auto users = VTL_TRY(placed_where_the_user_said(*db, paths));
            std::erase_if(candidates, [&](const fs::path& path) { return users.contains(path.native()); });
        }
    }
    if (candidates.empty()) return PassStats{};

    std::unordered_set<std::string> sources;
    for (const fs::path& path : candidates) sources.insert(path.native());

    // Gathering is the user's own request: it moves files while organizing is
    // paused too, so the pass only plans and the apply below moves. A new
    // folder for the company, the user's or an adopted one, is a new reason
    // for what the program filed too: one company's files in one folder.
    PassStats stats = VTL_TRY(organize_pass(state, settings, home, candidates, AutoApply::Never, PassThreads::PerCore,
                                            {}, OwnFilings::PlanAgain));

    auto db = state.lock_db();
    const ProposalKind organize[] = {ProposalKind::Organize};
    const std::vector<Proposal> pending = VTL_TRY(load_pending_proposals(*db, organize));
    const bool watcher = by == GatherBy::Watcher;
    // Nothing moves on its own in "Review everything" mode or while paused,
    // also when the pause came after the settings were copied.
    const bool may_move =
        !watcher || (settings.auto_threshold <= 100 && !settings.paused && !state.organizing_paused());
    std::optional<UserPlacedFiles> placed;
    if (watcher && may_move) placed = VTL_TRY(load_user_placed_files(*db));
    std::vector<std::string> sure;
    uint64_t unsure = 0;
    for (const Proposal& proposal : pending) {
        if (!sources.contains(proposal.src)) continue;
        const bool user_placed = placed && placed->contains(fs::path(proposal.src));
        if (may_move && !user_placed && proposal.confidence >= GATHER_MIN_CONFIDENCE)
            sure.push_back(proposal.id);
        else
            ++unsure;
    }
    stats.session_id.reset();
    stats.auto_applied = 0;
    if (!sure.empty()) {
        auto applied = apply_proposals(*db, state.folder_cache(), settings, sure,
                                       watcher ? SESSION_AUTO : SESSION_GATHER, gather_label(company.name));
        const ApplyResult done = VTL_TRY(std::move(applied));
        stats.session_id = done.session_id;
        stats.auto_applied = done.done;
        // A file that stayed behind is reported, never counted as gathered.
        stats.move_failures.insert(stats.move_failures.end(), done.failed.begin(), done.failed.end());
    }
    stats.review = unsure;
    return stats;
}

Result<void> index_gathered_companies(AppState& state, const Settings& settings, const fs::path& home,
                                      std::span<const std::string> names) {
    // The companies as the gatherings find them: adopting them moved nothing
    // yet, so the inventory the adoption walked holds (a company the index
    // does not hold as a gathering finds it is read for in full).
    const FolderInventory inventory = load_folder_inventory(state.folder_cache(), home, archive_folder(settings));
    auto db = state.lock_db();
    const std::vector<Company> companies = VTL_TRY(load_companies(*db, inventory.work_folders));
    std::vector<Company> gathered;
    for (const std::string& name : names)
        if (std::optional<Company> found = find_company(companies, name)) gathered.push_back(std::move(*found));
    return index_company_files(*db, gathered);
}

Result<PassStats> create_company(AppState& state, const Settings& settings, const fs::path& home, std::string_view name,
                                 const std::optional<fs::path>& folder, SuggestedAliases aliases) {
    const std::string trimmed(trim_whitespace(name));
    if (name_key(trimmed).size() < MIN_COMPANY_KEY) return refuse(std::string(COMPANY_NAME_TOO_SHORT));
    // Checked as the user's own are, before anything is written.
    const std::vector<std::string> kept_aliases = VTL_TRY(checked_aliases(aliases, trimmed));
    fs::path chosen;
    if (folder) {
        chosen = *folder;
    } else {
        const FolderInventory inventory = fresh_inventory(state, settings, home);
        std::optional<Company> known;
        {
            auto db = state.lock_db();
            known = find_company(VTL_TRY(load_companies(*db, inventory.work_folders)), trimmed);
        }
        // A company asked for again, in any spelling of its name, keeps its folder.
        chosen = known ? known->path : company_parent_folder(inventory.folders, home) / safe_file_name(trimmed);
    }
    std::string alias_lines;
    for (const std::string& alias : kept_aliases) alias_lines += (alias_lines.empty() ? "" : "\n") + alias;
    {
        auto db = state.lock_db();
        VTL_TRY(upsert_company(*db, trimmed, chosen.native()));
        if (!alias_lines.empty()) {
            // The row may be kept under another spelling of the name.
            for (const auto& [stored, path] : VTL_TRY(list_company_rows(*db))) {
                if (name_key(stored) != name_key(trimmed)) continue;
                VTL_TRY(db->execute("UPDATE companies SET aliases = ?2 WHERE name = ?1 AND COALESCE(aliases, '') = ''",
                                    stored, alias_lines));
                break;
            }
        }
    }
    return gather_company_files(state, settings, home, trimmed);
}

Result<PassStats> add_company(AppState& state, std::string_view name, const CompanyFolder& folder,
                              SuggestedAliases aliases) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    std::optional<fs::path> chosen;
    if (folder.path) {
        chosen = VTL_TRY(company_folder_in_home(*folder.path, home));
    } else if (folder.person) {
        chosen = home / "Documents" / "People" / safe_file_name(trim_whitespace(name));
    }
    return create_company(state, settings, home, name, chosen, aliases);
}

Result<PassStats> gather_company(AppState& state, std::string_view name) {
    return gather_company_files(state, current_settings(state), home_dir(), name);
}

Result<std::vector<std::string>> set_company_aliases(AppState& state, std::string_view name,
                                                     std::span<const std::string> aliases) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    const FolderInventory inventory = load_folder_inventory(state.folder_cache(), home, archive_folder(settings));
    auto db = state.lock_db();
    const std::vector<Company> companies = VTL_TRY(load_companies(*db, inventory.work_folders));
    const std::optional<Company> company = find_company(companies, name);
    if (!company) return refuse(std::string(UNKNOWN_COMPANY_NAME));

    const std::vector<std::string> kept = VTL_TRY(checked_aliases(aliases, company->name));

    const auto rows = VTL_TRY(list_company_rows(*db));
    if (std::ranges::none_of(rows, [&](const auto& row) { return row.first == company->name; }))
        VTL_TRY(upsert_company(*db, company->name, company->path.native()));
    std::string joined;
    for (const std::string& text : kept) joined += (joined.empty() ? "" : "\n") + text;
    VTL_TRY(db->execute("UPDATE companies SET aliases = ?2 WHERE name = ?1", company->name, joined));
    return kept;
}

void register_company_add_commands(CommandTable& table) {
    table.add("add_company", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  const bool person = VTL_TRY(args.optional_boolean("person")).value_or(false);
                  const std::optional<std::string> path = VTL_TRY(args.optional_text("path"));
                  const std::vector<std::string> aliases =
                      VTL_TRY(args.optional_texts("aliases")).value_or(std::vector<std::string>{});
                  AppState& state = VTL_TRY(context.state());
                  const PassStats stats = VTL_TRY(add_company(state, name, {.person = person, .path = path}, aliases));
                  emit_updated();
                  return OrderedJson(stats);
              });
    table.add("gather_company", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  AppState& state = VTL_TRY(context.state());
                  const PassStats stats = VTL_TRY(gather_company(state, name));
                  emit_updated();
                  return OrderedJson(stats);
              });
    table.add("set_company_aliases", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  const std::vector<std::string> aliases = VTL_TRY(args.texts("aliases"));
                  AppState& state = VTL_TRY(context.state());
                  const std::vector<std::string> kept = VTL_TRY(set_company_aliases(state, name, aliases));
                  emit_updated();
                  return OrderedJson(kept);
              });
}

}  // namespace vantoli
