#include <cairo.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <system_error>

#include "app/tray.h"
#include "base/atomic_file.h"
#include "core/log.h"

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

// The indicator registers with the desktop's StatusNotifierWatcher once both
// its own session bus connection and the watcher's appearance are in. Should
// the watcher be seen first (its connection still being set up, as happens on
// a loaded machine), the indicator never registers and never tries again. So
// the watcher is watched here too: while it is there and the indicator has
// not connected for a few seconds, the indicator is built anew, a few times.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr guint CHECK_INTERVAL_MS = 1000;
constexpr int CHECKS_BEFORE_REBUILD = 3;
constexpr int MOST_REBUILDS = 3;

struct TrayIcon::Parts {
    Actions actions;
    std::string icon_name;
    std::string icon_folder;
    std::string title = TITLE;
    std::vector<TrayMenuItem> items;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;

    guint watch_id = 0;
    guint check_id = 0;
    bool watcher_present = false;
    int unconnected_checks = 0;
    int rebuilds = 0;

    bool build_indicator();
    void start_checking();
    void stop_checking();
    static gboolean check_registration(gpointer data);

    ~Parts() {
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (check_id != 0) g_source_remove(check_id);
        if (indicator != nullptr) {
            g_signal_handlers_disconnect_by_data(indicator, this);
            g_object_unref(indicator);
        }
        if (menu != nullptr) g_object_unref(menu);
    }

    // Takes the indicator off the bus so that its successor can export the
    // same object paths. An indicator that failed so holds one reference
    // more than ours that is never given back, so releasing ours would
    // leave it exported; and the library's dispose is not safe to run twice,
    // so the emptied object is kept rather than released: a few bytes, at
    // most MOST_REBUILDS times.
    void retire_indicator() {
        g_signal_handlers_disconnect_by_data(indicator, this);
        g_object_run_dispose(G_OBJECT(indicator));
        indicator = nullptr;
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

bool indicator_connected(AppIndicator* indicator) {
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    return connected != FALSE;
}

}  // namespace

bool TrayIcon::Parts::build_indicator() {
    indicator = app_indicator_new_with_path(INDICATOR_ID, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icon_folder.c_str());
    if (indicator == nullptr) return false;
    set_menu(&actions, indicator, menu, items);
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                         auto* parts = static_cast<Parts*>(data);
                         if (connected)
                             parts->stop_checking();
                         else if (parts->watcher_present)
                             parts->start_checking();
                     }),
                     this);
    return true;
}

void TrayIcon::Parts::start_checking() {
    if (check_id == 0) check_id = g_timeout_add(CHECK_INTERVAL_MS, check_registration, this);
}

void TrayIcon::Parts::stop_checking() {
    if (check_id != 0) g_source_remove(check_id);
    check_id = 0;
    unconnected_checks = 0;
}

gboolean TrayIcon::Parts::check_registration(gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (!parts->watcher_present || parts->indicator == nullptr || indicator_connected(parts->indicator)) {
        parts->check_id = 0;
        parts->unconnected_checks = 0;
        return G_SOURCE_REMOVE;
    }
    // Each new indicator is given twice as long as the one before, so that
    // one merely slow to connect on a busy machine is left to finish.
    if (++parts->unconnected_checks < (CHECKS_BEFORE_REBUILD << parts->rebuilds)) return G_SOURCE_CONTINUE;
    parts->unconnected_checks = 0;
    if (parts->rebuilds >= MOST_REBUILDS) {
        write_log("the tray icon did not register with the top bar");
        parts->check_id = 0;
        return G_SOURCE_REMOVE;
    }
    ++parts->rebuilds;
    write_log("the tray icon did not register with the top bar; building it again");
    parts->retire_indicator();
    if (parts->build_indicator()) return G_SOURCE_CONTINUE;
    parts->check_id = 0;
    return G_SOURCE_REMOVE;
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const fs::path& icon_file, Actions actions) {
    auto parts = std::make_unique<Parts>();
    parts->actions = std::move(actions);
    parts->icon_name = icon_file.stem().native();
    parts->icon_folder = icon_file.parent_path().native();
    parts->items = {
        {.id = std::string(TRAY_OPEN), .text = "Open Vantoli"},
        {.kind = TrayMenuItem::Kind::Separator},
        {.id = std::string(TRAY_QUIT), .text = "Quit Vantoli"},
    };
    if (!parts->build_indicator()) return fail("Could not build the tray icon");
    parts->watch_id = g_bus_watch_name(
        G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* parts = static_cast<Parts*>(data);
            parts->watcher_present = true;
            parts->start_checking();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* parts = static_cast<Parts*>(data);
            parts->watcher_present = false;
            parts->stop_checking();
        },
        parts.get(), nullptr);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(parts)));
}

void TrayIcon::show(const TrayMenu& menu) {
    m_parts->items = menu.items;
    m_parts->title = menu.tooltip;
    if (m_parts->indicator == nullptr) return;
    set_menu(&m_parts->actions, m_parts->indicator, m_parts->menu, m_parts->items);
    app_indicator_set_title(m_parts->indicator, m_parts->title.c_str());
}

}  // namespace vantoli::app
