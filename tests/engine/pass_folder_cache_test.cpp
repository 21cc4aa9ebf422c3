// A pass keeps the folder inventory it walked, unless its automatic session
// moved something.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/organize_pass.h"
#include "engine/pass_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

class PassFolderCache : public PassTest {};

TEST_F(PassFolderCache, TheInventoryIsForgottenOnlyWhenTheAutomaticSessionMovedSomething) {
    const std::string bytes = "%PDF-1.4 quarterly figures that repeat";
    write_settled_file(downloads() / "Report.pdf", bytes, std::chrono::hours(100));
    const fs::path copy = write_settled_file(downloads() / "Report (1).pdf", bytes, std::chrono::hours(50));

    const auto looked = pass(AutoApply::Never);
    ASSERT_TRUE(looked) << looked.error().full();
    EXPECT_TRUE(folders().lock()->inventory.has_value()) << "the walk is kept for the commands that follow";
    EXPECT_TRUE(fs::exists(copy));

    const auto applied = pass(AutoApply::Allowed);
    ASSERT_TRUE(applied) << applied.error().full();
    ASSERT_GT(applied->auto_applied, 0u);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(folders().lock()->inventory.has_value());

    // Nothing left to move: the next walk is kept again.
    const auto again = pass(AutoApply::Allowed);
    ASSERT_TRUE(again) << again.error().full();
    ASSERT_EQ(again->auto_applied, 0u);
    EXPECT_TRUE(folders().lock()->inventory.has_value());
}

}  // namespace
}  // namespace vantoli
