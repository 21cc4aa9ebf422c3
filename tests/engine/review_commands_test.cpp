/*
 * Drives the review commands that list, approve, ignore and correct proposals, for the most part
 * as JSON, where answer gives the result and run gives text starting with "ok" or "error". A test
 * stores proposals, usually for real files in Downloads, sends a command, and then looks at what
 * it left behind: the proposal row, the files on disk and the tables that hold what was learned.
 * Refused corrections are checked by comparing the row's JSON before and after. Announcements are
 * tested by calling the functions directly in a child process.
 */
#include "engine/review_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/text.h"
#include "command_fixture.h"
#include "core/child_process.h"
#include "core/events.h"
#include "engine/proposals.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::write_file;

class Review : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_review_commands(table); }

    // A pending proposal for a file that exists in Downloads.
    Proposal pending(const std::string& name, const std::function<void(Proposal&)>& adjust = {}) {
        write_file(downloads() / name, "data");
        // The Invoices folder is not created here, so destExists stays false until a test makes
        // the folder or an approval moves a file there.
        return stored_proposal(downloads() / name, documents() / "Invoices", adjust);
    }

    std::vector<std::string> ids_of(const OrderedJson& list) {
        std::vector<std::string> ids;
        for (const auto& p : list) ids.push_back(p["id"].get<std::string>());
        return ids;
    }

    // Every feedback row as "kind key dest".
    std::vector<std::string> feedback() {
        // Ordered by id, so a test can pin the sequence in which rows were recorded, such as
        // correct_away before correct.
        return column("SELECT kind || ' ' || key || ' ' || dest FROM feedback ORDER BY id");
    }
};

TEST_F(Review, AGroupListsItsPendingKindsSurestFirstThenNewestAndDropsVanishedFiles) {
    const Proposal older = pending("older.pdf", [](Proposal& p) { p.created_at = 100; });
    const Proposal newer = pending("newer.pdf", [](Proposal& p) { p.created_at = 200; });
    const Proposal surest = pending("surest.pdf", [](Proposal& p) { p.confidence = 95; });
    const Proposal duplicate = pending("dup.pdf", [](Proposal& p) { p.kind = ProposalKind::Duplicate; });
    const Proposal cleanup = pending("old.log", [](Proposal& p) {
        p.kind = ProposalKind::Cleanup;
        p.confidence = 99;
    });
    // Six statuses other than pending; their files exist, so it is the status alone that must keep
    // them out of the lists.
    for (const char* status : {"done", "failed", "ignored", "undone", "released", "reapproved"})
        pending(std::string(status) + ".pdf", [&](Proposal& p) { p.status = status; });
    const Proposal vanished = pending("vanished.pdf");
    fs::remove(downloads() / "vanished.pdf");

    // The surest leads with 95. The other two share the default confidence of 80, so created_at
    // decides between them, 200 before 100.
    EXPECT_THAT(ids_of(answer("list_proposals", R"({"group":"organize"})")),
                ElementsAre(surest.id, newer.id, older.id));
    EXPECT_THAT(ids_of(answer("list_proposals", R"({"group":"cleanup"})")), ElementsAre(cleanup.id, duplicate.id));
    for (const char* other : {R"({"group":"Organize"})", R"({"group":""})"}) {
        SCOPED_TRACE(other);
        // A group that is not spelled exactly as a known one, or is empty, lists the kinds
        // together: 99, then 95, then the three at 80. Among those the duplicate comes first,
        // because its default creation time is far later than 200.
        EXPECT_THAT(ids_of(answer("list_proposals", other)),
                    ElementsAre(cleanup.id, surest.id, duplicate.id, newer.id, older.id));
    }
    // Listing also writes: the row of a file that is gone from the disk is deleted, not merely
    // left out of the answer.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE id = ?1", vanished.id), 0);

    const OrderedJson listed = answer("list_proposals", R"({"group":"organize"})");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front()["destExists"], false);
    // The flag is looked up at each listing, so making the folder changes the answer although the
    // row is untouched.
    fs::create_directories(documents() / "Invoices");
    EXPECT_EQ(answer("list_proposals", R"({"group":"organize"})").front()["destExists"], true);
}

