// Suggestions over a home whose files a real organizing pass recorded: a
// company named in several kinds of files, a person on personal documents, a
// vendor and the user, who are never suggested; then dismissing and removing.
#include "entities/company_suggestions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "core/settings.h"
#include "engine/organize_pass.h"
#include "entities/companies.h"
#include "extract/worker.h"
#include "learn/inventory.h"
#include "support/app_state_home.h"

namespace vantoli {

// GoogleTest finds this through the type's own namespace, so it must stand outside the unnamed
// one. It makes a failed comparison print the suggestion as readable JSON.
void PrintTo(const EntitySuggestion& suggestion, std::ostream* out) {
    *out << entity_suggestion_json(suggestion).dump();
}

namespace {
namespace fs = std::filesystem;

// Runs while globals are initialised, before main and so before a test can start a pass. The final
// 0 keeps a value already in the environment. The variable exists only to have an initialiser to
// run.
[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

// The account of this fixture's user is "Ravi Shah".
const std::vector<std::string> OWN_NAMES{"ravi", "ravishah", "shah"};

// The helpers build on one another: make_home only writes files, run_pass records them in the
// database, and suggestions reads what was recorded. A file written after a pass counts for
// nothing until another pass records it.
class CompanySuggestionsTest : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
    }

    void settled_file(const fs::path& relative, const std::string& bytes) {
        testing::write_settled_file(home() / relative, bytes);
    }

    void make_home() {
        // A company, in a note, a web page, a text file and a picture.
        settled_file("Downloads/zentrix_brief.md", "# Project brief\nPrepared for Zentrix Labs\n");
        settled_file("Downloads/quote.html",
                     "<html><body><h1>Zentrix Labs</h1><p>Quote for the new website.</p></body></html>");
        // The bytes after the signature are no picture, so only the file's name speaks for the
        // company; it still counts among the company's three files.
        settled_file("Downloads/zentrix-logo.png", "\x89PNG\r\n\x1a\nnot really a picture");
        // A person on two personal documents.
        settled_file("Downloads/resume_priya_menon.txt", "Curriculum vitae\nName: Priya Menon\nSkills: design\n");
        settled_file("Downloads/payslip_priya_menon.txt", "Payslip\nEmployee Name: Priya Menon\nNet pay 2,250\n");
        // A well-known vendor, named prominently twice.
        settled_file("Downloads/card-charge-may.txt", "Stripe Payments Inc\nCard charge of 12.00 for May\n");
        settled_file("Downloads/card-charge-june.txt", "Stripe Payments Inc\nCard charge of 12.00 for June\n");
        // The user.
        settled_file("Downloads/offer_letter.txt", "Offer of employment\nDear Mr. Ravi Shah,\nWelcome aboard.\n");
        settled_file("Downloads/visa_copy.txt", "Visa\nName of the Applicant: Ravi Shah\n");
        // Folders of the same name as the company.
        fs::create_directories(home() / "Documents/Old/Zentrix");
        // Both folders match the company's short form. This one lies nearer the home than
        // Old/Zentrix, so it is the one offered as existing.
        fs::create_directories(home() / "Documents/ZEN-TRIX");
    }

    void run_pass() {
        // nullopt names no particular files, where a later test hands over just the three it
        // wrote. The ASSERT below ends only this helper, not the test that called it.
        const auto stats = organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Never);
        ASSERT_TRUE(stats) << stats.error().full();
    }

    InventorySource inventory() {
        return [](AppState& state, const fs::path& home, const fs::path& excluded) {
            // The tests create folders themselves, so the cached listing is dropped first; a stale
            // one could miss them.
            state.folder_cache().forget();
            return load_folder_inventory(state.folder_cache(), home, excluded);
        };
    }

    std::vector<EntitySuggestion> suggestions() {
        auto found = company_suggestions(*m_state, inventory(), OWN_NAMES);
        EXPECT_TRUE(found) << found.error().full();
        return found.value_or(std::vector<EntitySuggestion>{});
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const EntitySuggestion& suggestion : suggestions()) out.push_back(suggestion.name);
        return out;
    }

    Reply call(std::string_view name, const OrderedJson& args) {
        CommandTable table;
        // Both sets of commands share one table, so a test can dismiss or remove a company and ask
        // for suggestions through the same helper. What they change lives on in m_state, not in
        // the dispatcher, which is new for each call.
        register_company_list_commands(table, inventory());
        register_company_suggestion_commands(table, inventory());
        Dispatcher dispatcher(std::move(table), m_state);
        auto reply = testing::call_command(dispatcher, name, dump_json(args));
        EXPECT_TRUE(reply) << name << ": " << reply.error();
        return reply ? *reply : Reply::error(reply.error());
    }
};

TEST_F(CompanySuggestionsTest, NothingStoredSuggestsNothing) {
    const Reply reply = call("company_suggestions", OrderedJson::object());
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(reply.text, "[]");
}

