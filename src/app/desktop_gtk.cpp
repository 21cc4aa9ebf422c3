#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/desktop.h"
#include "app/desktop_module.h"
#include "app/tray.h"
#include "core/events.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/notifier.h"
#include "tray/notice_actions.h"

namespace vantoli::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* APP_ID = "com.vantoli.app";
constexpr const char* TITLE = "Vantoli";
constexpr int MAIN_WIDTH = 1120;
constexpr int MAIN_HEIGHT = 740;
constexpr int MAIN_MIN_WIDTH = 640;
constexpr int MAIN_MIN_HEIGHT = 520;
constexpr int PANEL_WIDTH = 380;
constexpr int PANEL_MARGIN = 6;
// A click that comes this soon after the panel hid itself on losing the
// focus is the click that took the focus: it must not open the panel again.
constexpr auto PANEL_REOPEN_PAUSE = std::chrono::milliseconds(400);
constexpr std::string_view EVENT_PANEL = "vantoli://panel";
// Tests set it to a file name: the main window's page is saved there as a PNG
// once it is shown and loaded.
constexpr const char* SNAPSHOT_VARIABLE = "VANTOLI_TEST_SNAPSHOT";

// "ics" -> "*.[iI][cC][sS]": the chooser's patterns are case-sensitive, and
// "EVENTS.ICS" is a calendar file too.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += {'[', lower, upper, ']'};
        }
    }
    return pattern;
}

#ifdef NDEBUG
constexpr bool DEVELOPER_TOOLS = false;
#else
constexpr bool DEVELOPER_TOOLS = true;
#endif

constexpr const char* STARTING_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Vantoli</title>
<style>html,body{height:100%;margin:0}body{display:flex;align-items:center;justify-content:center;
font:16px system-ui,sans-serif;color:#2b3b37;background:#f4f7f6}</style></head>
<body><p>Starting…</p></body></html>)";

using Work = std::function<void()>;

std::thread::id g_main_thread;

