#include "understand/asking_reasons.h"

#include <array>
#include <utility>

namespace vantoli {
namespace {

constexpr std::string_view ASKING = "asking";
constexpr std::string_view MADE = " — moved at your automatic setting";

// The endings of the reasons that ask, most specific first, and what each
// says once the move was made.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ENDINGS{{
    {", so asking first", "; moved at your automatic setting all the same"},
    {" — asking where it should go", " — kept together and filed at your automatic setting"},
    {" — asking before adding a second copy", " — added beside it at your automatic setting, never merged"},
    {" — asking before moving it", " — moved whole at your automatic setting"},
    {" — asking instead", " — moved there at your automatic setting all the same"},
    {" — asking first", MADE},
}};

}  // namespace

std::string reason_for_move_made(std::string_view reason) {
    const auto asking = reason.find(ASKING);
    if (asking == std::string_view::npos) return std::string(reason);
    for (const auto& [ending, made] : ENDINGS)
        if (reason.ends_with(ending)) return std::string(reason.substr(0, reason.size() - ending.size())) += made;
    // Any other reason that asks keeps what it says before the question.
    const auto cut = reason.rfind(" — ", asking);
    if (cut == std::string_view::npos) return "Moved at your automatic setting";
    return std::string(reason.substr(0, cut)) += MADE;
}

std::vector<std::string> reasons_for_move_made(const std::vector<std::string>& reasons) {
    std::vector<std::string> made;
    made.reserve(reasons.size());
    for (const std::string& reason : reasons) made.push_back(reason_for_move_made(reason));
    return made;
}

}  // namespace vantoli
