// Registers the companies subsystem's commands that live above the
// organizing engine: set_business, add_company, gather_company and
// set_company_aliases, entity_details and file_insight.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_entity_commands(CommandTable& table);

}  // namespace vantoli
