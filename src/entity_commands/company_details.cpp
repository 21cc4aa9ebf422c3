/*
 * Answers the entity_details command by finding a company through its name key, walking its folder
 * on disk, picking the dated documents that lie inside that folder and adding its aliases. The
 * company found first steers the rest: its path feeds the walk and the date filter, its stored
 * name the alias lookup. The database lock is taken in three short scopes and released in between,
 * so a long walk blocks no other user of the store, and the three reads are not one snapshot.
 */
#include "entity_commands/company_details.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/time.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "entity_commands/company_add.h"
#include "learn/inventory.h"
#include "platform/user_dirs.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

// Kept in step with OTHER_SHOWN_ABOVE: 60 goes to upcoming_deadlines, and the filter then lets a
// days_left of -60 through but not -61.
constexpr int DATES_DAYS_BACK = 60;
// Both bounds are exclusive: a Due document with days_left -7 passes because -7 > -8, while one at
// -8 is dropped.
constexpr int64_t DUE_SHOWN_ABOVE = -8;
constexpr int64_t OTHER_SHOWN_ABOVE = -61;

// Rounds down to whole seconds and raises times before 1970 to 0, the value the walk also stores
// for an unreadable time.
int64_t unix_seconds(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    const int64_t seconds = std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
    return std::max<int64_t>(seconds, 0);
}

}  // namespace

void to_json(OrderedJson& json, const EntityDetails& details) {
    json = OrderedJson::object();
    json["name"] = details.name;
    json["path"] = details.path.string();
    json["person"] = details.person;
    json["exists"] = details.exists;
    json["total"] = details.contents.total;
    json["totalBytes"] = details.contents.total_bytes;
    json["groups"] = OrderedJson::array();
    for (const auto& [group, count] : details.contents.groups)
        json["groups"].push_back(OrderedJson::array({group, count}));
    json["recent"] = OrderedJson::array();
    for (const EntityFile& file : details.contents.recent)
        json["recent"].push_back(OrderedJson{{"name", file.name},
                                             {"path", file.path},
                                             {"group", file.group},
                                             {"modified", file.modified},
                                             {"size", file.size}});
    json["dates"] = OrderedJson::array();
    for (const Deadline& deadline : details.dates) json["dates"].push_back(to_json(deadline));
    json["aliases"] = details.aliases;
}

// Goes depth first over an explicit stack, so deep trees cost no recursion. Totals and groups are
// counted from the full list before it is cut down to the recent files.
FolderContents walk_company_folder(const fs::path& folder) {
    std::vector<EntityFile> files;
    uint64_t bytes = 0;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        // The error_code forms keep the walk from throwing: a folder that can't be opened or read
        // further ends only its own loop, and the stack carries on with the others.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;
            std::error_code type_ec;
            // symlink_status looks at the link itself, so a link to a folder is not a directory
            // here and can't lead the walk into a cycle or out of the company's folder.
            const fs::file_status status = entry.symlink_status(type_ec);
            if (!type_ec && fs::is_directory(status)) {
                // The limit only stops new folders from being stacked. Files of the current folder
                // and of folders already stacked are still counted, so a flat folder of 7,000
                // files gives a total of 7,000.
                if (files.size() < DETAILS_WALK_FILES) stack.push_back(entry.path());
                continue;
            }
            std::error_code size_ec, time_ec;
            uint64_t size = fs::is_regular_file(status) ? entry.file_size(size_ec) : 0;
            // A failed file_size returns the largest possible value, which would ruin the sum of
            // bytes if it were kept.
            if (size_ec) size = 0;
            const auto written = entry.last_write_time(time_ec);
            const fs::path relative = entry.path().lexically_relative(folder);
            // The first component below the company's folder names the group: Invoices/2024/a.pdf
            // counts under "Invoices", while a.pdf directly in the folder goes to "Other files".
            const std::string group =
                entry.path().parent_path() == folder ? std::string(DETAILS_OTHER_FILES) : relative.begin()->string();
            files.push_back({name, entry.path().string(), group, time_ec ? 0 : unix_seconds(written), size});
            bytes += size;
        }
    }

    FolderContents contents;
    contents.total = files.size();
    contents.total_bytes = bytes;
    std::map<std::string, uint64_t> counts;
    for (const EntityFile& file : files) ++counts[file.group];
    contents.groups.assign(counts.begin(), counts.end());
    // The map hands the groups over sorted by name and the stable sort keeps that order among
    // equal counts: Bills 2, Letters 5, Plans 2 becomes Letters, Bills, Plans.
    std::ranges::stable_sort(contents.groups, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::ranges::stable_sort(files, [](const EntityFile& a, const EntityFile& b) { return a.modified > b.modified; });
    if (files.size() > DETAILS_RECENT_FILES) files.resize(DETAILS_RECENT_FILES);
    contents.recent = std::move(files);
    return contents;
}

bool shows_with_company(const Deadline& deadline, const fs::path& folder) {
    // Components, not text: the documents of a sibling "Acme Group" are not Acme's.
    if (folder.empty() || !is_inside(folder, fs::path(deadline.path))) return false;
    return deadline.days_left > (deadline.kind == DeadlineKind::Due ? DUE_SHOWN_ABOVE : OTHER_SHOWN_ABOVE);
}

Result<EntityDetails> entity_details(AppState& state, std::string_view name) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    const FolderInventory inventory =
        load_folder_inventory(state.folder_cache(), home, expand_home(settings.archive_dir.native()));
    std::vector<Company> companies;
    {
        auto db = state.lock_db();
        companies = VTL_TRY(load_companies(*db, inventory.work_folders));
    }
    const std::string key = name_key(name);
    // An empty key matches nothing, so a name that reduces to no key is refused.
    const auto found = std::ranges::find_if(companies, [&](const Company& c) { return !key.empty() && c.key == key; });
    if (found == companies.end()) return refuse(std::string(UNKNOWN_COMPANY_NAME));

    EntityDetails details;
    details.name = found->name;
    details.path = found->path;
    details.person = found->person;
    details.contents = walk_company_folder(found->path);

    std::vector<Deadline> dated;
    {
        auto db = state.lock_db();
        dated = VTL_TRY(upcoming_deadlines(*db, local_date(unix_now()), DATES_DAYS_BACK));
    }
    for (Deadline& deadline : dated)
        if (shows_with_company(deadline, found->path)) details.dates.push_back(std::move(deadline));

    std::map<std::string, std::vector<std::string>> aliases;
    {
        auto db = state.lock_db();
        aliases = VTL_TRY(load_company_aliases(*db));
    }
    // Aliases are looked up by the stored name, not by the caller's spelling, which may differ and
    // still have the same key.
    if (auto it = aliases.find(found->name); it != aliases.end()) details.aliases = it->second;
    std::error_code ec;
    // Tells a missing folder from an empty one, since the walk returns zero files for both; an
    // error counts as missing.
    details.exists = fs::is_directory(found->path, ec);
    return details;
}

void register_company_details_commands(CommandTable& table) {
    table.add("entity_details", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(entity_details(state, name)));
              });
}

}  // namespace vantoli
