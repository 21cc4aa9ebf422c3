/*
 * Checks the list of files that wait before being moved, from its database table up to the JSON
 * answer. Rows enter either through upsert_waiting or through raw SQL, the latter for contents the
 * enum cannot express. The tests then call the listing, deleting or command function and read the
 * table again with SQL of their own, so a wrong answer and a wrong stored row show up separately.
 * Files on disk matter as much as rows, because listing also deletes rows whose file or other copy
 * is missing.
 */
#include "engine/waiting.h"

#include <gtest/gtest.h>

#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class WaitingList : public testing::DatabaseHome {
protected:
    // COUNT(*) yields a row even when nothing matches, so the step must succeed and the number
    // alone tells whether the table is there.
    bool table_exists() {
        auto row = db().query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'waiting'").value();
        EXPECT_TRUE(row.step().value());
        return row.int64(0) == 1;
    }

    // A row as an older version, or another writer, may have left it.
    void insert_row(const std::string& path, std::string_view kind, std::optional<std::string> other, int64_t since) {
        // Plain SQL takes the kind as free text, so a test can store a word that has no
        // WaitingKind. The name is cut from the path, and until is stored as null.
        auto inserted = db().execute(
            "INSERT INTO waiting (path, name, kind, reason, other, until, since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            path, fs::path(path).filename().native(), kind, "Because", other, std::nullopt, since);
        ASSERT_TRUE(inserted) << inserted.error().full();
    }

    // Reads the row without list_waiting, which could delete it on the way. The kind passes
    // through waiting_kind_from_text, so an unknown text comes back as a known kind; a test about
    // the raw text has to query the column itself. No row gives nullopt.
    std::optional<WaitingItem> stored_item(const std::string& path) {
        auto row = db().query("SELECT path, name, kind, reason, other, until, since FROM waiting WHERE path = ?1", path)
                       .value();
        if (!row.step().value()) return std::nullopt;
        return WaitingItem{.path = row.text(0),
                           .name = row.text(1),
                           .kind = waiting_kind_from_text(row.text(2)),
                           .reason = row.text(3),
                           .other = row.optional_text(4),
                           .until = row.optional_int64(5),
                           .since = row.int64(6)};
    }

    // Sorted by path, so expected lists follow the alphabet and not the order of insertion or
    // arrival.
    std::vector<std::string> stored_paths() {
        std::vector<std::string> paths;
        auto rows = db().query("SELECT path FROM waiting ORDER BY path").value();
        while (rows.step().value()) paths.push_back(rows.text(0));
        return paths;
    }

    // The path of a file in the fixture's Downloads folder, written or not.
    std::string path_of(const std::string& name) const { return (downloads() / name).native(); }
    // Writes the file and returns its path, so a row can be given a real file in one expression.
    // Using path_of instead leaves the file missing, which is what makes listing drop a row.
    std::string existing(const std::string& name) {
        write_file(path_of(name), "x");
        return path_of(name);
    }
};

TEST_F(WaitingList, AFreshDatabaseHasTheTableAndAnswersEmpty) {
    EXPECT_TRUE(table_exists());
    auto items = list_waiting(db());
    ASSERT_TRUE(items) << items.error().full();
    EXPECT_TRUE(items->empty());
}

TEST_F(WaitingList, UpsertReportsAChangeOnlyForANewRowOrANewKindOrArrival) {
    const WaitingItem first{.path = existing("setup.exe"),
                            .name = "setup.exe",
                            .kind = WaitingKind::Installer,
                            .reason = "Just downloaded — an installer",
                            .until = 1'000 + INSTALLER_WAIT_SECS,
                            .since = 1'000};
    // Each change is applied to the item the previous case left behind, so order matters: "same
    // again" is false only because "new row" has just stored the same values.
    struct Case {
        const char* name;
        void (*change)(WaitingItem&);
        bool changed;
    };
    const Case cases[] = {
        {"new row", [](WaitingItem&) {}, true},
        {"same again", [](WaitingItem&) {}, false},
        {"new reason", [](WaitingItem& i) { i.reason = "Still an installer"; }, false},
        {"new name, other and until",
         [](WaitingItem& i) {
             i.name = "Setup.exe";
             i.other = "/elsewhere";
             i.until = std::nullopt;
         },
         false},
        {"other kind", [](WaitingItem& i) { i.kind = WaitingKind::Unsure; }, true},
        {"other arrival", [](WaitingItem& i) { i.since = 2'000; }, true},
    };
    WaitingItem item = first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(item);
        auto changed = upsert_waiting(db(), item);
        ASSERT_TRUE(changed) << changed.error().full();
        EXPECT_EQ(*changed, c.changed);
        // Whatever the flag says, the row now holds exactly the item.
        EXPECT_EQ(stored_item(item.path), item);
    }
}

// Of six rows, Gone.pdf lacks its own file and "Copy of Notes.txt" lacks the other copy, so four
// remain. They come latest arrival first: 700, 650, 600, 500.
TEST_F(WaitingList, ListingClassifiesStoredRowsAndDropsThoseWhoseFileOrOtherCopyIsGone) {
    const std::string original = existing("Invoice.pdf");
    insert_row(existing("Invoice (1).pdf"), "duplicate", original, 500);
    insert_row(existing("Report.docx"), "later", std::nullopt, 700);  // a kind this version does not know
    insert_row(existing("Scan.pdf"), "failed", std::nullopt, 600);
    insert_row(path_of("Gone.pdf"), "unsure", std::nullopt, 900);
    insert_row(existing("Copy of Notes.txt"), "duplicate", path_of("Notes.txt"), 800);
    insert_row(existing("Back.pdf"), "cameBack", std::nullopt, 650);

    auto items = list_waiting(db());
    ASSERT_TRUE(items) << items.error().full();
    std::vector<std::pair<std::string, WaitingKind>> seen;
    for (const auto& item : *items) seen.emplace_back(item.name, item.kind);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, WaitingKind>>{{"Report.docx", WaitingKind::Unsure},
                                                                      {"Back.pdf", WaitingKind::CameBack},
                                                                      {"Scan.pdf", WaitingKind::Failed},
                                                                      {"Invoice (1).pdf", WaitingKind::Duplicate}}));
    // The dropped rows are gone from the table too; the unknown kind text stays as stored.
    EXPECT_EQ(stored_paths(), (std::vector<std::string>{path_of("Back.pdf"), path_of("Invoice (1).pdf"),
                                                        path_of("Report.docx"), path_of("Scan.pdf")}));
    // Reads the column directly, since stored_item would turn "later" into Unsure and hide a
    // rewritten value.
    auto kind = db().query("SELECT kind FROM waiting WHERE path = ?1", path_of("Report.docx")).value();
    ASSERT_TRUE(kind.step().value());
    EXPECT_EQ(kind.text(0), "later");
}

