// The tray icon of the desktop shell (tray_gtk.cpp): an indicator in the top
// bar (StatusNotifierItem through libayatana-appindicator) with its menu.
// Indicators deliver no left click: the menu's first item, which the middle
// click also runs, opens the panel. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "tray/tray_menu.h"

typedef struct _cairo_surface cairo_surface_t;  // as <cairo.h> declares it

namespace vantoli::app {

// Writes the surface as a PNG to `file`, replacing it whole
// (write_file_atomically) with mode 0644, so that whoever reads it never
// sees half a picture.
Result<void> write_png_file(cairo_surface_t* surface, const std::filesystem::path& file);

// Draws the program's icon and writes it as a 64 x 64 PNG to `file`; the
// tray, the windows and the notifications show it.
Result<void> write_app_icon(const std::filesystem::path& file);

// The text of the item that opens the panel: the first item of the menu, and
// what the middle click on the icon runs.
inline constexpr const char* TRAY_PANEL_TEXT = "Show panel";

class TrayIcon {
public:
    struct Actions {
        std::function<void(std::string_view id)> item;  // a menu item of the model was clicked
        std::function<void()> panel;                    // the first item, or the middle click
    };

    // `icon_file` is the PNG that write_app_icon wrote. Until the first
    // show() the menu holds the panel's item, "Open Vantoli" and "Quit Vantoli".
    static Result<std::unique_ptr<TrayIcon>> create(const std::filesystem::path& icon_file, Actions actions);
    ~TrayIcon();

    // Replaces the menu with `menu`'s items under the panel's item, and
    // makes its tooltip the title, which hosts show in its place.
    void show(const TrayMenu& menu);

private:
    struct Parts;
    explicit TrayIcon(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

}  // namespace vantoli::app
