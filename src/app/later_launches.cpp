/*
 * Guards against a second running copy: the claim is made first, and the guard it yields is later
 * served on a background thread. LaterLaunches owns both guard and thread, and its destructor ends
 * them in order.
 */
#include "app/later_launches.h"

#include "core/database.h"
#include "core/log.h"
#include "core/threads.h"
#include "engine/handover.h"
#include "platform/user_dirs.h"

namespace vantoli::app {

Result<InstanceClaim> claim_single_instance(std::span<const std::string> args) {
    const std::filesystem::path data_folder = data_dir();
    const std::filesystem::path folder = instance_folder(data_folder);
    // A failure here is left to setup, which reports it in its own words.
    if (folder == data_folder) (void)create_private_folder(data_folder);
    return claim_instance(instance_paths(folder), args);
}

LaterLaunches::LaterLaunches(std::unique_ptr<InstanceGuard> guard) : m_guard(std::move(guard)) {}

LaterLaunches::~LaterLaunches() {
    // Stop comes before join because the thread sits in serve(); the guard it refers to is
    // destroyed only after this body.
    m_guard->stop();
    if (m_thread.joinable()) m_thread.join();
}

void LaterLaunches::start(std::shared_ptr<AppState> state) {
    InstanceGuard& guard = *m_guard;
    auto thread = spawn_named_thread("vantoli-instance", [&guard, state = std::move(state)] {
        guard.serve([&state](std::vector<std::string> args) { second_instance(state, args); },
                    [](const Error& error) { write_log("single instance: " + error.full()); });
    });
    if (!thread) {
        write_log("single instance: " + thread.error().full());
        return;
    }
    // Call start() once at most: assigning over a std::thread that is still joinable terminates
    // the process.
    m_thread = std::move(*thread);
}

}  // namespace vantoli::app
