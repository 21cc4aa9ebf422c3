// The disk-space commands through the dispatcher, as the front end calls
// them: the answers' keys in their order and the whole-request refusals.
#include "storage/storage_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/settings.h"
#include "storage/disk_scan.h"
#include "storage/scan_cancel.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

class StorageCommandsTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        lock_last_scan().scan.reset();
        auto db = open_database(home() / "vantoli.db");
        ASSERT_TRUE(db);
        m_state = std::make_shared<AppState>(std::move(*db), default_settings());
        CommandTable table;
        register_storage_commands(table);
        m_dispatcher = std::make_unique<Dispatcher>(std::move(table), m_state);
    }
    void TearDown() override {
        m_dispatcher.reset();
        TempHome::TearDown();
    }

    Reply call(std::string_view name, const std::string& args = "{}") {
        std::mutex lock;
        std::optional<Reply> reply;
        EXPECT_TRUE(m_dispatcher->invoke(name, args, [&](Reply r) {
            std::lock_guard guard(lock);
            reply = std::move(r);
        }));
        EXPECT_TRUE(testing::wait_for([&] {
            std::lock_guard guard(lock);
            return reply.has_value();
        }));
        std::lock_guard guard(lock);
        return reply.value_or(Reply::error("no answer"));
    }

    static std::vector<std::string> keys(const OrderedJson& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    }

    std::shared_ptr<AppState> m_state;
    std::unique_ptr<Dispatcher> m_dispatcher;
};

TEST_F(StorageCommandsTest, CancelRaisesTheDiskScansFlag) {
    disk_scan_cancel = false;
    const Reply reply = call("storage_cancel");
    EXPECT_EQ(reply.kind, Reply::Kind::Ok);
    EXPECT_EQ(reply.text, "null");
    EXPECT_TRUE(disk_scan_cancel);
    disk_scan_cancel = false;
}

TEST_F(StorageCommandsTest, AnswersCarryTheirKeysInOrder) {
    testing::write_file(home() / "Music/song.flac", std::string(5000, 'x'));

    const OrderedJson before = OrderedJson::parse(call("storage_overview").text);
    EXPECT_EQ(keys(before), (std::vector<std::string>{"disk", "report", "running", "inTrash"}));
    EXPECT_TRUE(before["report"].is_null());
    EXPECT_EQ(call("storage_folder").text, "Scan your disk first.");
    EXPECT_EQ(call("storage_clear", R"({"paths": []})").text,
              "Moving things to the Trash is turned off. You can allow it in Preferences → Protection.");

    disk_scan_cancel = true;  // sent while nothing ran: no effect on the next scan
    const Reply scanned = call("storage_scan");
    ASSERT_EQ(scanned.kind, Reply::Kind::Ok) << scanned.text;
    const OrderedJson report = OrderedJson::parse(scanned.text);
    EXPECT_EQ(keys(report), (std::vector<std::string>{"home", "homeBytes", "files", "findings", "bigFiles",
                                                      "notMeasured", "finishedAt", "seconds", "cancelled"}));
    EXPECT_EQ(report["cancelled"], false);
    EXPECT_GE(report["files"].get<int>(), 2);  // the song and the database

    const OrderedJson view = OrderedJson::parse(call("storage_folder", R"({"path": null})").text);
    EXPECT_EQ(keys(view),
              (std::vector<std::string>{"path", "bytes", "items", "crumbs", "entries", "otherBytes", "otherCount"}));
    const OrderedJson after = OrderedJson::parse(call("storage_overview").text);
    EXPECT_EQ(after["report"], report);
    EXPECT_EQ(keys(after["inTrash"]), (std::vector<std::string>{"items", "bytes"}));

    {
        auto settings = m_state->lock_settings();
        settings->allow_trash = true;
    }
    const OrderedJson cleared = OrderedJson::parse(call("storage_clear", R"({"paths": []})").text);
    EXPECT_EQ(cleared.dump(), R"({"sessionId":null,"done":0,"bytes":0,"failed":[]})");
}

}  // namespace
}  // namespace vantoli
