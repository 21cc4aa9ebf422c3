#include "storage/storage_commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "storage/scan_cancel.h"

namespace vantoli {
namespace {

TEST(StorageCommands, CancelRaisesTheDiskScansFlag) {
    CommandTable table;
    register_storage_commands(table);
    Dispatcher dispatcher(std::move(table), nullptr);
    disk_scan_cancel = false;
    std::optional<Reply> reply;
    ASSERT_TRUE(dispatcher.invoke("storage_cancel", "{}", [&](Reply r) { reply = std::move(r); }));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Reply::Kind::Ok);
    EXPECT_EQ(reply->text, "null");
    EXPECT_TRUE(disk_scan_cancel);
    disk_scan_cancel = false;
}

}  // namespace
}  // namespace vantoli
