// The dated-document commands and the status counts answered by the real
// executable, over its own database.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/running_app.h"
#include "base/json.h"
#include "base/time.h"
#include "core/database.h"
#include "lifeadmin/deadlines.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// Rows are written straight into the database first and the executable is started afterwards, so a
// test calls launch() once its data is in place and before its first call().
class DatedApp : public testing::TempHome {
protected:
    OrderedJson call(const std::string& name, const std::string& body = "{}") { return m_app->call(name, body); }
    void launch() {
        m_app = std::make_unique<testing::RunningApp>(home(), "dates");
        ASSERT_TRUE(m_app->ready());
    }
    // The executable is stopped before the home is torn down, as its database lies in there.
    void TearDown() override {
        m_app.reset();
        TempHome::TearDown();
    }

    std::unique_ptr<testing::RunningApp> m_app;
};

TEST_F(DatedApp, StatusCountsAndTheListComeFromTheStore) {
    ASSERT_TRUE(create_private_folder(data_dir()));
    {
        // This block closes the test's own connection before the executable opens the same file.
        auto db = open_database(data_dir() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        // Offsets count from today's local date, so the expected counts do not depend on when the
        // test is run.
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
        // Each row gets a path of its own, and none of them exists, which is why the list reports
        // the first as missing.
        for (const auto& row : rows)
            ASSERT_TRUE(
                db->execute("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, ?2, ?3, ?4, 1)",
                            (home() / "gone.pdf").string() + row.what, row.kind, day(row.offset), row.what));
    }
    launch();
    const OrderedJson status = call("get_status");
    // The warranty is past too, but only the bill counts as overdue. The domain's 30 days are too
    // far off to be soon.
    EXPECT_EQ(status.value("datesOverdue", -1), 1);
    EXPECT_EQ(status.value("datesSoon", -1), 2);

    const OrderedJson list = call("dated_documents");
    // The list keeps all five rows, including those the counts leave out.
    ASSERT_EQ(list.size(), 5u) << list.dump();
    EXPECT_EQ(list[0]["what"], "Gas bill");
    EXPECT_EQ(list[0]["missing"], true);
    const std::int64_t id = list[0]["id"].get<std::int64_t>();
    call("dismiss_date", "{\"id\": " + std::to_string(id) + "}");
    // Dismissing the gas bill leaves the passport as the only date that is soon.
    EXPECT_EQ(call("get_status").value("datesSoon", -1), 1);
}

}  // namespace
}  // namespace vantoli
