#include "engine/reference_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

    for (const bool ask_first : {true, false}) {
        SCOPED_TRACE(ask_first ? "read before the first write" : "read after the writes");
        ASSERT_TRUE(db().exec("DELETE FROM files"));
        for (const Row& row : stored) {
            if (row.on_disk && !fs::exists(row.path)) write_file(row.path, "x");
            if (!row.on_disk) fs::remove(row.path);
            write_row(row.path, row.text);
        }
        ReferenceIndex index(db());
        index.expect(asked);
        if (ask_first) expect_same_answers(index, asked);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const int64_t id = write_row(step.path, step.text);
            index.note_text(id, step.path.native(), step.text);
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
    EXPECT_EQ(for_c->size(), 6u);
}

}  // namespace
}  // namespace vantoli
