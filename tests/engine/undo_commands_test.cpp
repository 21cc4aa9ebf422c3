#include "engine/undo_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "command_fixture.h"
#include "core/child_process.h"
#include "core/events.h"
#include "engine/history_commands.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "fsops/trash.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;
using testing::write_settled_file;

// Answers whose restored files are a screenshot planned again (Review), an
// item back from the Trash (never planned), and nothing.
constexpr std::string_view ONE_IN_REVIEW = R"(ok {"restored":1,"failed":[],"review":1,"cleanup":0,"untouched":0})";
constexpr std::string_view ONE_FROM_THE_TRASH = R"(ok {"restored":1,"failed":[],"review":0,"cleanup":0,"untouched":0})";
constexpr std::string_view NOTHING_RESTORED = R"(ok {"restored":0,"failed":[],"review":0,"cleanup":0,"untouched":0})";

class UndoCommands : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_undo_commands(table); }

    fs::path desktop() const { return home() / "Desktop"; }

    // Applies stored proposals for the files in one session of `kind`.
    std::string applied_session(const std::vector<fs::path>& files, std::string_view kind = SESSION_REVIEW) {
        std::vector<std::string> ids;
        for (const auto& file : files) ids.push_back(stored_proposal(file, documents() / "Filed").id);
        Settings settings = default_settings();
        settings.stability_secs = 0;
        auto result = apply_proposals(db(), settings, ids, kind, "Test");
        EXPECT_TRUE(result) << result.error().full();
        EXPECT_EQ(result->done, files.size());
        return result->session_id.value_or("");
    }
    std::vector<Action> actions_of(const std::string& session) { return load_session_actions(db(), session).value(); }

    // A trashed item recorded as disk clearing records it.
    std::string trash_session(const fs::path& item) {
        const TrashItem trashed = move_to_trash(item).value();
        const std::string session = create_session(db(), SESSION_TRASH, "Cleared").value();
        EXPECT_TRUE(record_action(db(), {.session_id = session,
                                         .kind = std::string(ACTION_TRASH),
                                         .src = item.native(),
                                         .dst = trashed.trashed.native(),
                                         .category = "Cache"}));
        return session;
    }

    bool recorded_file(const fs::path& path) {
        return count("SELECT COUNT(*) FROM files WHERE path = ?1", path.native()) == 1;
    }
};

TEST_F(UndoCommands, UndoingOneActionPlansTheFileAgainUnlessItCameFromTheTrash) {
    EXPECT_EQ(run("undo_action", R"({"id":"987"})"), "error “id” should be a number.");

    const fs::path shot = write_settled_file(desktop() / "Screenshot 2024-03-05 at 10.00.00.png", "not really a png");
    const auto moved = actions_of(applied_session({shot})).front();
    EXPECT_EQ(run("undo_action", fmt::format(R"({{"id":{}}})", moved.id)), ONE_IN_REVIEW);
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(column("SELECT kind FROM feedback WHERE proposal_id = ?1 ORDER BY id DESC LIMIT 1", *moved.proposal_id),
              std::vector<std::string>{"undo_one"});
    // The pass saw the file at its old place again, and applied nothing.
    EXPECT_TRUE(recorded_file(shot));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND status = 'pending'", shot.native()), 1);

    // Again: restored without a move.
    EXPECT_EQ(run("undo_action", fmt::format(R"({{"id":{}}})", moved.id)), ONE_IN_REVIEW);

    write_file(home() / "cache" / "big.bin", "cached");
    const std::string cleared = trash_session(home() / "cache" / "big.bin");
    const auto trashed = actions_of(cleared).front();
    EXPECT_EQ(run("undo_action", fmt::format(R"({{"id":{}}})", trashed.id)), ONE_FROM_THE_TRASH);
    EXPECT_EQ(read_file(home() / "cache" / "big.bin"), "cached");
    EXPECT_FALSE(recorded_file(home() / "cache" / "big.bin"));
}

