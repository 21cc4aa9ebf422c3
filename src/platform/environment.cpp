#include "platform/environment.h"

#include <string_view>

extern char** environ;

namespace vantoli {

EnvironmentVariables environment_variables() {
    EnvironmentVariables variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The first of two entries of one name is the one getenv answers.
        variables.try_emplace(std::string(text.substr(0, equals)), text.substr(equals + 1));
    }
    return variables;
}

}  // namespace vantoli
