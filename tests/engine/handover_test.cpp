/*
 * Follows files handed over by a shell menu from the command line to the finished pass. The
 * argument, name and target rules are plain functions, checked in this process with tables and a
 * temporary folder. The HandOver cases run the whole pass in a child process against a store, home
 * folder and log of their own. What the child does reaches the parent only through its exit code
 * and the files it leaves (log, events, notices), so the parent reads those after the child has
 * ended.
 */
#include "engine/handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_shell.h"
#include "core/child_process.h"
#include "core/database.h"
#include "core/events.h"
#include "core/log.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Plain strings can be compared with the expected lists directly and print readably when a check
// fails.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.native());
    return out;
}

TEST(OrganizeArgs, TakesThePathsAfterTheFirstOrganize) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // No value means that nothing was handed over. "--organize" followed by nothing, or only
        // by further options, also gives no value rather than an empty list.
        std::optional<std::vector<std::string>> paths;
    };
    // The first element is skipped as the program path, so {"--organize", "a"} gives nothing.
    // After the first "--organize", words starting with two dashes are dropped and all others are
    // kept in order: "a", "--hidden", "b" becomes {"a", "b"}. One dash is not enough to make an
    // option, because a file may be called "-notes.txt". The option has to match as a whole word,
    // so "--organize=a" does not count.
    const Case cases[] = {
        {"no arguments at all", {}, std::nullopt},
        {"program path only", {"/usr/bin/vantoli"}, std::nullopt},
        {"no --organize", {"/usr/bin/vantoli", "a", "--hidden"}, std::nullopt},
        {"--organize with nothing after", {"/usr/bin/vantoli", "--organize"}, std::nullopt},
        {"only options after", {"/usr/bin/vantoli", "--organize", "--hidden", "--x"}, std::nullopt},
        {"options between paths are skipped",
         {"/usr/bin/vantoli", "--organize", "a", "--hidden", "b"},
         std::vector<std::string>{"a", "b"}},
        {"single characters are paths",
         {"/usr/bin/vantoli", "--organize", "-", "x"},
         std::vector<std::string>{"-", "x"}},
        {"arguments before are ignored",
         {"/usr/bin/vantoli", "before", "--organize", "after"},
         std::vector<std::string>{"after"}},
        {"a later --organize is skipped",
         {"/usr/bin/vantoli", "--organize", "a", "--organize", "b"},
         std::vector<std::string>{"a", "b"}},
        {"an option-like path with one dash",
         {"/usr/bin/vantoli", "--organize", "-notes.txt"},
         std::vector<std::string>{"-notes.txt"}},
        {"the program path is not an argument", {"--organize", "a"}, std::nullopt},
        {"--organize= is another option", {"/usr/bin/vantoli", "--organize=a", "b"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = organize_args(c.args);
        // Both sides must agree on having a value before either is dereferenced below. ASSERT
        // leaves the whole test, so the cases after a mismatch do not run.
        ASSERT_EQ(got.has_value(), c.paths.has_value());
        if (got) {
            EXPECT_EQ(texts(*got), *c.paths);
        }
    }
}

TEST(FinalName, IsTheLastComponentAUserSees) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // A trailing slash or "/." does not hide the name: "/h/Docs/" gives "Docs" and "/h/.git/."
    // gives ".git", where the standard filename() would give an empty path and ".". The root, a
    // path ending in ".." and an empty path have no name to show, and give no value.
    const Case cases[] = {
        {"/h/a.pdf", "a.pdf"}, {"/h/.env", ".env"},     {"/h/Docs/", "Docs"}, {"/h/.git/.", ".git"}, {"a", "a"},
        {"/", std::nullopt},   {"/h/..", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(final_name(c.path), c.name);
    }
}

TEST(ShellTargets, ExpandFoldersOneLevelAndDropHiddenNames) {
    TempDir dir;
    const fs::path folder = dir.path() / "Handed";
    write_file(folder / "b.pdf", "b");
    write_file(folder / "a.txt", "a");
    write_file(folder / ".hidden", "h");
    write_file(folder / "Inner" / "deep.txt", "d");  // the sub-folder is a target, not its content
    write_file(dir.path() / ".profile", "p");
    write_file(dir.path() / "single.doc", "s");
    // Never created. A path that does not exist still has to come back as a target instead of
    // being dropped silently.
    const fs::path missing = dir.path() / "gone.pdf";

    // Four paths go in and five come out: three visible entries of the folder, nothing for
    // ".profile", then the missing file and the single document. The results keep the order in
    // which the paths were handed over.
    const auto targets = shell_targets({folder, dir.path() / ".profile", missing, dir.path() / "single.doc"});
    // The folder's entries come in the file system's order; compare them as a set.
    ASSERT_EQ(targets.size(), 5u) << ::testing::PrintToString(texts(targets));
    // Taking the first three is valid only because the size was asserted above.
    std::vector<fs::path> from_folder(targets.begin(), targets.begin() + 3);
    std::sort(from_folder.begin(), from_folder.end());
    // Sorting goes by byte value, so the capital in "Inner" puts it before "a.txt".
    EXPECT_EQ(from_folder, (std::vector<fs::path>{folder / "Inner", folder / "a.txt", folder / "b.pdf"}));
    EXPECT_EQ(targets[3], missing);
    EXPECT_EQ(targets[4], dir.path() / "single.doc");
}

TEST(ShellTargets, FoldersThatGiveNothing) {
    TempDir dir;
    const fs::path empty = dir.path() / "Empty";
    fs::create_directories(empty);
    // A folder without visible entries adds nothing, and the folder itself does not become a
    // target in its place.
    const fs::path only_hidden = dir.path() / "OnlyHidden";
    write_file(only_hidden / ".DS_Store", "x");
    const fs::path hidden_folder = dir.path() / ".cache";
    write_file(hidden_folder / "visible.txt", "x");

    // A hidden folder handed by name is still listed: only its entries' names count.
    EXPECT_EQ(shell_targets({empty, only_hidden, hidden_folder}),
              (std::vector<fs::path>{hidden_folder / "visible.txt"}));
    // An empty hand-over is valid input and gives an empty list.
    EXPECT_TRUE(shell_targets({}).empty());
}

// The log slot and the event sink are set once per process, so these run in a child.
class HandOver : public ::testing::Test {
protected:
    // Runs `body` in a child with the log, a recording shell, an event sink
    // writing to events.txt and a fresh AppState. Returns the child's end.
    testing::ChildEnd run(const std::function<int(std::shared_ptr<AppState>, testing::RecordingShell&)>& body,
                          Settings settings = Settings{}) {
        // The value returned here becomes the child's exit code. 10 means the store could not be
        // opened; the bodies use 0 for success and small numbers of their own for each step that
        // failed, so the code alone tells where it stopped.
        return testing::run_in_child(m_dir.path() / "stderr.txt", [&] {
            // The pass reads the home folder's inventory: this one, not the real one.
            fs::create_directories(home());
            setenv("HOME", home().c_str(), 1);
            log_file_path.set(log());
            auto events_file = m_dir.path() / "events.txt";
            // The sink stays set after this block, so it holds its own copy of the path. Each
            // event is added as one line, "name payload", by rewriting the file with the new line
            // at its end; the tests rely on that order.
            set_event_emitter([events_file](std::string_view name, const OrderedJson& payload) {
                std::string text = read_file(events_file);
                write_file(events_file, text + std::string(name) + " " + dump_json(payload) + "\n");
            });
            auto db = open_database(m_dir.path() / "vantoli.db");
            if (!db) return 10;
            auto state = std::make_shared<AppState>(std::move(*db), std::move(settings));
            // The recording shell is in place only until the body returns, so a body that starts
            // work on another thread has to wait for that work first.
            testing::ShellScope shell(*state);
            return body(state, *shell);
        });
    }

    fs::path home() const { return m_dir.path() / "home"; }
    fs::path log() const { return m_dir.path() / "vantoli.log"; }
    std::string events() const { return read_file(m_dir.path() / "events.txt"); }

    // One folder per test, not per run. A test that calls run twice finds the store, log and
    // events of its first run still there.
    TempDir m_dir;
};

// Having no targets is not a reason to stay silent: both log lines are written, both events are
// sent and the window is shown exactly once.
TEST_F(HandOver, OrganizingHandedPathsLogsShowsTheMainWindowAndTellsTheWindows) {
    const fs::path hidden = m_dir.path() / ".secret";
    write_file(hidden, "x");
    const auto end = run([&](std::shared_ptr<AppState> state, testing::RecordingShell& shell) {
        organize_handed_paths(*state, {hidden});
        return shell.main_window_shown() == 1 ? 0 : 3;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    const std::string text = read_file(log());
    // A handed hidden file counts as an item but gives no target.
    EXPECT_NE(text.find(" organize from menu: 1 item(s) → 0 target(s)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" organize from menu: moved 0, review 0, left 0\n"), std::string::npos) << text;
    // Comparing the whole text fixes the key order of the payload, the null session when nothing
    // moved, and the order of the events: "organized" comes before "updated".
    EXPECT_EQ(events(),
              "vantoli://organized {\"scanned\":0,\"proposals\":0,\"autoApplied\":0,\"review\":0,\"untouched\":0,"
              "\"duplicates\":0,\"cleanup\":0,\"reclaimableBytes\":0,\"sessionId\":null,\"byCategory\":[],"
              "\"skipped\":[],\"alreadyHave\":[],\"moveFailures\":[]}\n"
              "vantoli://updated null\n");
}

// Identical files handed over together: the copy is set aside once
// onboarding is complete, and the notices hear of the session.
TEST_F(HandOver, HandedFilesAreOrganizedAndTheMovesAnnounced) {
    // Both rounds share one store and home folder. The second pair therefore has its own folder
    // and other bytes; with the same bytes it could be matched against the files of the first
    // round, and the duplicate count of 1 would no longer speak for this pair alone.
    for (const bool onboarded : {true, false}) {
        SCOPED_TRACE(onboarded ? "onboarded" : "not onboarded");
        const fs::path folder = home() / (onboarded ? "Handed" : "Later");
        const std::string bytes = onboarded ? "%PDF the same twice" : "%PDF another pair";
        for (const char* name : {"Report.pdf", "Report (1).pdf"}) {
            testing::write_settled_file(folder / name, bytes);
        }
        Settings settings = default_settings();
        settings.onboarded = onboarded;
        settings.archive_dir = home() / "Archive";
        // Each round gets its own notices file, so the exact comparisons below start from nothing.
        const fs::path notices = m_dir.path() / (onboarded ? "notices.txt" : "notices-later.txt");
        const auto end = run(
            [&](std::shared_ptr<AppState> state, testing::RecordingShell& shell) {
                // The notices run in the child, so they record to a file; a variable changed there
                // would not reach the parent.
                set_pass_notices(
                    *state,
                    {.announce_moves =
                         [&](Database& db, std::string_view session) {
                             // Called with the lock held: the connection is usable.
                             const bool known =
                                 db.query("SELECT 1 FROM sessions WHERE id = ?1", session).value().step().value();
                             // "known" shows that the session's row is already stored when the
                             // notice is called, so a notice may look it up.
                             write_file(notices, read_file(notices) + "moves " + std::string(session) +
                                                     (known ? " known\n" : " unknown\n"));
                         },
                     .announce_duplicates =
                         [&](const std::vector<KnownCopy>& copies) {
                             write_file(notices,
                                        read_file(notices) + "duplicates " + std::to_string(copies.size()) + "\n");
                         }});
                organize_handed_paths(*state, {folder});
                return shell.main_window_shown() == 1 ? 0 : 3;
            },
            settings);
        ASSERT_TRUE(end.exited_with(0)) << end.describe() << read_file(m_dir.path() / "stderr.txt");
        const std::string text = read_file(log());
        EXPECT_EQ(fs::exists(folder / "Report (1).pdf"), !onboarded);
        const std::string all_events = events();
        // The events file still holds the lines of the first round, so the last match is the one
        // belonging to this round.
        const size_t organized = all_events.rfind("vantoli://organized ");
        ASSERT_NE(organized, std::string::npos) << all_events;
        const auto payload =
            parse_json(all_events.substr(organized + 20, all_events.find('\n', organized) - organized - 20));
        ASSERT_TRUE(payload) << all_events;
        EXPECT_EQ((*payload)["duplicates"], 1);
        EXPECT_TRUE(all_events.ends_with("vantoli://updated null\n")) << all_events;
        if (onboarded) {
            ASSERT_TRUE((*payload)["sessionId"].is_string());
            // The numbers come from the event's payload, so this checks that log and event agree
            // without fixing how many files were moved, reviewed or left.
            EXPECT_NE(text.find(fmt::format(" organize from menu: moved {}, review {}, left {}\n",
                                            (*payload)["autoApplied"].get<int>(), (*payload)["review"].get<int>(),
                                            (*payload)["untouched"].get<int>())),
                      std::string::npos)
                << text;
            // The notice of moves comes first, and the one for duplicates follows even with no
            // copies to report.
            EXPECT_EQ(read_file(notices),
                      "moves " + (*payload)["sessionId"].get<std::string>() + " known\nduplicates 0\n");
        } else {
            // Before onboarding is complete the duplicate is still counted, but nothing moves:
            // there is no session, so no notice of moves, and the copy stays in its folder.
            EXPECT_TRUE((*payload)["sessionId"].is_null());
            EXPECT_EQ((*payload)["autoApplied"], 0);
            EXPECT_EQ(read_file(notices), "duplicates 0\n");
        }
    }
}

TEST_F(HandOver, APassThatFailsIsReportedAsAnIssue) {
    const fs::path file = home() / "Invoice.pdf";
    const auto end = run([&](std::shared_ptr<AppState> state, testing::RecordingShell& shell) {
        write_file(file, "%PDF");
        // Dropping a table makes the pass fail with a known message. The lock is held only while
        // this condition is evaluated, so it is free again when the pass starts.
        if (!state->lock_db()->exec("DROP TABLE folder_choices")) return 2;
        organize_handed_paths(*state, {file});
        return shell.main_window_shown() == 1 ? 0 : 3;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    const std::string text = read_file(log());
    EXPECT_NE(text.find(" issue: Couldn't organize those files: no such table: folder_choices"), std::string::npos)
        << text;
    // A failed pass leaves no summary line, which would read like a success.
    EXPECT_EQ(text.find("organize from menu: moved"), std::string::npos) << text;
    const std::string all_events = events();
    // The issue is the first event, so no "organized" came before it. "updated" still closes the
    // sequence, and the body has checked that the window is shown despite the failure.
    EXPECT_TRUE(all_events.starts_with("vantoli://issue {\"title\":\"Couldn't organize those files\",\"detail\":"))
        << all_events;
    EXPECT_TRUE(all_events.ends_with("}\nvantoli://updated null\n")) << all_events;
}

TEST_F(HandOver, ASecondLaunchWithPathsStartsAWorkerAndWithoutOnlyShowsTheWindow) {
    const fs::path file = home() / "Invoice.pdf";
    write_file(file, "%PDF");
    const auto end = run([&](std::shared_ptr<AppState> state, testing::RecordingShell& shell) {
        const std::vector<std::string> bare = {"/usr/bin/vantoli"};
        second_instance(state, bare);
        // Without paths the window is already shown when the call returns, so no waiting is
        // needed.
        if (shell.main_window_shown() != 1) return 3;
        // The trailing "--organize" appears in the logged command line but is not a path, so the
        // log below counts 1 item.
        const std::vector<std::string> with_paths = {"/usr/bin/vantoli", "--organize", file.native(), "--organize"};
        // The pass may still be running when this returns. Leaving the body at once would end the
        // child before the worker had written its log lines.
        second_instance(state, with_paths);
        // The worker shows the window once its pass is done.
        if (!testing::wait_for([&] { return shell.main_window_shown() == 2; })) return 4;
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    const std::string text = read_file(log());
    EXPECT_NE(text.find(" second launch handed over: [\"/usr/bin/vantoli\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" second launch handed over: [\"/usr/bin/vantoli\", \"--organize\", \"" + file.native() +
                        "\", \"--organize\"]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" organize from menu: 1 item(s) → 1 target(s)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantoli
