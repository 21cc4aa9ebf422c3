/*
 * Turns typed sentences into filing rules and checks the result: a keyword with a destination
 * folder, or a refusal with a fixed text. The parsing tests pass parse_rule_sentence a hand-made
 * folder list and a HomeFolders value, so the expected destination depends on those two inputs and
 * the sentence. The list is tried for folders by name, HomeFolders for the home's own folders, and
 * what neither knows ends up under Documents. The last test leaves parsing aside and sends
 * ready-made rule fields through insert_rule and back out of load_rules.
 */
#include "learn/rule_sentence.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/refusal.h"
#include "learn/store.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

class RuleSentence : public testing::TempHome {
protected:
    // The name is the last path piece in lower case while the path keeps its spelling:
    // entry("Work/Finance", 2) has the name "finance" and a path ending in Work/Finance. The depth
    // is taken from the caller, not counted, so it must be kept equal to the number of pieces
    // below home.
    FolderEntry entry(const fs::path& relative, uint32_t depth) const {
        std::string name;
        for (char c : relative.filename().string()) name += static_cast<char>(std::tolower(c));
        return {.path = home() / relative, .name = name, .depth = depth, .project = false};
    }
};

// One row of the table below. An empty keyword selects the refusal branch of the loop, where dest
// is not looked at; a filled one makes the loop ignore refusal.
struct SentenceCase {
    const char* name;
    const char* sentence;
    std::optional<std::string> keyword;  // absent: refused with `refusal`
    std::string dest;                    // relative to the home folder, or absolute
    std::string_view refusal = {};
};

TEST_F(RuleSentence, ReadsTheKeywordAndTheDestinationOrRefusesWithTheFixedTexts) {
    // Clients/Acme exists; so do two folders named finance at depths 3 and 2,
    // the deeper one first, and two named reports at the same depth.
    const std::vector<FolderEntry> folders{
        entry("Clients", 1),      entry("Clients/Acme", 2),      entry("Documents/Money/Finance", 3),
        entry("Work/Finance", 2), entry("Documents/Reports", 2), entry("Desktop/Reports", 2),
    };
    // For "Invoices go into Finance" the list holds finance at depth 3 and later at depth 2, so
    // taking the first match would give Documents/Money/Finance; the expected Work/Finance proves
    // that depth is compared. Both reports entries have depth 2, so there list order decides, and
    // swapping them changes the expected result. Pictures and Downloads are not in the list, so
    // those rows depend on HomeFolders.
    const std::vector<SentenceCase> cases{
        {"the example sentence", "Anything related to Acme goes inside my Clients/Acme folder", "Acme", "Clients/Acme"},
        {"letter case of the sentence does not matter", "ANYTHING RELATED TO Acme GOES INSIDE MY CLIENTS/ACME FOLDER",
         "Acme", "Clients/Acme"},
        {"quoted keyword loses its trailing files", "Put “tax files” into ~/Taxes", "tax", "Taxes"},
        {"straight quotes and a full stop", "\"tax files\" should go to ~/Documents/Taxes.", "tax", "Documents/Taxes"},
        {"shallowest folder of the name wins", "Invoices go into Finance", "Invoices", "Work/Finance"},
        {"equal depth: the first in inventory order", "Statements go to reports", "Statements", "Documents/Reports"},
        {"an unknown folder falls back under Documents", "Anything about Holiday goes to Trips/2024", "Holiday",
         "Documents/Trips/2024"},
        {"a destination typed from Documents is not put in a second one",
         "Anything from Brightwell goes in Documents/Finance/Utilities", "Brightwell", "Documents/Finance/Utilities"},
        {"the home's own folders in any letter case", "screenshots go to pictures/Shots", "screenshots",
         "Pictures/Shots"},
        {"a home folder alone", "Scans go to Downloads", "Scans", "Downloads"},
        {"only a whole first piece names a home folder", "Notes go to Documentsx/Notes", "Notes",
         "Documents/Documentsx/Notes"},
        {"spaces around the sentence", "  \t Invoices go into Finance  ", "Invoices", "Work/Finance"},
        {"an absolute path is taken as written", "Send reports to /srv/shared/reports", "reports",
         "/srv/shared/reports"},
        {"a drive path is taken as written", "Move scans to D:\\Archive\\Old", "scans", "D:\\Archive\\Old"},
        {"two letters are enough", "HR goes to People", "HR", "Documents/People"},
        {"one letter is too short", "x goes into Misc", std::nullopt, "", RULE_KEYWORD_TOO_SHORT},
        {"nothing left once files is dropped", "“a files” go to Misc", std::nullopt, "", RULE_KEYWORD_TOO_SHORT},
        {"an apostrophe cannot be in a keyword", "Bob's invoices go to Finance", std::nullopt, "",
         RULE_SENTENCE_NOT_UNDERSTOOD},
        {"no joining word", "Please sort my files", std::nullopt, "", RULE_SENTENCE_NOT_UNDERSTOOD},
        {"nothing after the joining word", "Invoices go to", std::nullopt, "", RULE_SENTENCE_NOT_UNDERSTOOD},
        {"a never-move wish", "Never move anything called todo", std::nullopt, "", RULE_SENTENCE_NOT_UNDERSTOOD},
        // Read as rules, these would send files where the user said they must not go.
        {"never, with a destination", "Never move invoices into Archive", std::nullopt, "",
         RULE_SENTENCE_NOT_UNDERSTOOD},
        {"do not, with a destination", "  do NOT put receipts in Finance", std::nullopt, "",
         RULE_SENTENCE_NOT_UNDERSTOOD},
        {"don’t, curly and with a comma", "Don’t, ever, move scans to Old", std::nullopt, "",
         RULE_SENTENCE_NOT_UNDERSTOOD},
        {"dont without its apostrophe", "dont move scans to Old", std::nullopt, "", RULE_SENTENCE_NOT_UNDERSTOOD},
        {"a keyword that only begins like never", "Neverland tickets go to Trips", "Neverland tickets",
         "Documents/Trips"},
        {"a keyword that only begins like do", "Donations go to Finance", "Donations", "Work/Finance"},
    };
    for (const SentenceCase& c : cases) {
        // All rows share the assertions below, so the case name is what tells which sentence
        // failed.
        SCOPED_TRACE(c.name);
        const auto parsed = parse_rule_sentence(c.sentence, folders, HomeFolders::under(home()));
        if (!c.keyword) {
            // A wrongly accepted sentence ends the test here, because error() must not be read
            // from a result that holds a value. The keyword is streamed only on that failure, when
            // there is one.
            ASSERT_FALSE(parsed) << parsed->keyword;
            EXPECT_EQ(parsed.error().full(), c.refusal);
            // The text alone is not enough: the error must also be recognised as a refusal by
            // is_refusal.
            EXPECT_TRUE(is_refusal(parsed.error()));
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().full();
        EXPECT_EQ(parsed->keyword, *c.keyword);
        // Outside Windows, std::filesystem takes D:\Archive\Old for a relative path. Without the
        // prefix test the expected path would be joined to home() and the drive row would fail.
        const fs::path expected =
            fs::path(c.dest).is_absolute() || c.dest.starts_with("D:") ? fs::path(c.dest) : home() / c.dest;
        EXPECT_EQ(parsed->dest, expected);
        // The same sentence read again gives the same rule.
        const auto again = parse_rule_sentence(c.sentence, folders, HomeFolders::under(home()));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *parsed);
    }
}

