/*
 * Handlers for the bridge's own commands, entered by name in a CommandTable. Each one reads its
 * arguments through ArgReader, takes the AppState from the context if it needs settings, database
 * or shell, and returns JSON, with nullptr as the null of a command that has nothing to tell.
 * VTL_TRY leaves a handler early with the error, so the order of lines decides what has already
 * happened when a later step fails. Accepting the terms is the one handler that holds both the
 * settings and the database lock.
 */
#include "bridge/system_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "platform/autostart.h"
#include "platform/desktop_open.h"
#include "platform/file_manager_menu.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

using enum CommandKind;
using Body = Result<OrderedJson>;

constexpr std::string_view NAVIGATE_EVENT = "vantoli://navigate";
constexpr double PANEL_MIN_HEIGHT = 160;
constexpr double PANEL_MAX_HEIGHT = 640;

// ---- settings and folders

Body get_settings(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    return to_json(current_settings(state));
}

// File names on Linux are arbitrary bytes, while JSON text has to be UTF-8, so paths pass through
// here before they go into an answer.
std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

void add_suggested_folder(OrderedJson& list, const std::optional<fs::path>& candidate, bool recommended) {
    if (!candidate) return;
    std::error_code ec;
    // A folder that is missing, or can't be examined, is left out without an error: the list only
    // offers what exists now.
    if (!fs::is_directory(*candidate, ec)) return;
    std::string text = path_text(*candidate);
    // Two candidates may be the same folder. The entry added first stays, with its own
    // `recommended` flag: if Desktop and Documents share a path, the one entry says true, because
    // Desktop is added first.
    for (const auto& entry : list)
        if (entry["path"] == text) return;
    OrderedJson item = OrderedJson::object();
    item["path"] = std::move(text);
    item["name"] = path_text(candidate->filename());
    item["recommended"] = recommended;
    list.push_back(std::move(item));
}

Body suggested_folders(ArgReader&, const CommandContext&) {
    OrderedJson list = OrderedJson::array();
    add_suggested_folder(list, user_dir(UserDir::Downloads), true);
    add_suggested_folder(list, user_dir(UserDir::Desktop), true);
    add_suggested_folder(list, user_dir(UserDir::Documents), false);
    add_suggested_folder(list, home_dir() / "Pictures/Screenshots", false);
    return list;
}

Body archive_info(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    const fs::path archive = expand_home(current_settings(state).archive_dir.native());
    const FolderTotals totals = folder_totals(archive);
    OrderedJson answer = OrderedJson::object();
    answer["path"] = path_text(archive);
    answer["files"] = totals.files;
    answer["bytes"] = totals.bytes;
    return answer;
}

// ---- opening and showing

Body open_file(ArgReader& args, const CommandContext&) {
    const std::string path = VTL_TRY(args.text("path"));
    VTL_TRY(shell_open(path));
    return nullptr;
}

Body preview_files(ArgReader& args, const CommandContext&) {
    const std::vector<std::string> paths = VTL_TRY(args.texts("paths"));
    // Picks the first path that still exists; the later ones are not opened. A path whose check
    // fails with an error counts as missing, and an empty list ends in the same refusal as a list
    // of vanished files.
    const auto first = std::ranges::find_if(paths, [](const std::string& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    });
    if (first == paths.end()) return refuse("The file is no longer there");
    VTL_TRY(shell_open(*first));
    return nullptr;
}

Body reveal(ArgReader& args, const CommandContext&) {
    const std::string path = VTL_TRY(args.text("path"));
    VTL_TRY(reveal_in_file_manager(path));
    return nullptr;
}

Body open_trash(ArgReader&, const CommandContext&) {
    VTL_TRY(open_trash_folder());
    return nullptr;
}

// ---- what this machine can do, start at login, quitting

