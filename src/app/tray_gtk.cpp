#include <cairo.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <system_error>

#include "app/tray.h"
#include "base/atomic_file.h"

namespace vantoli::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* INDICATOR_ID = "com.vantoli.app";
constexpr const char* TITLE = "Vantoli";
constexpr int ICON_SIZE = 64;

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A white folder with a tick on a rounded teal square.
void draw_icon(cairo_t* cr) {
    cairo_pattern_t* teal = cairo_pattern_create_linear(0, 0, 0, ICON_SIZE);
    cairo_pattern_add_color_stop_rgb(teal, 0, 0.11, 0.56, 0.47);
    cairo_pattern_add_color_stop_rgb(teal, 1, 0.06, 0.40, 0.34);
    rounded_rectangle(cr, 2, 2, 60, 60, 14);
    cairo_set_source(cr, teal);
    cairo_fill(cr);
    cairo_pattern_destroy(teal);

    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded_rectangle(cr, 12, 17, 18, 9, 2.5);
    cairo_fill(cr);
    rounded_rectangle(cr, 12, 21, 40, 27, 3.5);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, 0.08, 0.47, 0.40);
    cairo_set_line_width(cr, 4.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 23, 35);
    cairo_line_to(cr, 29.5, 41);
    cairo_line_to(cr, 41, 28.5);
    cairo_stroke(cr);
}

}  // namespace

Result<void> write_png_file(cairo_surface_t* surface, const fs::path& file) {
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        +[](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (status != CAIRO_STATUS_SUCCESS) return fail(std::string(cairo_status_to_string(status)));
    return write_file_atomically(file, png, 0644);
}

Result<void> write_app_icon(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(Error::from_errno("create_directories", ec.value()).context("Could not write the icon"));

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ICON_SIZE, ICON_SIZE);
    cairo_t* cr = cairo_create(surface);
    draw_icon(cr);
    cairo_destroy(cr);
    auto written = write_png_file(surface, file);
    cairo_surface_destroy(surface);
    if (!written)
        return fail(std::move(written).error().context(fmt::format("Could not write the icon {}", file.native())));
    return {};
}

struct TrayIcon::Parts {
    Actions actions;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;

    ~Parts() {
        if (indicator != nullptr) g_object_unref(indicator);
        if (menu != nullptr) g_object_unref(menu);
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
TrayIcon::~TrayIcon() = default;

namespace {

GtkWidget* add_item(GtkWidget* menu, const char* label, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* run = static_cast<std::function<void()>*>(data);
                         if (*run) (*run)();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const fs::path& icon_file, Actions actions) {
    auto parts = std::make_unique<Parts>();
    parts->actions = std::move(actions);

    parts->menu = gtk_menu_new();
    g_object_ref_sink(parts->menu);
    GtkWidget* open = add_item(parts->menu, "Open Vantoli", &parts->actions.open);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), gtk_separator_menu_item_new());
    add_item(parts->menu, "Quit Vantoli", &parts->actions.quit);
    gtk_widget_show_all(parts->menu);

    const std::string icon_name = icon_file.stem().native();
    parts->indicator = app_indicator_new_with_path(
        INDICATOR_ID, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_file.parent_path().c_str());
    if (parts->indicator == nullptr) return fail("Could not build the tray icon");
    app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
    app_indicator_set_secondary_activate_target(parts->indicator, open);
    app_indicator_set_title(parts->indicator, TITLE);
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(parts)));
}

void TrayIcon::refresh() { app_indicator_set_title(m_parts->indicator, TITLE); }

}  // namespace vantoli::app