// An id that names nothing in the history is refused in one sentence, and
// nothing is written: no pass runs, no row changes, nothing is announced.
TEST_F(UndoCommands, AnIdThatNamesNothingIsRefusedAndChangesNothing) {
    const fs::path kept = write_settled_file(downloads() / "kept.pdf", "kept");
    const std::string session = applied_session({kept});
    const int64_t moved = actions_of(session).front().id;
    const std::string action_refusal = "error " + std::string(ACTION_UNKNOWN);
    const std::string session_refusal = "error " + std::string(SESSION_UNKNOWN);
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"undo_action", R"({"id":-1})", action_refusal},
        {"undo_action", R"({"id":0})", action_refusal},
        {"undo_action", fmt::format(R"({{"id":{}}})", moved + 1), action_refusal},
        {"undo_action", R"({"id":9223372036854775807})", action_refusal},
        {"undo_action", R"({"id":-9223372036854775808})", action_refusal},
        {"undo_session", R"({"id":"no-such-session"})", session_refusal},
        {"undo_session", R"({"id":""})", session_refusal},
        {"undo_session", R"({"id":"-1"})", session_refusal},
        {"undo_session", R"({"id":"0"})", session_refusal},
        {"undo_session", R"({"id":"' OR 1=1 --"})", session_refusal},
        {"undo_session", fmt::format(R"({{"id":"{} "}})", session), session_refusal},
        {"undo_session", fmt::format(R"({{"id":"{}"}})", std::string(100'000, '9')), session_refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.substr(0, 40));
        EXPECT_EQ(run(c.command, c.args), c.answer);
    }
    // The numbers that are not numbers fail as arguments, before any look.
    for (const char* args : {R"({"id":"7"})", R"({"id":1.5})", R"({"id":null})", R"({"id":1e30})"})
        EXPECT_THAT(run("undo_action", args), StartsWith("error ")) << args;
    EXPECT_THAT(run("undo_session", R"({"id":7})"), StartsWith("error ")) << "a number for a text";
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE reverted_at IS NOT NULL"), 0);
    EXPECT_FALSE(fs::exists(kept));
    // The session and its action themselves are still undone as ever.
    EXPECT_EQ(run("undo_session", fmt::format(R"({{"id":"{}"}})", session)), ONE_IN_REVIEW);
    EXPECT_EQ(read_file(kept), "kept");
}

TEST_F(UndoCommands, UndoingASessionOrEverythingForgetsTheFolderInventory) {
    for (const char* command : {"undo_session", "undo_all"}) {
        SCOPED_TRACE(command);
        // Contents of its own: a copy of the one before would wait in Cleanup.
        const fs::path file = write_settled_file(downloads() / (std::string(command) + ".pdf"), command);
        const std::string session = applied_session({file});
        cache_stale_inventory();
        const std::string args =
            std::string_view(command) == "undo_session" ? fmt::format(R"({{"id":"{}"}})", session) : "{}";
        EXPECT_EQ(run(command, args), ONE_IN_REVIEW);
        EXPECT_FALSE(stale_inventory_cached());
    }
}

TEST_F(UndoCommands, AnUndoIsInTheDatabaseFileAndItsCopyAtOnce) {
    for (const std::string command : {"undo_action", "undo_session", "undo_all"}) {
        SCOPED_TRACE(command);
        const fs::path file = write_settled_file(downloads() / (command + ".pdf"), command);
        const std::string session = applied_session({file});
        const int64_t moved = actions_of(session).front().id;
        const std::string args = command == "undo_action"    ? fmt::format(R"({{"id":{}}})", moved)
                                 : command == "undo_session" ? fmt::format(R"({{"id":"{}"}})", session)
                                                             : "{}";
        EXPECT_EQ(run(command, args), ONE_IN_REVIEW);

        // The database file alone, as a kill followed by a lost -wal leaves
        // it, and the copy kept beside it.
        const fs::path stored = data_dir() / "vantoli.db";
        for (const fs::path& source : {stored, database_copy_path(stored)}) {
            SCOPED_TRACE(source.filename().native());
            testing::TempDir dir;
            fs::copy_file(source, dir.path() / "alone.db");
            auto alone = open_database(dir.path() / "alone.db");
            ASSERT_TRUE(alone) << alone.error().full();
            auto row = alone->query("SELECT reverted_at IS NOT NULL FROM actions WHERE id = ?1", moved);
            ASSERT_TRUE(row && row->step().value_or(false));
            EXPECT_EQ(row->int64(0), 1);
        }
    }
}

TEST_F(UndoCommands, UndoingEverythingLeavesTheTrashAlone) {
    EXPECT_EQ(run("undo_all", "{}"), NOTHING_RESTORED);
    EXPECT_EQ(run("undo_session", R"({"id":"nobody"})"), "error " + std::string(SESSION_UNKNOWN));

    const fs::path a = write_settled_file(downloads() / "a.pdf", "a");
    const fs::path b = write_settled_file(downloads() / "b.pdf", "b");
    const fs::path c = write_settled_file(downloads() / "c.pdf", "c");
    const std::string review = applied_session({a, b});
    const std::string automatic = applied_session({c}, SESSION_AUTO);
    write_file(home() / "cache" / "big.bin", "cached");
    const std::string cleared = trash_session(home() / "cache" / "big.bin");
    // Its one action gone already, the lost file is reported.
    fs::remove(actions_of(review).back().dst);

    const OrderedJson result = answer("undo_all", "{}");
    EXPECT_EQ(result["restored"], 2);
    ASSERT_EQ(result["failed"].size(), 1u);
    EXPECT_EQ(result["failed"][0]["name"], "b.pdf");
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(c), "c");
    EXPECT_FALSE(fs::exists(home() / "cache" / "big.bin"));
    EXPECT_THAT(column("SELECT reverted_at IS NULL FROM actions WHERE session_id = ?1", cleared), ElementsAre("1"));

    // Only the failed one stands now; the Trash still waits for its own undo.
    EXPECT_EQ(answer("undo_all", "{}")["restored"], 0);
    EXPECT_EQ(run("undo_session", fmt::format(R"({{"id":"{}"}})", cleared)), ONE_FROM_THE_TRASH);
    EXPECT_EQ(read_file(home() / "cache" / "big.bin"), "cached");
    EXPECT_EQ(run("undo_session", fmt::format(R"({{"id":"{}"}})", automatic)), NOTHING_RESTORED);
}

TEST_F(UndoCommands, AFileMovedTwiceComesBackOnceAndCountsOnce) {
    const fs::path twice = write_settled_file(downloads() / "twice.pdf", "twice");
    const fs::path once = write_settled_file(downloads() / "once.pdf", "once");
    applied_session({twice, once});
    // A later pass gathered the filed one again.
    Settings settings = default_settings();
    settings.stability_secs = 0;
    const std::string gathered = stored_proposal(documents() / "Filed" / "twice.pdf", documents() / "Telecom").id;
    auto moved = apply_proposals(db(), settings, {gathered}, SESSION_AUTO, "Gathered into Telecom");
    ASSERT_TRUE(moved && moved->done == 1u);

    const OrderedJson result = answer("undo_all", "{}");
    EXPECT_EQ(result["restored"], 2);
    EXPECT_EQ(read_file(twice), "twice");
    EXPECT_EQ(read_file(once), "once");
    // Review holds as many as the count said came back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND kind = 'organize'"), 2);
}

TEST_F(UndoCommands, WhatPuttingEverythingBackRestoredWaitsInReviewLongAfterTheUndo) {
    const fs::path shot = write_settled_file(desktop() / "Screenshot 2024-03-05 at 10.00.00.png", "not really a png");
    const fs::path invoice = write_settled_file(downloads() / "invoice-acme.txt",
                                                "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 12\nTotal 100\n");
    const Settings settings = current_settings(state());
    const auto first = organize_pass(state(), settings, home(), std::nullopt, AutoApply::Allowed);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->auto_applied, 2u);
    ASSERT_EQ(answer("undo_all", "{}")["restored"], 2);
    // Well past the moment in which a just-undone file is held anyway.
    ASSERT_TRUE(db().execute("UPDATE actions SET reverted_at = reverted_at - 3600"));

    const auto later = organize_pass(state(), settings, home(), std::nullopt, AutoApply::Allowed);
    ASSERT_TRUE(later) << later.error().full();
    EXPECT_EQ(later->auto_applied, 0u);
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_TRUE(fs::exists(invoice));
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND kind = 'organize'"), 2);

    // Another file that comes to the same place later is not the one put back.
    fs::remove(invoice);
    write_settled_file(invoice, "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 13\nTotal 2,500\n");
    const auto next = organize_pass(state(), settings, home(), std::nullopt, AutoApply::Allowed);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->auto_applied, 1u);
    EXPECT_FALSE(fs::exists(invoice));
    EXPECT_TRUE(fs::exists(shot));
}

