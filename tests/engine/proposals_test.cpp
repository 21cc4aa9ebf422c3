/*
 * Checks how proposal rows travel between the SQLite table and the Proposal struct, and how the
 * small writers and queries on them behave. Rows go in through stored_proposal or raw SQL, come
 * back through loaded or load_proposal, and are compared by field or as JSON. Raw SQL serves where
 * a row must hold something unusual, such as a number out of range or a blob in place of text.
 * Some tests also make real files and folders under home(), because dest_exists and the search for
 * referencing files look at the disk.
 */
#include "engine/proposals.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;
using testing::write_file;

class ProposalStore : public StoreTest {};

TEST_F(ProposalStore, StoredFieldsReadBackAndTravelInTheirOrder) {
    const fs::path dest = home() / "Documents" / "Invoices";
    fs::create_directories(dest);
    const Proposal stored = stored_proposal(home() / "Downloads" / "a.pdf", dest, [](Proposal& p) {
        p.id = "0d6f7a2e-1111-4222-8333-944455556666";
        p.kind = ProposalKind::Cleanup;
        p.new_name = "2024-01 Acme invoice.pdf";
        p.reasons = {"First", "Second"};
        p.confidence = 93;
        // Above 4,294,967,295, so a size squeezed through 32 bits anywhere on the way would come
        // back changed.
        p.size = 5'000'000'000;
        p.duplicate_of = "/elsewhere/a.pdf";
        p.qualifier = "Acme";
    });

    Proposal read = loaded(stored.id);
    EXPECT_TRUE(read.dest_exists);
    // dest_exists is worked out while loading and the stored copy holds false, so it is levelled
    // here before the other fields are compared as a whole.
    read.dest_exists = false;
    EXPECT_EQ(read, stored);

    // Compared as text, not as JSON values, so the order of the members is checked too. An absent
    // error goes out as null instead of being left out. The category, createdAt and prefKey values
    // are defaults of stored_proposal, as the adjustment above does not set them.
    OrderedJson json = loaded(stored.id);
    EXPECT_EQ(dump_json(json),
              fmt::format(R"({{"id":"0d6f7a2e-1111-4222-8333-944455556666","kind":"cleanup","src":"{}",)"
                          R"("name":"a.pdf","destDir":"{}","newName":"2024-01 Acme invoice.pdf","category":"Invoice",)"
                          R"("fileKind":"pdf","reasons":["First","Second"],"confidence":93,"status":"pending",)"
                          R"("size":5000000000,"createdAt":1700000000,"prefKey":"invoice",)"
                          R"("duplicateOf":"/elsewhere/a.pdf","error":null,"qualifier":"Acme","destExists":true}})",
                          stored.src, stored.dest_dir));
}

