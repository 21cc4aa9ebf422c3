#include "platform/user_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantoli {
namespace {

// The account's line of /etc/passwd, read independently of the C library.
std::vector<std::string> passwd_fields(uid_t uid) {
    std::ifstream file("/etc/passwd");
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        if (fields.size() >= 5 && fields[2] == std::to_string(uid)) return fields;
    }
    return {};
}

TEST(UserNames, LoginAndFullNameComeFromThePasswordDatabase) {
    const std::vector<std::string> fields = passwd_fields(getuid());
    if (fields.empty()) GTEST_SKIP() << "the account is not in /etc/passwd";
    const AccountNames names = account_names();
    EXPECT_EQ(names.login, fields[0]);
    EXPECT_EQ(names.full_name, fields[4].substr(0, fields[4].find(',')));
}

}  // namespace
}  // namespace vantoli
