// Images handed over by the file manager's menu for one of the image tools,
// waiting in the state's slot (AppState::lock_menu_images) for the front end
// to take them. Nothing fills the slot yet, and the page does not ask for it
// yet.
#pragma once

#include <optional>

#include "core/app_state.h"

namespace vantoli {

// Replaces what the slot holds.
void put_menu_images(AppState& state, MenuImages images);
// Empties the slot and answers what it held.
std::optional<MenuImages> take_menu_images(AppState& state);

}  // namespace vantoli
