/*
 * Gathers the registration of four command groups behind one call, so that whoever fills the table
 * needs only this function.
 */
#include "entity_commands/entity_commands.h"

#include "entity_commands/business_commands.h"
#include "entity_commands/company_add.h"
#include "entity_commands/company_details.h"
#include "entity_commands/file_insight.h"

namespace vantoli {

void register_entity_commands(CommandTable& table) {
    register_business_commands(table);
    register_company_add_commands(table);
    register_company_details_commands(table);
    register_file_insight_commands(table);
}

}  // namespace vantoli
