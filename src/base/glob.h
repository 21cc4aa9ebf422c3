// Shell-style name patterns ("*.tmp", "~$*", "[Tt]humbs.db") as regular
// expressions. A pattern is matched against a whole name; there is no path
// separator handling because names have none.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/regex.h"

namespace vantoli {

// Syntax: "*" any run of characters (also empty; "**" is the same), "?" one
// character, "[abc]" "[a-z]" one character of a set, "[!a-z]" or "[^a-z]"
// one character outside it (a "]" right after the opening bracket or its
// negation is a member), "{a,b}" either alternative (not nested), and
// outside brackets a backslash makes the next character literal. An
// unclosed "[" or "{", a reversed range, a nested "{" or a trailing
// backslash is an error.
Result<std::string> glob_to_regex(std::string_view glob);

// The pattern compiled to match whole names, case included.
Result<Regex> compile_glob(std::string_view glob);

}  // namespace vantoli
