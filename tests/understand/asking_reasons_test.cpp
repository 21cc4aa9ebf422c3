// The reasons that say the program asks first, as a move made without a
// question reads them: what they said before the question stays, the
// question goes, and every other reason is left as it is.
#include "understand/asking_reasons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantoli {
namespace {

// The new ending depends on how the question was worded. A plain “asking first” becomes “moved at
// your automatic setting”, while “asking before moving it” becomes “moved whole at your automatic
// setting”. A warning that ends in “, so asking first” loses that comma and goes on after a
// semicolon with “all the same”.
TEST(ReasonForMoveMade, DropsTheQuestionAndKeepsWhatCameBeforeIt) {
    // Rows whose two texts are equal hold reasons that must pass through untouched. In the row
    // “asking” nothing stands before the question, so the new words open the sentence and take a
    // capital.
    const struct {
        std::string asking;
        std::string made;
    } cases[] = {
        {"Mixed contents — asking where it should go",
         "Mixed contents — kept together and filed at your automatic setting"},
        {"No folder for this stack in your workspace yet — asking first",
         "No folder for this stack in your workspace yet — moved at your automatic setting"},
        {"On your Desktop — asking first", "On your Desktop — moved at your automatic setting"},
        {"Has uncommitted git changes — asking before moving it",
         "Has uncommitted git changes — moved whole at your automatic setting"},
        {"You've worked in it from the Terminal at this location — asking before moving it",
         "You've worked in it from the Terminal at this location — moved whole at your automatic setting"},
        {"A different version of “Taxes 2024” is already there — asking before adding a second copy",
         "A different version of “Taxes 2024” is already there — added beside it at your automatic setting, never "
         "merged"},
        {"You turned down this destination 4 times — asking instead",
         "You turned down this destination 4 times — moved there at your automatic setting all the same"},
        {"Your SSH config points to keys in here — moving them would break logins, so asking first",
         "Your SSH config points to keys in here — moving them would break logins; moved at your automatic setting "
         "all the same"},
        {"You've used keys from this folder in the Terminal — moving it would break those commands, so asking first",
         "You've used keys from this folder in the Terminal — moving it would break those commands; moved at your "
         "automatic setting all the same"},
        // A question worded otherwise loses it too.
        {"Named like a backup — asking about it later", "Named like a backup — moved at your automatic setting"},
        {"asking", "Moved at your automatic setting"},
        // Reasons that ask nothing stay.
        {"You asked Vantoli to always handle screenshots automatically",
         "You asked Vantoli to always handle screenshots automatically"},
        {"3 files, moved as one folder — nothing inside is rearranged",
         "3 files, moved as one folder — nothing inside is rearranged"},
    };
    // Both lists fill in step with the loop, so an entry of one matches the entry at the same
    // place in the other.
    std::vector<std::string> asking, made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asking);
        EXPECT_EQ(reason_for_move_made(c.asking), c.made);
        // A second pass must change nothing: a finished reason such as “On your Desktop — moved at
        // your automatic setting” must not gain another ending.
        EXPECT_EQ(reason_for_move_made(c.made), c.made);
        asking.push_back(c.asking);
        made.push_back(c.made);
    }
    // The list form must agree with the single form entry by entry, in the same order and with
    // none dropped, reasons without a question included.
    EXPECT_EQ(reasons_for_move_made(asking), made);
}

}  // namespace
}  // namespace vantoli
