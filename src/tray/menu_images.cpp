/*
 * Passes images through one locked slot; taking empties it under the same lock, so no set is taken
 * twice.
 */
#include "tray/menu_images.h"

#include <utility>

namespace vantoli {

void put_menu_images(AppState& state, MenuImages images) { *state.lock_menu_images() = std::move(images); }

std::optional<MenuImages> take_menu_images(AppState& state) {
    return std::exchange(*state.lock_menu_images(), std::nullopt);
}

}  // namespace vantoli
