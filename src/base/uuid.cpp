/*
 * Formats a random libuuid value, dropping the NUL after 36 characters.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

namespace vantoli {

std::string new_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

}  // namespace vantoli
