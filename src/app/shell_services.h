// The page's requests of the application shell itself rather than of the
// core: the user's home folder and the native choosers. They travel over the
// same bridge as the commands, under names the core's table does not use, and
// are answered here before a call reaches the dispatcher.
//   home_dir                       -> the home folder as text
//   pick_folder / pick_file        {title?, start?, extensions?} -> the chosen
//                                  path, or null (a folder the folder rule of
//                                  base/system_folders.h refuses is refused
//                                  with its sentence); a file chooser given
//                                  extensions ("ics") shows only such files
//                                  when cancelled; "Command {} not found" when
//                                  the shell has no chooser (headless), so the
//                                  page asks for a typed path instead
//   check_folder                   {path} -> the path as the page takes it
//                                  (trimmed, but for blanks that end the name of
//                                  what is there: typed_path_text) when it names
//                                  an existing folder the folder rule lets
//                                  Vantoli watch, scan or fill, else the sentence
//                                  saying why not; the typed-path chooser asks
//                                  it, as a native chooser offers only existing
//                                  folders
//   check_file                     {path} -> the same for a file to read
//                                  ("There's no file at …")
// A typed path's problem is answered as a refusal of the user's input.
#pragma once

#include <memory>
#include <string_view>

#include "bridge/http_bridge.h"
#include "core/app_state.h"

namespace vantoli::app {

inline constexpr std::string_view HOME_DIR_REQUEST = "home_dir";
inline constexpr std::string_view PICK_FOLDER_REQUEST = "pick_folder";
inline constexpr std::string_view PICK_FILE_REQUEST = "pick_file";
inline constexpr std::string_view CHECK_FOLDER_REQUEST = "check_folder";
inline constexpr std::string_view CHECK_FILE_REQUEST = "check_file";
inline constexpr std::string_view NOTICE_CLICK_REQUEST = "notice_click";

// Answers the shell's own requests through the shell installed in `state`;
// hands every other call to `core`.
InvokeHandler with_shell_services(std::shared_ptr<AppState> state, InvokeHandler core);

}  // namespace vantoli::app