// The hold goes with the file the undo put back, not with the name it had:
// renamed, or moved to the other watched folder, it still waits; another
// file at its old name, or the file once the user changed it, is organized.
TEST_F(UndoCommands, APutBackFileWaitsInReviewUnderANewNameOrInTheOtherFolderUntilItChanges) {
    const fs::path invoice = write_settled_file(downloads() / "invoice-acme.txt",
                                                "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 12\nTotal 100\n");
    const fs::path shot = write_settled_file(downloads() / "Screenshot 2024-03-05 at 10.00.00.png", "not a png");
    fs::create_directories(desktop());
    const Settings settings = current_settings(state());
    const auto pass = [&](uint64_t applied) {
        const auto stats = organize_pass(state(), settings, home(), std::nullopt, AutoApply::Allowed);
        ASSERT_TRUE(stats) << stats.error().full();
        EXPECT_EQ(stats->auto_applied, applied);
    };
    pass(2);
    ASSERT_EQ(answer("undo_all", "{}")["restored"], 2);
    ASSERT_TRUE(db().execute("UPDATE actions SET reverted_at = reverted_at - 3600"));

    const fs::path renamed = downloads() / "renamed by user.txt";
    const fs::path moved = desktop() / shot.filename();
    fs::rename(invoice, renamed);
    fs::rename(shot, moved);
    // Same size as the one put back, but another file.
    write_settled_file(invoice, "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 13\nTotal 100\n");
    pass(1);
    EXPECT_FALSE(fs::exists(invoice));
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND src IN (?1, ?2)", renamed.native(),
                    moved.native()),
              2);

    // Written since: the user's new version is organized like any file.
    write_settled_file(renamed, "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 12\nTotal 100\nPaid 2024-03-09\n");
    pass(1);
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(moved));

    // An undo noted before the file itself was holds what is at its source.
    ASSERT_TRUE(db().execute("UPDATE actions SET back_dev = NULL"));
    fs::rename(moved, shot);
    pass(0);
    EXPECT_TRUE(fs::exists(shot));
}

