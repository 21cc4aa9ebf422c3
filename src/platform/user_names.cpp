/*
 * Reads the account's and machine's names from the system on every call; a failed lookup yields
 * empty strings, not an error.
 */
#include "platform/user_names.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace vantoli {

AccountNames account_names() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the entry did not fit: the buffer doubles, from 4096 to 8192 and so on, until
    // it reaches 1 MiB.
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) return {};

    AccountNames names;
    if (entry.pw_name) names.login = entry.pw_name;
    if (entry.pw_gecos) {
        const std::string_view gecos = entry.pw_gecos;
        // Without a comma, find gives npos and the whole field is kept.
        names.full_name = std::string(gecos.substr(0, gecos.find(',')));
    }
    return names;
}

uint32_t account_user_id() { return static_cast<uint32_t>(getuid()); }

std::string machine_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) return {};
    // A truncated name may come back unterminated.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

}  // namespace vantoli