TEST_F(Review, ApprovingAppliesInOneLabelledSessionAndTeachesTheDestination) {
    const Proposal one = pending("one.pdf");
    const OrderedJson applied = answer("approve", fmt::format(R"({{"ids":["{}"]}})", one.id));
    EXPECT_EQ(applied["done"], 1);
    ASSERT_TRUE(applied["sessionId"].is_string());
    EXPECT_EQ(column("SELECT label FROM sessions WHERE id = ?1", applied["sessionId"].get<std::string>()),
              std::vector<std::string>{"Approved 1 file"});
    EXPECT_TRUE(fs::exists(documents() / "Invoices" / "one.pdf"));
    EXPECT_THAT(feedback(), ElementsAre("approve invoice " + (documents() / "Invoices").native()));
    // The example keeps the path the file had in Downloads, not the one it was moved to.
    EXPECT_EQ(column("SELECT dest || ' ' || src FROM learning_examples WHERE key = 'invoice'"),
              std::vector<std::string>{(documents() / "Invoices").native() + " " + one.src});

    struct LabelCase {
        const char* name;
        const char* label_json;  // the label member, or empty for none
        const char* expected;
    };
    const LabelCase cases[] = {
        {"no label counts the ids sent, applied or not", "", "Approved 3 files"},
        {"a null label is no label", R"(,"label":null)", "Approved 3 files"},
        {"a given label is used as sent", R"(,"label":"")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is part of the file names, so a file moved to Invoices by one case does
        // not clash with those of the next.
        const Proposal a = pending(std::string(c.name) + " a.pdf");
        const Proposal b = pending(std::string(c.name) + " b.pdf");
        const OrderedJson result =
            answer("approve", fmt::format(R"({{"ids":["{}","unknown","{}"]{}}})", a.id, b.id, c.label_json));
        // The id in the middle matches no row and is passed over: two files are moved, while the
        // default label speaks of the 3 ids sent. A label given as an empty string is stored as it
        // is, not replaced by the default.
        EXPECT_EQ(result["done"], 2);
        EXPECT_EQ(column("SELECT label FROM sessions WHERE id = ?1", result["sessionId"].get<std::string>()),
                  std::vector<std::string>{c.expected});
    }
    EXPECT_EQ(run("approve", R"({"ids":[]})"), "error Choose at least one suggestion to approve.");
}

TEST_F(Review, ApprovingForgetsTheFolderInventory) {
    const Proposal one = pending("one.pdf");
    // A folder inventory that is already out of date is put in the cache first. Approving moves a
    // file, so anything remembered about the folders has to be read again.
    cache_stale_inventory();
    EXPECT_EQ(answer("approve", fmt::format(R"({{"ids":["{}"]}})", one.id))["done"], 1);
    EXPECT_FALSE(stale_inventory_cached());
}

TEST_F(Review, IgnoringSetsAsideEveryFoundProposalWhateverItsStatusAndRecordsARejection) {
    const Proposal waiting = pending("a.pdf", [](Proposal& p) { p.status = "failed"; });
    const Proposal applied = pending("b.pdf", [](Proposal& p) {
        p.status = "done";
        p.pref_key = "receipt|";
    });
    // Gives the failed row an error text, so that ignoring it can be seen to clear the message
    // along with the status.
    ASSERT_TRUE(set_proposal_status(db(), waiting.id, "failed", std::string("Could not move")));

    // The unknown id stands between two known ones, which shows that it neither fails the command
    // nor stops the rows after it.
    EXPECT_EQ(run("ignore", fmt::format(R"({{"ids":["{}","nobody","{}"]}})", waiting.id, applied.id)), "ok null");
    EXPECT_EQ(loaded(waiting.id).status, "ignored");
    EXPECT_EQ(loaded(waiting.id).error, std::nullopt);
    EXPECT_EQ(loaded(applied.id).status, "ignored");
    const std::string dest = (documents() / "Invoices").native();
    EXPECT_THAT(feedback(), ElementsAre("reject invoice " + dest, "reject receipt| " + dest));
    // A rejection goes into the feedback but adds no example, as it names no place where the file
    // belongs.
    EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples WHERE src = ?1", waiting.src), ElementsAre("0"));

    // An empty list is accepted here, whereas approve refuses it.
    EXPECT_EQ(run("ignore", R"({"ids":[]})"), "ok null");
}

TEST_F(Review, CorrectingToANewDestinationTeachesItAndKeepsOnlyTheReasonsNotAboutEarlierChoices) {
    // The four reasons probe where the dropping stops. "You filed similar files here" speaks of an
    // earlier choice and goes; "Your rule" only shares its first letters, and a bare "You" has
    // nothing after it, so both stay. The new reason is put in front of those kept.
    const Proposal p = pending("scan.pdf", [](Proposal& p) {
        p.reasons = {"You filed similar files here", "Your rule: invoices go to Taxes", "Looks like an invoice", "You"};
        p.new_name = "2025 Acme invoice.pdf";
    });
    // The old destination starts out confirmed for this key, so that the correction can be seen to
    // take the confirmation away.
    ASSERT_TRUE(db().execute("INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice', ?1)", p.dest_dir));

    // The typed place has spaces around it, a line break at its end and a tilde in front. It comes
    // back trimmed and as a full path.
    const OrderedJson corrected =
        answer("correct", fmt::format(R"({{"id":"{}","destDir":"  ~/Clients/Acme \n"}})", p.id));
    const std::string dest = (home() / "Clients" / "Acme").native();
    EXPECT_EQ(corrected["destDir"], dest);
    // No name was sent with the correction, so the planned one is dropped instead of being carried
    // along.
    EXPECT_EQ(corrected["newName"], nullptr);
    EXPECT_EQ(corrected["confidence"], 100);
    EXPECT_EQ(corrected["destExists"], false);
    EXPECT_EQ(corrected["status"], "pending");
    EXPECT_THAT(
        corrected["reasons"].get<std::vector<std::string>>(),
        ElementsAre("You chose this destination", "Your rule: invoices go to Taxes", "Looks like an invoice", "You"));
    EXPECT_EQ(loaded(p.id).dest_dir, dest);

    // One correction leaves two rows: the key is first marked as moved away from the old folder
    // and then as belonging to the new one.
    EXPECT_THAT(feedback(), ElementsAre("correct_away invoice " + p.dest_dir, "correct invoice " + dest));
    EXPECT_EQ(count("SELECT COUNT(*) FROM confirmed_destinations"), 0);
    EXPECT_THAT(column("SELECT dest || ' ' || name FROM learning_examples WHERE key = 'invoice' AND src = ?1", p.src),
                ElementsAre(dest + " scan.pdf"));

    // A second correction of the same key to the same place adds a hit; a
    // spelling in other letter case is another place.
    const Proposal q = pending("scan2.pdf");
    answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}"}})", q.id, dest));
    EXPECT_THAT(column("SELECT dest || ' ' || hits FROM preferences WHERE key = 'invoice'"), ElementsAre(dest + " 2"));
    // This proposal already points at Clients/Acme and is corrected to clients/acme. If letter
    // case were ignored, nothing would have changed and nothing would be taught; the counts of 3
    // below, one for each of p, q and r, show that it was.
    const Proposal r = pending("scan3.pdf", [&](Proposal& p) { p.dest_dir = dest; });
    answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}"}})", r.id, (home() / "clients" / "acme").native()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE kind = 'correct'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE kind = 'correct_away'"), 3);
}

