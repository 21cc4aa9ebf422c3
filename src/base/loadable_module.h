// Shared objects the program loads on demand, from beside its own executable
// (the desktop shell, the repository and photo readers) or from the system
// (the HTTPS client, the HEIF decoder), so that a run which never needs them
// maps none of their libraries.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// `name` in the folder of the running executable.
std::filesystem::path beside_executable(std::string_view name);

// Loads `file` for good (RTLD_NOW: a missing symbol fails here, not at its
// first call) and answers the address of `symbol` in it, null when it has
// none. Errors read "Could not load {what}{file}: {why}".
Result<void*> load_module_symbol(const std::filesystem::path& file, const char* symbol, std::string_view what);

// The error of a module that loaded but is not the one this build expects.
Error module_refused(const std::filesystem::path& file, std::string_view what, std::string_view why);

// A library of the system loaded for good by its file name ("libcurl.so.4"),
// whose functions are bound by name into a table of pointers:
//
//     auto library = SystemLibrary::open("libheif.so.1");
//     library->bind(api.context_alloc, "heif_context_alloc");
//     if (!library->complete()) ...
class SystemLibrary {
public:
    // The loader's own words when the library can't be loaded.
    static Result<SystemLibrary> open(const char* file);

    // Sets `slot` to the function `name`, null when the library has none.
    template <class Function>
    void bind(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(symbol(name));
        m_complete = m_complete && slot != nullptr;
    }
    // Whether every bind so far found its function.
    bool complete() const { return m_complete; }

private:
    explicit SystemLibrary(void* handle) : m_handle(handle) {}
    void* symbol(const char* name) const;

    void* m_handle;
    bool m_complete = true;
};

}  // namespace vantoli
