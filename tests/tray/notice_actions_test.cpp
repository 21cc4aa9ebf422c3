// The click actions of notifications: kept by key for the 64 newest notices.
#include "tray/notice_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantoli {
namespace {

TEST(NoticeActions, TheSixtyFifthPushesOutTheOldestAndAClickNeverUsesOneUp) {
    NoticeActions actions;
    std::vector<std::string> keys;
    for (int i = 0; i < 65; ++i)
        keys.push_back(actions.add({.kind = NoticeAction::Kind::ShowDate, .value = std::to_string(i)}));
    EXPECT_EQ(actions.size(), 64u);
    EXPECT_FALSE(actions.find(keys[0]));
    for (int i = 1; i < 65; ++i) {
        auto found = actions.find(keys[i]);
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->value, std::to_string(i));
    }
    // Found twice: a second click runs the action again.
    EXPECT_TRUE(actions.find(keys[1]));
    EXPECT_FALSE(actions.find("not a key"));
    EXPECT_EQ(keys[1].size(), 36u);
    EXPECT_NE(keys[1], keys[2]);
}

TEST(NoticeActions, TheOutcomeLineSaysWhetherTheNoticeWasShown) {
    EXPECT_EQ(notice_outcome_line("Moved “a.pdf”", std::nullopt), "notification “Moved “a.pdf””: Ok(())");
    EXPECT_EQ(notice_outcome_line("Organized 2 files", std::string("no service")),
              "notification “Organized 2 files”: Err(no service)");
}

}  // namespace
}  // namespace vantoli