// The answer tells where the files that came back wait, as the store holds
// it once they were planned again: a screenshot in Review, a copy of a file
// the user has in Cleanup, and a calendar file with nothing to suggest in
// neither.
TEST_F(UndoCommands, TheAnswerCountsTheRestoredFilesInReviewInCleanupAndInNeither) {
    for (const std::string command : {"undo_session", "undo_all"}) {
        SCOPED_TRACE(command);
        const fs::path shot = write_settled_file(desktop() / fmt::format("Screenshot {} at 10.00.00.png", command),
                                                 "not really a png " + command);
        const std::string bytes = "%PDF the same bytes " + command;
        const fs::path original = write_settled_file(downloads() / (command + " statement.pdf"), bytes);
        exec(
            fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) "
                        "VALUES ('{}', '{}', 'pdf', 'pdf', 'Statement', {}, 0, NULL, 0)",
                        original.native(), original.filename().native(), bytes.size()));
        const fs::path copy = write_settled_file(downloads() / (command + " statement (1).pdf"), bytes);
        const fs::path meeting = write_settled_file(
            downloads() / (command + "-meeting.ics"),
            "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Weekly sync " + command + "\nEND:VEVENT\nEND:VCALENDAR\n");
        const std::string session = applied_session({shot, copy, meeting});

        const std::string args = command == "undo_session" ? fmt::format(R"({{"id":"{}"}})", session) : "{}";
        EXPECT_EQ(run(command, args), R"(ok {"restored":3,"failed":[],"review":1,"cleanup":1,"untouched":1})");
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND kind = 'organize' AND src = ?1",
                        shot.native()),
                  1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND kind = 'duplicate' AND src = ?1",
                        copy.native()),
                  1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND src = ?1", meeting.native()), 0);
    }
}

