/*
 * Checks the list of companies and the two commands that take a name off it. Tests fill the tables
 * with plain SQL and send commands through a dispatcher; those that change something then read the
 * tables back directly, so the stored effect is checked apart from the reply. Dismissals are kept
 * as normalised keys, and a removal must delete the row and record its dismissal together or do
 * neither.
 */
#include "entities/company_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/settings.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

class CompanyListTest : public testing::AppStateHome {
protected:
    void SetUp() override {
        // The base class goes first: the database is opened inside the home it prepares.
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", default_settings());
    }

    std::set<std::string> dismissed() {
        auto db = m_state->lock_db();
        auto keys = load_dismissed_company_keys(*db);
        EXPECT_TRUE(keys) << keys.error().full();
        return keys.value_or(std::set<std::string>{});
    }

    int64_t row_count(std::string_view name) {
        auto db = m_state->lock_db();
        auto rows = db->query("SELECT COUNT(*) FROM companies WHERE name = ?1", name);
        // COUNT gives a row even when nothing matches, so 0 means the company is gone and -1 that
        // the query itself failed; a failure can't pass for a deletion.
        if (rows && rows->step().value_or(false)) return rows->int64(0);
        return -1;
    }

    // The command's JSON answer, through the dispatcher as the front end calls it.
    Reply call(std::string_view name, const OrderedJson& args, FolderInventory folders = {}) {
        CommandTable table;
        // The inventory is a fixed answer that ignores its arguments. folders is captured by
        // value, so it stays valid after the table moves into the dispatcher.
        register_company_list_commands(table,
                                       [folders](AppState&, const fs::path&, const fs::path&) { return folders; });
        Dispatcher dispatcher(std::move(table), m_state);
        auto reply = testing::call_command(dispatcher, name, dump_json(args));
        // Two failures are kept apart: a dispatcher with no reply fails the test here, while a
        // command's own refusal comes back as a Reply of kind Error for the caller to judge.
        EXPECT_TRUE(reply) << name << ": " << reply.error();
        return reply ? *reply : Reply::error(reply.error());
    }
};

