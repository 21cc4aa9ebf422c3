// Common given names, of the many languages a home's letters are written in:
// a line that starts with one ("Imogen Sefton") names a person, who heads a
// letter but begins no firm's name.
#pragma once

#include <string_view>

namespace vantoli {

// Whether `lower` (one word, lower case) is a common given name.
bool is_given_name(std::string_view lower);

}  // namespace vantoli
