// The tray icon of the desktop shell (tray_gtk.cpp): an indicator in the top
// bar (StatusNotifierItem through libayatana-appindicator) with its menu.
// Indicators deliver no left click: the menu's first item, which the middle
// click also runs, opens Vantoli. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"

typedef struct _cairo_surface cairo_surface_t;  // as <cairo.h> declares it

namespace vantoli::app {

// Writes the surface as a PNG to `file`, replacing it whole
// (write_file_atomically) with mode 0644, so that whoever reads it never
// sees half a picture.
Result<void> write_png_file(cairo_surface_t* surface, const std::filesystem::path& file);

// Draws the program's icon and writes it as a 64 x 64 PNG to `file`; the
// tray, the windows and the notifications show it.
Result<void> write_app_icon(const std::filesystem::path& file);

class TrayIcon {
public:
    struct Actions {
        std::function<void()> open;  // "Open Vantoli"
        std::function<void()> quit;  // "Quit Vantoli"
    };

    // `icon_file` is the PNG that write_app_icon wrote.
    static Result<std::unique_ptr<TrayIcon>> create(const std::filesystem::path& icon_file, Actions actions);
    ~TrayIcon();

    // Sets the title ("Vantoli") that hosts show as the icon's tooltip.
    void refresh();

private:
    struct Parts;
    explicit TrayIcon(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

}  // namespace vantoli::app
