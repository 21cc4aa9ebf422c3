/*
 * Holds two ways of finding the files that mention a path to the answer of a plainer one. A
 * ReferenceIndex, told of each row as it is rewritten, must agree with find_referencing_files, and
 * that function must agree with a scan of the stored texts whether or not the full-text index
 * holds the rows yet. Whole lists are compared, so the order and the cut at eight rows count too.
 * The index learns of a write through note_text, called after the write with the row's id, which
 * is why write_row returns it.
 */
#include "engine/reference_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/proposals.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;
using testing::write_file;

class ReferenceIndexTest : public StoreTest {
protected:
    // The pass's own upsert of a files row: no text keeps the stored one.
    int64_t write_row(const fs::path& path, const std::optional<std::string>& text) {
        // RETURNING gives the id whether the statement inserted a row or updated one; SQLite's
        // last insert id would not tell it after an update.
        auto row = db().query(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
            "VALUES (?1, 'n', 'txt', 'document', 'File', 1, 1, ?2, 1) "
            "ON CONFLICT(path) DO UPDATE SET text = COALESCE(excluded.text, files.text) RETURNING id",
            path, text);
        EXPECT_TRUE(row) << row.error().full();
        auto stepped = row->step();
        EXPECT_TRUE(stepped && *stepped);
        return row->int64(0);
    }

    // The table is asked anew for each path, so its answer reflects the writes so far, and the
    // index must have kept up with them. A failed ASSERT leaves this helper only, and the calling
    // test goes on.
    void expect_same_answers(ReferenceIndex& index, const std::vector<std::string>& asked) {
        for (const std::string& path : asked) {
            auto want = find_referencing_files(db(), path);
            auto got = index.find(path);
            ASSERT_TRUE(want && got) << path;
            EXPECT_EQ(*got, *want) << path;
        }
    }
};

