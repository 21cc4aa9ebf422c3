// The search commands: words in the index (all of them, else any), filters
// and date windows, files that are gone left out, query syntax taken as
// words, files found again by the names they had before a move, the limit to
// files older than a meeting, and the whole round trip over files a real pass
// indexed.
#include "search/search_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_fixture.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/store_fixture.h"
#include "search/zone_scope.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using testing::write_file;
using testing::ZoneScope;

// Wednesday 16 April 2025, 10:00 UTC.
const LocalDateTime NOW{.date = chr::year{2025} / chr::April / 16, .time = chr::hh_mm_ss<chr::seconds>{chr::hours{10}}};
// The line between “last month” and “this month” as NOW sees them. A file at APRIL_1 + 300 was
// changed at 00:05 on 1 April, one at APRIL_1 - 100 in the last two minutes of March.
constexpr int64_t APRIL_1 = 1743465600;  // 2025-04-01 00:00 UTC

// Fills the tables by hand, without a scan, so a test can choose modification times and list a
// file that is not on disk. The zone is UTC, which keeps the calendar windows in step with the
// constants above.
class SearchFiles : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_zone.emplace("UTC");
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: TZ gets its old value back, so no later test in
        // the process inherits UTC.
        m_zone.reset();
        StoreTest::TearDown();
    }

    // A files row and its index row; the file itself only when `on_disk`.
    void known(const std::string& rel, const std::string& text, int64_t modified, bool on_disk = true,
               const std::string& category = "Invoice", const std::string& kind = "pdf") {
        const fs::path path = home() / rel;
        if (on_disk) write_file(path, text);
        // The ext column says 'pdf' for every row, even for acme-logo.png, so only the kind
        // argument marks a row as an image. The size is 1 whatever the text.
        ASSERT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                         "VALUES (?1, ?2, 'pdf', ?5, ?6, 1, ?3, ?4, 1)",
                         path.native(), path.filename().native(), modified, text, kind, category));
        // The index row takes the rowid of the files row just inserted, which ties the two
        // together; another insert in between would break the link. Here ?5 is the category, in
        // the statement above it is the kind.
        ASSERT_TRUE(
            db().execute("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                         "VALUES (?1, ?2, ?5, '', '', ?3, ?4)",
                         db().last_insert_rowid(), path.filename().native(), text, path.native(), category));
    }
    // Writes the log row of a move without touching the disk, so a test creates the file at `dst`
    // itself when the move should count. The time is 5 in each row, so two moves differ in age
    // only by the order they were inserted in.
    void moved(const std::string& src, const std::string& dst, bool reverted = false, const char* kind = "move") {
        ASSERT_TRUE(
            db().execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
                         "reverted_at) VALUES ('s', ?4, ?1, ?2, 'Invoice', 1, '[]', 5, ?3)",
                         (home() / src).native(), (home() / dst).native(),
                         reverted ? std::optional<int64_t>(9) : std::nullopt, std::string(kind)));
    }
    void meeting(const std::string& id, const std::string& title, int64_t starts) {
        ASSERT_TRUE(
            db().execute("INSERT INTO context_events (id, title, starts) VALUES (?1, ?2, ?3)", id, title, starts));
    }
    // "name | snippet" per hit, in the answer's order.
    std::vector<std::string> names(std::string_view query) {
        // A failed search is reported here and then read as one without hits, so the caller's
        // comparison still runs.
        auto result = search_files(db(), query, NOW, home());
        EXPECT_TRUE(result) << result.error().full();
        std::vector<std::string> out;
        for (const SearchHit& hit : result.value_or(SearchResult{}).hits)
            out.push_back(hit.name + (hit.snippet ? " | " + *hit.snippet : ""));
        return out;
    }
    std::vector<std::string> interpreted(std::string_view query) {
        auto result = search_files(db(), query, NOW, home());
        EXPECT_TRUE(result) << result.error().full();
        return result.value_or(SearchResult{}).interpreted;
    }

private:
    // Optional because a ZoneScope acts when it is constructed and can be neither copied nor
    // moved, yet has to begin in SetUp and end in TearDown.
    std::optional<ZoneScope> m_zone;
};