// Tesseract's English data as Debian installs it (/usr/share/tesseract-ocr/5/tessdata),
// or under TESSDATA_PREFIX. The document reader has the full check.
bool english_ocr_data_installed() {
    std::error_code ec;
    // A set but empty variable counts as unset. The prefix may be the data folder itself or its
    // parent, so both places are tried, and a prefix without the data still leaves the system
    // folders to be searched.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        const fs::path root = prefix;
        if (fs::is_regular_file(root / "eng.traineddata", ec) ||
            fs::is_regular_file(root / "tessdata" / "eng.traineddata", ec))
            return true;
    }
    // Looks into each version's folder rather than a fixed one. If the root can't be opened, `ec`
    // is set and the loop body never runs.
    for (auto it = fs::directory_iterator("/usr/share/tesseract-ocr", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // Kept apart from `ec`, which the loop condition reads: one version folder without the
        // English file must not end the search through the others.
        std::error_code file_ec;
        if (fs::is_regular_file(it->path() / "tessdata" / "eng.traineddata", file_ec)) return true;
    }
    return false;
}

Body capabilities(ArgReader&, const CommandContext&) {
    OrderedJson answer = OrderedJson::object();
    answer["ocr"] = english_ocr_data_installed();
    answer["finderMenu"] = file_manager_menu_registered();
    return answer;
}

Body get_autostart(ArgReader&, const CommandContext&) { return autostart_enabled(); }

Body set_autostart(ArgReader& args, const CommandContext&) {
    const bool enabled = VTL_TRY(args.boolean("enabled"));
    VTL_TRY(set_autostart_enabled(enabled));
    // Reads the state back instead of echoing the argument, so the page shows what is in effect
    // after the change.
    return autostart_enabled();
}

Body quit_app(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    state.shell()->quit(0);
    return nullptr;
}

// ---- terms, about, crash report

Body legal_status(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    const std::optional<std::string> accepted_terms = current_settings(state).accepted_terms;
    const bool accepted = accepted_terms && accepted_terms->size() == 10 && *accepted_terms == CURRENT_TERMS_VERSION;
    OrderedJson answer = OrderedJson::object();
    answer["version"] = CURRENT_TERMS_VERSION;
    answer["accepted"] = accepted;
    // Tells a changed text from a first start. With nothing stored, both `accepted` and `updated`
    // are false; with an acceptance stored that is not of the current version, `updated` is true.
    answer["updated"] = accepted_terms.has_value() && !accepted;
    return answer;
}

// The acceptance reaches the held settings only once its row is stored, so
// that memory never claims an acceptance the next start will not find.
Body accept_terms(ArgReader& args, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    // A copy that can send nothing can't be allowed to count the install:
    // the page shows that switch off, and a later copy must not find a yes.
    const bool share_usage = VTL_TRY(args.boolean("shareUsage")) && usage_pings_configured();
    {
        // The settings lock is held from the copy to the final assignment, so no other holder of
        // that lock can change a setting in between and have it overwritten. The database lock is
        // taken inside it; code that takes the two in the opposite order could deadlock with this.
        // If saving fails, VTL_TRY returns before the assignment and the held settings stay as
        // they were.
        auto held = state.lock_settings();
        Settings accepted = *held;
        accepted.accepted_terms = std::string(CURRENT_TERMS_VERSION);
        accepted.accepted_at = unix_now();
        accepted.share_usage = share_usage;
        {
            auto db = state.lock_db();
            VTL_TRY(save_settings_row(*db, accepted));
        }
        *held = std::move(accepted);
    }
    write_log(fmt::format("terms {} accepted (count install: {})", CURRENT_TERMS_VERSION, share_usage));
    return nullptr;
}

Body app_info(ArgReader&, const CommandContext&) {
    OrderedJson answer = OrderedJson::object();
    answer["version"] = VANTOLI_VERSION;
    answer["statsEnabled"] = usage_pings_configured();
    return answer;
}

