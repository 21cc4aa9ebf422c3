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

constexpr const char* ID_KEY = "vantoli-tray-id";

// Labels are taken with mnemonics, so that the menu exported over D-Bus reads
// a file name's "_" as itself and not as an access key.
std::string without_mnemonics(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

void on_item_activated(GtkMenuItem* item, gpointer data) {
    const auto* parts = static_cast<const TrayIcon::Actions*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_KEY));
    if (id != nullptr && parts->item) parts->item(id);
}

GtkWidget* new_item(const std::string& text) {
    return gtk_menu_item_new_with_mnemonic(without_mnemonics(text).c_str());
}

void append_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items, TrayIcon::Actions* actions) {
    for (const TrayMenuItem& model : items) {
        GtkWidget* widget = nullptr;
        switch (model.kind) {
            case TrayMenuItem::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case TrayMenuItem::Kind::Submenu: {
                widget = new_item(model.text);
                GtkWidget* submenu = gtk_menu_new();
                append_items(submenu, model.children, actions);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
                break;
            }
            case TrayMenuItem::Kind::Item:
                widget = new_item(model.text);
                g_object_set_data_full(G_OBJECT(widget), ID_KEY, g_strdup(model.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), actions);
                break;
        }
        gtk_widget_set_sensitive(widget, model.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
}

// A menu with the panel's item first; answers that item, the middle click's target.
GtkWidget* new_menu(const std::vector<TrayMenuItem>& items, TrayIcon::Actions* actions, GtkWidget** panel_item) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkWidget* panel = gtk_menu_item_new_with_label(TRAY_PANEL_TEXT);
    g_signal_connect(panel, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         const auto* actions = static_cast<const TrayIcon::Actions*>(data);
                         if (actions->panel) actions->panel();
                     }),
                     actions);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), panel);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    append_items(menu, items, actions);
    gtk_widget_show_all(menu);
    *panel_item = panel;
    return menu;
}

void set_menu(TrayIcon::Actions* actions, AppIndicator* indicator, GtkWidget*& current,
              const std::vector<TrayMenuItem>& items) {
    GtkWidget* panel = nullptr;
    GtkWidget* menu = new_menu(items, actions, &panel);
    // The indicator checks that its middle-click target sits in its menu
    // whenever the menu changes; an item of the menu being replaced fails
    // that walk with a GTK critical warning. Let go of it first.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, panel);
    if (current != nullptr) g_object_unref(current);
    current = menu;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const fs::path& icon_file, Actions actions) {
    auto parts = std::make_unique<Parts>();
    parts->actions = std::move(actions);

    const std::string icon_name = icon_file.stem().native();
    parts->indicator = app_indicator_new_with_path(
        INDICATOR_ID, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_file.parent_path().c_str());
    if (parts->indicator == nullptr) return fail("Could not build the tray icon");
    const std::vector<TrayMenuItem> first{
        {.id = std::string(TRAY_OPEN), .text = "Open Vantoli"},
        {.kind = TrayMenuItem::Kind::Separator},
        {.id = std::string(TRAY_QUIT), .text = "Quit Vantoli"},
    };
    set_menu(&parts->actions, parts->indicator, parts->menu, first);
    app_indicator_set_title(parts->indicator, TITLE);
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(parts)));
}

void TrayIcon::show(const TrayMenu& menu) {
    set_menu(&m_parts->actions, m_parts->indicator, m_parts->menu, menu.items);
    app_indicator_set_title(m_parts->indicator, menu.tooltip.c_str());
}

}  // namespace vantoli::app
