/*
 * Hands paths and addresses to the desktop by starting other programs. Opening goes through one
 * helper that runs xdg-open without waiting for it. Revealing an item first asks the file manager
 * through gdbus and waits for the answer; when that fails, it opens a folder with the same helper.
 * A failed gdbus call therefore leads to the fallback and not to an error.
 */
#include "platform/desktop_open.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "platform/child_process.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr const char* OPENER = "xdg-open";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

Result<void> open_with_opener(std::string target) {
    // xdg-open would read a leading "-" as one of its options.
    if (target.starts_with('-')) target.insert(0, "./");
    const std::array<std::string, 2> argv{OPENER, std::move(target)};
    return start_detached(argv, ChildSession::New);
}

bool show_items(const fs::path& item) {
    // The URI holds no quote or backslash (they are percent-encoded), so it
    // stands safely inside the quotes of the array literal.
    const std::array<std::string, 11> argv{"gdbus",
                                           "call",
                                           "--session",
                                           "--dest",
                                           "org.freedesktop.FileManager1",
                                           "--object-path",
                                           "/org/freedesktop/FileManager1",
                                           "--method",
                                           "org.freedesktop.FileManager1.ShowItems",
                                           fmt::format("['{}']", file_uri(item)),
                                           ""};
    auto code = run_with_limit(argv, SHOW_ITEMS_LIMIT);
    // A program that could not be started, one stopped at the limit and a non-zero exit code all
    // read as false, which sends the caller on to xdg-open.
    return code && *code == 0;
}

}  // namespace

std::string file_uri(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    // On an error fs::absolute answers an empty path, so the path is taken as it was given.
    if (ec) absolute = path;
    std::string uri = "file://";
    for (const char ch : absolute.native()) {
        // Without the cast a byte above 0x7F could be negative and would not format as two hex
        // digits: 0xC3 has to become "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || c == '/')
            uri += ch;
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

Result<void> shell_open(std::string_view target) { return open_with_opener(std::string(target)); }

Result<void> reveal_in_file_manager(const fs::path& path) {
    fs::path item = path;
    if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();  // "/a/b/" names "/a/b"
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link still counts as an item to
    // show.
    const fs::file_status status = fs::symlink_status(item, ec);
    if ((ec || status.type() == fs::file_type::not_found) && item.has_parent_path() && item.parent_path() != item)
        item = item.parent_path();

    if (show_items(item)) return {};
    // The parent of "/" is "/" itself; the comparison makes the root open as its own folder.
    const fs::path folder = item.has_parent_path() && item.parent_path() != item ? item.parent_path() : item;
    return open_with_opener(folder.native());
}

Result<void> open_trash_folder() { return open_with_opener("trash:///"); }

}  // namespace vantoli
