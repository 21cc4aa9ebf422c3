// The dated-document commands and the status counts answered by the real
// executable, over its own database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/launch.h"
#include "base/json.h"
#include "base/time.h"
#include "core/database.h"
#include "lifeadmin/deadlines.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Launch;
using testing::read_file;
using testing::wait_for;

class DatedApp : public testing::TempHome {
protected:
    OrderedJson call(const std::string& name, const std::string& body = "{}") {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(120s);
        const auto res =
            client.Post("/invoke/" + name, {{"Authorization", "Bearer " + m_token}}, body, "application/json");
        EXPECT_TRUE(res) << name;
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << name << ": " << res->body;
        return parse_json(res->body).value_or(OrderedJson());
    }
    void launch() {
        const fs::path bridge = data_dir() / "bridge.json";
        m_launch = std::make_unique<Launch>(testing::LaunchSpec{
            .home = home(), .data = data_dir().parent_path(), .logs = home(), .args = {"--headless"}, .name = "dates"});
        ASSERT_TRUE(m_launch->started() && wait_for([&] { return fs::exists(bridge); })) << m_launch->error_output();
        const OrderedJson published = parse_json(read_file(bridge)).value_or(OrderedJson());
        const std::string url = published.value("url", "");
        m_token = published.value("token", "");
        m_port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
    }
    void TearDown() override {
        m_launch.reset();
        TempHome::TearDown();
    }

    std::unique_ptr<Launch> m_launch;
    int m_port = 0;
    std::string m_token;
};

TEST_F(DatedApp, StatusCountsAndTheListComeFromTheStore) {
    ASSERT_TRUE(create_private_folder(data_dir()));
    {
        auto db = open_database(data_dir() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        const auto day = [](int offset) {
            return format_day(std::chrono::sys_days{local_date(unix_now())} + std::chrono::days{offset});
        };
        const struct {
            const char* kind;
            int offset;
            const char* what;
        } rows[] = {{"due", -3, "Water bill"},   // overdue
                    {"warranty", -5, "Fridge"},  // past, but no bill
                    {"due", 0, "Gas bill"},      // soon
                    {"expiry", 2, "Passport"},   // soon
                    {"renewal", 30, "Domain"}};
        for (const auto& row : rows)
            ASSERT_TRUE(
                db->execute("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, ?2, ?3, ?4, 1)",
                            (home() / "gone.pdf").string() + row.what, row.kind, day(row.offset), row.what));
    }
    launch();
    const OrderedJson status = call("get_status");
    EXPECT_EQ(status.value("datesOverdue", -1), 1);
    EXPECT_EQ(status.value("datesSoon", -1), 2);

    const OrderedJson list = call("dated_documents");
    ASSERT_EQ(list.size(), 5u) << list.dump();
    EXPECT_EQ(list[0]["what"], "Gas bill");
    EXPECT_EQ(list[0]["missing"], true);
    const std::int64_t id = list[0]["id"].get<std::int64_t>();
    call("dismiss_date", "{\"id\": " + std::to_string(id) + "}");
    EXPECT_EQ(call("get_status").value("datesSoon", -1), 1);
}

}  // namespace
}  // namespace vantoli
