#include "understand/lazy_libs.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <system_error>

#include "core/log.h"

namespace vantoli {
namespace fs = std::filesystem;

fs::path inspect_module_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path() : self.parent_path()) / INSPECT_MODULE_NAME;
}

Result<const InspectEntry*> load_inspect_module(const fs::path& file) {
    const auto refused = [&](std::string_view why) {
        return fail(Error::message(std::string(why)).context("Could not load " + file.string()));
    };
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return refused("no such file");
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return refused(why != nullptr ? why : "dlopen failed");
    }
    using EntryFn = const InspectEntry* (*)();
    auto* entry_fn = reinterpret_cast<EntryFn>(::dlsym(handle, INSPECT_ENTRY_SYMBOL));
    const InspectEntry* entry = entry_fn != nullptr ? entry_fn() : nullptr;
    if (entry == nullptr || entry->abi != INSPECT_ABI || entry->size != sizeof(InspectEntry) ||
        entry->repository_changed == nullptr || entry->exif_fields == nullptr) {
        // Never called into; the libraries' constructors may have run, so it
        // stays loaded all the same.
        return refused("it is not this build's module");
    }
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
