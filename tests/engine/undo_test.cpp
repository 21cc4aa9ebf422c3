/*
 * Checks that undo puts files and folders back where recorded actions took them from, and that the
 * database says the same as the disk afterwards. A test either applies stored proposals for real,
 * or lays the files out by hand and records a matching action; then it undoes one action by id or
 * a whole session. The later tests build what an interrupted apply or undo leaves, as a row marked
 * in flight plus files at the source, the destination or both, and let settling decide from the
 * files. Because the fixture's home and database are shared by the cases of a table test, those
 * cases use numbered or distinct names, or clean up after themselves.
 */
#include "engine/undo.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "base/paths.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "engine/home_paths.h"
#include "engine/interrupted_apply.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "fsops/trash.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

// Asks about the path itself and does not follow a symlink, so a dangling link still counts as
// something there. With the error_code overload a missing path or a lookup error answers false
// instead of throwing.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Holds the helpers the tests share. They report a database error as a test failure and then hand
// back an empty value, so the test runs on and its own expectations fail too.
class Undo : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_settings = default_settings();
        // Fixture files are written moments before they are applied.
        m_settings.stability_secs = 0;
    }

    // A proposal that could not be applied is not an error here: it is listed in the result's
    // failed entries. Callers therefore have to check the done count themselves.
    ApplyResult apply(const std::vector<std::string>& ids) {
        auto result = apply_proposals(db(), m_settings, ids, SESSION_REVIEW, "Approved");
        EXPECT_TRUE(result) << result.error().full();
        return result.value_or(ApplyResult{});
    }
    std::vector<Action> actions_of(const std::string& session) {
        auto actions = load_session_actions(db(), session);
        EXPECT_TRUE(actions) << actions.error().full();
        return actions.value_or(std::vector<Action>{});
    }
    // Applies one proposal and answers its action.
    Action applied(const Proposal& proposal) {
        const ApplyResult result = apply({proposal.id});
        EXPECT_EQ(result.done, 1u) << (result.failed.empty() ? "" : result.failed.front().reason);
        // Without a session there is no action to load, and dereferencing the empty optional would
        // be undefined. The default Action makes the caller's later checks fail instead.
        if (!result.session_id) return {};
        const auto actions = actions_of(*result.session_id);
        return actions.empty() ? Action{} : actions.front();
    }

    std::string new_session(std::string_view kind = SESSION_REVIEW) {
        return create_session(db(), kind, "Test").value();
    }
    // Writes only the history row and moves nothing, so the test has to put the files where the
    // row claims they are. An action given without a session gets one of its own; actions that are
    // to be undone together must name the same session.
    int64_t record(ActionToRecord action) {
        if (action.session_id.empty()) action.session_id = new_session();
        auto id = record_action(db(), action);
        EXPECT_TRUE(id) << id.error().full();
        return id.value_or(0);
    }

    // Two kinds of trouble are kept apart: an item that cannot be put back is an ordinary outcome
    // holding a name and a reason, while an error means the undo itself broke off. Only the second
    // fails the test here, so tests can compare refusals by value.
    UndoOutcome undo(int64_t id, UndoScope scope = UndoScope::OneAction) {
        auto outcome = undo_one_action(db(), id, scope);
        EXPECT_TRUE(outcome) << outcome.error().full();
        return outcome.value_or(UndoOutcome::failed_with("", "error"));
    }
    UndoResult undo_session(const std::string& session) {
        auto result = undo_session_actions(db(), session);
        EXPECT_TRUE(result) << result.error().full();
        return result.value_or(UndoResult{});
    }

    bool reverted(int64_t action) {
        // SQLite answers IS NOT NULL with 1 or 0, read here as text. An id with no row gives an
        // empty list, which also counts as not reverted.
        return column("SELECT reverted_at IS NOT NULL FROM actions WHERE id = ?1", action) ==
               std::vector<std::string>{"1"};
    }
    // The inode the action notes for the file its undo put back; "-" for none.
    std::string noted_put_back(int64_t action) {
        const auto noted = column("SELECT COALESCE(back_inode, '-') FROM actions WHERE id = ?1", action);
        // An empty string means that the action has no row at all, unlike "-", which means that
        // the row exists with no inode noted.
        return noted.empty() ? "" : noted.front();
    }
    // Lists the rows in the order they were written, so a test can also check the order in which
    // actions were undone.
    std::vector<std::string> feedback() {
        return column("SELECT kind || ' ' || COALESCE(proposal_id, '-') FROM feedback ORDER BY id");
    }

    Settings m_settings;
};

// Four proposals of different kinds are applied as one session, in the order move, rename, folder,
// cleanup. The undo has to walk that order backwards, which shows both in the restored paths and
// in the feedback rows.
TEST_F(Undo, EveryKindOfMoveComesBackWithItsFoldersRowsAndProposalAndCountsAsUndoOfTheSession) {
    const fs::path invoices = documents() / "Invoices" / "2025";
    const fs::path archive = archive_month_folder(m_settings.archive_dir.native(), unix_now());
    const auto [move, rename, folder, cleanup] = stored_each_kind(invoices, archive, "2025-01 Acme invoice.pdf");
    index_file(downloads() / "scan 12.pdf");
    const ApplyResult result = apply({move.id, rename.id, folder.id, cleanup.id});
    ASSERT_EQ(result.done, 4u);
    const auto actions = actions_of(*result.session_id);
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[1].kind, ACTION_MOVE_RENAME);
    EXPECT_EQ(actions[2].kind, ACTION_MOVE_FOLDER);
    EXPECT_EQ(actions[3].kind, ACTION_ARCHIVE);
    ASSERT_TRUE(fs::exists(invoices / "2025-01 Acme invoice.pdf"));
    // Empties the table so that the rows checked below can only come from the undo.
    exec("DELETE FROM feedback");

    const UndoResult undone = undo_session(*result.session_id);
    EXPECT_EQ(undone.restored, 4u);
    EXPECT_THAT(undone.failed, IsEmpty());
    // Newest first.
    EXPECT_THAT(undone.restored_paths, ElementsAre(downloads() / "old.log", downloads() / "Project X",
                                                   downloads() / "scan 12.pdf", downloads() / "a.pdf"));

    EXPECT_EQ(read_file(downloads() / "a.pdf"), "aaaa");
    EXPECT_EQ(read_file(downloads() / "scan 12.pdf"), "bbbb");
    EXPECT_EQ(read_file(downloads() / "Project X" / "plan.txt"), "plan");
    EXPECT_EQ(read_file(downloads() / "old.log"), "log!");
    // Every folder the moves created is gone again.
    EXPECT_FALSE(something_at(documents()));
    EXPECT_FALSE(something_at(archive));

    // The session undo has to update each action and its proposal, not just the files: the action
    // gets its stamp and the proposal leaves the done state.
    for (const auto& action : actions) {
        SCOPED_TRACE(action.kind);
        EXPECT_TRUE(reverted(action.id));
        EXPECT_EQ(loaded(*action.proposal_id).status, "undone");
    }
    EXPECT_THAT(column("SELECT path FROM files ORDER BY path"),
                ElementsAre((downloads() / "a.pdf").native(), (downloads() / "scan 12.pdf").native()));
    // Undone with its session: feedback that does not count against the places.
    EXPECT_THAT(feedback(),
                ElementsAre("undo " + cleanup.id, "undo " + folder.id, "undo " + rename.id, "undo " + move.id));

    // Again: nothing is left to undo.
    const UndoResult again = undo_session(*result.session_id);
    // Actions already stamped are passed over and not reported as failures, so a repeated session
    // undo answers zero restored and nothing failed.
    EXPECT_EQ(again.restored, 0u);
    EXPECT_THAT(again.failed, IsEmpty());
}

