/*
 * Opens shared objects with dlopen and looks up symbols in them, turning loader failures into
 * Error values. RTLD_NOW resolves functions at load time and RTLD_LOCAL keeps a library's symbols
 * out of the lookups of others loaded later. Handles are never closed, so the addresses handed out
 * stay valid.
 */
#include "base/loadable_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace vantoli {
namespace fs = std::filesystem;

fs::path beside_executable(std::string_view name) {
    static const fs::path folder = [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : self.parent_path();
    }();
    return folder / name;
}

// The file name follows what directly, so what must bring its own trailing space when it isn't
// empty.
Error module_refused(const fs::path& file, std::string_view what, std::string_view why) {
    return Error::message(std::string(why)).context("Could not load " + std::string(what) + file.string());
}

Result<void*> load_module_symbol(const fs::path& file, const char* symbol, std::string_view what) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail(module_refused(file, what, "no such file"));
    // Never unloaded: its libraries' constructors may have run.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(module_refused(file, what, why != nullptr ? why : "dlopen failed"));
    }
    // A missing symbol is a success holding null, so callers must check the pointer as well as the
    // Result.
    return ::dlsym(handle, symbol);
}

Result<SystemLibrary> SystemLibrary::open(const char* file) {
    // Never unloaded: its functions stay bound for the life of the program.
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(why != nullptr ? std::string(why) : std::string(file) + ": dlopen failed");
    }
    return SystemLibrary(handle);
}

void* SystemLibrary::symbol(const char* name) const { return ::dlsym(m_handle, name); }

}  // namespace vantoli