TEST_F(Review, CorrectingOnlyTheNameRenamesWithoutTeachingAnything) {
    struct NameCase {
        const char* name;
        const char* new_name_json;
        std::optional<std::string> expected;
    };
    // The destination is sent back unchanged in each case, so the name is the one thing that can
    // differ. A name that is absent, null, blank or the same as the file's present one all mean no
    // rename, and "planned.pdf" is cleared.
    const NameCase cases[] = {
        {"another name, trimmed", R"(,"newName":"  Acme 2025.pdf ")", "Acme 2025.pdf"},
        {"no new name drops the planned one", "", std::nullopt},
        {"a null new name", R"(,"newName":null)", std::nullopt},
        {"a blank new name", R"(,"newName":"   ")", std::nullopt},
        {"the current name", R"(,"newName":"keep.pdf")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM proposals");
        const Proposal p = pending("keep.pdf", [](Proposal& p) {
            p.new_name = "planned.pdf";
            p.reasons = {"You filed similar files here"};
        });
        const OrderedJson corrected =
            answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}"{}}})", p.id, p.dest_dir, c.new_name_json));
        EXPECT_EQ(corrected["newName"], c.expected ? OrderedJson(*c.expected) : OrderedJson(nullptr));
        EXPECT_EQ(corrected["reasons"], OrderedJson::array({"You filed similar files here"}));
        // The confidence stays at its default of 80 and the reasons stay as they were, unlike
        // after a change of destination, which sets 100 and adds a reason.
        EXPECT_EQ(corrected["confidence"], 80);
    }
    EXPECT_THAT(feedback(), IsEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM preferences"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM learning_examples WHERE key = 'invoice'"), 0);
}

