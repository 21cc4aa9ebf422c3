#include "entity_commands/company_add.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/proposal.h"
#include "core/skip_rules.h"
#include "engine/apply.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "entities/companies.h"
#include "fsops/safe_file_ops.h"
#include "learn/inventory.h"
#include "platform/user_dirs.h"
#include "understand/invoice_parties.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MIN_COMPANY_KEY = 3;
constexpr std::size_t MIN_ALIAS_KEY = 2;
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

bool exists_as_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The token text of a file name without its extension.
std::string name_tokens(const fs::path& path) { return tokenize_name(path.stem().native()); }

bool mentions(const Company& company, const fs::path& path, std::optional<std::string_view> text) {
    return find_company_mention(std::span(&company, 1), name_tokens(path), text, company.person).has_value();
}

Result<std::set<std::string>> load_moved_destinations(Database& db) {
    std::set<std::string> destinations;
    auto rows = VTL_TRY(db.query("SELECT dst FROM actions WHERE reverted_at IS NULL AND kind != 'trash'"));
    while (VTL_TRY(rows.step())) destinations.insert(rows.text(0));
    return destinations;
}

bool directly_inside_any(std::span<const fs::path> folders, const fs::path& path) {
    const fs::path parent = path.parent_path();
    return std::ranges::any_of(
        folders, [&](const fs::path& folder) { return is_inside(folder, parent) && is_inside(parent, folder); });
}

bool listed(std::span<const fs::path> list, const fs::path& path) {
    return std::ranges::any_of(list, [&](const fs::path& p) { return is_inside(p, path) && is_inside(path, p); });
}

}  // namespace

std::string gather_label(std::string_view name) { return fmt::format("Gathered into “{}”", name); }

Result<fs::path> company_folder_in_home(std::string_view path, const fs::path& home) {
    // A relative path would be read against the working folder, not home.
    if (!fs::path(path).is_absolute()) return fail(std::string(COMPANY_FOLDER_OUTSIDE_HOME));
    std::error_code ec;
    // Both sides resolved the same way, so a link into home counts as what it
    // points to and ".." cannot climb out unseen.
    const fs::path folder = fs::weakly_canonical(fs::path(path), ec);
    if (ec || !fs::is_directory(folder, ec)) return fail(std::string(COMPANY_FOLDER_MISSING));
    const fs::path resolved_home = fs::weakly_canonical(home, ec);
    if (ec || !is_inside(resolved_home, folder)) return fail(std::string(COMPANY_FOLDER_OUTSIDE_HOME));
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

Result<void> upsert_company(Database& db, std::string_view name, std::string_view folder) {
    VTL_TRY(
        db.execute("INSERT INTO companies (name, path, created_at) VALUES (?1, ?2, ?3)\n"
                   "         ON CONFLICT(name) DO UPDATE SET path = excluded.path",
                   name, folder, unix_now()));
    return {};
}

Result<std::vector<fs::path>> find_company_files(Database& db, std::span<const fs::path> watched,
                                                 const Company& company) {
    const std::set<std::string> moved = VTL_TRY(load_moved_destinations(db));
    std::vector<fs::path> found;
    auto rows = VTL_TRY(db.query("SELECT path, text FROM files ORDER BY id"));
    while (VTL_TRY(rows.step())) {
        const fs::path path = rows.text(0);
        const std::optional<std::string_view> text = rows.text_view(1);
        if (!mentions(company, path, text)) continue;
        if (!moved.contains(path.native()) && !directly_inside_any(watched, path)) continue;
        if (!exists_as_file(path) || is_inside(company.path, path) || listed(found, path)) continue;
        found.push_back(path);
    }
    for (const fs::path& folder : watched) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (!exists_as_file(path) || listed(found, path) || is_inside(company.path, path)) continue;
            if (mentions(company, path, std::nullopt)) found.push_back(path);
        }
    }
    return found;
}

