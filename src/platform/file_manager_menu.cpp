/*
 * Writes, finds and removes three per-user menu entries, one for each supported file manager. The
 * three path functions are the single source of where the entries lie, so writing, checking and
 * removing agree on the files. Writing builds all three texts from the program's path before it
 * touches the disk, then stores them one after another, each through an atomic write.
 */
#include "platform/file_manager_menu.h"

#include <fmt/format.h>

#include <system_error>

#include "base/atomic_file.h"
#include "platform/autostart.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// data_dir() is the data home joined with the program's own folder name.
fs::path data_home() { return data_dir().parent_path(); }

// Looks at the entry itself and not at what it links to; an error while looking counts as absent
// unless the status still says otherwise.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// `file` needs a parent folder, which is made first because the entry's folder may not exist until
// a file manager has used it.
Result<void> write_entry(const fs::path& file, std::string_view contents, mode_t mode) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(fmt::format("could not create {}: {}", file.parent_path().native(), ec.message()));
    return with_context(write_file_atomically(file, contents, mode), fmt::format("could not write {}", file.native()));
}

}  // namespace

fs::path nautilus_script_path() { return data_home() / "nautilus" / "scripts" / FILE_MANAGER_MENU_LABEL; }

fs::path kde_service_menu_path() { return data_home() / "kio" / "servicemenus" / "com.vantoli.app.desktop"; }

fs::path nemo_action_path() { return data_home() / "nemo" / "actions" / "com.vantoli.app.nemo_action"; }

bool file_manager_menu_registered() {
    return entry_exists(nautilus_script_path()) || entry_exists(kde_service_menu_path()) ||
           entry_exists(nemo_action_path());
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens the string again: it's becomes 'it'\''s'. An empty argument becomes ''
// and so still counts as one argument.
std::string shell_quote(std::string_view arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

Result<void> write_file_manager_menu(const fs::path& executable) {
    const std::string& exe = executable.native();
    // The length 3 is given because the NUL in the literal would otherwise end the set before it
    // is included.
    if (exe.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        return fail(fmt::format("the program's path cannot go into a menu entry: {:?}", exe));

    // Nautilus hands the chosen local files as the script's arguments.
    const std::string script = fmt::format(
        "#!/bin/sh\n"
        "# Written by Vantoli for the Files menu; removed when the menu entry is switched off.\n"
        "exec {} --organize \"$@\"\n",
        shell_quote(exe));
    // %F is the placeholder for the chosen files. It is added after the path went through
    // exec_argument, so it is not treated as part of the path.
    const std::string exec = fmt::format("{} --organize %F", exec_argument(exe));
    const std::string kde = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "NoDisplay=true\n"
        "Exec={1}\n"
        "MimeType=application/octet-stream;inode/directory;\n"
        "Actions=organize;\n"
        "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
        "\n"
        "[Desktop Action organize]\n"
        "Name={0}\n"
        "Icon=folder\n"
        "Exec={1}\n",
        FILE_MANAGER_MENU_LABEL, exec);
    const std::string nemo = fmt::format(
        "[Nemo Action]\n"
        "Name={}\n"
        "Comment=Let Vantoli put the chosen files where they belong\n"
        "Exec={}\n"
        "Icon-Name=folder\n"
        "Selection=notnone\n"
        "Extensions=any;dir;\n",
        FILE_MANAGER_MENU_LABEL, exec);

    // The first failure ends the writing, and entries already written stay. The script needs its
    // execute bit, since Nautilus runs it as a program.
    VTL_TRY(write_entry(nautilus_script_path(), script, 0755));
    // KDE runs user service menus only when they are executable. The entry
    // is an application entry hidden from menus, so that it is a valid desktop
    // entry; KDE reads its actions all the same.
    VTL_TRY(write_entry(kde_service_menu_path(), kde, 0755));
    // A Nemo action is read as a description and not run, so it needs no execute bit.
    VTL_TRY(write_entry(nemo_action_path(), nemo, 0644));
    return {};
}

Result<void> remove_file_manager_menu() {
    Result<void> first = {};
    for (const fs::path& file : {nautilus_script_path(), kde_service_menu_path(), nemo_action_path()}) {
        std::error_code ec;
        // A missing file sets no error here, so removing twice succeeds.
        fs::remove(file, ec);
        // `first` tests true until a failure is stored, so later failures don't replace it while
        // the loop still tries the remaining files.
        if (ec && first) first = fail(fmt::format("could not remove {}: {}", file.native(), ec.message()));
    }
    return first;
}

}  // namespace vantoli