TEST_F(ReferenceIndexTest, AnswersAsTheTableDoesWhileThePassRewritesRows) {
    const fs::path h = home();
    const std::string a = (h / "a.pdf").native(), a_bak = (h / "a.pdf.bak").native(), ab = (h / "ab.pdf").native();
    const std::string c = (h / "c.pdf").native(), accented = (h / "été.pdf").native();
    const std::string fresh = (h / "new.pdf").native();
    for (const char* name : {"a.pdf", "a.pdf.bak", "ab.pdf", "c.pdf", "été.pdf", "new.pdf", "letter.txt", "memo.txt"})
        write_file(h / name, "x");
    fs::create_directories(h / "a-folder");

    struct Row {
        fs::path path;
        std::optional<std::string> text;
        bool on_disk;
    };
    std::vector<Row> stored = {
        {h / "a.pdf", "this is " + a + " itself", true},
        {h / "letter.txt", "see " + a_bak + " for the old one", true},  // mentions a.pdf as a prefix
        {h / "memo.txt", "see " + ab, true},
        {h / "folder-note.txt", "everything in " + h.native() + "/", true},
        {h / "gone.txt", "about " + a, false},
        {h / "a-folder", "about " + a, true},  // a folder, not a file
        {h / "plain.pdf", std::nullopt, true},
        {h / "accents.txt", "voir " + accented, true},
    };
    // Ten rows mention c.pdf, two of the first eight no longer exist: the
    // table stops at eight rows before it drops those.
    for (int i = 0; i < 10; ++i) stored.push_back({h / fmt::format("n{}.txt", i), "c: " + c, i != 2 && i != 5});

    struct Step {
        const char* name;
        fs::path path;
        std::optional<std::string> text;
    };
    // The steps build on each other. For c.pdf the first eight rows are n0 to n7 at the start,
    // memo.txt and n0 to n6 once memo.txt gains a mention, and memo.txt, n0 and n2 to n7 once n1
    // loses its own.
    const Step steps[] = {
        {"rewritten without a text keeps the stored one", h / "a.pdf", std::nullopt},
        {"loses its mentions", h / "letter.txt", "nothing now"},
        {"an earlier row gains one", h / "memo.txt", "now about " + a + " and " + c},
        {"a new row", h / "new.pdf", "new: " + c + " " + a},
        {"same text again", h / "n3.txt", "c: " + c},
        {"drops out, so the ninth counts", h / "n1.txt", "nothing"},
        {"the row itself mentions its own path", h / "c.pdf", "I am " + c},
        {"a folder row loses it", h / "a-folder", "empty"},
    };
    const std::vector<std::string> asked = {a, a_bak, ab, c, accented, fresh};
    // Asked though not expected: searched in the table.
    const std::vector<std::string> also = {(h / "letter.txt").native(), (h / "n9.txt").native()};

    // Past a few paths the index reads every text once; below, each path is looked up.
    const std::vector<std::string> few = asked;
    std::vector<std::string> many = asked;
    // Adds one filler more than the limit, so the list is past it whatever its value. No stored
    // text mentions a filler, so they change how the index works but not what it answers.
    for (size_t i = 0; i <= ReferenceIndex::LOOKED_UP_ONE_BY_ONE; ++i) many.push_back(fmt::format("/elsewhere/{}", i));
    for (const bool ask_first : {true, false})
        for (const std::vector<std::string>* expected : {&few, static_cast<const std::vector<std::string>*>(&many)})
            for (const bool made_ready : {false, true}) {
                SCOPED_TRACE(ask_first ? "read before the first write" : "read after the writes");
                SCOPED_TRACE(expected == &many ? "many paths" : "a few paths");
                SCOPED_TRACE(made_ready ? "patterns made ready before" : "patterns made at the first question");
                ASSERT_TRUE(db().exec("DELETE FROM files"));
                for (const Row& row : stored) {
                    // The table is emptied for each of the eight runs but the disk is not, so only
                    // what is missing is written. The check also passes over a-folder, which has
                    // to stay a folder.
                    if (row.on_disk && !fs::exists(row.path)) write_file(row.path, "x");
                    if (!row.on_disk) fs::remove(row.path);
                    write_row(row.path, row.text);
                }
                ReferenceIndex index(db());
                // The expected paths are handed over before any question or note, either as
                // prepared patterns or as plain paths; both forms must lead to the same answers.
                if (made_ready)
                    index.expect(ReferencePatterns(*expected));
                else
                    index.expect(*expected);
                if (ask_first) expect_same_answers(index, asked);
                for (const Step& step : steps) {
                    SCOPED_TRACE(step.name);
                    const int64_t id = write_row(step.path, step.text);
                    // A missing text is passed on as it is. The row then keeps its stored text, so
                    // the index must keep its mentions instead of dropping them.
                    index.note_text(id, step.path.native(), step.text);
                    // In the other half of the runs the writes go by unasked, and the first
                    // question comes after the last of them.
                    if (ask_first) {
                        expect_same_answers(index, asked);
                        expect_same_answers(index, also);
                    }
                }
                expect_same_answers(index, asked);
                expect_same_answers(index, also);
            }
    // The cases above are not all empty answers.
    auto for_c = find_referencing_files(db(), c);
    ASSERT_TRUE(for_c);
    // The first eight rows are memo.txt, n0 and n2 to n7. The files n2 and n5 are not on disk,
    // which leaves 6; the row of c.pdf itself is left out.
    EXPECT_EQ(for_c->size(), 6u);
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

// What find_referencing_files answered by reading every stored text.
std::vector<fs::path> referencing_by_scan(Database& db, std::string_view path) {
    std::vector<fs::path> found;
    // The limit applies before the disk check, so the list can be shorter than eight while later
    // rows would still qualify.
    auto rows =
        db.query("SELECT path FROM files WHERE path != ?1 AND text IS NOT NULL AND instr(text,?1)>0 LIMIT 8", path);
    EXPECT_TRUE(rows);
    while (rows && rows->step().value_or(false))
        if (fs::is_regular_file(rows->text(0))) found.emplace_back(rows->text(0));
    return found;
}

// The full-text index only narrows which texts are read: for paths and texts
// of every shape, rows the index holds and rows written since, the answer is
// the one a reading of every text gives.
TEST_F(ReferenceIndexTest, TheFullTextIndexNarrowsTheTextsReadNotTheAnswer) {
    const std::string h = home().native();
    // Shapes that are awkward for an index of words: a double quote inside a name, a folder made
    // of dashes, accented letters, and a lone slash that holds no word at all.
    const std::vector<std::string> paths = {
        h + "/Docs/Report Été.pdf", h + "/Docs/a\"b c.txt", h + "/x/---/", h + "/ümlaut/ß.txt",
        "relative/a.txt",           "é/" + h + "/a.txt",    h + "/a",      "/",
        h + "/Docs/IMG_0001.JPG",
    };
    const std::vector<std::function<std::string(const std::string&)>> texts = {
        [](const std::string& p) { return "see " + p + " here"; },
        [](const std::string& p) { return p + "x2 runs on"; },
        [](const std::string& p) { return "word" + p; },
        [](const std::string& p) { return p; },
        [](const std::string& p) { return p + " and " + p; },
        [](const std::string& p) {  // the same words in another case: no mention
            std::string upper = p;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A path without letters, such as "/", equals its upper case form and would be a
            // mention after all, so a plain word takes its place.
            return upper == p ? std::string("nothing") : upper;
        },
        [](const std::string& p) { return p.substr(0, p.size() / 2) + " cut " + p.substr(p.size() / 2); },
    };
    int n = 0;
    const auto rows = [&](bool indexed) {
        std::vector<int64_t> ids;
        for (const std::string& path : paths)
            for (const auto& text : texts) {
                const fs::path row = home() / "rows" / fmt::format("r{}.txt", n++);
                write_file(row, "x");
                ids.push_back(write_row(row, text(path)));
            }
        // More rows than the answer lists, for one path.
        for (int i = 0; i < 10; ++i) {
            const fs::path row = home() / "rows" / fmt::format("r{}.txt", n++);
            // For i of 0, 3, 6 and 9 no file is written, so four of the ten rows name nothing on
            // disk.
            if (i % 3) write_file(row, "x");
            ids.push_back(write_row(row, "again " + paths[0]));
        }
        if (indexed) ASSERT_TRUE(refresh_fts_rows(db(), ids));
    };
    rows(true);
    rows(false);  // written since the index was, as a pass's rows before its chunk ends
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto found = find_referencing_files(db(), path);
        ASSERT_TRUE(found) << found.error().full();
        EXPECT_EQ(*found, referencing_by_scan(db(), path));
    }
    auto first = find_referencing_files(db(), paths[0]);
    ASSERT_TRUE(first);
    // The first five text shapes hold the path whole and their files exist, so the first eight
    // rows give at least five.
    EXPECT_GE(first->size(), 5u) << "the cases are not all empty answers";
}

}  // namespace
}  // namespace vantoli
