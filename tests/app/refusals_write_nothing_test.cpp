// A refusal refuses: each command given what it can't take (a folder that
// isn't one, a name nobody knows, an id nothing has, a period backwards, an
// argument of the wrong type) answers 400 with one plain sentence, and the
// store (every table, the count of kept changes among them) is as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "bridge/bridge_dispatch.h"
#include "bridge/http_bridge.h"
#include "engine/history_commands.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "engine/undo_commands.h"
#include "entities/company_list.h"
#include "entity_commands/business_commands.h"
#include "learn/inventory.h"
#include "learn_commands/learn_commands.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "support/bridge_home.h"
#include "support/store_snapshot.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::write_file;

using RefusalReply = testing::BridgeAnswer;

// The tests run against a store filled by hand, so that it is known exactly which names, ids and
// folders exist. One test sends what the store doesn't know and compares snapshots around each
// request. The other sends what it does know, which shows that the same commands can succeed and
// that a snapshot notices a change.
class RefusalsWriteNothing : public testing::BridgeHome {
protected:
    void SetUp() override {
        BridgeHome::SetUp();
        open_state(home() / "data" / "vantoli.db", testing::watching_downloads(home()));
        CommandTable table;
        register_settings_commands(table, {});
        register_scan_commands(table, {});
        register_review_commands(table);
        register_undo_commands(table);
        register_history_commands(table);
        register_learning_commands(table);
        register_business_commands(table);
        // The company list is handed the function that reads the folders. This one goes through
        // the state's folder cache.
        register_company_list_commands(table, [](AppState& state, const fs::path& home, const fs::path& excluded) {
            return load_folder_inventory(state.folder_cache(), home, excluded);
        });
        register_life_admin_commands(table);
        start_bridge(std::move(table));
        // The rows go in during set-up, before a test takes its first snapshot, so they are part
        // of what a refusal must leave alone.
        arrange_what_is_known();
    }

    // A store that knows a company, a stored text naming another, a pending
    // suggestion, a session, a folder choice and where a kind of file went.
    void arrange_what_is_known() {
        // The company row below names this folder, so it has to exist on disk as well.
        fs::create_directories(home() / "Clients" / "Acme");
        write_file(home() / "notes.txt", "a file, not a folder");
        fs::create_directories(home() / "Work");
        // A pipe exists but is neither a folder nor a regular file, which calls for a sentence of
        // its own. If it can't be made, the assertion leaves this function at once, and GoogleTest
        // then skips the test body because set-up failed.
        ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);
        // The file row and the pending suggestion both use this path, and the file is really
        // written, with the 4 bytes that the rows give as its size.
        const std::string pdf = (home() / "Downloads" / "invoice.pdf").native();
        write_file(pdf, "%PDF");
        // Globex Corporation appears only in the text of a file and not among the companies, so it
        // can be dismissed while Initech, found nowhere, can't. The search row is copied from the
        // file row to keep its rowid equal to the file's id. The folder Gone has a stored choice
        // but is never created on disk.
        sql("INSERT INTO companies (name, path, created_at) VALUES ('Acme', '" + (home() / "Clients/Acme").native() +
            "', 1);"
            "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES ('" +
            pdf +
            "', 'invoice.pdf', 'pdf', 'pdf', 'Invoice', 4, 1, 'Invoice from Globex Corporation', 1);"
            "INSERT INTO files_fts (rowid, name, category, text, path) SELECT id, name, category, text, path "
            "FROM files;"
            "INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, "
            "size, created_at, pref_key) VALUES ('p1', 'organize', '" +
            pdf + "', 'invoice.pdf', '" + (home() / "Documents").native() +
            "', 'Invoice', 'pdf', '[]', 80, 'pending', 4, 1, 'invoice|');"
            "INSERT INTO sessions (id, kind, label, started_at) VALUES ('s1', 'review', 'Approved', 1);"
            "INSERT INTO folder_choices (path, choice, created_at) VALUES ('" +
            (home() / "Gone").native() +
            "', 'keep', 1);"
            "INSERT INTO learning_examples (key, dest, src, name) VALUES ('invoice|', '" +
            (home() / "Documents/Invoices").native() + "', '/a.pdf', 'a.pdf');");
    }

    // This overload hides the one it inherits, hence the qualified call. It turns the arguments
    // into text and adds the token, so a refusal seen here is never about a missing token.
    RefusalReply post(const std::string& name, const OrderedJson& args) const {
        return BridgeHome::post(name, dump_json(args), with_token());
    }

    // What lock_db() returns is held only while this expression runs. The database is therefore
    // not kept locked when the next request needs it.
    std::string snapshot() { return testing::store_snapshot(*m_state->lock_db()); }
};

