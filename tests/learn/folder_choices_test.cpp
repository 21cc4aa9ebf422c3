/*
 * Runs the commands that store a choice for a folder, list the choices and suggest folders for a
 * typed query, against real folders under a temporary home. Setting a choice checks the path,
 * writes or clears its row and then runs an organizing pass over that folder, so the tests compare
 * the answer, the table and the passes recorded in m_calls. A test that needs another engine hands
 * it to start() before it sends the command.
 */
#include "learn/folder_choices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "learn/learn_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FolderChoices : public testing::LearnCommands {
protected:
    // Makes the folder on disk as well, since a choice for a folder that doesn't exist is refused.
    fs::path folder(const std::string& relative) {
        const fs::path path = home() / relative;
        fs::create_directories(path);
        return path;
    }
    // A null choice clears the folder's row.
    OrderedJson choose(const fs::path& path, const OrderedJson& choice) {
        return ok("set_folder_choice", {{"path", path.string()}, {"choice", choice}});
    }
};

TEST_F(FolderChoices, ListedByPathWithOneRowPerFolderKeepingTheTimeOfItsFirstChoice) {
    const fs::path b = folder("Downloads/b");
    const fs::path a = folder("Downloads/a");
    EXPECT_EQ(ok("folder_choices"), OrderedJson::array());

    choose(b, "keep");
    choose(a, "sort");
    // A known time in both rows shows whether choosing b again updates its row or replaces it: a
    // new row would carry the current time instead of 5.
    sql("UPDATE folder_choices SET created_at = 5");
    // Doubled and trailing separators and "." components name the same folder.
    choose(home().string() + "/Downloads//b/./", "sort");

    // Sorted by path, a comes before b although b was chosen first, and b's "keep" has become
    // "sort".
    EXPECT_EQ(ok("folder_choices"), OrderedJson::parse(R"([{"path":")" + a.string() + R"(","choice":"sort"},)" +
                                                       R"({"path":")" + b.string() + R"(","choice":"sort"}])"));
    EXPECT_THAT(column("SELECT created_at FROM folder_choices"), ElementsAre("5", "5"));

    // No choice clears the row; clearing a folder without one is no error.
    choose(b, nullptr);
    // Leaving the choice out altogether counts as clearing, just like null.
    ok("set_folder_choice", {{"path", b.string()}});
    EXPECT_THAT(column("SELECT path FROM folder_choices"), ElementsAre(a.string()));
    // Three choices and two clearings make five: a clearing runs a pass even when there was no row
    // to remove.
    EXPECT_EQ(m_calls.passes.size(), 5u) << "every call runs its pass";
}