TEST_F(CompanySuggestionsTest, TheCompanyAndThePersonWithTheirEvidence) {
    make_home();
    run_pass();
    const std::vector<EntitySuggestion> found = suggestions();
    // The elements are indexed below, so a wrong count must stop the test. Two means that the
    // vendor and the user, each named in two files, were left out.
    ASSERT_EQ(found.size(), 2u) << (found.empty() ? "" : found[0].name);
    EXPECT_EQ(found[1], (EntitySuggestion{.name = "Priya Menon",
                                          .files = 2,
                                          .examples = {"payslip_priya_menon.txt", "resume_priya_menon.txt"},
                                          .kind = EntityKind::Person,
                                          .auto_add = true,
                                          .evidence = "they're named as the person in 2 documents",
                                          .existing = std::nullopt}));
    // The name the documents write whole; the file names' short form is its
    // alias, and the folder named so is offered.
    EXPECT_EQ(found[0], (EntitySuggestion{.name = "Zentrix Labs",
                                          .files = 3,
                                          .examples = {"quote.html", "zentrix-logo.png", "zentrix_brief.md"},
                                          .kind = EntityKind::Company,
                                          .auto_add = true,
                                          .evidence = "its registered name appears in your documents",
                                          .existing = (home() / "Documents/ZEN-TRIX").string(),
                                          .aliases = {"Zentrix"}}));

    // The chunked read under the lock gives what one read of every text gives.
    std::vector<EntitySuggestion> at_once;
    {
        auto db = m_state->lock_db();
        const auto files = load_file_texts(*db);
        ASSERT_TRUE(files) << files.error().full();
        at_once = extract_entities(*files, {}, {}, known_vendor_keys(), OWN_NAMES);
    }
    ASSERT_EQ(at_once.size(), found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        // extract_entities is given no folders, so existing is copied across and the comparison
        // covers the other fields.
        at_once[i].existing = found[i].existing;
        EXPECT_EQ(at_once[i], found[i]);
    }

    const Reply reply = call("company_suggestions", OrderedJson::object());
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    // Comparing the dumped text also fixes the order of the fields, null for a missing folder, and
    // an empty array for no aliases.
    EXPECT_EQ(OrderedJson::parse(reply.text)[1].dump(),
              R"({"name":"Priya Menon","files":2,"examples":["payslip_priya_menon.txt","resume_priya_menon.txt"],)"
              R"("kind":"person","auto":true,"evidence":"they're named as the person in 2 documents","existing":null,)"
              R"("aliases":[]})");
}

TEST_F(CompanySuggestionsTest, DismissedAndRemovedNamesStayGone) {
    make_home();
    run_pass();
    // The starting list is checked first, since an absence further down proves something only if
    // the name was there before.
    ASSERT_EQ(names(), (std::vector<std::string>{"Zentrix Labs", "Priya Menon"}));

    ASSERT_EQ(call("dismiss_company", {{"name", "Priya Menon"}}).kind, Reply::Kind::Ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"Zentrix Labs"}));

    // Kept as a company, it is no longer suggested; removed, it stays away.
    {
        auto db = m_state->lock_db();
        // The row says Zentrix, the alias, not Zentrix Labs; the suggestion must still be
        // recognised as this company.
        ASSERT_TRUE(db->execute("INSERT INTO companies (name, path, created_at) VALUES ('Zentrix', ?1, 0)",
                                (home() / "Documents/ZEN-TRIX").string()));
    }
    EXPECT_TRUE(names().empty());
    ASSERT_EQ(call("remove_company", {{"name", "Zentrix"}}).kind, Reply::Kind::Ok);

    // Fresh evidence for both names. The company removed was called Zentrix and the new file says
    // Zentrix Labs, so the dismissal must hold for the longer name too.
    settled_file("Downloads/zentrix_invoice_july.md", "Zentrix Labs\nJuly work\n");
    settled_file("Downloads/resume_priya_menon_2025.txt", "Name: Priya Menon\n");
    run_pass();
    EXPECT_TRUE(names().empty());
}

