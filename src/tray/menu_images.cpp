#include "tray/menu_images.h"

#include <mutex>
#include <utility>

namespace vantoli {
namespace {

std::mutex g_mutex;
std::optional<MenuImages> g_pending;

}  // namespace

void put_menu_images(MenuImages images) {
    std::lock_guard lock(g_mutex);
    g_pending = std::move(images);
}

std::optional<MenuImages> take_menu_images() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_pending, std::nullopt);
}

}  // namespace vantoli
