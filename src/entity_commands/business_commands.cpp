#include "entity_commands/business_commands.h"

#include "base/time.h"
#include "core/app_state.h"
#include "core/events.h"
#include "understand/name_tokens.h"

namespace vantoli {

Result<void> set_business(Database& db, std::string_view name, std::optional<bool> own) {
    const std::string key = name_key(name);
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

void register_business_commands(CommandTable& table) {
    table.add("set_business", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  const std::optional<bool> own = VTL_TRY(args.optional_boolean("own"));
                  AppState& state = VTL_TRY(context.state());
                  {
                      auto db = state.lock_db();
                      VTL_TRY(set_business(*db, name, own));
                  }
                  emit_updated();
                  return OrderedJson(nullptr);
              });
}

}  // namespace vantoli