TEST_F(SearchFiles, FindsByWordsFiltersAndWindowsAndLeavesOutWhatIsGone) {
    known("Documents/acme-invoice.pdf", "Invoice from Acme for hosting", APRIL_1 + 300);
    known("Documents/acme-quote.pdf", "Quote from Acme", APRIL_1 - 200, true, "Quotation");
    known("Documents/globex.pdf", "Globex statement hosting", APRIL_1 - 100, true, "Statement");
    // Matches “acme” and is newer than the invoice, so only its absence from the disk keeps it out
    // of the answers.
    known("Documents/gone-acme.pdf", "Acme", APRIL_1 + 400, /*on_disk=*/false);
    known("Pictures/acme-logo.png", "", APRIL_1 + 500, true, "Logo", "image");
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // Fifteen days back from 16 April is 1 April, so “last 15 days” takes in the invoice, changed
    // at 00:05 that day, and not globex.pdf from 23:58 on 31 March. “hos” shows that the start of
    // a word is enough.
    const Case cases[] = {
        {"acme",
         {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-quote.pdf | Quote from Acme", "acme-logo.png"}},
        {"ACME hosting", {"acme-invoice.pdf | Invoice from Acme for hosting"}},
        // Nothing has both words: either one will do.
        {"quote globex", {"acme-quote.pdf | Quote from Acme", "globex.pdf | Globex statement hosting"}},
        {"hos", {"acme-invoice.pdf | Invoice from Acme for hosting", "globex.pdf | Globex statement hosting"}},
        // Query syntax is read as words, never as a query.
        {"\"acme",
         {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-quote.pdf | Quote from Acme", "acme-logo.png"}},
        {"NEAR(acme OR) globex*",
         {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-quote.pdf | Quote from Acme", "acme-logo.png",
          "globex.pdf | Globex statement hosting"}},
        {"acme this month", {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-logo.png"}},
        // A category or a kind, newest first.
        {"invoices images", {"acme-logo.png", "acme-invoice.pdf"}},
        {"statements last month", {"globex.pdf"}},
        {"last 15 days", {"acme-logo.png", "acme-invoice.pdf"}},
        {"", {"acme-logo.png", "acme-invoice.pdf", "globex.pdf", "acme-quote.pdf"}},
    };
    // The order is left out of this comparison, so these cases do not pin how hits for words are
    // ranked.
    for (const Case& c : cases) EXPECT_THAT(names(c.query), UnorderedElementsAreArray(c.names)) << c.query;
    // Without terms the order is newest first.
    EXPECT_THAT(names(""), ElementsAre("acme-logo.png", "acme-invoice.pdf", "globex.pdf", "acme-quote.pdf"));
    // The parts come out as window, category, words, though the window was typed last. “from” is
    // in none of them, and the word is shown in small letters.
    EXPECT_THAT(interpreted("Invoices from ACME last month"), ElementsAre("changed last month", "Invoices", "“acme”"));
}

// The limits are tried from both sides: 32 different words pass and 33 do not, 64 letters pass and
// 65 do not. Repeats count as one word, so “acme” said 150 times (750 characters) is fine, but the
// length limit applies to the text as typed, repeats included.
TEST_F(SearchFiles, QueriesPastTheLimitsAnswerASentenceAndRepeatsCostNothing) {
    known("Documents/acme-invoice.pdf", "Invoice from Acme for hosting", APRIL_1 + 300);
    std::string many_words, repeated;
    // Gives word0 to word32 with a space after each; the case for 32 words cuts the text at
    // “word32” and so ends with word31.
    for (int i = 0; i < 33; ++i) many_words += fmt::format("word{} ", i);
    for (int i = 0; i < 150; ++i) repeated += "acme ";
    std::string ten_thousand;
    for (int i = 0; i < 10'000; ++i) ten_thousand += "acme ";
    struct Case {
        const char* name;
        std::string query;
        std::string answer;  // the error, or the hits' names
    };
    // Some inputs break two limits: the 100,000 letters are also one word of more than 64. The
    // answer about length is expected for them, so that limit takes precedence, and ending in a
    // meeting makes no difference.
    const Case cases[] = {
        {"10,000 repeated words", ten_thousand, std::string(SEARCH_TOO_LONG)},
        {"one 100,000-letter word", std::string(100'000, 'z'), std::string(SEARCH_TOO_LONG)},
        {"33 different words", many_words, std::string(SEARCH_TOO_MANY_WORDS)},
        {"a 65-letter word", std::string(65, 'q'), std::string(SEARCH_WORD_TOO_LONG)},
        {"a word said 150 times", repeated, "acme-invoice.pdf"},
        {"32 different words", many_words.substr(0, many_words.rfind("word32")), ""},
        {"a 64-letter word", std::string(64, 'q'), ""},
        {"before a meeting, too long", std::string(2000, 'b') + " before Standup", std::string(SEARCH_TOO_LONG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = search_files(db(), c.query, NOW, home());
        std::string answer;
        if (!result) {
            answer = result.error().full();
        } else {
            for (const SearchHit& hit : result->hits) answer += hit.name;
        }
        EXPECT_EQ(answer, c.answer);
    }
}

// None of these files has an index row, so they can be found only through the actions table. The
// four “acme” files missing from the answer each fail one condition: the move was undone, it was
// not a move, only the folder has the word, or nothing is at the new place.
TEST_F(SearchFiles, AFileMovedUnderANewNameIsFoundByItsOldName) {
    write_file(home() / "Documents/Invoices/2024-03 Hosting.pdf", "x");
    moved("Downloads/acme-invoice.pdf", "Documents/Invoices/2024-03 Hosting.pdf");
    moved("Downloads/acme-undone.pdf", "Documents/acme-undone.pdf", /*reverted=*/true);
    write_file(home() / "Documents/acme-undone.pdf", "x");
    moved("Downloads/acme-trashed.pdf", "Documents/acme-trashed.pdf", false, "trash");
    write_file(home() / "Documents/acme-trashed.pdf", "x");
    moved("acme/report.pdf", "Documents/report.pdf");  // only a folder says acme
    write_file(home() / "Documents/report.pdf", "x");
    moved("Downloads/acme-gone.pdf", "Documents/acme-gone.pdf");  // no longer there
    // Capitals outside ASCII fold the same way as the typed words.
    moved("Downloads/École Été.pdf", "Documents/Education/ecole.pdf");
    write_file(home() / "Documents/Education/ecole.pdf", "x");
    // The source folder is the home itself, shown as “~/”, and the name stays the same, so the
    // note has no “was” part.
    moved("Été.pdf", "Documents/Été.pdf");
    write_file(home() / "Documents/Été.pdf", "x");
    moved("Downloads/acme-folder", "Documents/acme-folder");
    fs::create_directories(home() / "Documents/acme-folder");

    // The oldest move stands first.
    EXPECT_THAT(names("acme"), ElementsAre("2024-03 Hosting.pdf | Moved here from ~/Downloads (was “acme-invoice.pdf”)",
                                           "acme-folder | Moved here from ~/Downloads"));
    EXPECT_THAT(names("école"), ElementsAre("ecole.pdf | Moved here from ~/Downloads (was “École Été.pdf”)"));
    EXPECT_THAT(names("ÉTÉ"), ElementsAre("ecole.pdf | Moved here from ~/Downloads (was “École Été.pdf”)",
                                          "Été.pdf | Moved here from ~/"));
    // With no files row to read, the category has to come from the actions row. That row has no
    // column for the kind of file, yet the hits must tell a pdf from a folder.
    auto result = search_files(db(), "acme", NOW, home());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->hits.size(), 2u);
    EXPECT_EQ(result->hits[0].kind, FileKind::Pdf);
    EXPECT_EQ(result->hits[0].size, 1);
    EXPECT_EQ(result->hits[0].category, "Invoice");
    EXPECT_EQ(result->hits[1].kind, FileKind::Folder);
}

TEST_F(SearchFiles, AMovedFileTheIndexAlreadyListsGetsTheNoteOnlyWithoutASnippet) {
    // Both are found by their folder; only the one with text has a snippet.
    known("Documents/Acme/hosting.pdf", "", APRIL_1);
    // Has “acme” in its text as well, so it comes with a snippet, which is kept in place of the
    // note about its move.
    known("Documents/Acme/quote.pdf", "acme quote text", APRIL_1);
    moved("Downloads/acme-hosting.pdf", "Documents/Acme/hosting.pdf");
    moved("Downloads/acme-quote.pdf", "Documents/Acme/quote.pdf");
    // Each file is listed once although its index row and its move both match. The two have the
    // same modification time, so the order is left open.
    EXPECT_THAT(names("acme"), UnorderedElementsAreArray(std::vector<std::string>{
                                   "hosting.pdf | Moved here from ~/Downloads (was “acme-hosting.pdf”)",
                                   "quote.pdf | acme quote text"}));
}

TEST_F(SearchFiles, BeforeAMeetingLimitsTheWindowToItsStart) {
    const int64_t march_5 = 1741183200;  // 2025-03-05 14:00 UTC
    meeting("e1", "Team Sync", march_5);
    // These two titles differ only in case, so “Standup” names both, and the search must answer
    // with an error instead of picking one.
    meeting("e2", "standup", march_5);
    meeting("e3", "Standup", march_5);
    meeting("e4", "Planning", 2000000000);  // in the future
    // The two tax files lie ten seconds either side of the meeting, so only its start separates
    // them. The third has “before” in its text, which shows when that word was searched for and
    // not taken as the limit.
    known("Documents/tax-forms.pdf", "tax forms 2024", march_5 - 10);
    known("Documents/tax-late.pdf", "tax forms late", march_5 + 10);
    known("Documents/before-b.pdf", "a before b notes", march_5 - 20);

    // The title is matched without regard to capitals, and the reading shows it as stored, with
    // the start in the zone set above.
    auto result = search_files(db(), "tax forms before Team sync", NOW, home());
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_THAT(
        result->interpreted,
        ElementsAre("“tax forms”",
                    "Modified before Team Sync · 05 Mar 2025 14:00 (file modification time, not download time)"));
    EXPECT_THAT(names("tax forms before Team sync"), ElementsAre("tax-forms.pdf | tax forms 2024"));

    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // The limit needs something in front of “before”, if only a space, and a known title after its
    // last occurrence. “before before team sync” is thus the word “before” plus the meeting, while
    // “before Team Sync” is three plain words, one of which is in before-b.pdf. “last year” is
    // 2024, and these files are from March 2025.
    const Case cases[] = {
        // BEFORE in capitals counts; the last occurrence names the meeting.
        {"tax BEFORE team sync", {"tax-forms.pdf | tax forms 2024"}},
        {"before before team sync", {"before-b.pdf | a before b notes"}},
        // A space, before and a title: every file older than the meeting.
        {" before Team Sync", {"before-b.pdf", "tax-forms.pdf"}},
        // No title, or no such meeting: plain words (any of them, as none has all).
        {"tax before",
         {"before-b.pdf | a before b notes", "tax-forms.pdf | tax forms 2024", "tax-late.pdf | tax forms late"}},
        {"late before lunch", {"before-b.pdf | a before b notes", "tax-late.pdf | tax forms late"}},
        {"before Team Sync", {"before-b.pdf | a before b notes"}},
        // A future meeting ends the window at its start, not now.
        {"tax before planning", {"tax-forms.pdf | tax forms 2024", "tax-late.pdf | tax forms late"}},
        // A window that ends before the meeting's start stays.
        {"tax last year before planning", {}},
    };
    for (const Case& c : cases) EXPECT_THAT(names(c.query), UnorderedElementsAreArray(c.names)) << c.query;

    auto shared = search_files(db(), "invoices before Standup", NOW, home());
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().full(), MEETING_TITLE_SHARED);
}

// Real documents through a real pass, a real move through the review
// commands, and the answer as the front end receives it.
class SearchIndexedFiles : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_scan_commands(table, {});
        register_review_commands(table);
        register_search_commands(table);
    }
    // copy_file makes no folders, and a fresh copy is dated now, so the folder comes first and the
    // age is set last.
    void settled(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
        testing::set_age(to, testing::SETTLED_AGE);
    }
    std::vector<std::string> hit_names(const OrderedJson& answer) {
        std::vector<std::string> out;
        for (const auto& hit : answer["hits"]) out.push_back(hit["name"]);
        return out;
    }
};

TEST_F(SearchIndexedFiles, FindsWordsInsideDocumentsAndAMovedFileByItsOldName) {
    const fs::path documents = fs::path(VANTOLI_TESTDATA) / "documents";
    const fs::path downloads = home() / "Downloads";
    // The new names say nothing of “blankets”, “lorem” or “abc1234”, so hits for those words must
    // come from the text inside. The É is there for the search in capitals at the end.
    settled(documents / "pdf-with-a-text-layer/fake-memo.pdf", downloads / "École memo.pdf");
    settled(documents / "word-ooxml/fake.docx", downloads / "draft.docx");
    settled(documents / "html-xml-markdown/nested.md", downloads / "nesting notes.md");

    // With apply false the files stay where they are, and the proposals wait to be listed further
    // down.
    const OrderedJson stats = answer("scan", R"({"apply":false})");
    ASSERT_EQ(stats["scanned"], 3) << stats.dump();

    const OrderedJson blankets = answer("search_files", R"({"query":"blankets laptops"})");
    ASSERT_EQ(hit_names(blankets), std::vector<std::string>{"École memo.pdf"}) << blankets.dump();
    const OrderedJson& hit = blankets["hits"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : hit.items()) keys.push_back(key);
    // The JSON object keeps its insertion order, so this pins the order of the fields as well as
    // their names; a field added or moved makes it fail.
    EXPECT_THAT(keys, ElementsAre("path", "name", "category", "kind", "vendor", "project", "size", "modified",
                                  "snippet", "exists"));
    EXPECT_EQ(hit["kind"], "pdf");
    EXPECT_EQ(hit["exists"], true);
    EXPECT_THAT(std::string(hit["snippet"]), ::testing::HasSubstr("blankets"));
    EXPECT_EQ(blankets["interpreted"], OrderedJson::parse(R"(["“blankets laptops”"])"));

    EXPECT_EQ(hit_names(answer("search_files", R"({"query":"lorem"})")), std::vector<std::string>{"draft.docx"});
    EXPECT_EQ(hit_names(answer("search_files", R"({"query":"abc1234"})")),
              std::vector<std::string>{"nesting notes.md"});

    // Move the memo somewhere under another name; its old name still finds it.
    const OrderedJson proposals = answer("list_proposals", R"({"group":"organize"})");
    // The id is not known beforehand, so the memo is picked out by its file name. If it is not
    // proposed the id stays empty, and the assert stops the test before an empty id is sent.
    std::string memo_id;
    for (const auto& p : proposals)
        if (fs::path(std::string(p["src"])).filename() == "École memo.pdf") memo_id = p["id"];
    ASSERT_FALSE(memo_id.empty()) << proposals.dump();
    // `correct` sets the folder and the new name and `approve` then carries out the move, so they
    // must run in this order. A doubled brace is how fmt writes a single one.
    const OrderedJson correct = answer(
        "correct", fmt::format(R"({{"id":"{}","destDir":"~/Documents/Kept","newName":"memo 2023.pdf"}})", memo_id));
    answer("approve", fmt::format(R"({{"ids":["{}"]}})", memo_id));
    ASSERT_TRUE(fs::exists(home() / "Documents/Kept/memo 2023.pdf"));

    // Neither the new name nor the new folder has “école” in it; the snippet expected below shows
    // that the logged old name made the match, with É folded to é.
    const OrderedJson found = answer("search_files", R"({"query":"ÉCOLE"})");
    ASSERT_FALSE(found["hits"].empty()) << found.dump();
    EXPECT_EQ(found["hits"][0]["path"], (home() / "Documents/Kept/memo 2023.pdf").native());
    EXPECT_EQ(found["hits"][0]["snippet"], "Moved here from ~/Downloads (was “École memo.pdf”)");
}

}  // namespace
}  // namespace vantoli
