// The desktop shell (desktop_gtk.cpp, tray_gtk.cpp): GTK windows holding
// WebKitGTK web views, the tray icon and libnotify notifications. Built only
// with VANTOLI_DESKTOP, into the module vantoli-desktop.so; the executable
// reaches these two through the module's entry point (desktop_module.h).
#pragma once

#include "app/startup.h"
#include "base/error.h"

namespace vantoli::app {

// Opens the display; false when GTK cannot start (no display reachable).
// Call on the main thread before any other GTK use.
bool init_desktop();

// The rest of setup with windows (tray, panel, background work, the main
// window unless --hidden), then GTK's loop until SIGINT, SIGTERM or the
// shell's quit; returns the exit code. An error means setup could not finish
// (the tray or a window could not be built).
Result<int> run_desktop(const Started& started, const ShellInputs& inputs);

}  // namespace vantoli::app
