/*
 * Stores or forgets the user's answer on whether a business name is their own. The command checks
 * the name against the listed companies and then the earlier answers, and only a name that passes
 * reaches the write. Both steps look the name up by its key, so the row checked is the row
 * changed.
 */
#include "entity_commands/business_commands.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/refusal.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/events.h"
#include "entities/company_list.h"
#include "entities/own_businesses.h"
#include "learn/inventory.h"
#include "understand/name_tokens.h"

namespace vantoli {

Result<void> set_business(Database& db, std::string_view name, std::optional<bool> own) {
    const std::string key = name_key(name);
    // An empty optional differs from false: false keeps a row with own = 0, while empty removes
    // the row.
    if (own) {
        VTL_TRY(
            db.execute("INSERT INTO businesses (key, own, created_at) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(key) DO UPDATE SET own = excluded.own",
                       key, int64_t{*own ? 1 : 0}, unix_now()));
    } else {
        VTL_TRY(db.execute("DELETE FROM businesses WHERE key = ?1", key));
    }
    return {};
}

namespace {

// An answer is about a company of the list, or forgets one given before.
Result<void> check_business_name(AppState& state, std::string_view name) {
    if (auto refused = no_name_refusal(name)) return refuse(std::move(*refused));
    const InventorySource inventory = [](AppState& each, const std::filesystem::path& home,
                                         const std::filesystem::path& excluded) {
        return load_folder_inventory(each.folder_cache(), home, excluded);
    };
    const std::vector<Company> companies = VTL_TRY(listed_companies(state, inventory));
    const std::string key = name_key(name);
    // A listed company passes here, before the answers are read or the lock below is taken.
    if (std::ranges::any_of(companies, [&](const Company& c) { return c.key == key; })) return {};
    auto db = state.lock_db();
    // Only the key's presence counts, so an earlier "not mine" passes too, and an answer about a
    // company no longer listed can still be changed or forgotten.
    if (VTL_TRY(load_businesses(*db)).contains(key)) return {};
    return refuse(unknown_company_text(name));
}

}  // namespace

void register_business_commands(CommandTable& table) {
    table.add("set_business", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  const std::optional<bool> own = VTL_TRY(args.optional_boolean("own"));
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(check_business_name(state, name));
                  {
                      // The lock ends with this block, before the update event goes out.
                      auto db = state.lock_db();
                      VTL_TRY(set_business(*db, name, own));
                  }
                  emit_updated();
                  return OrderedJson(nullptr);
              });
}

}  // namespace vantoli
