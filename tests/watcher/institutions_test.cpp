/*
 * Runs the adoption of institutions against a real temporary database, with the extractor, the
 * parent folder for companies and the gathering of files replaced by lambdas. A test fills the
 * fixture's suggestions and move counts, then calls adopt() or runs an organizing pass. It
 * compares the returned folders with the rows in companies, the folders on disk and what the
 * lambdas recorded. The recorded calls keep adding up over several adoptions within a test, which
 * is how a test shows that work was not repeated.
 */
#include "watcher/institutions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/recording_shell.h"
#include "loop_fixture.h"
#include "watcher/background_pass.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

class InstitutionsTest : public testing::LoopTest {
protected:
    // The base SetUp() goes first because it opens the state and creates Downloads under home();
    // the lines after it build on that home. With "Dokumente" as the documents folder, code that
    // assumed the English name would fail the path checks.
    void SetUp() override {
        LoopTest::SetUp();
        // A localised Documents folder: institution folders follow it.
        write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        // The suggest lambda ignores the companies it is handed and returns m_suggestions
        // unchanged, so a test that adopts twice must itself remove the names already adopted.
        // Companies go under ~/Work, apart from the other kinds, which the tests expect under
        // documents().
        set_institution_sources({
            .suggest = [this](AppState&, std::span<const Company>) -> Result<std::vector<InstitutionSuggestion>> {
                ++m_suggest_calls;
                return m_suggestions;
            },
            .company_parent_folder = [](const FolderInventory&, const fs::path& home) { return home / "Work"; },
            .gather = [this](AppState&, const Settings&, const fs::path&, std::string_view name) -> Result<PassStats> {
                // The name is noted before the hook and the failure check, so m_gathered also
                // lists a folder whose gathering fails, and the hook can change settings while
                // that folder is still being worked on.
                m_gathered.emplace_back(name);
                if (m_after_gathering) m_after_gathering();
                if (name == m_failing) return fail("Could not read the folder");
                PassStats stats;
                // A name missing from m_moved counts as 0 here, because operator[] adds a zero
                // entry: the case of an institution with no files to move.
                stats.auto_applied = m_moved[std::string(name)];
                return stats;
            },
        });
    }
    void TearDown() override {
        // The lambdas point at this fixture, so they are replaced before it goes away; a later
        // call through them would reach a destroyed object.
        set_institution_sources({});
        LoopTest::TearDown();
    }
    fs::path documents() const { return home() / "Dokumente"; }
    // Reads the settings at the moment of the call, so a change_held() made just before it already
    // applies to this adoption.
    std::vector<InstitutionFolder> adopt() { return adopt_institutions(state(), current_settings(state()), home()); }
    std::vector<std::string> company_rows() {
        // Gives each row as "name | path | auto | kind", sorted by name rather than by order of
        // adoption. The database lock lasts until the return, so callers can run adopt() or a pass
        // straight afterwards.
        std::vector<std::string> rows;
        auto db = state().lock_db();
        auto query = db->query("SELECT name, path, auto, kind FROM companies ORDER BY name");
        EXPECT_TRUE(query);
        while (*query->step())
            rows.push_back(query->text(0) + " | " + query->text(1) + " | " + query->text(2) + " | " + query->text(3));
        return rows;
    }

    std::vector<InstitutionSuggestion> m_suggestions;
    // Files that the gather lambda claims to have moved, by institution name.
    std::map<std::string, std::uint64_t> m_moved;
    // The institution whose gathering returns an error.
    std::string m_failing;
    int m_suggest_calls = 0;
    std::vector<std::string> m_gathered;
    // Runs inside the gather lambda, once per folder, until a test sets it back to nullptr.
    std::function<void()> m_after_gathering;
};

