// The tray's one command, `take_menu_images`: it empties the slot of images
// the file manager's menu handed over (menu_images.h) and answers
// {tool, paths}, or null when the slot was empty. The menu's clicks run in
// the tray service (tray_service.h); the panel's window commands are the
// bridge's own (bridge/system_commands.cpp).
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_tray_commands(CommandTable& table);

}  // namespace vantoli
