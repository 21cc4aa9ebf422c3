// The two halves of vantoli-inspect.so, gathered into its entry table by
// entry.cpp. Built into the module only, never into the core.
#pragma once

#include "understand/inspect_module.h"

namespace vantoli::inspect {

int repository_changed(const char* folder, uint64_t max_entries, int64_t max_milliseconds) noexcept;
int exif_fields(int fd, InspectFieldSink sink, void* context) noexcept;

}  // namespace vantoli::inspect