TEST_F(UndoCommands, ReorganizingCarriesOutTheFreshOrganizeProposalsOfTheFilesThatCameBack) {
    const fs::path shot = write_settled_file(desktop() / "Screenshot 2024-03-05 at 10.00.00.png", "not really a png");
    // The original, known to the engine, stays beside the place its copy
    // comes back to.
    const fs::path original = write_settled_file(downloads() / "Statement.pdf", "%PDF same bytes");
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES ('" +
         original.native() + "', 'Statement.pdf', 'pdf', 'pdf', 'Statement', 15, 0, NULL, 0)");
    const fs::path copy = write_settled_file(downloads() / "Statement (1).pdf", "%PDF same bytes");
    const fs::path deleted = write_settled_file(downloads() / "gone.pdf", "g");
    const std::string session = applied_session({shot, copy, deleted});
    const std::string untouched = applied_session({write_settled_file(downloads() / "other.pdf", "o")});

    EXPECT_EQ(run("reorganize_session", fmt::format(R"({{"id":"{}"}})", untouched)),
              R"(ok {"sessionId":null,"done":0,"failed":[]})");

    EXPECT_EQ(answer("undo_session", fmt::format(R"({{"id":"{}"}})", session))["restored"], 3);
    fs::remove(deleted);
    const std::vector<std::string> held =
        column("SELECT id FROM proposals WHERE status = 'undone' AND src = ?1", shot.native());
    ASSERT_EQ(held.size(), 1u);

    const OrderedJson result = answer("reorganize_session", fmt::format(R"({{"id":"{}"}})", session));
    EXPECT_EQ(result["done"], 1);
    EXPECT_THAT(result["failed"], IsEmpty());
    ASSERT_TRUE(result["sessionId"].is_string());
    const std::string again = result["sessionId"].get<std::string>();
    EXPECT_EQ(column("SELECT kind || ' ' || label FROM sessions WHERE id = ?1", again),
              std::vector<std::string>{"review Organized again"});
    const auto actions = actions_of(again);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions.front().src, shot.native());
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(loaded(held.front()).status, "reapproved");
    // The copy got a duplicate proposal, which waits for the user.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND kind = 'duplicate' AND status = 'pending'",
                    copy.native()),
              1);
    // Both sessions stay in the history.
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE session_id = ?1", session), 3);
}