// Runs `work` on the GTK main thread: at once when called there, else when
// the loop next turns. Never waits. (g_main_context_invoke would run it on the
// calling thread while the loop has not started yet.)
void post_to_main(Work work) {
    if (std::this_thread::get_id() == g_main_thread) {
        work();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

// "scheme://host:port" of an address; empty when it has none.
std::string origin_of(const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return {};
    const char* host = g_uri_get_host(parsed);
    std::string origin = host == nullptr ? std::string()
                                         : std::string(g_uri_get_scheme(parsed)) + "://" + host + ":" +
                                               std::to_string(g_uri_get_port(parsed));
    g_uri_unref(parsed);
    return origin;
}

// One window's web view and the origin its page may navigate within.
struct Page {
    GtkWidget* view = nullptr;
    std::string origin;
    bool loaded = false;
};

class GtkShell final : public Shell {
public:
    GtkShell(std::shared_ptr<AppState> state, RevealFn reveal, const fs::path& icon,
             std::unique_ptr<DesktopNotifier> notifier)
        : m_state(std::move(state)),
          m_reveal(std::move(reveal)),
          m_icon(icon),
          m_notifier(std::move(notifier)),
          m_context(webkit_web_context_new_ephemeral()) {
        // Pages come from our own loopback server; nothing is worth caching.
        webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (const char* snapshot = std::getenv(SNAPSHOT_VARIABLE); snapshot != nullptr && *snapshot != '\0')
            m_snapshot_path = snapshot;
    }

    // Windows, tray and web context live as long as the process: posted work
    // may still name them while the program ends.
    ~GtkShell() override = default;

    // Main thread, during setup.
    void build_main_window(const std::string& url) {
        m_main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(m_main);
        gtk_window_set_title(window, TITLE);
        gtk_window_set_default_size(window, MAIN_WIDTH, MAIN_HEIGHT);
        GdkGeometry limits{};
        limits.min_width = MAIN_MIN_WIDTH;
        limits.min_height = MAIN_MIN_HEIGHT;
        gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_icon_from_file(window, m_icon.c_str(), nullptr);
        gtk_container_add(GTK_CONTAINER(m_main), make_view(m_main_page, url));
        gtk_widget_show(m_main_page.view);
        g_signal_connect(m_main, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect_swapped(m_main, "map", G_CALLBACK(+[](GtkShell* self) { self->maybe_snapshot(); }), this);
        // Kept here so that other threads can ask without waiting on the loop.
        g_signal_connect_swapped(m_main, "show", G_CALLBACK(+[](GtkShell* self) { self->m_main_visible = true; }),
                                 this);
        g_signal_connect_swapped(m_main, "hide", G_CALLBACK(+[](GtkShell* self) { self->m_main_visible = false; }),
                                 this);
    }

    bool main_window_visible() const override { return m_main_visible.load(); }

    void build_panel(const std::string& url) {
        m_panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(m_panel);
        gtk_window_set_title(window, TITLE);
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_stick(window);
        gtk_window_set_default_size(window, PANEL_WIDTH, static_cast<int>(m_state->panel_height()));
        // See-through where the page draws nothing, when the screen composites.
        GdkScreen* screen = gtk_widget_get_screen(m_panel);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
            visual != nullptr && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(m_panel, visual);
        gtk_widget_set_app_paintable(m_panel, TRUE);
        GtkWidget* view = make_view(m_panel_page, url);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
        gtk_container_add(GTK_CONTAINER(m_panel), view);
        gtk_widget_show(view);
        g_signal_connect(m_panel, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(m_panel, "focus-out-event", G_CALLBACK(on_panel_focus_out), this);
        place_panel();
    }

    void set_tray(std::unique_ptr<TrayIcon> tray, std::unique_ptr<TrayService> service) {
        m_tray = std::move(tray);
        std::lock_guard lock(m_tray_service_mutex);
        m_tray_service = std::move(service);
    }

    // Main thread: the tray's panel item and the middle click on the icon.
    // Hides a shown panel; otherwise places it, shows it with the focus and
    // tells the page, which reloads and focuses its search box.
    void toggle_panel() {
        if (m_panel == nullptr) return;
        if (gtk_widget_get_visible(m_panel)) {
            gtk_widget_hide(m_panel);
            return;
        }
        if (m_panel_hidden_at && std::chrono::steady_clock::now() - *m_panel_hidden_at < PANEL_REOPEN_PAUSE) return;
        place_panel();
        gtk_widget_show(m_panel);
        gtk_window_present(GTK_WINDOW(m_panel));
        emit_event(EVENT_PANEL, OrderedJson{{"focus", true}});
    }

    // Main thread: draws a menu the tray built.
    void show_tray_menu(const TrayMenu& menu) {
        if (m_tray) m_tray->show(menu);
    }
    DesktopNotifier& notifier() { return *m_notifier; }
    int exit_code() const { return m_exit_code.load(); }

    // Main thread, after the loop: takes the icon out of the top bar and
    // closes the windows (and with them the web processes).
    void close_down() {
        m_tray.reset();
        if (m_panel != nullptr) gtk_widget_destroy(std::exchange(m_panel, nullptr));
        if (m_main != nullptr) gtk_widget_destroy(std::exchange(m_main, nullptr));
        // Out of sight, the work of a click in hand (an undo, a tidy-up pass)
        // finishes. Other threads may still ask for a refresh meanwhile.
        std::unique_ptr<TrayService> service;
        {
            std::lock_guard lock(m_tray_service_mutex);
            service = std::move(m_tray_service);
        }
        service.reset();
    }

    void show_main_window() override {
        post_to_main([this] {
            if (m_main == nullptr) return;
            gtk_widget_show(m_main);
            gtk_window_deiconify(GTK_WINDOW(m_main));
            gtk_window_present(GTK_WINDOW(m_main));
            maybe_snapshot();
        });
    }

    void hide_panel() override {
        post_to_main([this] {
            if (m_panel != nullptr) gtk_widget_hide(m_panel);
        });
    }

    void resize_panel(double height) override {
        post_to_main([this, height] {
            if (m_panel == nullptr) return;
            gtk_window_resize(GTK_WINDOW(m_panel), PANEL_WIDTH, static_cast<int>(height));
            place_panel();
        });
    }

    // Any thread: the tray builds the menu on its own thread and posts it here.
    void refresh_tray() override {
        std::lock_guard lock(m_tray_service_mutex);
        if (m_tray_service) m_tray_service->request_refresh();
    }

    void show_notice(const Notice& notice) override {
        // The click arrives on the notifier's thread and finds its action by
        // key; each action posts what touches the windows.
        const std::string key = notice_actions().add(notice.action);
        (void)m_notifier->show({.title = notice.title, .body = notice.body}, [this, key] {
            if (auto action = notice_actions().find(key)) run_notice_action(*action, *this, m_reveal, m_state.get());
        });
    }

    bool choose_path(const PathRequest& request, PathChosen done) override {
        post_to_main([this, request, done = std::move(done)] { show_chooser(request, done); });
        return true;
    }

    void quit(int code) override {
        m_exit_code.store(code);
        // Queued even on the main thread, so that a quit asked for before the
        // loop runs ends it as soon as it starts.
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

private:
    // Main thread. The chooser is the portal's where one runs (sandboxed
    // desktops), else GTK's own dialog; either way it does not block the loop.
    void show_chooser(const PathRequest& request, const PathChosen& done) {
        GtkWindow* parent = m_main != nullptr && gtk_widget_get_visible(m_main) ? GTK_WINDOW(m_main) : nullptr;
        const GtkFileChooserAction action =
            request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* title =
            request.title.empty() ? (request.folder ? "Choose a folder" : "Choose a file") : request.title.c_str();
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        if (!request.start.empty() && g_file_test(request.start.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start.c_str());
        if (!request.folder && !request.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            std::string label;
            for (const std::string& extension : request.extensions) {
                gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
                label += (label.empty() ? "." : ", .") + extension;
            }
            gtk_file_filter_set_name(filter, (label + " files").c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
        }
        g_signal_connect_data(
            chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                const auto& answer = *static_cast<PathChosen*>(data);
                std::optional<std::string> chosen;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
                        chosen = file;
                        g_free(file);
                    }
                }
                answer(std::move(chosen));
                g_object_unref(dialog);
            }),
            new PathChosen(done), [](gpointer data, GClosure*) { delete static_cast<PathChosen*>(data); },
            GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    GtkWidget* make_view(Page& page, const std::string& url) {
        GtkWidget* view = webkit_web_view_new_with_context(m_context);
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_developer_extras(settings, DEVELOPER_TOOLS);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_media_stream(settings, FALSE);
        webkit_settings_set_enable_webrtc(settings, FALSE);
        if (!DEVELOPER_TOOLS) {
            // The page's own menus only; WebKit's (reload, back, inspect) are for developers.
            g_signal_connect(view, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
        }
        page.view = view;
        page.origin = origin_of(url);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        if (url.empty())
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), STARTING_PAGE, "about:blank");
        else
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        return view;
    }

    // The windows show our page and nothing else: a link to another site must
    // not turn the window into a browser holding the bridge's token.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const auto* page = static_cast<const Page*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (target == "about:blank" || (!page->origin.empty() && origin_of(target) == page->origin)) return FALSE;
        // Refused, but not in silence: a download or a link that ends here
        // leaves a trace. The page saves files through the core, which says
        // whether they were written.
        const std::string origin = origin_of(target);
        write_log("the window did not open " + (origin.empty() ? target.substr(0, target.find(':') + 1) : origin));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event != WEBKIT_LOAD_FINISHED || GTK_WIDGET(view) != self->m_main_page.view) return;
        self->m_main_page.loaded = true;
        self->maybe_snapshot();
    }

    static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        gtk_widget_hide(window);
        if (window == self->m_main) {
            // The marker check waits for the database, which a pass may hold
            // for a while; the window must not wait with it.
            auto closer =
                spawn_named_thread("vantoli-close", [state = self->m_state] { on_main_window_closed(*state); });
            if (closer) closer->detach();
        }
        return TRUE;  // hidden, never destroyed
    }

    static gboolean on_panel_focus_out(GtkWidget* window, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (gtk_widget_get_visible(window)) {
            gtk_widget_hide(window);
            self->m_panel_hidden_at = std::chrono::steady_clock::now();
        }
        return FALSE;
    }

    // The monitor the pointer is on: an indicator does not tell where its
    // icon is, and the user just clicked it. Else the primary one.
    static GdkMonitor* pointer_monitor(GdkDisplay* display) {
        if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
                int x = 0;
                int y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y); monitor != nullptr)
                    return monitor;
            }
        }
        if (GdkMonitor* primary = gdk_display_get_primary_monitor(display); primary != nullptr) return primary;
        return gdk_display_get_monitor(display, 0);
    }

    // The top right of the work area, under the top bar's indicators.
    void place_panel() {
        GdkDisplay* display = gtk_widget_get_display(m_panel);
        GdkMonitor* monitor = pointer_monitor(display);
        if (monitor == nullptr) return;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_move(GTK_WINDOW(m_panel), area.x + area.width - PANEL_WIDTH - PANEL_MARGIN, area.y + PANEL_MARGIN);
    }

    void maybe_snapshot() {
        if (m_snapshot_path.empty() || m_snapshot_taken || !m_main_page.loaded || !gtk_widget_get_mapped(m_main))
            return;
        m_snapshot_taken = true;
        // The page renders after its load event (the first answers arrive
        // through the bridge), so the picture waits a moment for them.
        g_timeout_add(
            1500,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkShell*>(data);
                webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(self->m_main_page.view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                             WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, self);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (surface == nullptr) {
            write_log(std::string("snapshot failed: ") + (error != nullptr ? error->message : "unknown error"));
            if (error != nullptr) g_error_free(error);
            return;
        }
        // Whoever waits for the file sees it whole.
        if (auto written = write_png_file(surface, self->m_snapshot_path); !written)
            write_log("snapshot failed: " + written.error().full());
        cairo_surface_destroy(surface);
    }

    std::shared_ptr<AppState> m_state;
    RevealFn m_reveal;
    fs::path m_icon;
    std::unique_ptr<DesktopNotifier> m_notifier;
    WebKitWebContext* m_context;
    std::unique_ptr<TrayIcon> m_tray;
    std::mutex m_tray_service_mutex;  // held only to reach the service, which never waits
    std::unique_ptr<TrayService> m_tray_service;
    std::optional<std::chrono::steady_clock::time_point> m_panel_hidden_at;
    GtkWidget* m_main = nullptr;
    std::atomic<bool> m_main_visible{false};
    GtkWidget* m_panel = nullptr;
    Page m_main_page;
    Page m_panel_page;
    std::atomic<int> m_exit_code{0};
    fs::path m_snapshot_path;
    bool m_snapshot_taken = false;
};

