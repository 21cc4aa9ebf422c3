// The desktop shell as a module: desktop_gtk.cpp, tray_gtk.cpp and the
// libnotify notifier are built into vantoli-desktop.so, which sits beside the
// executable and is loaded only when windows are wanted. A headless run (or one
// without a display) so never maps GTK, WebKit or their hundred-odd libraries.
//
//   auto module = DesktopModule::load();              // dlopen beside /proc/self/exe
//   if (module && module->open_display()) ... module->run(started, inputs);
//   else write_log(...); run_headless(...);
//
// The module resolves the core's functions against the executable (which
// exports them), so both share one log, one shell and one application state.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/startup.h"
#include "base/error.h"

namespace vantoli::app {

inline constexpr std::string_view DESKTOP_MODULE_NAME = "vantoli-desktop.so";
// The one symbol the executable looks up in the module.
inline constexpr const char* DESKTOP_ENTRY_SYMBOL = "vantoli_desktop_entry";

// What the module's entry point hands back. `build` must equal the loader's
// own: a module left over from another build is refused, never called.
struct DesktopEntry {
    std::string_view build;
    bool (*open_display)();
    Result<int> (*run)(const Started& started, const ShellInputs& inputs);
};

// The build both sides compare: the version and the layout of what they pass.
inline constexpr std::string_view DESKTOP_BUILD = VANTOLI_VERSION "/desktop-entry-1";

class DesktopModule {
public:
    // vantoli-desktop.so beside the running executable.
    static Result<DesktopModule> load();
    // An error names the file and says why (missing, not loadable, not ours).
    static Result<DesktopModule> load(const std::filesystem::path& file);

    // Opens the display; false when GTK cannot start. Main thread, before any
    // other call into the module.
    bool open_display() const;
    // The desktop shell's setup and loop (see desktop.h).
    Result<int> run(const Started& started, const ShellInputs& inputs) const;

private:
    explicit DesktopModule(const DesktopEntry* entry) : m_entry(entry) {}
    // The module stays loaded to the end of the process: GTK cannot be unloaded.
    const DesktopEntry* m_entry;
};

// Where load() looks: beside /proc/self/exe.
std::filesystem::path desktop_module_path();

}  // namespace vantoli::app