// A second correction adds to what an earlier one kept while the file is the
// same; an edit kept before status changes were is judged by the rest, and
// takes the whole stamp of the file from then on.
TEST_F(Review, ASecondCorrectionKeepsTheFirstWhileTheFileIsTheSame) {
    struct Case {
        const char* name;
        bool old_row;
        bool rewritten;
        const char* kept;  // dest_dir, new_name and whether the status change is kept
    };
    // Each expectation reads as destination, name, stamp. The name always comes from the second
    // correction. The destination comes from the first and is gone once the file was rewritten.
    // The final 1 says that the stamp is filled in afterwards, even where it was missing before.
    const Case cases[] = {
        {"the same file", false, false, "~/Chosen|Typed.pdf|1"},
        {"the same file, an edit kept before status changes were", true, false, "~/Chosen|Typed.pdf|1"},
        {"the file rewritten between the corrections", false, true, "|Typed.pdf|1"},
        {"the file rewritten, an edit kept before status changes were", true, true, "|Typed.pdf|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM proposals; DELETE FROM proposal_edits");
        const Proposal p = pending("twice.pdf");
        answer("correct", fmt::format(R"({{"id":"{}","destDir":"~/Chosen"}})", p.id));
        // Emptying the column turns the row into one kept before that part of the stamp was
        // recorded.
        if (c.old_row) exec("UPDATE proposal_edits SET ctime_ns = NULL");
        // The new contents are 20 bytes against 4, so the size alone tells the two files apart,
        // even where the row has no ctime to compare.
        if (c.rewritten) write_file(downloads() / "twice.pdf", "data, and more of it");
        // Sends the destination the proposal already has after the first correction. The second
        // one therefore changes the name only, and a destination found in the kept edit must stem
        // from the first.
        answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}","newName":"Typed.pdf"}})", p.id,
                                      (home() / "Chosen").native()));
        // Without coalesce a missing destination would turn the whole joined text into NULL. The
        // home folder is written back as ~ so that the expectations can be fixed strings.
        EXPECT_EQ(column("SELECT replace(coalesce(dest_dir, ''), ?1, '~') || '|' || new_name || '|' || "
                         "(ctime_ns IS NOT NULL) FROM proposal_edits",
                         home().native()),
                  std::vector<std::string>{c.kept});
    }
}