Result<PassStats> gather_company_files(AppState& state, Database& db, const Settings& settings, const fs::path& home,
                                       std::string_view name) {
    const FolderInventory inventory = fresh_inventory(state, settings, home);
    const std::vector<Company> companies = VTL_TRY(load_companies(db, inventory.work_folders));
    const std::optional<Company> company = find_company(companies, name);
    if (!company) return fail(std::string(UNKNOWN_COMPANY));

    const std::vector<fs::path> candidates = VTL_TRY(find_company_files(db, settings.watched, *company));
    if (candidates.empty()) return PassStats{};

    std::unordered_set<std::string> sources;
    for (const fs::path& path : candidates) sources.insert(path.native());

    // Gathering is the user's own request: it moves files while organizing is
    // paused too, so the pass only plans and the apply below moves.
    PassStats stats = VTL_TRY(
        organize_pass(db, state.folder_cache(), *engine_state(state), settings, home, candidates, AutoApply::Never));

    const ProposalKind organize[] = {ProposalKind::Organize};
    const std::vector<Proposal> pending = VTL_TRY(load_pending_proposals(db, organize));
    std::vector<std::string> sure;
    uint64_t unsure = 0;
    for (const Proposal& proposal : pending) {
        if (!sources.contains(proposal.src)) continue;
        if (proposal.confidence >= GATHER_MIN_CONFIDENCE)
            sure.push_back(proposal.id);
        else
            ++unsure;
    }
    stats.session_id.reset();
    stats.auto_applied = 0;
    if (!sure.empty()) {
        const ApplyResult applied =
            VTL_TRY(apply_proposals(db, settings, sure, SESSION_GATHER, gather_label(company->name)));
        stats.session_id = applied.session_id;
        stats.auto_applied = applied.done;
        // A file that stayed behind is reported, never counted as gathered.
        stats.move_failures.insert(stats.move_failures.end(), applied.failed.begin(), applied.failed.end());
        state.folder_cache().forget();
    }
    stats.review = unsure;
    return stats;
}

Result<PassStats> create_company(AppState& state, Database& db, const Settings& settings, const fs::path& home,
                                 std::string_view name, const std::optional<fs::path>& folder) {
    const std::string trimmed(trim_whitespace(name));
    if (name_key(trimmed).size() < MIN_COMPANY_KEY) return fail(std::string(COMPANY_NAME_TOO_SHORT));
    fs::path chosen;
    if (folder) {
        chosen = *folder;
    } else {
        const FolderInventory inventory = fresh_inventory(state, settings, home);
        chosen = company_parent_folder(inventory.folders, home) / safe_file_name(trimmed);
    }
    VTL_TRY(upsert_company(db, trimmed, chosen.native()));
    return gather_company_files(state, db, settings, home, trimmed);
}

Result<PassStats> add_company(AppState& state, std::string_view name, const CompanyFolder& folder) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    std::optional<fs::path> chosen;
    if (folder.path) {
        chosen = VTL_TRY(company_folder_in_home(*folder.path, home));
    } else if (folder.person) {
        chosen = home / "Documents" / "People" / safe_file_name(trim_whitespace(name));
    }
    auto db = state.lock_db();
    return create_company(state, *db, settings, home, name, chosen);
}

Result<PassStats> gather_company(AppState& state, std::string_view name) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    auto db = state.lock_db();
    return gather_company_files(state, *db, settings, home, name);
}

Result<std::vector<std::string>> set_company_aliases(AppState& state, std::string_view name,
                                                     std::span<const std::string> aliases) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    auto db = state.lock_db();
    const FolderInventory inventory = load_folder_inventory(state.folder_cache(), home, archive_folder(settings));
    const std::vector<Company> companies = VTL_TRY(load_companies(*db, inventory.work_folders));
    const std::optional<Company> company = find_company(companies, name);
    if (!company) return fail(std::string(UNKNOWN_COMPANY_NAME));

    std::vector<std::string> kept;
    std::vector<std::string> kept_keys;
    for (const std::string& alias : aliases) {
        const std::string trimmed(trim_whitespace(alias));
        const std::string key = name_key(trimmed);
        if (key.size() < MIN_ALIAS_KEY)
            return fail(fmt::format("“{}” is too short — use at least 2 letters.", trimmed));
        if (key == company->key || std::ranges::find(kept_keys, key) != kept_keys.end()) continue;
        kept.push_back(trimmed);
        kept_keys.push_back(key);
    }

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
                  AppState& state = VTL_TRY(context.state());
                  const PassStats stats = VTL_TRY(add_company(state, name, {.person = person, .path = path}));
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