// The watcher's list holds every suggestion, the shown ten first; read
// again as rows are added, rewritten and deleted, it is what one fresh read
// of every stored text gives.
TEST_F(CompanySuggestionsTest, TheWholeListIsWhatAFreshReadGivesHoweverTheRowsChanged) {
    make_home();
    // Firm 0 becomes Aardelwick Joinery Ltd, firm 1 Bardelwick and so on, so each number gives its
    // own company. Firm and letter also go into the file name, so a further letter is a new file
    // for a known firm. The path is returned for a pass over chosen files.
    const auto firm_letter = [&](int firm, int letter) {
        return testing::write_settled_file(
            home() / fmt::format("Downloads/letter-{}-{}.txt", firm, letter),
            fmt::format("{}wick Joinery Ltd\n4 Mill Road, Penmor\nInvoice {}\nTotal due 120.00\n",
                        std::string(1, static_cast<char>('A' + firm)) + "ardel", 100 * firm + letter));
    };
    for (int firm = 0; firm < 12; ++firm)
        for (int letter = 0; letter < 2; ++letter) firm_letter(firm, letter);
    run_pass();

    // The reference result: every stored text goes through a new extraction, so nothing kept from
    // an earlier read can colour it. ALL_SUGGESTIONS lifts the cut to the shown ten.
    const auto fresh = [&] {
        auto db = m_state->lock_db();
        auto files = load_file_texts(*db);
        EXPECT_TRUE(files) << files.error().full();
        EntityExtraction extraction(OWN_NAMES);
        for (const FileText& file : files.value_or(std::vector<FileText>{}))
            extraction.add_file(file.path, file.text, file.payment_list);
        return std::move(extraction)
            .finish(*load_companies(*db, {}), *load_dismissed_company_keys(*db), known_vendor_keys(), ALL_SUGGESTIONS);
    };
    // The view is copied into the inner lambda, as the outer parameter is gone by the time the
    // change runs. Its text is a literal and outlives both.
    const auto sql_change = [&](std::string_view change) { return [this, change] { sql(change); }; };
    // The steps run in this order and build on each other: the row added as /x/n.txt is the one
    // rewritten next. The first changes nothing and checks the initial read.
    const std::pair<std::string_view, std::function<void()>> changes[] = {
        {"nothing", [] {}},
        {"letters added by a pass over them",
         [&] {
             const std::vector<fs::path> settled{firm_letter(12, 0), firm_letter(12, 1), firm_letter(3, 2)};
             ASSERT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), settled, AutoApply::Never));
         }},
        {"a row added", sql_change("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                                   "VALUES ('/x/n.txt', 'n.txt', 'txt', 'text', 'Other', 1, 0, "
                                   "'Nardelwick Joinery Ltd', 0)")},
        {"a text rewritten", sql_change("UPDATE files SET text = 'Oardelwick Joinery Ltd' WHERE path = '/x/n.txt'")},
        {"an older text rewritten",
         sql_change("UPDATE files SET text = 'nothing here' WHERE path LIKE '%letter-0-0.txt'")},
        {"a row deleted", sql_change("DELETE FROM files WHERE path LIKE '%letter-1-1.txt'")},
        {"a name dismissed", sql_change("INSERT INTO company_dismissed (key) VALUES ('cardelwickjoinery')")},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // m_state lives through all the steps, so anything kept from the previous read has to be
        // brought up to date with the change.
        auto whole = all_company_suggestions(*m_state, inventory(), OWN_NAMES);
        ASSERT_TRUE(whole) << whole.error().full();
        EXPECT_EQ(*whole, fresh());
        // Were the list no longer than the shown one, comparing its head with names() would say
        // nothing about the cut. The twelve firms are there to exceed it.
        EXPECT_GT(whole->size(), MAX_SUGGESTIONS);
        // The shown list is its head.
        std::vector<std::string> head;
        for (size_t i = 0; i < MAX_SUGGESTIONS; ++i) head.push_back((*whole)[i].name);
        EXPECT_EQ(names(), head);
    }
}

TEST_F(CompanySuggestionsTest, AnUnreadableDismissalTableFailsTheCommand) {
    make_home();
    run_pass();
    {
        auto db = m_state->lock_db();
        // With the table gone the command can't tell which names were dismissed. It must fail, and
        // name the table, rather than suggest names the user had turned down.
        ASSERT_TRUE(db->exec("DROP TABLE company_dismissed"));
    }
    const Reply reply = call("company_suggestions", OrderedJson::object());
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_NE(reply.text.find("company_dismissed"), std::string::npos) << reply.text;
}

TEST(MatchingFolder, TheShallowestOutsideProjects) {
    // An entry holds a path, its last part in lower case, its depth below /h, and whether it lies
    // in a project: /h/Documents/a/b/c/Quill is 5 deep.
    const std::vector<FolderEntry> folders{{"/h/Documents/Clients/Zentrix", "zentrix", 3, false},
                                           {"/h/Work/Zentrix", "zentrix", 2, false},
                                           {"/h/Desktop/zen-trix", "zen-trix", 2, false},
                                           {"/h/Code/app/Orbix", "orbix", 3, true},
                                           {"/h/Documents/a/b/c/Quill", "quill", 5, false}};
    // Case and the hyphen are ignored, so three folders match. The one at depth 3 loses, and of
    // the two at depth 2 the one listed first is given.
    EXPECT_EQ(matching_folder("ZenTrix", folders), "/h/Work/Zentrix");
    EXPECT_EQ(matching_folder("Orbix", folders), std::nullopt);
    // Quill has a match outside projects, but at depth 5 it lies too deep to be offered.
    EXPECT_EQ(matching_folder("Quill", folders), std::nullopt);
    // The name's own folder first, else one named for an alias.
    const std::vector<std::string> aliases{"Orbix", "Zen Trix"};
    // Orbix gives nothing, as its only folder is in a project; Zen Trix then leads to the folder.
    EXPECT_EQ(matching_folder("Zentrix Labs", folders, aliases), "/h/Work/Zentrix");
    const std::vector<FolderEntry> own{{"/h/Documents/Zentrix Labs", "zentrix labs", 2, false},
                                       {"/h/Work/Zentrix", "zentrix", 2, false}};
    // Both folders are at depth 2, so it is the full name that decides over the alias.
    EXPECT_EQ(matching_folder("Zentrix Labs", own, aliases), "/h/Documents/Zentrix Labs");
}

}  // namespace
}  // namespace vantoli