// A typed name is a name for the file, not only its stem: without a file
// type of its own, or when it is the name of a folder there, it keeps the
// file's type (the planned name's when the pass fixes it); dots and spaces
// alone name nothing and are refused in one sentence, changing nothing. A
// folder takes the name as typed.
TEST_F(Review, ATypedNameKeepsTheFilesTypeAndOneOfDotsAloneIsRefused) {
    struct NameCase {
        const char* typed;
        std::optional<std::string> expected;  // none: no new name
        bool refused = false;
    };
    const fs::path invoices = documents() / "Invoices";
    // A folder with a dot in its name already stands in the destination. Typing that name for a
    // PDF must give Taxes.2024.pdf, not the folder's own name.
    fs::create_directories(invoices / "Taxes.2024");
    // A dot alone does not make a file type: "Report v2.1" and "Mr. Smith" gain .pdf, while
    // "notes.txt" and "scan.PDF" stay as typed. "report." does not end up with two dots. "a"
    // becomes a.pdf, which is the present name, so no new name is stored.
    const NameCase for_a_pdf[] = {
        {".", std::nullopt, true},
        {"..", std::nullopt, true},
        {" . . ", std::nullopt, true},
        {"....", std::nullopt, true},
        {"Downloads", "Downloads.pdf"},
        {"Q3 report", "Q3 report.pdf"},
        {"Report v2.1", "Report v2.1.pdf"},
        {"Mr. Smith", "Mr. Smith.pdf"},
        {"report.", "report.pdf"},
        {"Taxes.2024", "Taxes.2024.pdf"},
        {"scan.PDF", "scan.PDF"},
        {"notes.txt", "notes.txt"},
        {"a", std::nullopt},
        {"a.pdf", std::nullopt},
    };
    for (const auto& c : for_a_pdf) {
        SCOPED_TRACE(c.typed);
        exec("DELETE FROM proposals");
        const Proposal p = pending("a.pdf");
        const std::string args =
            fmt::format(R"({{"id":"{}","destDir":"{}","newName":"{}"}})", p.id, p.dest_dir, c.typed);
        if (c.refused) {
            const std::string before = dump_json(OrderedJson(loaded(p.id)));
            // The sentence quotes the name without the spaces around it: " . . " is reported as ".
            // .".
            EXPECT_EQ(run("correct", args),
                      fmt::format("error “{}” can't be a file name — type a name with a letter or a digit.",
                                  std::string(trim_whitespace(c.typed))));
            EXPECT_EQ(dump_json(OrderedJson(loaded(p.id))), before);
            continue;
        }
        EXPECT_EQ(answer("correct", args)["newName"], c.expected ? OrderedJson(*c.expected) : OrderedJson(nullptr));
    }

    // The type the pass found for the file's contents, and a folder's name as typed.
    exec("DELETE FROM proposals");
    // The file is a .docx but its planned name ends in .pdf, so a bare "Signed" must take .pdf.
    const Proposal fixed = pending("contract.docx", [](Proposal& p) { p.new_name = "contract.pdf"; });
    EXPECT_EQ(answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}","newName":"Signed"}})", fixed.id,
                                            fixed.dest_dir))["newName"],
              "Signed.pdf");
    fs::create_directories(downloads() / "Holiday 2024");
    const Proposal folder = stored_proposal(downloads() / "Holiday 2024", documents() / "Trips",
                                            [](Proposal& p) { p.file_kind = FileKind::Folder; });
    EXPECT_EQ(answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}","newName":"Rome"}})", folder.id,
                                            folder.dest_dir))["newName"],
              "Rome");
    EXPECT_THAT(
        run("correct", fmt::format(R"({{"id":"{}","destDir":"{}","newName":".."}})", folder.id, folder.dest_dir)),
        StartsWith("error “..” can't be a file name"));
}