// Follows five suggestions through adoption, storage and notices. Four have auto_adopt set and get
// a row; St Mary School does not, and is absent from the result, the table and the notices.
TEST_F(InstitutionsTest, EachAdoptedInstitutionGetsItsRowAndItsFolderAndOneFailedGatheringSparesTheOthers) {
    m_suggestions = {
        {.name = "Acme Ltd", .kind = InstitutionKind::Company, .auto_adopt = true},
        {.name = "Tax: North/East", .kind = InstitutionKind::Government, .auto_adopt = true},
        {.name = "St Mary School", .kind = InstitutionKind::School, .auto_adopt = false},
        {.name = "Broken Bank", .kind = InstitutionKind::Bank, .auto_adopt = true},
        {.name = "Jane Doe", .kind = InstitutionKind::Person, .auto_adopt = true},
    };
    m_moved = {{"Acme Ltd", 3}, {"Jane Doe", 1}};
    m_failing = "Broken Bank";
    // An empty leftover inside a folder goes with the folder.
    fs::create_directories(documents() / "Government" / "Tax- North-East" / "empty");

    const auto adopted = adopt();
    // The order is that of the suggestions. In the folder name the colon and the slash of "Tax:
    // North/East" each become a hyphen, since a slash would otherwise start a subfolder. Broken
    // Bank is still returned after its failed gathering, with 0 files moved.
    EXPECT_THAT(
        adopted,
        ElementsAre(InstitutionFolder{"Acme Ltd", home() / "Work" / "Acme Ltd", InstitutionKind::Company, 3},
                    InstitutionFolder{"Tax: North/East", documents() / "Government" / "Tax- North-East",
                                      InstitutionKind::Government, 0},
                    InstitutionFolder{"Broken Bank", documents() / "Finance" / "Banks" / "Broken Bank",
                                      InstitutionKind::Bank, 0},
                    InstitutionFolder{"Jane Doe", documents() / "People" / "Jane Doe", InstitutionKind::Person, 1}));
    // The stored name keeps its original spelling; the path alone carries the changed one. A
    // failed gathering does not take back the row, as Broken Bank shows.
    EXPECT_THAT(company_rows(),
                ElementsAre("Acme Ltd | " + (home() / "Work" / "Acme Ltd").native() + " | 1 | company",
                            "Broken Bank | " + (documents() / "Finance/Banks/Broken Bank").native() + " | 1 | bank",
                            "Jane Doe | " + (documents() / "People/Jane Doe").native() + " | 1 | person",
                            "Tax: North/East | " + (documents() / "Government/Tax- North-East").native() +
                                " | 1 | government"));
    // Nothing was moved for this one, so its folder is removed, although the returned entry still
    // names the path.
    EXPECT_FALSE(fs::exists(documents() / "Government" / "Tax- North-East"));

    testing::ShellScope shell(state());
    announce_institutions(state(), adopted, true);
    std::vector<std::string> shown;
    for (const Notice& notice : shell->notices()) shown.push_back(notice.title + " / " + notice.body);
    // The count decides the wording: 3 gives "3 files", 1 gives "1 file", and 0 gives a notice
    // without a new folder. A person gets "their folder" where a company gets "it".
    EXPECT_THAT(shown,
                ElementsAre("New folder for Acme Ltd / Recognised a company and moved 3 files into it — click to show",
                            "Recognised Tax: North/East / An office — click to see it in People & companies",
                            "Recognised Broken Bank / A bank — click to see it in People & companies",
                            "New folder for Jane Doe / Recognised a person and moved 1 file into their folder — "
                            "click to show"));
    EXPECT_EQ(shell->notices()[0].action.kind, NoticeAction::Kind::Reveal);
    EXPECT_EQ(shell->notices()[0].action.value, (home() / "Work" / "Acme Ltd").native());
    // No folder stands for what moved nothing: the notice opens the list instead.
    EXPECT_EQ(shell->notices()[1].action.kind, NoticeAction::Kind::Navigate);
    EXPECT_EQ(shell->notices()[1].action.value, "people");
}

// An adopted company keeps only the short forms the user could have given
// it: no one is there to be asked about the others.
TEST_F(InstitutionsTest, AnAdoptedCompanyKeepsOnlyAliasesThatCanNameASender) {
    // Of the seven aliases two survive. "acme ltd" differs from the name just in letter case, "x"
    // is a single letter, "Invoices" is an ordinary word, and the other two hold path parts or a
    // NUL. The explicit length 3 matters: without it the string would end at the NUL and become
    // "A".
    m_suggestions = {{.name = "Acme Ltd",
                      .kind = InstitutionKind::Company,
                      .auto_adopt = true,
                      .aliases = {"Invoices", "Acme", "../../etc", std::string("A\0L", 3), "acme ltd", "AL", "x"}}};
    ASSERT_EQ(adopt().size(), 1u);
    auto db = state().lock_db();
    auto row = db->query("SELECT aliases FROM companies WHERE name = 'Acme Ltd'");
    ASSERT_TRUE(row && *row->step());
    // The surviving aliases share one column, separated by a newline, in the order suggested.
    EXPECT_EQ(row->text(0), "Acme\nAL");
}

// Counts calls of the suggest lambda to show when an adoption skips the extractor: calls go 1, 2,
// 2, 3 over four adoptions.
TEST_F(InstitutionsTest, TheExtractorRunsAgainOnlyWhenAStoredFileOrTheCompaniesChanged) {
    m_suggestions = {{.name = "Acme Ltd", .kind = InstitutionKind::Company, .auto_adopt = true}};
    EXPECT_EQ(adopt().size(), 1u);
    EXPECT_EQ(m_suggest_calls, 1);
    // The new row changed the companies: read once more.
    m_suggestions.clear();
    EXPECT_THAT(adopt(), IsEmpty());
    EXPECT_EQ(m_suggest_calls, 2);
    EXPECT_THAT(adopt(), IsEmpty());
    EXPECT_EQ(m_suggest_calls, 2) << "nothing new since the last run";

    // The lock is held by a temporary and ends with this statement, before adopt() needs the
    // database.
    ASSERT_TRUE(
        state().lock_db()->execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                                   "VALUES ('/h/a.pdf', 'a.pdf', 'pdf', 'pdf', 'Invoice', 1, 0, 'Acme', 0)"));
    adopt();
    EXPECT_EQ(m_suggest_calls, 3);
}

