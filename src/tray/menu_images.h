// Images handed over by the file manager's menu for one of the image tools,
// waiting for the front end to take them. Nothing fills the slot yet; the
// front end asks for it when its image tools open.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantoli {

struct MenuImages {
    std::string tool;
    std::vector<std::string> paths;
};

// Replaces what the slot holds.
void put_menu_images(MenuImages images);
// Empties the slot and answers what it held.
std::optional<MenuImages> take_menu_images();

}  // namespace vantoli