// A put-back that moves the original an offer to set a copy aside names
// sets that offer right at once: it names where the original is now, and
// archiving every copy offered then leaves one where the user keeps files.
TEST_F(UndoCommands, AnUndoThatMovesACopysOriginalSetsItsOfferRightAtOnce) {
    // Putting everything back first: it would put back the batches of the others too.
    for (const std::string command : {"undo_all", "undo_action", "undo_session"}) {
        SCOPED_TRACE(command);
        const std::string bytes = "%PDF statement for " + command;
        const fs::path statement = write_settled_file(downloads() / (command + ".pdf"), bytes);
        const fs::path copy = write_settled_file(desktop() / (command + " (copy).pdf"), bytes);
        const Settings settings = current_settings(state());
        ASSERT_TRUE(organize_pass(state(), settings, home(), std::vector<fs::path>{statement}, AutoApply::Never));
        const std::string session = applied_session({statement});
        const fs::path filed = documents() / "Filed" / (command + ".pdf");
        ASSERT_TRUE(fs::exists(filed));
        ASSERT_TRUE(organize_pass(state(), settings, home(), std::vector<fs::path>{copy}, AutoApply::Never));
        ASSERT_EQ(column("SELECT duplicate_of FROM proposals WHERE src = ?1 AND status = 'pending'", copy.native()),
                  std::vector<std::string>{filed.native()});

        const std::string args = command == "undo_action"
                                     ? fmt::format(R"({{"id":{}}})", actions_of(session).front().id)
                                 : command == "undo_session" ? fmt::format(R"({{"id":"{}"}})", session)
                                                             : "{}";
        EXPECT_EQ(run(command, args), R"(ok {"restored":1,"failed":[],"review":1,"cleanup":0,"untouched":0})");
        EXPECT_EQ(read_file(statement), bytes);
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM proposals WHERE duplicate_of = ?1 AND status = 'pending'", filed.native()), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM waiting WHERE other = ?1", filed.native()), 0);
        EXPECT_EQ(column("SELECT duplicate_of FROM proposals WHERE src = ?1 AND status = 'pending'", copy.native()),
                  std::vector<std::string>{statement.native()});

        const std::vector<std::string> offered =
            column("SELECT id FROM proposals WHERE kind = 'duplicate' AND status = 'pending' AND src IN (?1, ?2)",
                   statement.native(), copy.native());
        ASSERT_TRUE(approve(state(), offered, std::nullopt));
        EXPECT_EQ(fs::exists(statement) + fs::exists(copy), 1);
    }
}

// The event sink is set once per process, so this runs in a child, with a
// connection of its own.
// Putting everything back says how many files are back, then how many of
// them the pass after it has read. Moving them (there and back) leaves their
// stored rows describing them, so that pass reuses what was read of them.
TEST_F(UndoCommands, PuttingEverythingBackSaysHowFarItIsAndKeepsWhatWasReadOfTheFiles) {
    const fs::path a = write_settled_file(downloads() / "a.txt", "Invoice from Acme");
    const fs::path b = write_settled_file(downloads() / "b.txt", "Invoice from Birch");
    ASSERT_TRUE(
        organize_pass(state(), current_settings(state()), home(), std::vector<fs::path>{a, b}, AutoApply::Never));
    ASSERT_TRUE(testing::row_describes_file(db(), a));
    applied_session({a, b});
    for (const fs::path& filed : {documents() / "Filed" / "a.txt", documents() / "Filed" / "b.txt"})
        EXPECT_TRUE(testing::row_describes_file(db(), filed)) << filed;

    testing::ProgressLog log;
    bool described_when_read = false;
    const ProgressSink record = log.sink();
    const auto undone = undo_all(state(), [&](const ProgressStep& step) {
        if (step.task == PROGRESS_READ && step.done == 0)
            described_when_read = testing::row_describes_file(db(), a) && testing::row_describes_file(db(), b);
        record(step);
    });
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(undone->restored, 2u);
    const auto restored = log.of(PROGRESS_RESTORE);
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored.front(), "restore 0/2");
    EXPECT_EQ(restored.back(), "restore 2/2");
    EXPECT_EQ(log.of(PROGRESS_READ).back(), "read 2/2");
    EXPECT_TRUE(described_when_read);
}

TEST_F(UndoCommands, EverySuccessIsAnnouncedOnceAndAFailureNever) {
    const fs::path a = write_settled_file(downloads() / "a.pdf", "a");
    const std::string session = applied_session({a});
    const fs::path out = home() / "events.txt";
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        std::string seen;
        set_event_emitter([&](std::string_view name, const OrderedJson&) { seen += std::string(name) + "\n"; });
        auto connection = open_database(data_dir() / "vantoli.db");
        if (!connection) return 10;
        AppState child_state(std::move(*connection), default_settings());
        auto mark = [&](const char* what, bool ok) { seen += fmt::format("{} {}\n", what, ok ? "ok" : "failed"); };

        mark("unknown action", undo_action(child_state, 424242).has_value());
        if (!child_state.lock_db()->exec("PRAGMA query_only = ON")) return 11;
        mark("read-only session", undo_session(child_state, session).has_value());
        if (!child_state.lock_db()->exec("PRAGMA query_only = OFF")) return 12;
        mark("everything", undo_all(child_state).has_value());
        mark("nothing to reorganize", reorganize_session(child_state, "nobody").has_value());
        testing::write_file(out, seen);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(read_file(out),
              "unknown action failed\n"
              "read-only session failed\n"
              "vantoli://updated\neverything ok\n"
              "nothing to reorganize failed\n");
    // The failed attempt had already put the file back before it could not
    // record it; the file stays back.
    EXPECT_EQ(read_file(a), "a");
}

