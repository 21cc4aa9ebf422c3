// The names the user's account goes by, from the password database: the
// login name and the full name (the first comma-separated field of GECOS).
// Read with getpwuid_r; no process is started.
#pragma once

#include <string>

namespace vantoli {

struct AccountNames {
    std::string login;      // empty when the account has no entry
    std::string full_name;  // empty when GECOS names nobody
};

AccountNames account_names();

}  // namespace vantoli
