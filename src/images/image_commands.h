// The image tools' commands: `image_info` (paths), `estimate_images` and
// `process_images` (job). Each reads its arguments first, so a malformed job
// is refused with the reading error in every edition; an edition built
// without the image tools (the default: VANTOLI_IMAGE_TOOLS off) then answers
// IMAGE_TOOLS_UNAVAILABLE and reads no file.
#pragma once

#include <string_view>

#include "bridge/dispatcher.h"

namespace vantoli {

inline constexpr std::string_view IMAGE_TOOLS_UNAVAILABLE = "Image tools aren't available in this version of Vantoli.";

// Whether this build switches the image tools on.
bool image_tools_enabled();

// `enabled` answers the commands as an edition with the image tools on or
// off would; it is this build's switch unless a caller (a test) says.
void register_image_commands(CommandTable& table, bool enabled = image_tools_enabled());

}  // namespace vantoli