gboolean on_stop_signal(gpointer data) {
    static_cast<GtkShell*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool init_desktop() {
    g_main_thread = std::this_thread::get_id();
    // Window managers and docks match the windows to the desktop entry by this name.
    g_set_prgname(APP_ID);
    g_set_application_name(TITLE);
    return gtk_init_check(nullptr, nullptr);
}

Result<int> run_desktop(const Started& started, const ShellInputs& inputs) {
    const fs::path icon = started.data_folder / "icons" / "vantoli.png";
    VTL_TRY(with_context(write_app_icon(icon), "Could not build the tray icon"));
    auto notifier = DesktopNotifier::create(icon.native(), [](const Notification& shown, const Error* failure) {
        write_log(notice_outcome_line(shown.title, failure != nullptr ? std::optional(failure->full()) : std::nullopt));
    });
    auto shell = std::make_shared<GtkShell>(started.state, inputs.reveal, icon, std::move(notifier));
    GtkShell* self = shell.get();

    shell->build_main_window(inputs.pages.main);
    auto tray_service = VTL_TRY(with_context(
        inputs.start_tray(
            started.state,
            [self](TrayMenu menu) { post_to_main([self, menu = std::move(menu)] { self->show_tray_menu(menu); }); }),
        "Could not start the tray"));
    TrayService* service = tray_service.get();
    auto tray = VTL_TRY(with_context(
        TrayIcon::create(icon, {.item = [service](std::string_view id) { service->on_tray_menu_event(id); },
                                .panel = [self] { self->toggle_panel(); }}),
        "Could not build the tray icon"));
    shell->set_tray(std::move(tray), std::move(tray_service));
    shell->refresh_tray();
    shell->build_panel(inputs.pages.panel);

    start_background_work(started, shell, inputs.args);
    if (!inputs.options.hidden) shell->show_main_window();

    std::thread notices;
    if (auto thread = spawn_named_thread("vantoli-notify", [self] { self->notifier().run(); }))
        notices = std::move(*thread);
    else
        write_log("notices: " + thread.error().full());

    if (inputs.when_ready) inputs.when_ready();

    // GLib's handler takes over from block_shutdown_signals' and turns the
    // stop signals into a quit inside the loop; a request caught before
    // that is honoured here.
    g_unix_signal_add(SIGINT, on_stop_signal, self);
    g_unix_signal_add(SIGTERM, on_stop_signal, self);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    if (stop_requested()) self->quit(0);

    gtk_main();

    self->notifier().stop();
    if (notices.joinable()) notices.join();
    self->close_down();
    const int code = self->exit_code();
    // The shell holds the state and the state the shell: letting go here ends
    // the pair with the process's last reference to the state.
    started.state->set_shell(nullptr);
    return code;
}

}  // namespace vantoli::app

// The module's one entry point (desktop_module.h); dlsym finds it by this name.
extern "C" __attribute__((visibility("default"))) const vantoli::app::DesktopEntry* vantoli_desktop_entry() {
    static constexpr vantoli::app::DesktopEntry ENTRY{
        .build = vantoli::app::DESKTOP_BUILD,
        .open_display = &vantoli::app::init_desktop,
        .run = &vantoli::app::run_desktop,
    };
    return &ENTRY;
}
