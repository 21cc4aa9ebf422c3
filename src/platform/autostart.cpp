/*
 * Switches start at login by writing or removing a desktop entry, and reads that entry back to
 * tell whether it is on. The file is the only state and nothing is cached, so a change made by
 * another program shows at the next read. Switching on goes from the path of the running
 * executable through the escaping of the Exec value to an atomic write. A failed switch returns an
 * error, while a failed read simply counts as off.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/text.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view ENTRY_GROUP = "[Desktop Entry]";
// Any of these forces double quotes around an argument. "%" is absent because it is doubled
// instead, with or without quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

Error switch_failure(bool enabled, std::string_view reason) {
    return Error::message(fmt::format("Could not switch {} start at login: {}.", enabled ? "on" : "off", reason));
}

Error errno_failure(bool enabled, int code) {
    Error e = switch_failure(enabled, std::system_category().message(code));
    e.sys_errno = code;
    return e;
}

// The running executable. The kernel marks a file replaced since we started
// (an update) with " (deleted)"; the entry should name the file at that path.
Result<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    constexpr std::string_view DELETED = " (deleted)";
    // The text refers into exe itself; substr makes a separate copy before the assignment replaces
    // what it refers to.
    if (const std::string& text = exe.native(); text.ends_with(DELETED))
        exe = text.substr(0, text.size() - DELETED.size());
    return exe;
}

// A carriage return is dropped only at the end, where std::getline leaves it in files with CRLF
// line ends.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

Result<void> write_entry(const fs::path& entry, const std::string& text) {
    const fs::path folder = entry.parent_path();
    std::error_code ec;
    // An already existing folder is not an error here.
    fs::create_directories(folder, ec);
    if (ec) return fail(switch_failure(true, ec.message()));

    auto written = write_file_atomically(entry, text, 0644);
    // EIO stands in when the write error carries no system code.
    if (!written) return fail(errno_failure(true, written.error().sys_errno.value_or(EIO)));
    return {};
}

}  // namespace

fs::path autostart_entry_path() { return config_home() / "autostart" / "com.vantoli.app.desktop"; }

// Works in two passes whose order matters: shell-like quoting first, then the escaping of
// desktop-file values, which also doubles the backslashes added by the first. So a$b becomes
// "a\$b" and then "a\\$b", quotes included. A reader undoes the passes in reverse.
std::string exec_argument(std::string_view argument) {
    std::string quoted;
    // An empty argument needs the quotes as well, or it would vanish from the command line.
    if (argument.empty() || argument.find_first_of(RESERVED) != std::string_view::npos) {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            case '%':
                value += "%%";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Only the path goes through exec_argument; the option after it must stay outside the quotes to
// remain a separate argument.
std::string autostart_entry_text(const fs::path& executable) {
    return fmt::format(
        "{}\n"
        "Type=Application\n"
        "Name=Vantoli\n"
        "Exec={} --hidden\n"
        "X-GNOME-Autostart-enabled=true\n",
        ENTRY_GROUP, exec_argument(executable.native()));
}

bool autostart_enabled() {
    std::error_code ec;
    if (!fs::is_regular_file(autostart_entry_path(), ec)) return false;
    std::ifstream in(autostart_entry_path());
    if (!in) return false;
    bool in_entry = false;
    bool saw_entry = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view view = trim_blanks(line);
        if (view.empty() || view.front() == '#') continue;
        if (view.front() == '[') {
            // Each group header decides anew, so keys of other groups, such as actions, are
            // ignored.
            in_entry = view == ENTRY_GROUP;
            saw_entry = saw_entry || in_entry;
            continue;
        }
        if (!in_entry) continue;
        const size_t eq = view.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(view.substr(0, eq));
        const std::string_view value = trim_blanks(view.substr(eq + 1));
        // The values are compared exactly, and one line that switches the entry off decides,
        // whatever follows it.
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // A file without the entry group is off. Reaching the end of the file does not set bad(); a
    // read error does.
    return saw_entry && !in.bad();
}

Result<void> set_autostart_enabled(bool enabled) {
    const fs::path entry = autostart_entry_path();
    if (!enabled) {
        // An entry that is already gone counts as success, so switching off twice works.
        if (unlink(entry.c_str()) != 0 && errno != ENOENT) return fail(errno_failure(false, errno));
        return {};
    }
    auto exe = running_executable();
    if (!exe) return fail(switch_failure(true, "the program's own path is unknown (" + exe.error().full() + ")"));
    if (!is_valid_utf8(exe->native()))
        return fail(switch_failure(true, "the program's path is not valid text for a desktop entry"));
    return write_entry(entry, autostart_entry_text(*exe));
}

}  // namespace vantoli