// A new name is a name alone: one holding a slash (which would name a folder
// as well) is refused in one sentence, changing nothing, for a file and a
// folder alike; any other name is answered as the move will give it, so the
// answer never names a file that will not be there.
TEST_F(Review, ANameWithASlashIsRefusedAndAnyOtherIsAnsweredAsItWillBe) {
    fs::create_directories(downloads() / "Holiday 2024");
    // Functions instead of ready proposals, because the table is emptied before each name and each
    // name needs a fresh row.
    const std::function<Proposal()> proposals[] = {
        [&] { return pending("a.pdf"); },
        [&] {
            return stored_proposal(downloads() / "Holiday 2024", documents() / "Trips",
                                   [](Proposal& p) { p.file_kind = FileKind::Folder; });
        },
    };
    struct NameCase {
        const char* typed;
        const char* file;    // the name answered for a.pdf, or empty when refused
        const char* folder;  // the name answered for the folder
    };
    // An empty expectation marks a refusal. A slash is refused wherever it stands, even at the end
    // as in "Rome/". A colon, a backslash and a question mark each become a dash, so "Q3: draft"
    // is answered as "Q3- draft", with .pdf added for the file and nothing for the folder.
    const NameCase cases[] = {
        {"../../x.pdf", "", ""},
        {"a/b.pdf", "", ""},
        {"/x.pdf", "", ""},
        {"Rome/", "", ""},
        {" ./notes ", "", ""},
        {"x/..", "", ""},
        {"Q3: draft", "Q3- draft.pdf", "Q3- draft"},
        {"back\\slash", "back-slash.pdf", "back-slash"},
        {"what?.pdf", "what-.pdf", "what-.pdf"},
        {"plain name", "plain name.pdf", "plain name"},
    };
    for (const auto& make : proposals) {
        for (const NameCase& c : cases) {
            exec("DELETE FROM proposals");
            const Proposal p = make();
            const bool folder = p.file_kind == FileKind::Folder;
            SCOPED_TRACE(std::string(c.typed) + (folder ? " for a folder" : " for a file"));
            // Built as JSON instead of by formatting text, because a name such as back\slash has
            // to be escaped.
            const std::string args =
                dump_json(OrderedJson{{"id", p.id}, {"destDir", p.dest_dir}, {"newName", c.typed}});
            if (*c.file == '\0') {
                const std::string before = dump_json(OrderedJson(loaded(p.id)));
                EXPECT_EQ(run("correct", args), "error " + std::string(NAME_HOLDS_SLASH));
                EXPECT_EQ(dump_json(OrderedJson(loaded(p.id))), before);
                continue;
            }
            const OrderedJson answered = answer("correct", args);
            EXPECT_EQ(answered["newName"], folder ? c.folder : c.file);
            // The stored name must be the one just answered, so that a later listing does not show
            // another.
            EXPECT_EQ(dump_json(OrderedJson(loaded(p.id))["newName"]), dump_json(answered["newName"]));
        }
    }
}