TEST_F(FolderChoices, ThePassLooksAtTheChosenFolderAloneNotAtWhatLiesBesideIt) {
    const fs::path chosen = folder("Documents/Scans");
    testing::write_file(home() / "Documents/taxes-2023.pdf", "%PDF");
    folder("Documents/Other");

    EXPECT_EQ(choose(chosen, "sort"), (OrderedJson{{"scanned", 1}}));
    // A folder that isn't there gets no choice and no pass.
    const Answer gone = call("set_folder_choice", {{"path", (home() / "Documents/Gone").string()}, {"choice", "keep"}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "That folder doesn't exist.");
    // Clearing the choice of a folder gone since is allowed: the pass gets nothing.
    sql("INSERT INTO folder_choices (path, choice, created_at) VALUES ('" + (home() / "Documents/Gone").string() +
        "', 'keep', 1)");
    ok("set_folder_choice", {{"path", (home() / "Documents/Gone").string()}});

    // Three calls but two passes, because the refused folder ran none.
    ASSERT_EQ(m_calls.passes.size(), 2u);
    EXPECT_THAT(m_calls.passes[0], ElementsAre(chosen));
    EXPECT_THAT(m_calls.passes[1], IsEmpty());
    // Onboarding is not complete: the pass may not move anything.
    EXPECT_THAT(m_calls.pass_allowed_to_apply, ElementsAre(false, false));
    EXPECT_THAT(column("SELECT path FROM folder_choices"), ElementsAre(chosen.string()));

    // The settings lock is a temporary that is released at the end of this statement, before the
    // next command runs.
    m_state->lock_settings()->onboarded = true;
    choose(chosen, "keep");
    EXPECT_EQ(m_calls.pass_allowed_to_apply.back(), true);
}

TEST_F(FolderChoices, FoldersOutsideTheHomeFolderAreRefusedAndNothingIsStored) {
    testing::TempDir elsewhere;
    // By its text this path lies inside the home folder, so the link has to be resolved to see
    // that it leads out.
    fs::create_symlink(elsewhere.path(), home() / "Linked");
    folder("Documents");
    // Linked/inner doesn't exist, yet the expected answer is the one for outside the home folder:
    // that check comes before the one for existence. Documents/../../etc climbs one level above
    // the home folder and ends up beside it.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"a system folder", "/etc"},
        {"the home folder itself", home().string()},
        {"the home folder with a trailing separator", home().string() + "/"},
        {"a way out through ..", (home() / "Documents/../../etc").string()},
        {"a relative path", "Documents"},
        {"a link that leads out of the home folder", (home() / "Linked").string()},
        {"a folder inside such a link", (home() / "Linked/inner").string()},
        {"another temporary folder", elsewhere.path().string()},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        const auto answer = call("set_folder_choice", {{"path", path}, {"choice", "sort"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, FOLDER_CHOICE_OUTSIDE_HOME);
    }
    EXPECT_THAT(column("SELECT path FROM folder_choices"), IsEmpty());
    EXPECT_THAT(m_calls.passes, IsEmpty());
}

TEST_F(FolderChoices, AFailedPassIsAnsweredAndTheChoiceStaysStored) {
    LearningEngine engine = recording_engine();
    // Only this part of the recording engine is replaced, and it must be done before the engine is
    // moved into start().
    engine.organize_paths = [](AppState&, const Settings&, const fs::path&, const std::vector<fs::path>&,
                               bool) -> Result<OrderedJson> {
        return fail(Error::message("disk gone").context("pass"));
    };
    start(std::move(engine));
    const fs::path chosen = folder("Desktop/Projects");
    const auto answer = call("set_folder_choice", {{"path", chosen.string()}, {"choice", "keep"}});
    EXPECT_FALSE(answer.ok);
    // The context is put in front of the message, which gives "pass: disk gone".
    EXPECT_EQ(answer.error, "pass: disk gone");
    EXPECT_THAT(column("SELECT choice FROM folder_choices"), ElementsAre("keep"));

    // An engine without a pass is noticed before anything is written, so "sort" is refused and the
    // earlier "keep" stays. A pass that fails while running comes after the write, which is why
    // its choice was kept above.
    start(LearningEngine{});
    EXPECT_EQ(call("set_folder_choice", {{"path", chosen.string()}, {"choice", "sort"}}).error, ENGINE_PART_MISSING);
    EXPECT_THAT(column("SELECT choice FROM folder_choices"), ElementsAre("keep"));
}

TEST_F(FolderChoices, ThePassOverTheFolderRunsWithTheStoreFreeForOtherCommands) {
    LearningEngine engine = recording_engine();
    // Starts as false, so the test also fails if the pass is never run.
    bool store_was_free = false;
    engine.organize_paths = [&](AppState& state, const Settings&, const fs::path&, const std::vector<fs::path>&,
                                bool) -> Result<OrderedJson> {
        // Another command's thread takes the store while the pass runs; it
        // would wait for ever if the choice's caller still held it.
        auto other = std::async(std::launch::async, [&state] { (void)state.lock_db(); });
        // The wait ends as soon as the other thread has taken and released the lock; 60 seconds is
        // just the upper limit for a slow machine.
        store_was_free = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        return OrderedJson::object();
    };
    start(std::move(engine));
    const auto answer = call("set_folder_choice", {{"path", folder("Desktop/Projects").string()}, {"choice", "sort"}});
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(store_was_free);
}

TEST_F(FolderChoices, SuggestionsPutNamesThatBeginWithTheQueryFirstAndShallowBeforeDeep) {
    // The archive lies under Documents and is never suggested.
    m_state->lock_settings()->archive_dir = home() / "Documents/Vantoli Archive";
    // Acme in here would match at depth 3 and come before Acme Corp at depth 4, so its absence
    // from the result shows that the archive is skipped.
    folder("Documents/Vantoli Archive/Acme");
    folder("Documents/Work/Old/Acme Corp");  // depth 4, begins with the query
    folder("Clients/Acme");                  // depth 2, begins with the query
    folder("Documents/The Acme files");      // depth 2, only contains it
    folder("Pictures/acme");                 // depth 2, begins with it
    folder("Desktop/Notes");

    // The query is trimmed and compared without regard to case, so this searches for "acme". Names
    // beginning with it come first, ordered by depth 2, 2, 4; the two at depth 2 keep the order of
    // the walk. The name that merely contains it comes last, although it is at depth 2 too.
    const auto acme = ok("folder_suggestions", {{"query", "  ACME "}});
    // Roots are walked Documents, Desktop, Pictures, ..., Clients.
    EXPECT_EQ(acme, OrderedJson::array({(home() / "Pictures/acme").string(), (home() / "Clients/Acme").string(),
                                        (home() / "Documents/Work/Old/Acme Corp").string(),
                                        (home() / "Documents/The Acme files").string()}));
    // The end of a path matches as well.
    EXPECT_EQ(ok("folder_suggestions", {{"query", "desktop/notes"}}),
              OrderedJson::array({(home() / "Desktop/Notes").string()}));
    // After trimming, these leave one byte or none, which is too short to search and gives an
    // empty list rather than an error.
    for (const char* short_query : {"a", "   ", ""}) {
        SCOPED_TRACE(short_query);
        EXPECT_EQ(ok("folder_suggestions", {{"query", short_query}}), OrderedJson::array());
    }
    // One accented letter is two bytes: searched.
    folder("Music/é");
    // The earlier queries left a folder listing in the cache, and without this the new folder
    // would be missing from it.
    m_state->folder_cache().forget();
    EXPECT_EQ(ok("folder_suggestions", {{"query", "é"}}), OrderedJson::array({(home() / "Music/é").string()}));
}

TEST_F(FolderChoices, AtMostEightSuggestions) {
    // All twelve names begin with the query, so the limit alone brings the result down to eight.
    for (int i = 0; i < 12; ++i) folder("Documents/report " + std::to_string(i));
    EXPECT_EQ(ok("folder_suggestions", {{"query", "report"}}).size(), 8u);
}

}  // namespace
}  // namespace vantoli
