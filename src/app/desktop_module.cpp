#include "app/desktop_module.h"

#include <string_view>

#include "base/loadable_module.h"

namespace vantoli::app {
namespace fs = std::filesystem;

fs::path desktop_module_path() { return beside_executable(DESKTOP_MODULE_NAME); }

Result<DesktopModule> DesktopModule::load() { return load(desktop_module_path()); }

Result<DesktopModule> DesktopModule::load(const fs::path& file) {
    constexpr std::string_view WHAT = "the desktop shell ";
    // RTLD_NOW: a symbol the executable does not provide fails here, where
    // the program can still run headless, rather than in the middle of a click.
    void* symbol = VTL_TRY(load_module_symbol(file, DESKTOP_ENTRY_SYMBOL, WHAT));
    using EntryFn = const DesktopEntry* (*)();
    const DesktopEntry* entry = symbol != nullptr ? reinterpret_cast<EntryFn>(symbol)() : nullptr;
    if (entry == nullptr || entry->build != DESKTOP_BUILD || entry->open_display == nullptr || entry->run == nullptr)
        // Never called into, and left loaded: GTK's constructors may have run.
        return fail(module_refused(file, WHAT, "it is not this build's desktop shell"));
    return DesktopModule(entry);
}

bool DesktopModule::open_display() const { return m_entry->open_display(); }

Result<int> DesktopModule::run(const Started& started, const ShellInputs& inputs) const {
    return m_entry->run(started, inputs);
}

}  // namespace vantoli::app
