/*
 * Registers the command that empties the menu's image slot and turns what it held into JSON.
 * Taking removes the images, so asking again answers null until new ones are put there.
 */
#include "tray/tray_commands.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/log.h"
#include "tray/menu_images.h"

namespace vantoli {

void register_tray_commands(CommandTable& table) {
    table.add("take_menu_images", CommandKind::Sync,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  std::optional<MenuImages> images = take_menu_images(state);
                  if (!images) return nullptr;
                  // Logged before the answer is filled, because the moves below take the tool and
                  // paths out of images.
                  write_log(fmt::format("image tools opened from the menu: {} with {} image(s)", images->tool,
                                        images->paths.size()));
                  OrderedJson answer = OrderedJson::object();
                  answer["tool"] = std::move(images->tool);
                  answer["paths"] = std::move(images->paths);
                  return answer;
              });
}

}  // namespace vantoli
