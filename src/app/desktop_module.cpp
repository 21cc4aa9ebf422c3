#include "app/desktop_module.h"

#include <dlfcn.h>

#include <system_error>

namespace vantoli::app {
namespace fs = std::filesystem;

fs::path desktop_module_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path() : self.parent_path()) / DESKTOP_MODULE_NAME;
}

Result<DesktopModule> DesktopModule::load() { return load(desktop_module_path()); }

Result<DesktopModule> DesktopModule::load(const fs::path& file) {
    const auto refused = [&](std::string_view why) {
        return fail(Error::message(std::string(why)).context("Could not load the desktop shell " + file.string()));
    };
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return refused("no such file");
    // RTLD_NOW: a symbol the executable does not provide fails here, where
    // the program can still run headless, rather than in the middle of a click.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return refused(why != nullptr ? why : "dlopen failed");
    }
    using EntryFn = const DesktopEntry* (*)();
    auto* entry_fn = reinterpret_cast<EntryFn>(::dlsym(handle, DESKTOP_ENTRY_SYMBOL));
    const DesktopEntry* entry = entry_fn != nullptr ? entry_fn() : nullptr;
    if (entry == nullptr || entry->build != DESKTOP_BUILD || entry->open_display == nullptr || entry->run == nullptr) {
        // Never called into; GTK's constructors may have run, so it is not unloaded either.
        return refused("it is not this build's desktop shell");
    }
    return DesktopModule(entry);
}

bool DesktopModule::open_display() const { return m_entry->open_display(); }

Result<int> DesktopModule::run(const Started& started, const ShellInputs& inputs) const {
    return m_entry->run(started, inputs);
}

}  // namespace vantoli::app
