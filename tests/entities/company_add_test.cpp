/*
 * Follows a company from the moment it is added or gathered to the files that end up in its
 * folder. The AddCompany tests run real commands over a temporary home with Downloads as the
 * watched folder, then compare replies, database rows and the files on disk. They cover where the
 * folder is placed, which names and aliases are accepted, how a failed move is reported and how
 * undo brings files back. The GatherCandidates tests skip the commands and ask
 * company_file_candidates directly which files it would pick from prepared rows and files.
 */
#include "entity_commands/company_add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/apply.h"
#include "engine/command_fixture.h"
#include "engine/undo_commands.h"
#include "entities/companies.h"
#include "search/company_files.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::write_file;

class AddCompany : public testing::CommandTest {
protected:
    // The undo commands are registered too, because the first test reverses a gathering through
    // undo_session.
    void register_commands(CommandTable& table) override {
        register_company_add_commands(table);
        register_undo_commands(table);
    }
    // The base SetUp has to run first, since the home folder and state used below come from the
    // base fixture. The settings are held just until this method returns, so commands run by the
    // tests can take them afterwards.
    void SetUp() override {
        testing::CommandTest::SetUp();
        fs::create_directories(downloads());
        auto settings = state().lock_settings();
        settings->watched = {downloads()};
        settings->onboarded = true;
    }

    // Where Acme is expected when no path is given and Documents has no folder for clients yet.
    fs::path acme_folder() const { return home() / "Documents" / "Acme"; }

    // Files in Downloads: two naming Acme, one about something else.
    void arrange_downloads() {
        write_file(downloads() / "Acme invoice March 2024.txt", "Invoice\nAcme\nInvoice number 1001\nTotal 120.00\n");
        write_file(downloads() / "acme-contract-signed.txt", "Service agreement between Acme and the client.\n");
        write_file(downloads() / "holiday-notes.txt", "Beach, sun, books.\n");
    }

