// The names the user's account goes by, from the password database: the
// login name and the full name (the first comma-separated field of GECOS);
// its user id, and the name of the machine it runs on. Read with getpwuid_r,
// getuid and gethostname; no process is started.
#pragma once

#include <cstdint>
#include <string>

namespace vantoli {

struct AccountNames {
    std::string login;      // empty when the account has no entry
    std::string full_name;  // empty when GECOS names nobody
};

AccountNames account_names();

// The user id of the process.
uint32_t account_user_id();

// The machine's name as gethostname gives it (with its domain when the
// system names one); empty when it cannot be had.
std::string machine_name();

}  // namespace vantoli
