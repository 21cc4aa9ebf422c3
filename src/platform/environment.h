// The environment the program was started with, as names and values, for
// what reads names from it the way another program would (the "${NAME}" of
// an SSH configuration line).
#pragma once

#include <string>
#include <unordered_map>

namespace vantoli {

using EnvironmentVariables = std::unordered_map<std::string, std::string>;

// Every variable of the process's environment; an entry without "=" is left out.
EnvironmentVariables environment_variables();

}  // namespace vantoli