    // Looks through subfolders as well and returns bare file names, sorted because directory order
    // is not specified. A folder that doesn't exist gives an empty list through the error code, so
    // an empty result means no files and doesn't show that the folder is there.
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) names.push_back(it->path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(AddCompany, GathersTheFilesNamingItIntoItsFolderAsOneSessionThatUndoBringsBack) {
    // Two of the three files mention Acme, which is where the counts of 2 below come from;
    // holiday-notes.txt must stay put throughout.
    arrange_downloads();
    {
        // The user asked for it: neither pausing nor the review-everything mode holds it back.
        auto settings = state().lock_settings();
        settings->paused = true;
        settings->auto_threshold = 101;
    }
    // The spaces around the name are trimmed before it is stored, as the row and the folder path
    // below show.
    const OrderedJson stats = answer("add_company", R"({"name": "  Acme  "})");
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(column("SELECT name || ' ' || path FROM companies"),
              std::vector<std::string>{"Acme " + acme_folder().string()});
    EXPECT_EQ(stats["autoApplied"], 2) << stats.dump(2);
    EXPECT_THAT(stats["moveFailures"], IsEmpty());
    EXPECT_THAT(names_in(acme_folder()), ElementsAre("Acme invoice March 2024.txt", "acme-contract-signed.txt"));
    EXPECT_THAT(names_in(downloads()), ElementsAre("holiday-notes.txt"));
    // The whole gathering is a single session, so the one id in the stats is enough to undo both
    // moves.
    EXPECT_EQ(column("SELECT kind || ' ' || label FROM sessions"),
              std::vector<std::string>{"review Gathered into “Acme”"});

    const std::string session = stats["sessionId"].get<std::string>();
    EXPECT_THAT(run("undo_session", R"({"id": ")" + session + R"("})"), StartsWith("ok "));
    EXPECT_THAT(names_in(downloads()),
                ElementsAre("Acme invoice March 2024.txt", "acme-contract-signed.txt", "holiday-notes.txt"));
    // Says that no files are left in the folder, not that the folder itself was removed.
    EXPECT_THAT(names_in(acme_folder()), IsEmpty());

    // Gathering again finds them where they are back.
    const OrderedJson again = answer("gather_company", R"({"name": "ACME"})");
    EXPECT_EQ(again["autoApplied"], 2) << again.dump(2);
    EXPECT_THAT(names_in(downloads()), ElementsAre("holiday-notes.txt"));
}

TEST_F(AddCompany, OneNameKeyIsOneCompanyWithOneFolder) {
    arrange_downloads();
    ASSERT_TRUE(answer("add_company", R"({"name": "Acme"})").is_object());
    // Asked again in another spelling of the same name: the same company and folder.
    ASSERT_TRUE(answer("add_company", R"({"name": "ACME!"})").is_object());
    // The first spelling stays in the row, and no second folder path is made from "ACME!".
    EXPECT_EQ(column("SELECT name || ' ' || path FROM companies"),
              std::vector<std::string>{"Acme " + acme_folder().string()});
    EXPECT_THAT(names_in(acme_folder()), ElementsAre("Acme invoice March 2024.txt", "acme-contract-signed.txt"));
}

TEST_F(AddCompany, AFolderMustResolveToAnExistingFolderInsideHome) {
    // A separate temporary directory, used as the target that lies outside the home folder.
    const testing::TempDir elsewhere;
    const fs::path inside = home() / "Work" / "Acme";
    fs::create_directories(inside);
    fs::create_directory_symlink(elsewhere.path(), home() / "out-link");
    fs::create_directory_symlink(inside, home() / "in-link");
    write_file(home() / "notes.txt", "x");

    struct Case {
        const char* name;
        std::string path;
        std::string answer;  // the stored folder, or the error
    };
    // Both messages are copied into strings so that a case can hold either a folder or an error,
    // and the loop can tell which by comparing.
    const std::string outside(COMPANY_FOLDER_OUTSIDE_HOME), missing(COMPANY_FOLDER_MISSING);
    // The stored path is the resolved one: in-link is saved as the folder it points to, and
    // Downloads/../Work/Acme as Work/Acme. A relative path is refused as outside even though
    // Work/Acme exists under home, and a plain file counts as missing.
    const Case cases[] = {
        {"inside", inside.string(), inside.string()},
        {"home itself", home().string(), home().string()},
        {"dot-dot staying inside", (home() / "Downloads" / ".." / "Work" / "Acme").string(), inside.string()},
        {"link to a folder inside", (home() / "in-link").string(), inside.string()},
        {"outside", elsewhere.path().string(), outside},
        {"dot-dot climbing out", (home() / "Work" / ".." / "..").string(), outside},
        {"link out of home", (home() / "out-link").string(), outside},
        {"below a link out of home", (home() / "out-link" / ".").string(), outside},
        {"relative", "Work/Acme", outside},
        {"missing", (home() / "Nope").string(), missing},
        {"a file", (home() / "notes.txt").string(), missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are built as JSON and dumped, so that characters in a temporary path are
        // escaped properly.
        const std::string reply = run("add_company", OrderedJson{{"name", "Acme"}, {"path", c.path}}.dump());
        const auto stored = column("SELECT path FROM companies");
        if (c.answer == outside || c.answer == missing) {
            EXPECT_EQ(reply, "error " + c.answer);
            // The refusal must come before the insert, or a company with an unusable folder would
            // be left behind.
            EXPECT_THAT(stored, IsEmpty());
        } else {
            EXPECT_THAT(reply, StartsWith("ok "));
            EXPECT_EQ(stored, std::vector<std::string>{c.answer});
        }
        // Without this the next case would meet the company already stored and keep its folder
        // instead of trying the new path.
        exec("DELETE FROM companies");
    }
}

TEST_F(AddCompany, AFileThatCannotMoveIsReportedAndTheOthersStillMove) {
    arrange_downloads();
    // Another program keeps taking every name the contract could get.
    auto previous = set_before_recorded_move([](const fs::path& chosen) {
        if (chosen.filename().string().starts_with("acme-contract")) write_file(chosen, "someone else's");
    });
    const OrderedJson stats = answer("add_company", R"({"name": "Acme"})");
    // The earlier hook goes back before the first assertion, because a failing ASSERT leaves the
    // test at once and would keep this hook in place for later tests.
    set_before_recorded_move(std::move(previous));
    ASSERT_TRUE(stats.is_object());

    EXPECT_EQ(stats["autoApplied"], 1) << stats.dump(2);
    ASSERT_EQ(stats["moveFailures"].size(), 1u) << stats.dump(2);
    EXPECT_EQ(stats["moveFailures"][0]["name"], "acme-contract-signed.txt");
    EXPECT_TRUE(fs::exists(downloads() / "acme-contract-signed.txt"));
    // Contains is used instead of an exact list because the files written by the hook may lie in
    // the same folder.
    EXPECT_THAT(names_in(acme_folder()), ::testing::Contains("Acme invoice March 2024.txt"));
    // The source must still hold its own text, not the text the hook wrote at the destination.
    EXPECT_EQ(testing::read_file(downloads() / "acme-contract-signed.txt"),
              "Service agreement between Acme and the client.\n");
}

TEST_F(AddCompany, ShortNamesAndUnknownCompaniesAreRefused) {
    // After trimming, "A1" has two characters but one letter, and "---" has no letter at all; both
    // get the same message.
    EXPECT_EQ(run("add_company", R"({"name": " A1 "})"), "error " + std::string(COMPANY_NAME_TOO_SHORT));
    EXPECT_EQ(run("add_company", R"({"name": "---"})"), "error " + std::string(COMPANY_NAME_TOO_SHORT));
    EXPECT_THAT(column("SELECT name FROM companies"), IsEmpty());
    EXPECT_EQ(run("gather_company", R"({"name": "Nobody Inc"})"), "error " + std::string(UNKNOWN_COMPANY));
}

TEST_F(AddCompany, NothingToGatherAnswersZerosAndMakesNoFolderOrSession) {
    write_file(downloads() / "holiday-notes.txt", "Beach.\n");
    const OrderedJson stats = answer("add_company", R"({"name": "Acme"})");
    EXPECT_EQ(stats["autoApplied"], 0);
    // Stays 0 although Downloads holds a file, because that file doesn't mention the company.
    EXPECT_EQ(stats["scanned"], 0);
    EXPECT_TRUE(stats["sessionId"].is_null());
    // The company itself is added, but its folder waits until there is a file to put into it.
    EXPECT_FALSE(fs::exists(acme_folder()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(AddCompany, APersonGoesUnderPeopleAndTheParentFolderIsTheShallowestClientsFolder) {
    EXPECT_THAT(run("add_company", R"({"name": "Jane Roe", "person": true})"), StartsWith("ok "));
    // Clients lies two levels below Documents and Customers one level, so Beta Labs goes to
    // Documents/Customers/Beta Labs. The person was added before either folder existed and goes
    // under People.
    fs::create_directories(home() / "Documents" / "Work" / "Clients");
    fs::create_directories(home() / "Documents" / "Customers");
    EXPECT_THAT(run("add_company", R"({"name": "Beta Labs"})"), StartsWith("ok "));
    EXPECT_EQ(column("SELECT name || ' ' || path FROM companies ORDER BY name"),
              (std::vector<std::string>{
                  "Beta Labs " + (home() / "Documents" / "Customers" / "Beta Labs").string(),
                  "Jane Roe " + (home() / "Documents" / "People" / "Jane Roe").string(),
              }));
}

TEST_F(AddCompany, AliasesAreTrimmedWithoutRepeatsAndATooShortOneStoresNothing) {
    ASSERT_THAT(run("add_company", R"({"name": "Acme"})"), StartsWith("ok "));
    // The faulty "X" comes last, after aliases that would be accepted, so the NULL below shows
    // that the list is stored whole or not at all.
    EXPECT_EQ(run("set_company_aliases", R"({"name": "acme", "aliases": ["acme", " Acme Group ", "acme-group", "X"]})"),
              "error “X” is too short — use at least 2 letters.");
    EXPECT_EQ(column("SELECT aliases FROM companies"), std::vector<std::string>{"NULL"});
    // "acme" repeats the company's own name and "acme-group" folds to the same key as "Acme
    // Group", so two of the four remain. The reply is a JSON list, while the column holds one
    // alias per line.
    EXPECT_EQ(
        run("set_company_aliases", R"({"name": "acme", "aliases": ["acme", " Acme Group ", "acme-group", "AI"]})"),
        R"(ok ["Acme Group","AI"])");
    EXPECT_EQ(column("SELECT aliases FROM companies"), std::vector<std::string>{"Acme Group\nAI"});
    EXPECT_EQ(run("set_company_aliases", R"({"name": "Nobody", "aliases": []})"),
              "error " + std::string(UNKNOWN_COMPANY_NAME));
}

// A company's capitals stand for it although the same letters name a kind of
// document: "CV" of Corvanta is kept on either way in, and gathers its file.
TEST_F(AddCompany, ACompanysOwnCapitalsAreKeptWhereTheLettersNameAKind) {
    // Neither the file name nor the text says Corvanta, so the alias CV is the one thing that can
    // bring this file in.
    write_file(downloads() / "CV-0099 order.txt", "Order 0099\n");
    ASSERT_THAT(run("add_company", R"({"name": "Corvanta", "aliases": ["CV", "Corvanta Ltd"]})"), StartsWith("ok "));
    EXPECT_EQ(column("SELECT aliases FROM companies"), std::vector<std::string>{"CV\nCorvanta Ltd"});
    EXPECT_THAT(names_in(home() / "Documents" / "Corvanta"), ElementsAre("CV-0099 order.txt"));
    ASSERT_THAT(run("add_company", R"({"name": "Brightwater Energy"})"), StartsWith("ok "));
    // The same two letters are refused for a company whose name contains neither of them, so the
    // check depends on the company as well as on the alias.
    EXPECT_EQ(run("set_company_aliases", R"({"name": "Brightwater Energy", "aliases": ["BE", "CV"]})"),
              "error “CV” names a kind of document, not who it comes from.");
    EXPECT_EQ(run("set_company_aliases", R"({"name": "Corvanta", "aliases": ["CV", "Corvanta Ltd"]})"),
              R"(ok ["CV","Corvanta Ltd"])");
}

// A suggestion's short forms come with it: the new company keeps them as its
// aliases, so that a file named only so is gathered too; aliases the company
// has already stay.
TEST_F(AddCompany, ASuggestionsShortFormsAreTheNewCompanysAliases) {
    write_file(downloads() / "mossgiel-meter.txt", "Meter reading 5521\n");
    // Of the three, the second is the company's own name and the third repeats the first in
    // another case, which leaves "Mossgiel". The aliases are in force for the gathering done by
    // this same command, since the file name lacks the word Energy.
    const OrderedJson stats = answer(
        "add_company", R"({"name": "Mossgiel Energy", "aliases": ["Mossgiel", " mossgiel energy ", "mossgiel"]})");
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(column("SELECT aliases FROM companies"), std::vector<std::string>{"Mossgiel"});
    EXPECT_THAT(names_in(home() / "Documents" / "Mossgiel Energy"), ElementsAre("mossgiel-meter.txt"));

    ASSERT_THAT(run("set_company_aliases", R"({"name": "Mossgiel Energy", "aliases": ["MGE"]})"), StartsWith("ok "));
    // Adding the company again succeeds but neither replaces nor extends the aliases it has: MGE
    // stays and Mossgiel is not added back.
    ASSERT_THAT(run("add_company", R"({"name": "Mossgiel Energy", "aliases": ["Mossgiel"]})"), StartsWith("ok "));
    EXPECT_EQ(column("SELECT aliases FROM companies"), std::vector<std::string>{"MGE"});
}

// An alias stands for the company wherever it is a word of a file's name, so
// every way one comes in takes only what can name a sender, and a refused
// list leaves the company as it was.
TEST_F(AddCompany, EveryWayInRefusesAnAliasThatCannotNameASenderAndWritesNothing) {
    ASSERT_THAT(run("add_company", R"({"name": "Acme"})"), StartsWith("ok "));
    std::vector<std::string> many;
    // All of these differ from one another, so dropping repeats can't bring the list under the
    // limit of 50.
    for (int i = 0; i < 20'000; ++i) many.push_back("Acme " + std::to_string(i));
    struct Case {
        const char* what;
        std::vector<std::string> aliases;
        std::string refusal;
    };
    // A refusal quotes the alias after trimming, as with RECEIPTS, and cuts a long one: the
    // megabyte of letters shows its first 40 and an ellipsis. Where "AI" comes first the list is
    // still refused for the entry after it. The length 5 given with the NUL case is needed because
    // a string built from the bare literal would end at the NUL.
    const std::vector<Case> cases{
        {"empty", {""}, "“” is too short — use at least 2 letters."},
        {"a dot", {"AI", "."}, "“.” is too short — use at least 2 letters."},
        {"a slash", {"/"}, "“/” is too short — use at least 2 letters."},
        {"a path", {"../../etc"}, "“../../etc” looks like a folder path, not a name."},
        // A NUL is refused where the command reads its arguments, before the alias check.
        {"a NUL", {std::string("Ac\0me", 5)}, "A name can't hold a NUL character."},
        {"a line break", {"KL\ninvoice"}, "An alias can't contain control characters such as line breaks."},
        {"a megabyte",
         {std::string(1 << 20, 'a')},
         "“" + std::string(40, 'a') + "…” is too long — use at most 100 characters."},
        {"too many", many, "A company can have at most 50 aliases."},
        {"a kind", {"invoice"}, "“invoice” names a kind of document, not who it comes from."},
        {"a kind in the plural", {"AI", " RECEIPTS "}, "“RECEIPTS” names a kind of document, not who it comes from."},
        {"kinds only", {"Tax Statements"}, "“Tax Statements” names a kind of document, not who it comes from."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrderedJson aliases = OrderedJson::array();
        // Going through the JSON type escapes the NUL and the line break, so the command receives
        // valid JSON with the exact characters of the case.
        for (const std::string& alias : c.aliases) aliases.push_back(alias);
        const OrderedJson set{{"name", "Acme"}, {"aliases", aliases}};
        EXPECT_EQ(run("set_company_aliases", set.dump()), "error " + c.refusal);
        // Kestrel Labs doesn't exist yet, so this covers a new company while the call above covers
        // a stored one; both must give the same refusal.
        const OrderedJson add{{"name", "Kestrel Labs"}, {"aliases", aliases}};
        EXPECT_EQ(run("add_company", add.dump()), "error " + c.refusal);
        // The dash stands in for NULL. One row reading "Acme -" shows that Acme got no aliases and
        // that Kestrel Labs was not created.
        EXPECT_EQ(column("SELECT name || ' ' || COALESCE(aliases, '-') FROM companies"),
                  std::vector<std::string>{"Acme -"});
    }
}

// An alias stored before it was checked counts for nothing: the gathering
// takes in what the company's other alias names, never another sender's
// invoice because its name says invoice.
TEST_F(AddCompany, AStoredAliasNamingAKindGathersNoOtherSendersFiles) {
    // Writes the row directly, because set_company_aliases and add_company would refuse "Invoice".
    // The column holds three aliases, one per line, of which just KL may count.
    ASSERT_TRUE(db().execute("INSERT INTO companies (name, path, created_at, aliases) VALUES (?1, ?2, 0, ?3)",
                             "Kestrel Labs", (home() / "Documents" / "Kestrel Labs").native(),
                             "Invoice\nKL\nstatements"));
    write_file(downloads() / "invoice-brightwater-0412.txt",
               "Invoice\nBrightwater Utilities\nInvoice number 0412\nTotal 80.00\n");
    write_file(downloads() / "statements march.txt", "Statement\nNorthbank\nClosing balance 10.00\n");
    write_file(downloads() / "kl-invoice-77.txt", "Invoice\nInvoice number 77\nTotal 12.00\n");
    const OrderedJson stats = answer("gather_company", R"({"name": "kestrel labs"})");
    ASSERT_TRUE(stats.is_object());
    // The word kl in the file name is the match, as the text doesn't name the company. Had the
    // other two aliases counted, both files left in Downloads would have been taken as well.
    EXPECT_THAT(names_in(home() / "Documents" / "Kestrel Labs"), ElementsAre("kl-invoice-77.txt"));
    EXPECT_THAT(names_in(downloads()), ElementsAre("invoice-brightwater-0412.txt", "statements march.txt"));
}

// Prepares the tables that the search reads, files for what was recorded and actions for what was
// moved, so that each rule for choosing a file can be set up by itself.
class GatherCandidates : public testing::StoreTest {
protected:
    // A recorded file with its stored text, written to disk unless `on_disk` is false.
    fs::path recorded(const fs::path& path, const std::string& text, bool on_disk = true) {
        // Skipping the write leaves a row whose file is gone, which is how the test shows that a
        // record alone is not enough.
        if (on_disk) write_file(path, text);
        EXPECT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                         "VALUES (?1, ?2, 'txt', 'document', 'Invoice', 4, 1, ?3, 1)",
                         path, path.filename().native(), text));
        return path;
    }
    // Records a move that ended at this path. A value in reverted_at marks it as undone, while an
    // empty one means the move still stands.
    void moved_here(const fs::path& path, bool undone) {
        EXPECT_TRUE(
            db().execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
                         "reverted_at) VALUES ('s', 'move', '/x', ?1, 'Invoice', 4, '[]', 1, ?2)",
                         path, undone ? std::optional<int64_t>(2) : std::nullopt));
    }
};

TEST_F(GatherCandidates, TakesMentionsInWatchedFoldersOrWhereOurMovesPutThemButNotInsideItsFolder) {
    const Company acme = make_company("Acme", home() / "Documents" / "Acme", true);
    // Found by its stored text, since the file name says nothing about Acme.
    const fs::path by_text = recorded(downloads() / "scan-0042.txt", "Acme Ltd invoice for March");
    const fs::path moved = recorded(home() / "Documents" / "Filed" / "acme-moved.txt", "Acme statement");
    // Filed is not a watched folder, so this standing move is what lets the file in. The next file
    // differs just in that its move was undone, and it is left out.
    moved_here(moved, false);
    const fs::path undone = recorded(home() / "Documents" / "Filed" / "acme-undone.txt", "Acme statement");
    moved_here(undone, true);
    // Lies outside the watched folders and no move put it there, so it is left alone although it
    // mentions Acme.
    recorded(home() / "Documents" / "Misc" / "acme-elsewhere.txt", "Acme letter");
    // A watched folder covers the files directly inside it, not those in its subfolders.
    recorded(downloads() / "sub" / "acme-deeper.txt", "Acme letter");
    // Already in the company's own folder, so there is nothing to gather.
    recorded(acme.path / "acme-filed.txt", "Acme letter");
    recorded(downloads() / "acme-gone.txt", "Acme letter", false);
    recorded(downloads() / "beta.txt", "Beta Corp letter");
    // Has no row in files, so it can be found just by its name on disk; its text doesn't mention
    // the company.
    write_file(downloads() / "Acme receipt.txt", "thanks");
    write_file(downloads() / "holiday.txt", "sun");

    const std::vector<fs::path> watched{downloads(), home() / "Desktop"};
    const auto found = company_file_candidates(db(), watched, acme);
    ASSERT_TRUE(found) << found.error().full();
    // The order is checked too: the two recorded files come before the one found on disk.
    EXPECT_THAT(*found, ElementsAre(by_text, moved, downloads() / "Acme receipt.txt"));
}

}  // namespace
}  // namespace vantoli