// The feedback kind depends on the scope: undoing one action writes undo_one with the proposal's
// key and destination folder, where a session undo writes undo. Repeating the undo must give the
// same answer without writing a second row.
TEST_F(Undo, OneActionUndoneByItselfCountsAgainstItsPlaceAndAgainChangesNothing) {
    write_file(downloads() / "a.pdf", "aaaa");
    const Proposal proposal = stored_proposal(downloads() / "a.pdf", documents() / "Invoices");
    const Action action = applied(proposal);
    exec("DELETE FROM feedback");

    EXPECT_EQ(undo(action.id), UndoOutcome::restored_at(downloads() / "a.pdf"));
    EXPECT_EQ(read_file(downloads() / "a.pdf"), "aaaa");
    EXPECT_THAT(column("SELECT kind || ' ' || key || ' ' || dest FROM feedback"),
                ElementsAre("undo_one invoice " + proposal.dest_dir));

    // Keeps the first stamp for comparison, then puts an unrelated file at the recorded
    // destination. If the second undo acted on the files again, it would carry that newcomer off
    // to Downloads.
    const std::string stamped = column("SELECT reverted_at FROM actions WHERE id = ?1", action.id).front();
    write_file(documents() / "Invoices" / "a.pdf", "new file that arrived since");
    // The answer is still the original place, although nothing is moved this time.
    EXPECT_EQ(undo(action.id), UndoOutcome::restored_at(action.src));
    EXPECT_EQ(read_file(documents() / "Invoices" / "a.pdf"), "new file that arrived since");
    EXPECT_EQ(column("SELECT reverted_at FROM actions WHERE id = ?1", action.id).front(), stamped);
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback"), 1);
}

// Covers both ways of finding an item: by the Trash path stored in the action's dst, and, when dst
// is empty, by the original path alone. All three actions share one session so that a single undo
// handles both ways.
TEST_F(Undo, ATrashedItemComesBackFromExactlyItsRecordedPlaceOrElseTheLatestOfItsName) {
    const std::string session = new_session(SESSION_TRASH);
    // Two items deleted from the same place: with its place recorded, the
    // first comes back, not the later one of the same name.
    write_file(home() / "cache" / "big.bin", "first");
    // Both deletions have the same original path, so only the Trash path in the returned item
    // tells them apart. The action below records the first one's.
    const TrashItem first = move_to_trash(home() / "cache" / "big.bin").value();
    write_file(home() / "cache" / "big.bin", "second");
    const TrashItem second = move_to_trash(home() / "cache" / "big.bin").value();
    // With the parent folder gone, the undo has to make it again before the file can return.
    fs::remove_all(home() / "cache");
    const int64_t recorded = record({.session_id = session,
                                     .kind = std::string(ACTION_TRASH),
                                     .src = (home() / "cache" / "big.bin").native(),
                                     .dst = first.trashed.native(),
                                     .category = "Cache"});
    // Without a recorded place, the one deleted last comes back.
    write_file(home() / "old" / "notes.txt", "older");
    ASSERT_TRUE(move_to_trash(home() / "old" / "notes.txt"));
    write_file(home() / "old" / "notes.txt", "newer");
    ASSERT_TRUE(move_to_trash(home() / "old" / "notes.txt"));
    write_file(home() / "Stuff" / "inner.txt", "in a folder");
    const TrashItem folder = move_to_trash(home() / "Stuff").value();
    // No dst is given, so the undo has only the original path to go by, and two items in the Trash
    // match it.
    const int64_t unrecorded = record({.session_id = session,
                                       .kind = std::string(ACTION_TRASH),
                                       .src = (home() / "old" / "notes.txt").native(),
                                       .category = "Notes"});
    const int64_t whole_folder = record({.session_id = session,
                                         .kind = std::string(ACTION_TRASH),
                                         .src = (home() / "Stuff").native(),
                                         .dst = folder.trashed.native(),
                                         .category = "Folder"});

    const UndoResult result = undo_session(session);
    EXPECT_EQ(result.restored, 3u);
    EXPECT_THAT(result.failed, IsEmpty());
    // Trashed items are never planned again.
    EXPECT_THAT(result.restored_paths, IsEmpty());
    EXPECT_EQ(read_file(home() / "cache" / "big.bin"), "first");
    EXPECT_EQ(read_file(home() / "old" / "notes.txt"), "newer");
    EXPECT_EQ(read_file(home() / "Stuff" / "inner.txt"), "in a folder");
    EXPECT_TRUE(reverted(recorded) && reverted(unrecorded) && reverted(whole_folder));
    // Their descriptions went with them; the other items stay in the Trash.
    EXPECT_FALSE(something_at(first.info_file));
    EXPECT_TRUE(something_at(second.trashed));
    // Four files and one folder went into the Trash and three items came back, so two must be
    // left: the second big.bin and the older notes.txt. Only items in a Trash under the test's
    // home are counted.
    size_t left = 0;
    const auto in_trash = list_trash().value();
    for (const auto& item : in_trash) left += is_inside(home(), item.trashed) ? 1 : 0;
    EXPECT_EQ(left, 2u);
    // None of these actions came from a proposal, so there is nothing to give feedback on.
    EXPECT_THAT(feedback(), IsEmpty());

    // A recorded file whose place is taken comes back beside it.
    write_file(home() / "c.txt", "trashed");
    const TrashItem c = move_to_trash(home() / "c.txt").value();
    write_file(home() / "c.txt", "new one");
    // The recorded Trash path is what allows a return under another name. Without it the same
    // situation is refused, as the table of failures below shows with report.txt.
    const int64_t taken = record({.kind = std::string(ACTION_TRASH),
                                  .src = (home() / "c.txt").native(),
                                  .dst = c.trashed.native(),
                                  .category = "Notes"});
    EXPECT_EQ(undo(taken), UndoOutcome::restored_at(home() / "c (2).txt"));
    EXPECT_EQ(read_file(home() / "c.txt"), "new one");
    EXPECT_EQ(read_file(home() / "c (2).txt"), "trashed");
}