// A batch whose files a later batch moved on: its undo brings back the rest
// and says of those that they were moved again since (a folder holding one
// moved counts too), the history counts them, and once the later batch is
// undone the first one's undo brings them back as well. A file the user
// deleted says so, and is not counted as moved on.
class UndoMovedOn : public UndoCommands {
protected:
    void register_commands(CommandTable& table) override {
        register_undo_commands(table);
        register_history_commands(table);
    }

    // One batch that moves each item into its folder.
    std::string batch(const std::vector<std::pair<fs::path, fs::path>>& moves, std::string_view label) {
        std::vector<std::string> ids;
        for (const auto& [item, dest] : moves) ids.push_back(stored_proposal(item, dest).id);
        Settings settings = default_settings();
        settings.stability_secs = 0;
        auto result = apply_proposals(db(), settings, ids, SESSION_REVIEW, label);
        EXPECT_TRUE(result) << result.error().full();
        EXPECT_EQ(result->done, moves.size());
        return result->session_id.value_or("");
    }
    OrderedJson listed(const std::string& session) {
        for (const auto& listed : answer("list_sessions", "{}"))
            if (listed["id"] == session) return listed;
        ADD_FAILURE() << "no session " << session;
        return {};
    }
};

TEST_F(UndoMovedOn, AFileALaterBatchMovedOnStaysAndSaysWhy) {
    std::vector<fs::path> files;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        files.push_back(write_settled_file(downloads() / name, name));
    const fs::path filed = documents() / "Filed";
    const std::string first =
        batch({{files[0], filed}, {files[1], filed / "Sub"}, {files[2], filed}, {files[3], filed}}, "First tidy-up");

    // Later: a.pdf is moved on, b.pdf goes along with its folder, d.pdf is deleted.
    const std::string later = batch({{filed / "a.pdf", documents() / "Elsewhere"}}, "Organized on request");
    const std::string folder_move = batch({{filed / "Sub", documents() / "Moved"}}, "Organized on request");
    fs::remove(filed / "d.pdf");

    const OrderedJson undone = answer("undo_session", fmt::format(R"({{"id":"{}"}})", first));
    EXPECT_EQ(undone["restored"], 1);
    std::map<std::string, std::string> why;
    for (const auto& failed : undone["failed"]) why[failed["name"]] = failed["reason"];
    EXPECT_EQ(why, (std::map<std::string, std::string>{{"a.pdf", std::string(UNDO_MOVED_AGAIN)},
                                                       {"b.pdf", std::string(UNDO_MOVED_AGAIN)},
                                                       {"d.pdf", std::string(UNDO_NOTHING_TO_RESTORE)}}));
    EXPECT_TRUE(fs::exists(files[2]));
    OrderedJson session = listed(first);
    EXPECT_EQ(session["revertedCount"], 1);
    EXPECT_EQ(session["movedOnCount"], 2);
    // A session nobody undid says nothing of it.
    EXPECT_EQ(listed(later)["movedOnCount"], 0);

    // The later batches undone first, the first batch's undo brings the two back.
    for (const std::string& batch : {folder_move, later})
        EXPECT_EQ(answer("undo_session", fmt::format(R"({{"id":"{}"}})", batch))["failed"].size(), 0u);
    const OrderedJson again = answer("undo_session", fmt::format(R"({{"id":"{}"}})", first));
    EXPECT_EQ(again["restored"], 2);
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));
    session = listed(first);
    EXPECT_EQ(session["revertedCount"], 3);
    EXPECT_EQ(session["movedOnCount"], 0);
}

}  // namespace
}  // namespace vantoli
