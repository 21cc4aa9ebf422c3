// The commands of this folder: check_update, install_update, send_report,
// save_report and set_finder_menu. Each answers its own texts; the service's address, key and
// CA come from `config` (the built-in one in the program, a loopback one in tests).
#pragma once

#include <filesystem>
#include <functional>

#include "bridge/dispatcher.h"
#include "service/service_config.h"
#include "service/updates.h"

namespace vantoli {

struct ServiceCommandHooks {
    // The file install_update replaces; default: the running executable.
    std::function<Result<std::filesystem::path>()> executable;
    // After a good install; default: restart_program (returns only on failure).
    std::function<Result<void>(const std::filesystem::path&)> restart;
};

void register_service_commands(CommandTable& table, const ServiceConfig& config = built_in_service(),
                               ServiceCommandHooks hooks = {});

}  // namespace vantoli