// An image output has no source to go back to, so undoing it moves the output into the archive
// instead of deleting it. For this kind of action created_dirs holds the archive's root, not
// folders that a move made.
TEST_F(Undo, AnImageToolOutputGoesIntoTheArchiveOfTheMonth) {
    const fs::path archive = home() / "Documents" / "Vantoli Archive";
    write_file(home() / "Pictures" / "photo.webp", "small");
    const int64_t id = record({.kind = std::string(ACTION_IMAGE_OUTPUT),
                               .dst = (home() / "Pictures" / "photo.webp").native(),
                               .category = "Image",
                               .created_dirs = {archive}});
    // The month is a subfolder of the root in year-month form, so an undo in March 2025 would look
    // for the file in a folder named 2025-03.
    const fs::path expected = archive / format_local(unix_now(), "%Y-%m") / "photo.webp";
    EXPECT_EQ(undo(id), UndoOutcome::restored_at(expected));
    EXPECT_EQ(read_file(expected), "small");
    EXPECT_TRUE(reverted(id));
}

// Each row is a refusal with its exact wording. A refused undo must leave the action unstamped and
// write no feedback, so that it can be tried again later.
TEST_F(Undo, WhatCannotBePutBackFailsWithItsSentenceAndStaysRecordedAsItWas) {
    // Each row arranges one action and answers its id.
    struct FailureCase {
        const char* name;
        // Runs inside the loop, just before its own undo, so the files of a later case do not
        // exist while an earlier one is being checked.
        std::function<int64_t()> arrange;
        // The outcome names the item by its last path component alone, not by its full path.
        std::string failed_name;
        std::string reason;
    };
    const std::string trash_emptied(UNDO_TRASH_EMPTIED);
    const FailureCase cases[] = {
        {"the user moved the file away since",
         [&] {
             write_file(downloads() / "moved.pdf", "data");
             const Action action = applied(stored_proposal(downloads() / "moved.pdf", documents() / "Invoices"));
             // Now neither the recorded destination nor the source holds the file, and the undo
             // does not search for it elsewhere.
             fs::rename(action.dst, home() / "moved.pdf");
             return action.id;
         },
         "moved.pdf", std::string(UNDO_NOTHING_TO_RESTORE)},
        {"the source's folder cannot be made again",
         [&] {
             // A regular file stands where a parent folder is needed, so creating blocker/sub
             // fails with ENOTDIR, which is error 20 on Linux. That system error becomes part of
             // the reason.
             write_file(home() / "blocker", "a file where a folder was");
             write_file(home() / "Documents" / "deep.pdf", "data");
             return record({.kind = std::string(ACTION_MOVE),
                            .src = (home() / "blocker" / "sub" / "deep.pdf").native(),
                            .dst = (home() / "Documents" / "deep.pdf").native()});
         },
         "deep.pdf",
         fmt::format("Could not recreate {}: Not a directory (os error 20)", (home() / "blocker" / "sub").native())},
        {"an image output without its archive",
         [&] {
             write_file(home() / "out.png", "png");
             // No created_dirs are given, so the action does not say which archive the output
             // should go to. The file itself exists, which leaves the missing archive as the only
             // obstacle.
             return record({.kind = std::string(ACTION_IMAGE_OUTPUT), .dst = (home() / "out.png").native()});
         },
         "out.png", std::string(UNDO_NO_ARCHIVE)},
        {"an image output that is gone",
         [&] {
             // The archive is named this time, so the missing file is the only thing wrong.
             return record({.kind = std::string(ACTION_IMAGE_OUTPUT),
                            .dst = (home() / "gone.png").native(),
                            .created_dirs = {home() / "Archive"}});
         },
         "gone.png", "File no longer exists at its original location"},
        {"a recorded Trash item that was emptied",
         [&] {
             // The row points at a Trash path where nothing was ever put, which looks the same as
             // a Trash emptied after the deletion.
             return record({.kind = std::string(ACTION_TRASH),
                            .src = (home() / "emptied.txt").native(),
                            .dst = (home() / ".local/share/Trash/files/emptied.txt").native()});
         },
         "emptied.txt", trash_emptied},
        {"no Trash item from that place",
         [&] { return record({.kind = std::string(ACTION_TRASH), .src = (home() / "never.txt").native()}); },
         "never.txt", trash_emptied},
        {"something new at the place of an unrecorded Trash item",
         [&] {
             // The old report is in the Trash and a new one is in its place. As the action has no
             // Trash path, the undo refuses and does not choose a name like "report (2).txt"; the
             // new content is checked after the loop.
             write_file(home() / "report.txt", "old");
             EXPECT_TRUE(move_to_trash(home() / "report.txt"));
             write_file(home() / "report.txt", "new");
             return record({.kind = std::string(ACTION_TRASH), .src = (home() / "report.txt").native()});
         },
         "report.txt", std::string(UNDO_TRASH_PLACE_TAKEN)},
        {"a new folder at the place of a recorded Trash folder",
         [&] {
             // A recorded file would come back beside whatever took its place, but a folder is
             // refused, even when the new folder is empty as it is here.
             write_file(home() / "Old Project" / "a.txt", "old");
             const TrashItem item = move_to_trash(home() / "Old Project").value();
             fs::create_directories(home() / "Old Project");
             return record({.kind = std::string(ACTION_TRASH),
                            .src = (home() / "Old Project").native(),
                            .dst = item.trashed.native()});
         },
         "Old Project", std::string(UNDO_TRASH_NEW_FOLDER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = c.arrange();
        // Some of the arrangements apply a real proposal first, so the table is cleared after them
        // and before the undo under test.
        exec("DELETE FROM feedback");
        EXPECT_EQ(undo(id), UndoOutcome::failed_with(c.failed_name, c.reason));
        EXPECT_FALSE(reverted(id));
        EXPECT_THAT(feedback(), IsEmpty());
    }
    EXPECT_TRUE(something_at(home() / "Old Project"));
    EXPECT_EQ(read_file(home() / "report.txt"), "new");

    // An id with no row is an ordinary failed outcome with an empty name, not a database error.
    EXPECT_EQ(undo(9999), UndoOutcome::failed_with("", "Unknown action"));
    EXPECT_THAT(feedback(), IsEmpty());
}

// /dev/shm is usually a tmpfs: another file system without mounting anything.
TEST_F(Undo, AFolderOnAnotherFileSystemStaysWhereItIs) {
    std::string pattern = "/dev/shm/vantoli-undo-XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so it needs the string's own
    // writable buffer, and the path may only be built from it afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path other(pattern);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat a {
    }, b{};
    ::stat(home().c_str(), &a);
    ::stat(other.c_str(), &b);
    // Equal device numbers mean that a plain rename would work, so the refusal could not be
    // provoked. The folder goes first because GTEST_SKIP returns from the test at once.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    write_file(other / "Moved" / "a.txt", "a");
    // Stands for a folder move whose destination is now on another device. Only the history row
    // and the files are set up; no apply ran.
    const int64_t moved = record({.kind = std::string(ACTION_MOVE_FOLDER),
                                  .src = (home() / "Moved").native(),
                                  .dst = (other / "Moved").native()});
    // The Trash cannot bring a folder back across file systems either.
    write_file(home() / "Trashed" / "b.txt", "b");
    // The folder is trashed from home, but the action below claims that it came from the other
    // file system, so bringing it back would have to cross over.
    const TrashItem trashed = move_to_trash(home() / "Trashed").value();
    const int64_t from_trash = record(
        {.kind = std::string(ACTION_TRASH), .src = (other / "Trashed").native(), .dst = trashed.trashed.native()});

    EXPECT_EQ(undo(moved),
              UndoOutcome::failed_with(
                  "Moved", "This folder is on a different drive — Vantoli only moves folders within the same drive"));
    const UndoOutcome refused = undo(from_trash);
    EXPECT_FALSE(refused.restored);
    EXPECT_THAT(refused.failed.reason, ::testing::HasSubstr("stays in the Trash"));
    EXPECT_TRUE(something_at(other / "Moved" / "a.txt"));
    EXPECT_TRUE(something_at(trashed.trashed));
    EXPECT_FALSE(reverted(moved) || reverted(from_trash));
    // The folder lies outside the test's home, so the test has to remove it itself.
    fs::remove_all(other);
}

TEST_F(Undo, AFileComesBackBesideWhateverTookItsPlaceAndItsRowFollows) {
    write_file(downloads() / "a.pdf", "mine");
    index_file(downloads() / "a.pdf");
    const Action action = applied(stored_proposal(downloads() / "a.pdf", documents() / "Invoices"));
    // The user put another file at the old place, and replaced the moved
    // file with a new version of it.
    write_file(downloads() / "a.pdf", "another file");
    // The old file is removed before the new one is written, so this is a separate file and not
    // the moved one with new content. The undo still takes whatever file lies at the recorded
    // destination, so the new version is what goes back.
    fs::remove(action.dst);
    write_file(action.dst, "new version");

    EXPECT_EQ(undo(action.id), UndoOutcome::restored_at(downloads() / "a (2).pdf"));
    EXPECT_EQ(read_file(downloads() / "a.pdf"), "another file");
    EXPECT_EQ(read_file(downloads() / "a (2).pdf"), "new version");
    // There must be one row only, with both path and name changed to the numbered name. A row left
    // at the plain a.pdf would describe the other file.
    EXPECT_THAT(column("SELECT path || ' ' || name FROM files"),
                ElementsAre((downloads() / "a (2).pdf").native() + " a (2).pdf"));
}

// The stored list runs from the outer folder to the inner one, and removal has to go the other
// way: tried first, the outer folder would still contain the inner one and be kept.
TEST_F(Undo, CreatedFoldersGoInnermostFirstOnlyWhileEmptyAndOnlyWhenTheListReads) {
    struct FolderCase {
        const char* name;
        // When empty, the list that was recorded is kept; otherwise this text replaces it in the
        // database.
        std::string created_dirs;   // as stored
        const char* left_in_inner;  // a file left behind, or null
        bool outer_removed, inner_removed;
    };
    // Thumbs.db counts as junk, so the folder is treated as empty and goes; keep.txt holds both
    // folders, since the outer one still contains the inner. A list that cannot be read removes
    // nothing, even though both folders are empty.
    const FolderCase cases[] = {
        {"both empty", "", nullptr, true, true},       {"only junk left", "", "Thumbs.db", true, true},
        {"a file left", "", "keep.txt", false, false}, {"not a list", "{\"a\":1}", nullptr, false, false},
        {"not JSON", "[oops", nullptr, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of their own: the rows of earlier cases list theirs as created.
        const fs::path outer = home() / fmt::format("Out {}", ++n);
        const fs::path inner = outer / "In";
        write_file(inner / "a.pdf", "a");
        if (c.left_in_inner) write_file(inner / c.left_in_inner, "x");
        const int64_t id = record({.kind = std::string(ACTION_MOVE),
                                   .src = (downloads() / "a.pdf").native(),
                                   .dst = (inner / "a.pdf").native(),
                                   .created_dirs = {outer, inner}});
        // Recording takes real paths and stores a proper list, so an unreadable one can only be
        // written afterwards with SQL. The braces in the text do no harm, because it is passed as
        // an argument and is not part of the format string.
        if (!c.created_dirs.empty())
            exec(fmt::format("UPDATE actions SET created_dirs = '{}' WHERE id = {}", c.created_dirs, id));
        // The file comes back in all the cases: a bad folder list costs only the tidying up.
        EXPECT_EQ(undo(id), UndoOutcome::restored_at(downloads() / "a.pdf"));
        EXPECT_EQ(something_at(outer), !c.outer_removed);
        EXPECT_EQ(something_at(inner), !c.inner_removed);
        fs::remove_all(outer);
        // The next case moves its file back to this same name. If this one stayed, that file would
        // return as "a (2).pdf" and the check would fail.
        fs::remove(downloads() / "a.pdf");
    }
}

// The move that created a folder is not always the last one undone out of
// it; whichever goes last takes the empty folders along, and only folders a
// move created.
TEST_F(Undo, FoldersTheMovesCreatedGoWithTheirLastFileInWhateverOrderTheyAreUndone) {
    // The order decides which action's undo finds a folder empty. Only the first move lists
    // Invoices/2026 as created, so whenever it is undone before b is, the folder must outlive it
    // and go with b.
    enum class Order { NewestBatchFirst, OlderBatchFirst, CreatingFileAloneFirst };
    struct Case {
        const char* name;
        Order order;
        bool user_file_in_created_folder;
    };
    const Case cases[] = {
        {"newest batch first", Order::NewestBatchFirst, false},
        {"older batch first", Order::OlderBatchFirst, false},
        {"the file that made the folders undone by itself first", Order::CreatingFileAloneFirst, false},
        {"the user's own file keeps a created folder", Order::OlderBatchFirst, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path finance = documents() / fmt::format("Finance {}", ++n);
        const fs::path invoices = finance / "Invoices" / "2026";
        const fs::path receipts = finance / "Receipts" / "2026";
        const fs::path own = documents() / "Taxes";  // the user's, empty all along
        // This also creates the documents folder before any move runs, so no move can claim to
        // have made it and it must still be there at the end.
        fs::create_directories(own);
        const fs::path a = downloads() / fmt::format("a{}.pdf", n);
        const fs::path b = downloads() / fmt::format("b{}.pdf", n);
        const fs::path r = downloads() / fmt::format("r{}.pdf", n);
        for (const fs::path& file : {a, b, r}) write_file(file, file.filename().native());

        // The first batch creates Finance/Invoices/2026; the second only
        // adds to it, and creates Receipts/2026 beside it.
        const Action first = applied(stored_proposal(a, invoices));
        const ApplyResult second = apply({stored_proposal(b, invoices).id, stored_proposal(r, receipts).id});
        ASSERT_EQ(second.done, 2u);
        ASSERT_TRUE(fs::exists(invoices / b.filename()) && fs::exists(receipts / r.filename()));
        // The file sits in Receipts, one level above the year folder. So Receipts/2026 may still
        // go, while Receipts and the Finance folder above it have to stay.
        if (c.user_file_in_created_folder) write_file(finance / "Receipts" / "mine.txt", "mine");

        switch (c.order) {
            case Order::NewestBatchFirst:
                EXPECT_EQ(undo_session(*second.session_id).restored, 2u);
                EXPECT_EQ(undo_session(first.session_id).restored, 1u);
                break;
            case Order::OlderBatchFirst:
                // After this step b still lies in Invoices/2026, so the folder stays for now. The
                // second batch then has to remove it, although its own move into that folder
                // created nothing.
                EXPECT_EQ(undo_session(first.session_id).restored, 1u);
                EXPECT_EQ(undo_session(*second.session_id).restored, 2u);
                break;
            case Order::CreatingFileAloneFirst:
                // Undoes the same first move, but through the single-action path instead of the
                // session one, which has to leave the shared folders in the same state.
                EXPECT_TRUE(undo(first.id).restored);
                EXPECT_EQ(undo_session(*second.session_id).restored, 2u);
                break;
        }
        for (const fs::path& file : {a, b, r}) EXPECT_EQ(read_file(file), file.filename().native());
        EXPECT_FALSE(something_at(invoices));
        EXPECT_FALSE(something_at(invoices.parent_path()));
        EXPECT_FALSE(something_at(receipts));
        EXPECT_EQ(something_at(finance / "Receipts" / "mine.txt"), c.user_file_in_created_folder);
        EXPECT_EQ(something_at(finance), c.user_file_in_created_folder);
        EXPECT_TRUE(something_at(own)) << "a folder no move created stays, empty or not";
        EXPECT_TRUE(something_at(documents()));
        // Clears what the user's file kept in place.
        fs::remove_all(finance);
    }
}

// Both moves must still be undone: a missing proposal affects only the feedback. The first action
// never had one, and the second names an id that is not in the table.
TEST_F(Undo, AnActionWithoutAProposalOrWhoseProposalIsGoneLeavesNoFeedback) {
    write_file(documents() / "free.pdf", "a");
    const int64_t without = record({.kind = std::string(ACTION_MOVE),
                                    .src = (downloads() / "free.pdf").native(),
                                    .dst = (documents() / "free.pdf").native()});
    write_file(documents() / "orphan.pdf", "b");
    const int64_t orphan = record({.proposal_id = std::string("deleted-proposal"),
                                   .kind = std::string(ACTION_MOVE),
                                   .src = (downloads() / "orphan.pdf").native(),
                                   .dst = (documents() / "orphan.pdf").native()});
    EXPECT_TRUE(undo(without).restored);
    EXPECT_TRUE(undo(orphan).restored);
    EXPECT_TRUE(fs::exists(downloads() / "free.pdf") && fs::exists(downloads() / "orphan.pdf"));
    EXPECT_THAT(feedback(), IsEmpty());
    // Undoing the orphan must not bring its proposal back into the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals"), 0);
}

TEST_F(Undo, ASessionGoesBackNewestFirstAndSkipsWhatWasUndoneAlready) {
    // One file moved twice in a session: only newest first finds it at each step.
    const std::string session = new_session();
    // Only the final place holds the file. Undone newest first, it goes from C to B and then from
    // B to A, and each step empties the folder that its action lists as created. Oldest first, the
    // undo would look in B and find nothing.
    write_file(home() / "C" / "x.txt", "x");
    record({.session_id = session,
            .kind = std::string(ACTION_MOVE),
            .src = (home() / "A" / "x.txt").native(),
            .dst = (home() / "B" / "x.txt").native(),
            .created_dirs = {home() / "B"}});
    record({.session_id = session,
            .kind = std::string(ACTION_MOVE),
            .src = (home() / "B" / "x.txt").native(),
            .dst = (home() / "C" / "x.txt").native(),
            .created_dirs = {home() / "C"}});
    write_file(home() / "Done" / "y.txt", "y");
    const int64_t undone_before = record({.session_id = session,
                                          .kind = std::string(ACTION_MOVE),
                                          .src = (home() / "Y" / "y.txt").native(),
                                          .dst = (home() / "Done" / "y.txt").native()});
    // Stamps the row without moving the file, so y.txt still lies in Done. If the session undo did
    // not skip the stamped action, it would carry the file to Y.
    ASSERT_TRUE(mark_action_reverted(db(), undone_before));
    fs::create_directories(home() / "A");

    const UndoResult result = undo_session(session);
    // It is one file, counted once, at the place it finally came back to.
    EXPECT_EQ(result.restored, 1u);
    EXPECT_THAT(result.failed, IsEmpty());
    EXPECT_THAT(result.restored_paths, ElementsAre(home() / "A" / "x.txt"));
    EXPECT_EQ(read_file(home() / "A" / "x.txt"), "x");
    EXPECT_FALSE(something_at(home() / "B") || something_at(home() / "C"));
    EXPECT_TRUE(something_at(home() / "Done" / "y.txt"));
}

// An apply records each move before it makes it; a kill in between leaves
// the record in flight, and only the files tell whether the move was made.
TEST_F(Undo, AMoveLeftInFlightCountsAsMadeOnlyWhenItsFileLeftForItsDestination) {
    // The rule under test: the move was made if the source is gone and the destination holds a
    // file. While the source still exists the move counts as not made, whatever the destination
    // holds.
    struct Case {
        const char* name;
        std::optional<std::string> at_source, at_destination;  // what lies there when undo runs
        bool made;
        std::optional<std::string> destination_after;  // nothing when the destination is empty afterwards
    };
    // In the third case the destination holds the same content as the source, so it is a leftover
    // copy and is removed. In the fourth the content differs, so it belongs to someone else and is
    // kept together with its folder.
    const Case cases[] = {
        {"the file moved before the kill", std::nullopt, "mine", true, std::nullopt},
        {"the kill came before the move", "mine", std::nullopt, false, std::nullopt},
        {"a copy across file systems was in place, its source not yet removed", "mine", "mine", false, std::nullopt},
        {"something else took the destination since", "mine", "other", false, "other"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = downloads() / std::to_string(++n) / "a.pdf";
        const fs::path created = documents() / std::to_string(n);
        const fs::path destination = created / "a.pdf";
        fs::create_directories(source.parent_path());
        // An apply creates the folder before the move, so it exists even where the kill came
        // first.
        fs::create_directories(created);
        if (c.at_source) write_file(source, *c.at_source);
        if (c.at_destination) write_file(destination, *c.at_destination);
        const Proposal p = stored_proposal(source, created);
        const std::string session = new_session();
        const int64_t id = record_action_in_flight(db(), {.session_id = session,
                                                          .proposal_id = p.id,
                                                          .kind = std::string(ACTION_MOVE),
                                                          .src = source.native(),
                                                          .dst = destination.native(),
                                                          .created_dirs = {created}})
                               .value();

        // There is no separate settling call here: the session undo has to deal with the in-flight
        // row by itself.
        const UndoResult result = undo_session(session);
        EXPECT_THAT(result.failed, IsEmpty());
        EXPECT_EQ(result.restored, c.made ? 1u : 0u);
        // The stamp is set in both outcomes. It means that the action no longer stands, either
        // because it was undone or because it never happened.
        EXPECT_TRUE(reverted(id));
        EXPECT_EQ(read_file(source), "mine");
        // Reads the file only if there is one, so an empty destination compares as no value and
        // not as empty content.
        EXPECT_EQ(something_at(destination) ? std::optional(read_file(destination)) : std::nullopt,
                  c.destination_after);
        EXPECT_EQ(something_at(created), c.destination_after.has_value()) << "only an empty created folder goes";
        // A move that was made is undone as any other; one that was not is only marked.
        EXPECT_EQ(loaded(p.id).status, c.made ? "undone" : "pending");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions_in_flight"), 0);
}

// The destination of a move left in flight looks free; whatever moves there
// next must never be taken for the file of that move.
TEST_F(Undo, AMoveLeftInFlightIsSettledBeforeTheNextApplyMovesAnything) {
    // The killed move was never made: its file is still at the source and its destination is free.
    write_file(downloads() / "a.pdf", "first");
    write_file(downloads() / "Other" / "a.pdf", "second");
    const std::string killed = new_session();
    const int64_t in_flight = record_action_in_flight(db(), {.session_id = killed,
                                                             .kind = std::string(ACTION_MOVE),
                                                             .src = (downloads() / "a.pdf").native(),
                                                             .dst = (documents() / "a.pdf").native()})
                                  .value();
    // The file of the killed move goes elsewhere, and another takes its name.
    const Proposal elsewhere = stored_proposal(downloads() / "a.pdf", documents() / "Elsewhere");
    const Proposal other = stored_proposal(downloads() / "Other" / "a.pdf", documents());
    // The first proposal empties the killed move's source and the second fills its destination.
    // Settled only after that, the record would look like a completed move, and its undo would
    // carry "second" off to Downloads. So it has to be settled before either of them runs.
    ASSERT_EQ(apply({elsewhere.id, other.id}).done, 2u);
    EXPECT_EQ(read_file(documents() / "a.pdf"), "second");
    EXPECT_TRUE(reverted(in_flight));

    const UndoResult result = undo_session(killed);
    // The killed session has nothing left that stands, so its undo neither restores nor reports
    // anything.
    EXPECT_EQ(result, UndoResult{});
    EXPECT_EQ(read_file(documents() / "a.pdf"), "second");
    EXPECT_FALSE(something_at(downloads() / "a.pdf"));
}

// What a kill leaves, built as it leaves it: the move (or the move back)
// marked in flight, none of the writes that follow it made, the files
// wherever the kill caught them. Settling, as start-up runs it, makes the
// history follow the files and the proposal's state follow the history, and
// removes the temporary copy a move across file systems was writing; what
// is left can then be undone as usual.
TEST_F(Undo, WhatAKilledApplyOrUndoLeftFollowsTheFilesAndItsProposalTheHistory) {
    // Which operation was cut short decides the starting state: a killed apply has an unconfirmed
    // action and a pending proposal, while a killed undo has a confirmed action and a proposal
    // that is done.
    enum class Killed { Apply, Undo };
    enum class Where { Source, Destination, Beside };
    struct Case {
        const char* name;
        Killed killed;
        std::optional<std::string> at_source, at_destination;
        bool source_taken;  // undo only: something else took the source's name, so it chose "a (2).pdf"
        bool partial;       // a temporary copy beside the name the move was taking
        bool stands;        // the action stands once settled
        const char* status;
        Where file_at;
    };
    // The same files mean opposite things in the two directions. With "mine" only at the source, a
    // killed apply never moved it and the proposal stays pending, but a killed undo had finished
    // and the proposal becomes undone. With "mine" in both places the operation counts as not
    // made, and the copy at the name it was taking is removed.
    const Case cases[] = {
        {"apply: moved, nothing written after", Killed::Apply, std::nullopt, "mine", false, false, true, "done",
         Where::Destination},
        {"apply: killed while copying to another file system", Killed::Apply, "mine", std::nullopt, false, true, false,
         "pending", Where::Source},
        {"apply: the copy in place, its source and temporary not yet removed", Killed::Apply, "mine", "mine", false,
         true, false, "pending", Where::Source},
        {"undo: moved back, nothing written after", Killed::Undo, "mine", std::nullopt, false, false, false, "undone",
         Where::Source},
        {"undo: moved back beside what took its name", Killed::Undo, "other", std::nullopt, true, false, false,
         "undone", Where::Beside},
        {"undo: killed while copying back", Killed::Undo, std::nullopt, "mine", false, true, true, "done",
         Where::Destination},
        {"undo: the copy back in place, the moved file not yet removed", Killed::Undo, "mine", "mine", false, false,
         true, "done", Where::Destination},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = downloads() / std::to_string(++n) / "a.pdf";
        const fs::path beside = source.parent_path() / "a (2).pdf";
        const fs::path created = documents() / std::to_string(n);
        const fs::path destination = created / "a.pdf";
        fs::create_directories(source.parent_path());
        fs::create_directories(created);
        if (c.at_source) write_file(source, *c.at_source);
        if (c.at_destination) write_file(destination, *c.at_destination);
        // In this case the source name holds the other file, and the moved-back one already lies
        // beside it.
        if (c.source_taken) write_file(beside, "mine");
        // Not ours: a name like our temporaries' that no move was taking.
        write_file(created / ".vantoli-mine.partial", "the user's");

        const std::string session = new_session();
        const ActionToRecord action{.session_id = session,
                                    .kind = std::string(ACTION_MOVE),
                                    .src = source.native(),
                                    .dst = destination.native(),
                                    .created_dirs = {created}};
        int64_t id = 0;
        fs::path taking = destination;  // the name the killed move was taking
        Proposal p;
        if (c.killed == Killed::Apply) {
            p = stored_proposal(source, created);
            ActionToRecord in_flight = action;
            in_flight.proposal_id = p.id;
            id = record_action_in_flight(db(), in_flight).value();
        } else {
            // The action is recorded as completed before the undo is marked, because the marker
            // refers to an existing action by its id.
            p = stored_proposal(source, created, [](Proposal& q) { q.status = "done"; });
            ActionToRecord done = action;
            done.proposal_id = p.id;
            id = record(done);
            // The marker has to store the name the undo actually chose. The action's src alone
            // would point at the other file when that name was taken.
            taking = c.source_taken ? beside : source;
            ASSERT_TRUE(record_undo_in_flight(db(), id, taking));
        }
        // "mi" is the first half of "mine", as if the copying had stopped midway.
        if (c.partial) write_file(partial_copy_path(taking), "mi");

        ASSERT_TRUE(settle_actions_in_flight(db()));
        EXPECT_FALSE(something_at(partial_copy_path(taking))) << "the temporary copy is left";
        EXPECT_EQ(read_file(created / ".vantoli-mine.partial"), "the user's");
        EXPECT_EQ(reverted(id), !c.stands);
        EXPECT_EQ(loaded(p.id).status, c.status);
        const fs::path file_at = c.file_at == Where::Source   ? source
                                 : c.file_at == Where::Beside ? beside
                                                              : destination;
        EXPECT_EQ(read_file(file_at), "mine");
        // The file must exist once only. The source is left out when something else took its name,
        // because that file is expected to stay there.
        for (const fs::path& other : {source, beside, destination})
            if (other != file_at && !(other == source && c.source_taken)) {
                EXPECT_FALSE(something_at(other)) << other << ": the file is in two places";
            }
        EXPECT_EQ(count("SELECT COUNT(*) FROM actions_in_flight") + count("SELECT COUNT(*) FROM undo_in_flight"), 0);

        // Whatever stands can be undone as usual, and then everything is back.
        fs::remove(created / ".vantoli-mine.partial");
        // Only the rows whose action still stands have work left here. For the others this must be
        // an undo of nothing, with no failure.
        const UndoResult result = undo_session(session);
        EXPECT_THAT(result.failed, IsEmpty());
        EXPECT_EQ(result.restored, c.stands ? 1u : 0u);
        const fs::path back = c.source_taken ? beside : source;
        EXPECT_EQ(read_file(back), "mine");
        EXPECT_TRUE(!something_at(created) || fs::is_empty(created)) << "something is left at the destination";
        // Put back by the undo or by its settling, the file is noted as it is
        // now; a move never made put nothing back.
        struct stat info {};
        ASSERT_EQ(::stat(back.c_str(), &info), 0);
        // False only for a killed apply that did not stand: its file never left the source, so the
        // inode stays unset and the proposal stays pending.
        const bool moved_back = c.killed == Killed::Undo || c.stands;
        EXPECT_EQ(noted_put_back(id), moved_back ? std::to_string(info.st_ino) : "-");
        EXPECT_EQ(loaded(p.id).status, c.killed == Killed::Apply && !c.stands ? "pending" : "undone");
    }
}

// Bringing an item back from the Trash is marked in the same way: a kill
// after the item came back and before its action was stamped leaves the
// history following the files.
TEST_F(Undo, ARestoreFromTheTrashKilledBeforeItsStampFollowsTheFiles) {
    // There are two cases only: the item is either back at its source or still in the Trash, and
    // the stamp has to agree with that.
    struct Case {
        const char* name;
        bool came_back;
    };
    const Case cases[] = {{"killed after the item came back", true}, {"killed before it moved", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = downloads() / std::to_string(++n) / "old.log";
        const fs::path trashed = home() / ".local" / "share" / "Trash" / "files" / fmt::format("old{}.log", n);
        // Writes the file in one of the two places, never in both, so where it lies is all that
        // settling has to go by.
        write_file(c.came_back ? source : trashed, "log");
        const int64_t id = record({.kind = std::string(ACTION_TRASH), .src = source.native(), .dst = trashed.native()});
        // The marker names the place the item was being brought back to, as it does for the undo
        // of a move.
        ASSERT_TRUE(record_undo_in_flight(db(), id, source));

        ASSERT_TRUE(settle_actions_in_flight(db()));
        EXPECT_EQ(reverted(id), c.came_back);
        EXPECT_EQ(read_file(c.came_back ? source : trashed), "log");
        EXPECT_FALSE(something_at(c.came_back ? trashed : source));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM undo_in_flight"), 0);
}

// The writes that follow a move are made with its record's confirmation or
// not at all: a run stopped between the move and those writes leaves the
// record in flight, and the settling makes the proposal's state follow.
TEST_F(Undo, AMoveWhoseFollowingWritesFailedIsSettledWithItsProposal) {
    write_file(downloads() / "a.pdf", "a");
    const Proposal p = stored_proposal(downloads() / "a.pdf", documents());
    // Makes the write that follows the move fail while the move on disk has already happened, so
    // the action stays in flight with its proposal still pending.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON proposals BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Called directly, because the apply helper would count the expected error as a test failure.
    ASSERT_FALSE(apply_proposals(db(), m_settings, {p.id}, SESSION_REVIEW, "Approved"));
    EXPECT_EQ(read_file(documents() / "a.pdf"), "a");
    // Settling updates the proposal's status as well, so with the trigger still in place it would
    // fail in the same way.
    exec("DROP TRIGGER refuse");

    ASSERT_TRUE(settle_actions_in_flight(db()));
    EXPECT_EQ(loaded(p.id).status, "done");
    // Exactly one action must stand: the settled one, not a second row made by settling. Its id
    // arrives as text and is converted for the calls below.
    const auto standing = column("SELECT id FROM actions WHERE reverted_at IS NULL");
    ASSERT_EQ(standing.size(), 1u);

    // The same interruption in the other direction: the file goes back to Downloads, but neither
    // the stamp nor the proposal's new status is kept until settling runs.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON proposals BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    ASSERT_FALSE(undo_one_action(db(), std::stoll(standing.front()), UndoScope::OneAction));
    EXPECT_EQ(read_file(downloads() / "a.pdf"), "a");
    exec("DROP TRIGGER refuse");

    ASSERT_TRUE(settle_actions_in_flight(db()));
    EXPECT_EQ(loaded(p.id).status, "undone");
    EXPECT_TRUE(reverted(std::stoll(standing.front())));
}

// Held means ignored or undone; the other states have to be left alone.
TEST_F(Undo, ReleasingHeldProposalsFreesIgnoredAndUndoneOnes) {
    // An empty table is no error and answers zero.
    EXPECT_EQ(release_held_proposals(db()).value(), 0u);
    // One ignored and two undone proposals make the three released ones; the pending and the done
    // one keep their status.
    for (const char* status : {"ignored", "undone", "pending", "done", "undone"})
        stored_proposal(downloads() / (std::string(status) + ".pdf"), documents(),
                        [&](Proposal& p) { p.status = status; });
    EXPECT_EQ(release_held_proposals(db()).value(), 3u);
    EXPECT_THAT(column("SELECT status FROM proposals ORDER BY status"),
                ElementsAre("done", "pending", "released", "released", "released"));
}

TEST_F(Undo, ADatabaseErrorStopsASessionUndoWithTheFileAlreadyBack) {
    write_file(downloads() / "a.pdf", "a");
    write_file(downloads() / "b.pdf", "b");
    const Proposal first = stored_proposal(downloads() / "a.pdf", documents());
    const Proposal second = stored_proposal(downloads() / "b.pdf", documents());
    const ApplyResult result = apply({first.id, second.id});
    ASSERT_EQ(result.done, 2u);
    // Refuses the stamp itself, so the first action to be undone gets as far as moving its file
    // and then fails in the database.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF reverted_at ON actions BEGIN SELECT RAISE(ABORT, 'disk full'); END");

    // A database error ends the whole session undo with an error, unlike an item that cannot be
    // put back, which is only listed among the failed ones.
    auto undone = undo_session_actions(db(), *result.session_id);
    ASSERT_FALSE(undone);
    EXPECT_THAT(undone.error().full(), ::testing::HasSubstr("disk full"));
    // The newest file went back before its stamp failed; the other was never tried.
    EXPECT_EQ(read_file(downloads() / "b.pdf"), "b");
    // a.pdf was applied first and would be undone last, so it still lies at its destination.
    EXPECT_TRUE(fs::exists(documents() / "a.pdf"));
}

}  // namespace
}  // namespace vantoli
