// Some reasons say that the program asks before it moves the item ("Mixed
// contents — asking where it should go"): they are what a proposal shows
// while it waits for the user. A plan sure enough for the user's automatic
// setting is moved without a question all the same, and the history of that
// move must not say that it asked: each such reason has a wording for a move
// that was made.
//
// Usage, where an automatic move is recorded:
//     proposal.reasons = reasons_for_move_made(proposal.reasons);
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// The reason as a move made without asking reads it; any other reason as it is.
std::string reason_for_move_made(std::string_view reason);
std::vector<std::string> reasons_for_move_made(const std::vector<std::string>& reasons);

}  // namespace vantoli