TEST_F(ProposalStore, LenientColumnsReadWithDefaults) {
    // A path that exists but is no folder: as a destination it must still read as dest_exists
    // false.
    write_file(home() / "a-file", "x");
    struct Case {
        const char* name;
        const char* kind;
        const char* file_kind;
        const char* reasons;
        std::string dest;
        ProposalKind want_kind;
        FileKind want_file_kind;
        std::vector<std::string> want_reasons;
        bool want_dest_exists;
    };
    // Kinds are matched by their exact spelling, so "Cleanup" falls back to Organize and "PDF" to
    // Other. Reasons are taken whole or not at all: ["a",1] gives an empty list, not {"a"}. None
    // of these oddities may fail the load.
    const Case cases[] = {
        {"capital Cleanup is organize",
         "Cleanup",
         "pdf",
         R"(["a"])",
         home().native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {"a"},
         true},
        {"unknown kind is organize",
         "move",
         "image",
         "[]",
         home().native(),
         ProposalKind::Organize,
         FileKind::Image,
         {},
         true},
        {"empty kind is organize",
         "",
         "image",
         "[]",
         home().native(),
         ProposalKind::Organize,
         FileKind::Image,
         {},
         true},
        {"duplicate",
         "duplicate",
         "archive",
         "[]",
         home().native(),
         ProposalKind::Duplicate,
         FileKind::Archive,
         {},
         true},
        {"a label is no file kind",
         "organize",
         "PDF",
         "[]",
         home().native(),
         ProposalKind::Organize,
         FileKind::Other,
         {},
         true},
        {"reasons not JSON",
         "organize",
         "pdf",
         "not json",
         home().native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {},
         true},
        {"reasons with a number",
         "organize",
         "pdf",
         R"(["a",1])",
         home().native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {},
         true},
        {"reasons an object",
         "organize",
         "pdf",
         R"({"a":"b"})",
         home().native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {},
         true},
        {"empty reasons text", "organize", "pdf", "", home().native(), ProposalKind::Organize, FileKind::Pdf, {}, true},
        {"destination gone",
         "organize",
         "pdf",
         "[]",
         (home() / "gone").native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {},
         false},
        {"destination is a file",
         "organize",
         "pdf",
         "[]",
         (home() / "a-file").native(),
         ProposalKind::Organize,
         FileKind::Pdf,
         {},
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows pile up in one table over the cases, so each takes an id of its own: row-1, row-2
        // and so on.
        const std::string id = "row-" + std::to_string(++n);
        ASSERT_TRUE(
            db().execute("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, "
                         "confidence, status, size, created_at, pref_key) VALUES (?1, ?2, '/s', 's', ?3, "
                         "'Invoice', ?4, ?5, 50, 'pending', 1, 2, '')",
                         id, std::string(c.kind), c.dest, std::string(c.file_kind), std::string(c.reasons)));
        const Proposal p = loaded(id);
        EXPECT_EQ(p.kind, c.want_kind);
        EXPECT_EQ(p.file_kind, c.want_file_kind);
        EXPECT_EQ(p.reasons, c.want_reasons);
        EXPECT_EQ(p.dest_exists, c.want_dest_exists);
        OrderedJson json = p;
        // Reasons that could not be read still go out as [], not null, so a reader of the JSON can
        // loop over them without a check.
        EXPECT_TRUE(json["reasons"].is_array());
    }
}

TEST_F(ProposalStore, UnreadableRowsAreErrorsAndUnknownIdsAreNone) {
    struct Case {
        const char* name;
        const char* confidence;
        const char* created_at;
        const char* new_name;
    };
    // Each row spoils one column and leaves the others good: 300 and -1 do not fit in 0 to 255,
    // quoted words stand where a number is read, and x'41' is a blob where text is read.
    const Case cases[] = {
        {"confidence above a byte", "300", "2", "NULL"}, {"negative confidence", "-1", "2", "NULL"},
        {"confidence as words", "'high'", "2", "NULL"},  {"created_at as text", "50", "'yesterday'", "NULL"},
        {"new name as a blob", "50", "2", "x'41'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "bad-" + std::to_string(++n);
        // The values are SQL fragments pasted into the statement. Bound as strings they would all
        // arrive as text, and x'41' would not be a blob.
        exec(
            fmt::format("INSERT INTO proposals (id, kind, src, name, dest_dir, new_name, category, file_kind, "
                        "reasons, confidence, status, size, created_at, pref_key) VALUES ('{}', 'organize', '/s', "
                        "'s', '/d', {}, 'Invoice', 'pdf', '[]', {}, 'pending', 1, {}, '')",
                        id, c.new_name, c.confidence, c.created_at));
        EXPECT_FALSE(load_proposal(db(), id));
    }
    // The result has two layers: the call succeeds and the optional inside it is empty. That tells
    // a missing row from an unreadable one, which fails the outer layer as above.
    auto unknown = load_proposal(db(), "no-such-id");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

TEST_F(ProposalStore, WritersChangeOnlyWhatTheySay) {
    const Proposal p = stored_proposal("/h/Downloads/a.pdf", "/h/Invoices");

    ASSERT_TRUE(set_proposal_status(db(), p.id, PROPOSAL_FAILED, std::string("Could not move to /x: denied")));
    EXPECT_EQ(loaded(p.id).error, "Could not move to /x: denied");
    // Passing no error clears the one stored before, so a proposal that failed and then succeeded
    // does not keep its old message.
    ASSERT_TRUE(set_proposal_status(db(), p.id, PROPOSAL_DONE, std::nullopt));
    EXPECT_EQ(loaded(p.id).status, "done");
    EXPECT_EQ(loaded(p.id).error, std::nullopt);

    ASSERT_TRUE(update_proposal_plan(db(), p.id, "/h/Receipts", std::nullopt, {"Corrected", "by you"}, 100));
    Proposal changed = loaded(p.id);
    EXPECT_EQ(changed.dest_dir, "/h/Receipts");
    EXPECT_EQ(changed.new_name, std::nullopt);
    EXPECT_EQ(changed.reasons, (std::vector<std::string>{"Corrected", "by you"}));
    EXPECT_EQ(changed.confidence, 100);
    // The plan update leaves the status alone, so the "done" set above must still be there.
    EXPECT_EQ(changed.status, "done");
    EXPECT_EQ(column("SELECT reasons FROM proposals WHERE id = ?1", p.id),
              std::vector<std::string>{R"(["Corrected","by you"])"});
}

TEST_F(ProposalStore, MarkReapprovedTouchesOnlyUndoneRowsOfThatSource) {
    // One row meets both conditions. The second shares the source but not the status, the third
    // the status but not the source.
    const Proposal undone = stored_proposal("/h/a.pdf", "/h/X", [](Proposal& p) { p.status = "undone"; });
    const Proposal ignored = stored_proposal("/h/a.pdf", "/h/X", [](Proposal& p) { p.status = "ignored"; });
    const Proposal other = stored_proposal("/h/b.pdf", "/h/X", [](Proposal& p) { p.status = "undone"; });
    ASSERT_TRUE(mark_reapproved(db(), "/h/a.pdf"));
    EXPECT_EQ(loaded(undone.id).status, "reapproved");
    EXPECT_EQ(loaded(ignored.id).status, "ignored");
    EXPECT_EQ(loaded(other.id).status, "undone");
}

TEST_F(ProposalStore, PendingCountIsWhatLoadingEachWouldCount) {
    const std::string pending = stored_proposal("/h/a.pdf", "/h/X").id;
    const std::string lenient = stored_proposal("/h/b.pdf", "/h/X").id;
    // Reasons that are not JSON load as an empty list, so this row stays readable and still counts
    // as pending.
    exec("UPDATE proposals SET reasons = 'not json' WHERE id = '" + lenient + "'");
    const std::string done = stored_proposal("/h/c.pdf", "/h/X", [](Proposal& p) { p.status = "done"; }).id;
    const std::string out_of_range = stored_proposal("/h/d.pdf", "/h/X").id;
    exec("UPDATE proposals SET confidence = 300 WHERE id = '" + out_of_range + "'");
    const std::string bad_text = stored_proposal("/h/e.pdf", "/h/X").id;
    // The cast makes the bad byte text instead of a blob, so it is the encoding, not the column's
    // type, that makes this row unreadable.
    exec("UPDATE proposals SET name = CAST(X'ff' AS TEXT) WHERE id = '" + bad_text + "'");
    const std::string capital = stored_proposal("/h/f.pdf", "/h/X", [](Proposal& p) { p.status = "Pending"; }).id;
    const std::string bad_id = stored_proposal("/h/g.pdf", "/h/X", [](Proposal& p) { p.id = "q-\xff"; }).id;

    struct Case {
        const char* name;
        std::vector<std::string> ids;
        uint64_t pending;
    };
    // The count follows the ids asked, not distinct rows, so naming one pending row twice gives 2.
    // The last odd id holds a double quote, a backslash and a single quote, which would break a
    // list pasted unescaped into JSON or SQL.
    const Case cases[] = {
        {"none asked", {}, 0},
        {"pending, and readable with lenient reasons", {pending, lenient}, 2},
        {"named twice counts twice", {pending, pending}, 2},
        {"other statuses", {done, capital}, 0},
        {"unreadable rows count as not pending", {out_of_range, bad_text, bad_id}, 0},
        {"unknown and odd ids", {"nope", "", "\"\\'"}, 0},
        {"all", {pending, lenient, done, out_of_range, bad_text, capital, "nope"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the slow way first, loading id by id, and then holds the single query to the same
        // figure. Both are compared with the number in the table, so they cannot agree on a wrong
        // answer.
        uint64_t loaded_pending = 0;
        for (const auto& id : c.ids) {
            auto found = load_proposal(db(), id);
            if (found && *found && (*found)->status == PROPOSAL_PENDING) ++loaded_pending;
        }
        EXPECT_EQ(loaded_pending, c.pending);
        auto counted = count_pending_proposals(db(), c.ids);
        ASSERT_TRUE(counted) << counted.error().full();
        EXPECT_EQ(*counted, c.pending);
    }
}

TEST_F(ProposalStore, ConfirmedDestinationIsExactPair) {
    exec("INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice', '/h/Invoices')");
    // Each question answered false has one half of the pair right, so a match on the key alone or
    // the folder alone would show.
    EXPECT_EQ(is_destination_confirmed(db(), "invoice", "/h/Invoices"), true);
    EXPECT_EQ(is_destination_confirmed(db(), "invoice", "/h/Receipts"), false);
    EXPECT_EQ(is_destination_confirmed(db(), "receipt", "/h/Invoices"), false);
}

TEST_F(ProposalStore, ReferencingFilesAreOtherExistingFilesAtMostEight) {
    const fs::path target = home() / "Downloads" / "contract.pdf";
    write_file(target, "x");
    auto add_file = [&](const fs::path& path, const std::string& text) {
        ASSERT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                         "VALUES (?1, 'n', 'txt', 'document', 'File', 1, 1, ?2, 1)",
                         path, text));
    };
    // A file that mentions its own path is not a reference to itself, so this row must be skipped.
    add_file(target, "mentions " + target.native() + " itself");
    add_file(home() / "gone.txt", "see " + target.native());
    fs::create_directories(home() / "a-folder");
    add_file(home() / "a-folder", "see " + target.native());
    add_file(home() / "unrelated.txt", "nothing here");
    write_file(home() / "unrelated.txt", "x");
    // With gone.txt and a-folder, twelve other rows mention the target. Taken in the order stored,
    // the first eight are those two and note0 to note5; dropping the two leaves 6, although note6
    // to note9 exist as well.
    for (int i = 0; i < 10; ++i) {
        const fs::path note = home() / ("note" + std::to_string(i) + ".txt");
        write_file(note, "x");
        add_file(note, "link: " + target.native());
    }

    auto found = find_referencing_files(db(), target.native());
    ASSERT_TRUE(found) << found.error().full();
    // The query stops at 8 rows; the gone file and the folder among them drop out.
    EXPECT_EQ(found->size(), 6u);
    for (const auto& path : *found) {
        EXPECT_NE(path, target);
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
}

}  // namespace
}  // namespace vantoli
