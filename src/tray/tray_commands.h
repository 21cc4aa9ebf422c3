// The tray's commands. Until the tray lands, only `take_menu_images`: it
// empties the slot of images the file manager's menu handed over
// (menu_images.h) and answers {tool, paths}, or null when the slot was empty.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_tray_commands(CommandTable& table);

}  // namespace vantoli