// The single folder shares its last piece, Acme, with the destination but has another parent.
// Matching on the last name alone would answer Work/Acme; the whole of Clients/Acme has to match,
// so the destination falls back to Documents.
TEST_F(RuleSentence, AMultiPieceDestinationMustEndTheFolderPathWithItsOwnSeparators) {
    const std::vector<FolderEntry> folders{entry("Work/Acme", 2)};
    const auto parsed = parse_rule_sentence("Anything related to Acme goes inside my Clients/Acme folder", folders,
                                            HomeFolders::under(home()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dest, documents() / "Clients/Acme");
}

// The first piece is swapped for the real folder and the rest is kept: Pictures/Shots becomes
// /data/Bilder/Shots, and documents/Rechnungen becomes Dokumente/Rechnungen under home. The
// Travel/2024 row shows that the fallback also uses the replaced Documents folder.
TEST_F(RuleSentence, TheHomesOwnFoldersAreFoundUnderTheirEnglishAndTheirRealNames) {
    // The user's folders carry other names, and pictures live on another disk.
    HomeFolders library = HomeFolders::under(home());
    // Just these two fields are changed after under() has filled the whole value, so the pictures
    // folder no longer lies below home().
    library.documents = home() / "Dokumente";
    library.pictures = "/data/Bilder";
    const struct {
        const char* sentence;
        fs::path dest;
    } cases[] = {
        {"Bills go to Dokumente/Rechnungen", home() / "Dokumente/Rechnungen"},
        {"Bills go to documents/Rechnungen", home() / "Dokumente/Rechnungen"},
        {"Shots go to Pictures/Shots", "/data/Bilder/Shots"},
        {"Shots go to bilder", "/data/Bilder"},
        {"Trips go to Travel/2024", home() / "Dokumente/Travel/2024"},
    };
    for (const auto& c : cases) {
        // With an empty folder list no destination can be found by folder name, which leaves
        // HomeFolders as the source of the answers.
        const auto parsed = parse_rule_sentence(c.sentence, {}, library);
        ASSERT_TRUE(parsed) << c.sentence;
        EXPECT_EQ(parsed->dest, c.dest) << c.sentence;
    }
}

// The same arguments are inserted twice on purpose: a repeated sentence is stored as a second
// rule, not merged with the first or refused.
TEST_F(RuleSentence, InsertRuleStoresTheRuleStampedNowUnderANewIdEachTime) {
    auto db = open_database(home() / "vantoli.db");
    ASSERT_TRUE(db) << db.error().full();
    const auto first = insert_rule(*db, "Invoices go into Finance", "Invoices", "/h/Finance", "/h");
    const auto second = insert_rule(*db, "Invoices go into Finance", "Invoices", "/h/Finance", "/h");
    // Both results must hold a rule before the lines below dereference them.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_GT(first->created_at, 0);
    const auto stored = load_rules(*db);
    ASSERT_TRUE(stored) << stored.error().full();
    // Comparing whole records shows that insert_rule returns exactly what was stored, id and time
    // included. The order matters too: load_rules must list the first insert before the second.
    EXPECT_EQ(*stored, (std::vector<Rule>{*first, *second}));
}

}  // namespace
}  // namespace vantoli