TEST_F(RefusalsWriteNothing, EachRefusalAnswersOneSentenceAndLeavesTheStoreAsItWas) {
    // Nothing was ever stored for this folder, so clearing its choice is refused just like setting
    // one. The folder Gone, equally absent from disk but with a stored choice, is accepted in the
    // other test.
    const std::string missing = (home() / "Missing").native();
    const struct Case {
        const char* what;
        std::string command;
        // Pairs in braces become a JSON object, so {{"limit", "ten"}} is sent as {"limit":"ten"}.
        // An empty list has to be written as OrderedJson::array(), because empty braces wouldn't
        // make an array.
        OrderedJson args;
        // This is the whole answer and not a part of it, so rewording a refusal means changing it
        // here too.
        std::string sentence;
    } cases[] = {
        {"a choice for a folder that isn't there",
         "set_folder_choice",
         {{"path", missing}, {"choice", "keep"}},
         "That folder doesn't exist."},
        {"a choice for a file",
         "set_folder_choice",
         {{"path", (home() / "notes.txt").native()}, {"choice", "sort"}},
         "That's a file, not a folder."},
        {"a choice for a pipe",
         "set_folder_choice",
         {{"path", (home() / "pipe").native()}, {"choice", "sort"}},
         "That isn't a folder."},
        {"a choice nobody knows",
         "set_folder_choice",
         {{"path", (home() / "Work").native()}, {"choice", "tidy"}},
         "A folder's choice is either “sort” or “keep”."},
        {"no choice to clear for a folder that isn't there",
         "set_folder_choice",
         {{"path", missing}, {"choice", nullptr}},
         "That folder doesn't exist."},
        {"an answer about a name nobody knows",
         "set_business",
         {{"name", "Initech"}, {"own", true}},
         "Vantoli knows no company or person named “Initech”."},
        {"an answer about no name", "set_business", {{"name", ""}, {"own", false}}, "The name is empty."},
        {"an answer about punctuation", "set_business", {{"name", "!!!"}, {"own", nullptr}}, "“!!!” isn't a name."},
        {"removing a name nobody knows",
         "remove_company",
         {{"name", "Initech"}},
         "Vantoli knows no company or person named “Initech”."},
        {"removing no name", "remove_company", {{"name", "  "}}, "The name is empty."},
        {"dismissing a name never seen",
         "dismiss_company",
         {{"name", "Initech"}},
         "Vantoli hasn't come across “Initech” in your files."},
        {"dismissing no name", "dismiss_company", {{"name", ""}}, "The name is empty."},
        {"dismissing a pattern of the system's folder",
         "dismiss_pattern",
         {{"key", "invoice|"}, {"dest", "/etc"}},
         "Vantoli doesn't suggest that pattern, so there's nothing to dismiss."},
        {"dismissing a pattern of a kind never filed",
         "dismiss_pattern",
         {{"key", "photo|"}, {"dest", (home() / "Documents/Invoices").native()}},
         "Vantoli doesn't suggest that pattern, so there's nothing to dismiss."},
        {"approving suggestions nobody made",
         "approve",
         {{"ids", {"no-such-id", "nor-this"}}},
         "Those suggestions aren't waiting for approval any more."},
        {"approving nothing", "approve", {{"ids", OrderedJson::array()}}, "Choose at least one suggestion to approve."},
        {"organizing a session nobody had again",
         "reorganize_session",
         {{"id", "no-such-session"}},
         "That session is no longer in your history."},
        {"a tax period backwards",
         "tax_preview",
         {{"from", "2025-12-31"}, {"to", "2025-01-01"}},
         "The period ends on 2025-01-01 before it begins on 2025-12-31."},
        {"a tax pack backwards",
         "make_tax_pack",
         {{"from", "2025-12-31"}, {"to", "2025-01-01"}, {"label", "2025"}},
         "The period ends on 2025-01-01 before it begins on 2025-12-31."},
        {"text for a number", "list_sessions", {{"limit", "ten"}}, "“limit” should be a number."},
        {"a fraction for a whole number", "list_sessions", {{"limit", 2.5}}, "“limit” should be a whole number."},
        {"a number for text", "scan_folder", {{"path", 5}}, "“path” should be text."},
        {"text for true or false", "set_paused", {{"paused", "yes"}}, "“paused” should be true or false."},
        {"text for a list", "approve", {{"ids", "p1"}}, "“ids” should be a list of texts."},
        {"a mode nobody knows",
         "complete_onboarding",
         {{"watched", OrderedJson::array()}, {"mode", "fast"}},
         "“mode” should be review, balanced or automatic."},
        {"null for text", "remove_company", {{"name", nullptr}}, "“name” should be text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot is taken anew for each case. If one refusal does write something, only that
        // case fails, and those after it are compared with the store as they found it.
        const std::string before = snapshot();
        const RefusalReply reply = post(c.command, c.args);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.code, "refused");
        // The sentence is encoded in the same way as an answer, with its quotes and escapes, and
        // must match in full. Anything added before or after it fails the case.
        EXPECT_EQ(reply.text, dump_json(OrderedJson(c.sentence)));
        EXPECT_EQ(snapshot(), before) << "nothing written";
    }
}

