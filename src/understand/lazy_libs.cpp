/*
 * Loads the inspect module and hands out its entry table once the table has proved to fit this
 * build. inspect_module() keeps the outcome of its one attempt, a reported failure included, so a
 * module put in place later is not noticed by a running process.
 */
#include "understand/lazy_libs.h"

#include <mutex>
#include <string>

#include "base/loadable_module.h"
#include "core/log.h"

namespace vantoli {
namespace fs = std::filesystem;

fs::path inspect_module_path() { return beside_executable(INSPECT_MODULE_NAME); }

Result<const InspectEntry*> load_inspect_module(const fs::path& file) {
    void* symbol = VTL_TRY(load_module_symbol(file, INSPECT_ENTRY_SYMBOL, ""));
    using EntryFn = const InspectEntry* (*)();
    const InspectEntry* entry = symbol != nullptr ? reinterpret_cast<EntryFn>(symbol)() : nullptr;
    // The order matters: null is ruled out before a field is read, and the ABI number and size are
    // compared before the pointers, whose places depend on that layout.
    if (entry == nullptr || entry->abi != INSPECT_ABI || entry->size != sizeof(InspectEntry) ||
        entry->repository_changed == nullptr || entry->exif_fields == nullptr)
        // Never called into, and left loaded.
        return fail(module_refused(file, "", "it is not this build's module"));
    return entry;
}

const InspectEntry* inspect_module() {
    static std::once_flag once;
    static const InspectEntry* entry = nullptr;
    std::call_once(once, [] {
        auto loaded = load_inspect_module(inspect_module_path());
        if (loaded) {
            entry = *loaded;
            return;
        }
        write_log("understand: " + loaded.error().full() +
                  "; git repositories count as changed and images are read without their EXIF data");
    });
    return entry;
}

}  // namespace vantoli