TEST_F(Review, CorrectingRefusesUnknownProposalsAndPlacesOutsideTheHomeFolder) {
    const Proposal p = pending("a.pdf");
    const std::string before = dump_json(OrderedJson(loaded(p.id)));

    EXPECT_EQ(run("correct", R"({"id":"nobody","destDir":"~/Clients"})"), "error Proposal not found.");

    struct PlaceCase {
        const char* name;
        std::string dest;
        std::string_view error;
    };
    testing::TempDir outside;
    // By its spelling the path through this link lies inside the home folder; that it leads
    // elsewhere shows only when the link is followed.
    fs::create_directory_symlink(outside.path(), home() / "Shortcut");
    // Two different refusals are told apart. A path with ".." that climbs is refused as such, even
    // when it ends inside the home folder again, as Documents/../Taxes does. The sibling folder
    // starts with the same text as the home folder, so comparing bare prefixes would let it
    // through.
    const PlaceCase refused[] = {
        {"through a link that leads out", "~/Shortcut/Docs", DESTINATION_OUTSIDE_HOME},
        {"a system folder", "/etc", DESTINATION_OUTSIDE_HOME},
        {"a sibling of the home folder sharing its prefix", home().native() + "2/Docs", DESTINATION_OUTSIDE_HOME},
        {"nothing at all", "  ", DESTINATION_OUTSIDE_HOME},
        {"climbing out from the tilde", "~/../elsewhere", DESTINATION_CLIMBS_OUT},
        {"climbing out from a relative path", "Documents/../../elsewhere", DESTINATION_CLIMBS_OUT},
        {"climbing and coming back", home().native() + "/Documents/../Taxes", DESTINATION_CLIMBS_OUT},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run("correct", fmt::format(R"({{"id":"{}","destDir":"{}"}})", p.id, c.dest)),
                  "error " + std::string(c.error));
    }
    // Checked once after all the refusals: the row reads as it did before the first of them, and
    // nothing was learned from any.
    EXPECT_EQ(dump_json(OrderedJson(loaded(p.id))), before);
    EXPECT_THAT(feedback(), IsEmpty());

    // A relative place is taken inside the home folder, wherever the process is.
    const fs::path cwd = fs::current_path();
    testing::TempDir elsewhere;
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    const OrderedJson corrected = answer("correct", fmt::format(R"({{"id":"{}","destDir":"Documents/Taxes"}})", p.id));
    // The working directory belongs to the whole process, so it is put back right after the call
    // and before the answer is checked; otherwise the code that follows would run from the
    // temporary folder.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(corrected["destDir"], (home() / "Documents" / "Taxes").native());

    // A folder is stored one way however it was typed.
    for (const char* typed : {"~/Documents/Taxes/", "~/Documents//Taxes/.", "Documents/./Taxes//"}) {
        SCOPED_TRACE(typed);
        const OrderedJson again = answer("correct", fmt::format(R"({{"id":"{}","destDir":"{}"}})", p.id, typed));
        EXPECT_EQ(again["destDir"], (home() / "Documents" / "Taxes").native());
    }
}

// The event sink is set once per process, so this runs in a child, with a
// connection of its own.
TEST_F(Review, SuccessfulChangesAreAnnouncedOnceAndListingAndFailuresNever) {
    const Proposal a = pending("a.pdf");
    const Proposal b = pending("b.pdf");
    pending("vanished.pdf");
    // Gives the listing in the child a row to delete, so the test shows that it stays silent even
    // when it changes the table.
    fs::remove(downloads() / "vanished.pdf");
    const fs::path out = home() / "events.txt";
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        std::string seen;
        set_event_emitter([&](std::string_view name, const OrderedJson&) { seen += std::string(name) + "\n"; });
        auto connection = open_database(data_dir() / "vantoli.db");
        if (!connection) return 10;
        Settings settings = default_settings();
        settings.stability_secs = 0;
        AppState child_state(std::move(*connection), settings);
        // The call is an argument and finishes before this writes its line, so the events it
        // raised stand above its own entry in the log.
        auto mark = [&](const char* what, bool ok) { seen += fmt::format("{} {}\n", what, ok ? "ok" : "failed"); };

        mark("list", list_proposals(child_state, "organize").has_value());
        mark("approve", approve(child_state, {a.id}, std::nullopt).has_value());
        // An empty list changes no proposal, yet the success is announced like the others.
        mark("ignore", ignore(child_state, {}).has_value());
        mark("correct", correct(child_state, b.id, "~/X", std::nullopt).has_value());
        mark("missing", correct(child_state, "nobody", "~/X", std::nullopt).has_value());
        mark("outside", correct(child_state, b.id, "/etc", std::nullopt).has_value());
        // What the child gathers in memory is lost when it ends, so the log reaches the parent
        // through a file.
        testing::write_file(out, seen);
        return 0;
    });
    // An exit code of 10 means that the child could not open the database.
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(testing::read_file(out),
              "list ok\n"
              "vantoli://updated\napprove ok\n"
              "vantoli://updated\nignore ok\n"
              "vantoli://updated\ncorrect ok\n"
              "missing failed\n"
              "outside failed\n");
    // The row is gone for the parent as well, which shows that the silent listing did delete it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE name = 'vanished.pdf'"), 0);
}

}  // namespace
}  // namespace vantoli
