// Start at login: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/com.vantoli.app.desktop, whose Exec line starts
// the running executable with "--hidden".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

std::filesystem::path autostart_entry_path();

// On when the entry exists, reads as a desktop entry, and is not switched off
// inside (Hidden=true, or X-GNOME-Autostart-enabled=false, as the desktop's
// own startup settings write it). A copy of our launcher that the user put
// there through those settings counts too. Never fails: anything unreadable
// is off.
bool autostart_enabled();

// On: writes the entry for the running executable (a temporary file renamed
// over the entry). Off: removes the entry. The error is one sentence.
Result<void> set_autostart_enabled(bool enabled);

// The entry's text for `executable`.
std::string autostart_entry_text(const std::filesystem::path& executable);

// One argument as the Exec key writes it: in double quotes (with ", `, $ and
// \ escaped by a backslash) when it holds a space or a reserved character, a
// "%" doubled, and then escaped for a desktop-file value (\ as \\, line
// breaks and tabs as \n, \r, \t).
std::string exec_argument(std::string_view argument);

}  // namespace vantoli