TEST_F(WaitingList, TheCommandAnswersEveryKeyInOrderWithNullForWhatIsAbsent) {
    const std::string original = existing("Photo.jpg");
    const std::string copy = existing("Photo (2).jpg");
    ASSERT_TRUE(upsert_waiting(db(), {.path = copy,
                                      .name = "Photo (2).jpg",
                                      .kind = WaitingKind::Duplicate,
                                      .reason = "Same as the copy in “Downloads”",
                                      .other = original,
                                      .until = 100 + 86'400,
                                      .since = 100}));
    // This row leaves other and until unset, which must appear as null and not be left out. It
    // arrived at 200, after the copy's 100, so it is answered first although it was inserted
    // second.
    ASSERT_TRUE(upsert_waiting(
        db(), {.path = original, .name = "Photo.jpg", .kind = WaitingKind::Never, .reason = "Never", .since = 200}));
    // The state takes over the database, so both rows have to be stored before this.
    AppState state(take_db(), Settings{});

    auto answer = waiting_list(state);
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(dump_json(*answer), R"([{"path":")" + original +
                                      R"(","name":"Photo.jpg","kind":"never","reason":"Never","other":null,)"
                                      R"("until":null,"since":200},)"
                                      R"({"path":")" +
                                      copy +
                                      R"(","name":"Photo (2).jpg","kind":"duplicate",)"
                                      R"("reason":"Same as the copy in “Downloads”","other":")" +
                                      original + R"(","until":86500,"since":100}])");
}

TEST_F(WaitingList, AProposalClearsEveryWaitingItemButAFailedMove) {
    const std::string failed = existing("Locked.pdf");
    const std::string unsure = existing("Thing.bin");
    ASSERT_TRUE(upsert_waiting(db(), {.path = failed, .name = "Locked.pdf", .kind = WaitingKind::Failed, .since = 1}));
    ASSERT_TRUE(upsert_waiting(db(), {.path = unsure, .name = "Thing.bin", .kind = WaitingKind::Unsure, .since = 1}));

    // Succeeds even though the failed row is kept; the result reports database errors, not whether
    // a row was removed.
    ASSERT_TRUE(delete_waiting_unless_failed(db(), failed));
    ASSERT_TRUE(delete_waiting_unless_failed(db(), unsure));
    EXPECT_EQ(stored_paths(), std::vector<std::string>{failed});

    // The unconditional delete removes the failed row as well, and a path that has no row is no
    // error.
    ASSERT_TRUE(delete_waiting(db(), failed));
    ASSERT_TRUE(delete_waiting(db(), path_of("never-listed.txt")));
    EXPECT_TRUE(stored_paths().empty());
}

TEST_F(WaitingList, ADatabaseErrorIsAnsweredAndNothingIsListed) {
    // A table of the same name that lacks the columns this version reads.
    ASSERT_TRUE(db().exec("DROP TABLE waiting; CREATE TABLE waiting (path TEXT PRIMARY KEY)"));
    auto items = list_waiting(db());
    ASSERT_FALSE(items);
    EXPECT_NE(items.error().full().find("no such column"), std::string::npos) << items.error().full();
    EXPECT_FALSE(upsert_waiting(db(), {.path = existing("a.txt"), .name = "a.txt", .since = 1}));
}

}  // namespace
}  // namespace vantoli
