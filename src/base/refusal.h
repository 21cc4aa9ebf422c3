// A refusal of what the user gave (a typed sentence or path, a chosen file,
// a query) rather than a fault of the program: an Error tagged "refused",
// whose outermost message is a sentence written for the user. The tag stays
// through added context; the bridge sends it to the page as a code, and the
// page offers no problem report for it. The sentence always ends like one:
// a refusal written without its full stop gets one here.
//     if (keyword.size() < 2) return refuse("The keyword is too short to match safely.");
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/text.h"

namespace vantoli {

inline constexpr std::string_view REFUSAL_TAG = "refused";

inline Error refusal(std::string text) { return Error::tagged(std::string(REFUSAL_TAG), as_sentence(std::move(text))); }
inline std::unexpected<Error> refuse(std::string text) { return std::unexpected(refusal(std::move(text))); }
inline bool is_refusal(const Error& error) { return error.has_tag(REFUSAL_TAG); }

}  // namespace vantoli
