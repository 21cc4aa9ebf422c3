// The module's one exported symbol; everything else it holds is hidden.
#include "understand/inspect_module/inspect_parts.h"

namespace {

constexpr InspectEntry ENTRY{
    .abi = INSPECT_ABI,
    .size = sizeof(InspectEntry),
    .repository_changed = vantoli::inspect::repository_changed,
    .exif_fields = vantoli::inspect::exif_fields,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const InspectEntry* vantoli_inspect_entry() { return &ENTRY; }