TEST_F(CompanyListTest, EntriesBySourceThenLowerCasedName) {
    fs::create_directories(home() / "Clients/beta");
    fs::create_directories(home() / "People/Jane Roe");
    sql("INSERT INTO companies (name, path, created_at) VALUES ('beta', '" + (home() / "Clients/beta").string() +
        "', 0)");
    sql("INSERT INTO companies (name, path, created_at, auto, kind) VALUES ('Alpha Bank', '/gone/Alpha Bank', 0, '1', "
        "'bank')");
    sql("INSERT INTO companies (name, path, created_at, auto) VALUES ('Gamma', '/gone/Gamma', 0, '1')");
    sql("INSERT INTO companies (name, path, created_at) VALUES ('Jane Roe', '" + (home() / "People/Jane Roe").string() +
        "', 0)");
    // The key is the name in lower case without its space, which ties this answer to Jane Roe's
    // row.
    sql("INSERT INTO businesses (key, own, created_at) VALUES ('janeroe', 1, 0)");
    FolderInventory folders;
    folders.work_folders.push_back({"Aardvark", "aardvark", home() / "Projects/Aardvark"});

    const Reply reply = call("companies", OrderedJson::object(), folders);
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    const OrderedJson list = OrderedJson::parse(reply.text);
    ASSERT_EQ(list.size(), 5u) << reply.text;
    // Stored companies come first whatever their source, ordered without regard to case: by raw
    // bytes beta would follow Gamma. The folder entry comes last though Aardvark is first in the
    // alphabet. An auto row without a kind reads as auto:company.
    const std::vector<std::pair<std::string, std::string>> expected{{"Alpha Bank", "auto:bank"},
                                                                    {"beta", "user"},
                                                                    {"Gamma", "auto:company"},
                                                                    {"Jane Roe", "user"},
                                                                    {"Aardvark", "folder"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(list[i]["name"], expected[i].first);
        EXPECT_EQ(list[i]["source"], expected[i].second);
    }
    EXPECT_EQ(list[1]["exists"], true);
    EXPECT_EQ(list[0]["exists"], false);
    // A person is never an own business, whatever the user answered.
    EXPECT_EQ(list[3].dump(), OrderedJson({{"name", "Jane Roe"},
                                           {"path", (home() / "People/Jane Roe").string()},
                                           {"source", "user"},
                                           {"exists", true},
                                           {"person", true},
                                           {"business", false},
                                           {"businessSet", true}})
                                  .dump());
    // Null rather than false, as no businesses row exists for Alpha Bank.
    EXPECT_TRUE(list[0]["businessSet"].is_null());
}

TEST_F(CompanyListTest, DismissalIsByKeyAndPermanent) {
    // A name noticed in a stored file.
    sql("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
        "('/h/bill.pdf', 'bill.pdf', 'pdf', 'pdf', 'Invoice', 1, 1, 'Billed by Acme Ltd. in March', 1);"
        "INSERT INTO files_fts (rowid, name, category, text, path) SELECT id, name, category, text, path FROM files");
    ASSERT_EQ(call("dismiss_company", {{"name", "Acme Ltd."}}).kind, Reply::Kind::Ok);
    // Case and the full stop drop out of the key, so the second dismissal succeeds and adds
    // nothing.
    ASSERT_EQ(call("dismiss_company", {{"name", "ACME LTD"}}).kind, Reply::Kind::Ok);
    EXPECT_EQ(dismissed(), (std::set<std::string>{"acmeltd"}));
    EXPECT_EQ(call("dismiss_company", OrderedJson::object()).kind, Reply::Kind::Error);
}

TEST_F(CompanyListTest, RemovingDeletesTheRowAndDismissesItsName) {
    sql("INSERT INTO companies (name, path, created_at) VALUES ('Zentrix Media', '/h/Clients/Zentrix', 0)");
    ASSERT_EQ(call("remove_company", {{"name", "zentrix media"}}).kind, Reply::Kind::Ok);
    EXPECT_EQ(row_count("Zentrix Media"), 1) << "names are matched exactly";
    ASSERT_EQ(call("remove_company", {{"name", "Zentrix Media"}}).kind, Reply::Kind::Ok);
    // Once removed it is no company of the list: removing it again is refused.
    const Reply again = call("remove_company", {{"name", "Zentrix Media"}});
    EXPECT_EQ(again.kind, Reply::Kind::Error);
    EXPECT_TRUE(again.refusal);
    EXPECT_EQ(row_count("Zentrix Media"), 0);
    // Both spellings sent above share this key, so one entry covers them.
    EXPECT_EQ(dismissed(), (std::set<std::string>{"zentrixmedia"}));
}

TEST_F(CompanyListTest, RemovalThatCannotRecordTheDismissalKeepsTheCompany) {
    sql("INSERT INTO companies (name, path, created_at) VALUES ('Zentrix', '/h/Clients/Zentrix', 0)");
    // The dismissal fails after the delete has run inside the same transaction.
    sql("CREATE TEMP TRIGGER no_dismissal BEFORE INSERT ON company_dismissed BEGIN SELECT RAISE(ABORT, 'disk full'); "
        "END");
    // The trigger is temporary, so it exists only on the connection that made it. It aborts the
    // insert, and the text it raises must reach the reply.
    const Reply reply = call("remove_company", {{"name", "Zentrix"}});
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_NE(reply.text.find("disk full"), std::string::npos) << reply.text;
    // A count of 1 shows that the delete was rolled back with the failed insert.
    EXPECT_EQ(row_count("Zentrix"), 1);
    EXPECT_TRUE(dismissed().empty());

    // The same call now goes through, so the failed try left no open transaction or half-made
    // change in its way.
    sql("DROP TRIGGER no_dismissal");
    ASSERT_EQ(call("remove_company", {{"name", "Zentrix"}}).kind, Reply::Kind::Ok);
    EXPECT_EQ(row_count("Zentrix"), 0);
    EXPECT_EQ(dismissed(), (std::set<std::string>{"zentrix"}));
}

}  // namespace
}  // namespace vantoli