// A pass over a few settled files adopts what stands out after it as the
// full pass does, each over the store as that pass left it; the adopted are
// known from then on, so no pass adopts them again.
TEST_F(InstitutionsTest, EveryPassFullOrOfSettledFilesAdoptsWhatStandsOutAfterIt) {
    testing::ShellScope shell(state());
    struct Step {
        bool full;
        std::vector<std::string> suggested;  // sure ones
        size_t rows;                         // company rows after the pass
        int suggest_calls;                   // extractions so far
    };
    // Each step writes a new file, so the extractor runs every time and the call count rises by
    // one. The last step suggests nothing unknown, so it reaches 4 calls while the rows stay at 3.
    const Step steps[] = {
        {false, {"Acme Ltd"}, 1, 1},
        {false, {"Acme Ltd", "Brackmere School"}, 2, 2},
        {true, {"Acme Ltd", "Brackmere School", "Quillholt Bank"}, 3, 3},
        {false, {"Acme Ltd", "Brackmere School", "Quillholt Bank"}, 3, 4},
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(number);
        m_suggestions.clear();
        for (const std::string& name : step.suggested) {
            // The extractor leaves out what is known already.
            bool adopted = false;
            // The " |" after the name makes this compare the whole name, so a name that merely
            // begins another one is not taken for it.
            for (const std::string& row : company_rows()) adopted = adopted || row.starts_with(name + " |");
            if (!adopted) m_suggestions.push_back({.name = name, .kind = InstitutionKind::Company, .auto_adopt = true});
        }
        const fs::path file = testing::write_settled_file(downloads() / fmt::format("notes-{}.txt", number++),
                                                          "shopping list: bread, milk");
        if (step.full)
            run_organize_pass(shared_state(), std::nullopt);
        else
            run_organize_pass(shared_state(), std::vector<fs::path>{file});
        EXPECT_EQ(company_rows().size(), step.rows);
        EXPECT_EQ(m_suggest_calls, step.suggest_calls);
    }
}

// A pause given between the folders of one adoption stops it there: the
// institutions not gathered yet are not adopted, nothing is read while
// paused, and the first adoption after resuming adopts and gathers them.
TEST_F(InstitutionsTest, APauseBetweenTheFoldersOfOneAdoptionStopsItThereUntilResumed) {
    const auto sure = [](const char* name, InstitutionKind kind) {
        return InstitutionSuggestion{.name = name, .kind = kind, .auto_adopt = true};
    };
    m_suggestions = {sure("Orrin Freight", InstitutionKind::Company), sure("Hallam School", InstitutionKind::School),
                     sure("Pellow Bank", InstitutionKind::Bank)};
    m_moved = {{"Orrin Freight", 2}, {"Hallam School", 1}, {"Pellow Bank", 3}};
    // The pause arrives during the first gathering, before its result is returned. That folder is
    // still finished and reported with its 2 files; the check for a pause takes effect before the
    // next one.
    m_after_gathering = [this] { change_held([](Settings& s) { s.paused = true; }); };

    EXPECT_THAT(adopt(), ElementsAre(InstitutionFolder{"Orrin Freight", home() / "Work" / "Orrin Freight",
                                                       InstitutionKind::Company, 2}));
    EXPECT_THAT(m_gathered, ElementsAre("Orrin Freight"));
    EXPECT_THAT(company_rows(),
                ElementsAre("Orrin Freight | " + (home() / "Work" / "Orrin Freight").native() + " | 1 | company"));

    // Without this the hook would pause again after the first folder gathered on resuming, and
    // Pellow Bank would be left out.
    m_after_gathering = nullptr;
    EXPECT_THAT(adopt(), IsEmpty());
    EXPECT_EQ(m_suggest_calls, 1) << "nothing is read while paused";

    change_held([](Settings& s) { s.paused = false; });
    m_suggestions.erase(m_suggestions.begin());  // known now
    std::vector<std::string> adopted;
    for (const InstitutionFolder& one : adopt()) adopted.push_back(fmt::format("{} {}", one.name, one.moved));
    EXPECT_THAT(adopted, ElementsAre("Hallam School 1", "Pellow Bank 3"));
    // Orrin Freight appears once over all three adoptions, so resuming does not gather again what
    // was finished before the pause.
    EXPECT_THAT(m_gathered, ElementsAre("Orrin Freight", "Hallam School", "Pellow Bank"));
    EXPECT_EQ(company_rows().size(), 3u);
}

// A count of 0 shows that the setting is checked before the extractor is asked, not just before
// rows are written.
TEST_F(InstitutionsTest, NothingIsReadOrWrittenWhenAutomaticInstitutionsAreOff) {
    change_held([](Settings& s) { s.auto_institutions = false; });
    m_suggestions = {{.name = "Acme Ltd", .kind = InstitutionKind::Company, .auto_adopt = true}};
    EXPECT_THAT(adopt(), IsEmpty());
    EXPECT_EQ(m_suggest_calls, 0);
    EXPECT_THAT(company_rows(), IsEmpty());
}

}  // namespace
}  // namespace vantoli