// What is known is taken: the refusals above are about the names, ids and
// folders, not about the commands.
TEST_F(RefusalsWriteNothing, WhatIsKnownIsTaken) {
    const struct Case {
        const char* what;
        // Several names are spelled in another case than the stored ones, such as ACME and acme
        // for Acme, and must still be found.
        std::string command;
        OrderedJson args;
    } cases[] = {
        {"a choice for a folder", "set_folder_choice", {{"path", (home() / "Work").native()}, {"choice", "sort"}}},
        {"clearing the choice of a folder gone",
         "set_folder_choice",
         {{"path", (home() / "Gone").native()}, {"choice", nullptr}}},
        {"an answer about a company of the list", "set_business", {{"name", "ACME"}, {"own", true}}},
        {"forgetting that answer", "set_business", {{"name", "acme"}, {"own", nullptr}}},
        {"dismissing a name seen in a file", "dismiss_company", {{"name", "globex corporation"}}},
        {"dismissing it again", "dismiss_company", {{"name", "Globex Corporation"}}},
        {"dismissing where a kind of file went",
         "dismiss_pattern",
         {{"key", "invoice|"}, {"dest", (home() / "Documents/Invoices").native()}}},
        {"removing a company of the list", "remove_company", {{"name", "Acme"}}},
        {"a tax period of one day", "tax_preview", {{"from", "2025-01-01"}, {"to", "2025-01-01"}}},
        {"organizing a session again", "reorganize_session", {{"id", "s1"}}},
    };
    // One snapshot serves the whole run, since some cases undo others and only the sum of them is
    // compared.
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RefusalReply reply = post(c.command, c.args);
        // The answer's text is printed on failure, as it says why the command refused.
        EXPECT_EQ(reply.status, 200) << reply.text;
    }
    // Without this, the other test could pass for the wrong reason: a snapshot blind to these
    // tables would be equal before and after whatever was written.
    EXPECT_NE(snapshot(), before) << "the snapshot sees what was written";
    // The store began with one choice, for Gone. Adding Work and clearing Gone gives 1 + 1 - 1 =
    // 1.
    EXPECT_EQ(column("SELECT COUNT(*) FROM folder_choices"), std::vector<std::string>{"1"});
    // Set-up puts nothing in this table, so both rows come from the cases above.
    EXPECT_EQ(column("SELECT COUNT(*) FROM company_dismissed"), std::vector<std::string>{"2"});
    // Acme was the only company, and the answers given about it under other spellings must not
    // have added a second.
    EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{"0"});
    // The single dismissal matches the one learned example in both its key and its destination.
    EXPECT_EQ(column("SELECT COUNT(*) FROM pattern_dismissed"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace vantoli