// Hands the last crash report over once: the file is read, then deleted, so the next call finds
// none and answers null. A failed deletion is ignored, and the same report may then come again. A
// file holding only whitespace is removed too, but answered with null.
Body take_crash(ArgReader&, const CommandContext&) {
    const fs::path* crash_file = crash_file_path.get();
    if (crash_file == nullptr) return nullptr;
    std::ifstream in(*crash_file, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return nullptr;
    in.close();
    std::error_code ec;
    fs::remove(*crash_file, ec);
    std::string report = std::move(text).str();
    if (trim_whitespace(report).empty()) return nullptr;
    return to_valid_utf8(report);
}

// ---- notification and tray panel

Body test_notification(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    // Without a configured Downloads folder, the notice points to the usual one under the home
    // folder.
    const fs::path downloads = user_dir(UserDir::Downloads).value_or(home_dir() / "Downloads");
    state.shell()->show_notice({.title = "Notifications are on",
                                .body = "Vantoli will tell you where files go — click to see your Downloads",
                                .action = {.kind = NoticeAction::Kind::Reveal, .value = downloads.native()}});
    return nullptr;
}

Body panel_hide(ArgReader&, const CommandContext& context) {
    AppState& state = VTL_TRY(context.state());
    state.shell()->hide_panel();
    return nullptr;
}

Body panel_resize(ArgReader& args, const CommandContext& context) {
    const double asked = VTL_TRY(args.number("height"));
    AppState& state = VTL_TRY(context.state());
    // Clamps to 160..640: 100 becomes 160 and 900 becomes 640. The argument order matters for NaN:
    // std::max returns its first argument when the comparison is false, so NaN becomes 160 rather
    // than passing through.
    const double height = std::min(PANEL_MAX_HEIGHT, std::max(PANEL_MIN_HEIGHT, asked));
    // The state keeps the clamped height, the same one the shell is given, so the two agree.
    state.set_panel_height(height);
    state.shell()->resize_panel(height);
    return nullptr;
}

Body panel_open_main(ArgReader& args, const CommandContext& context) {
    const std::optional<std::string> view = VTL_TRY(args.optional_text("view"));
    AppState& state = VTL_TRY(context.state());
    // One shared pointer for both calls keeps the shell alive between them and makes sure they
    // reach the same one.
    const std::shared_ptr<Shell> shell = state.shell();
    shell->hide_panel();
    shell->show_main_window();
    // Sent after the window is asked to show. Without a view no event goes out, and the main
    // window is merely brought up.
    if (view) emit_event(NAVIGATE_EVENT, *view);
    return nullptr;
}

}  // namespace

FolderTotals folder_totals(const fs::path& folder) {
    FolderTotals totals;
    // An explicit stack instead of recursion, so deeply nested folders use heap memory and not the
    // thread's stack.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        // Fresh for each folder: one that can't be listed ends only its own loop, and the pending
        // ones are still counted.
        std::error_code ec;
        for (auto it = fs::directory_iterator(current, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            struct stat st {};
            // lstat describes a link itself, so a link to a folder lands in the file branch.
            // Following it could count files twice, or go round forever on a link to a parent.
            // Only `folder` itself is opened even if it is a link.
            if (lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(it->path());
            } else {
                totals.files += 1;
                totals.bytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
    }
    return totals;
}

bool usage_pings_configured() {
    std::string_view list = VANTOLI_SERVICE_BASE;
    while (!list.empty()) {
        // Blank pieces don't count: for " ,a" the first piece is blank and the second gives true,
        // while "," leaves an empty list and gives false. Without a comma, substr takes the whole
        // rest.
        const size_t comma = list.find(',');
        if (!trim_whitespace(list.substr(0, comma)).empty()) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The strings are the names callers put after /invoke/. A handler may be renamed freely, but a
// changed string breaks the pages and scripts that use it.
void register_system_commands(CommandTable& table) {
    table.add("get_settings", Sync, get_settings);
    table.add("suggested_folders", Sync, suggested_folders);
    table.add("open_file", Sync, open_file);
    table.add("preview_files", Sync, preview_files);
    table.add("reveal", Sync, reveal);
    table.add("archive_info", Sync, archive_info);
    table.add("open_trash", Sync, open_trash);
    table.add("capabilities", Sync, capabilities);
    table.add("get_autostart", Sync, get_autostart);
    table.add("set_autostart", Sync, set_autostart);
    table.add("quit_app", Sync, quit_app);
    table.add("legal_status", Sync, legal_status);
    table.add("accept_terms", Sync, accept_terms);
    table.add("app_info", Sync, app_info);
    table.add("take_crash", Sync, take_crash);
    table.add("test_notification", Sync, test_notification);
    table.add("panel_hide", Sync, panel_hide);
    table.add("panel_resize", Sync, panel_resize);
    table.add("panel_open_main", Sync, panel_open_main);
}

}  // namespace vantoli
