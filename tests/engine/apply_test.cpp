/*
 * Exercises the step that carries out stored proposals, against a real temporary folder tree and a
 * real database. Tests store proposals, run them through apply_proposals, apply_in_own_folder or a
 * whole organize_pass, then compare the returned result, the files on disk and the rows left in
 * the tables. The first group covers outcomes: what is moved, renamed, kept, refused, held or
 * learned from, and what remains when the database fails partway. The two parameterized groups
 * feed in destinations written to lead elsewhere, through links, ".." or relative paths, and check
 * that the file moves only where the table row allows. Failures are provoked with SQL triggers and
 * with a hook that runs between the record and the move, so those tests depend on the order of
 * these steps.
 */
#include "engine/apply.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/time.h"
#include "core/action.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/home_paths.h"
#include "engine/memo_file.h"
#include "engine/pass_fixture.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "fsops/safe_file_ops.h"
#include "store_fixture.h"
#include "understand/path_memo.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::EndsWith;
using testing::PassTest;
using testing::read_file;
using testing::StoreTest;
using testing::TempDir;
using testing::write_file;
using testing::write_settled_file;

// Fixture for the tests that call apply_proposals directly. It keeps its own Settings, which a
// test may change before calling apply(); the change takes effect on the next call because the
// settings are passed along each time.
class Apply : public StoreTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, since the tests use its database and folders.
        StoreTest::SetUp();
        m_settings = default_settings();
        // Fixture files are written moments before they are applied.
        m_settings.stability_secs = 0;
    }

    // Runs proposals that are expected to go through as a call, even if single items fail. An item
    // that fails is reported in ApplyResult::failed and still counts as a successful call; only an
    // error of the whole run trips the expectation here. Tests that want such an error call
    // apply_proposals themselves.
    ApplyResult apply(const std::vector<std::string>& ids, std::string_view kind = SESSION_REVIEW) {
        auto result = apply_proposals(db(), m_settings, ids, kind, "Approved in Review");
        // The streamed text is evaluated only when the expectation fails, so error() is not asked
        // for on a successful result.
        EXPECT_TRUE(result) << result.error().full();
        return result ? *result : ApplyResult{};
    }

    // Loads the actions recorded for a session. No session gives an empty list, as does a failed
    // load, so callers assert the size before they index into it.
    std::vector<Action> session_actions(const std::optional<std::string>& session) {
        if (!session) return {};
        auto actions = load_session_actions(db(), *session);
        EXPECT_TRUE(actions) << actions.error().full();
        return actions ? *actions : std::vector<Action>{};
    }

    Settings m_settings;
};

TEST_F(Apply, EachKindOfChangeIsMadeAndRecordedInOneSession) {
    const fs::path invoices = documents() / "Invoices" / "2025";
    const fs::path archive = archive_month_folder(m_settings.archive_dir.native(), unix_now());
    // The colon in the new name is not allowed in a file name.
    const auto [move, rename, folder, cleanup] = stored_each_kind(invoices, archive, "2025-01 Acme: invoice.pdf");
    // A proposal the user undid earlier, with the same source and destination as the move below.
    // Approving that move again has to turn this row's status from "undone" to "reapproved", which
    // the last line of the test checks.
    const Proposal undone_before =
        stored_proposal(downloads() / "a.pdf", invoices, [](Proposal& p) { p.status = "undone"; });

    // The order of the ids matters: actions are compared with the expected list by position, and
    // the first move is the one that finds the destination folders missing and creates them.
    const ApplyResult result = apply({move.id, rename.id, folder.id, cleanup.id});
    EXPECT_EQ(result.done, 4u);
    EXPECT_TRUE(result.failed.empty());
    ASSERT_TRUE(result.session_id);
    // Joining the columns with '|' lets one string comparison check the kind and the label
    // together.
    EXPECT_EQ(column("SELECT kind || '|' || label FROM sessions WHERE id = ?1", *result.session_id),
              std::vector<std::string>{"review|Approved in Review"});

    EXPECT_EQ(read_file(invoices / "a.pdf"), "aaaa");
    EXPECT_EQ(read_file(invoices / "2025-01 Acme- invoice.pdf"), "bbbb");
    EXPECT_EQ(read_file(documents() / "Projects" / "Project X" / "plan.txt"), "plan");
    EXPECT_EQ(read_file(archive / "old.log"), "log!");
    // All four sources lay in Downloads, so an empty folder shows that they were moved and not
    // copied.
    EXPECT_TRUE(folder_entries(downloads()).empty());

    const auto actions = session_actions(result.session_id);
    ASSERT_EQ(actions.size(), 4u);
    // Ties each recorded action to the proposal it came from. The proposal is held by reference,
    // which is fine because the four proposals live until the end of the test.
    struct Expected {
        std::string_view kind;
        const Proposal& proposal;
        fs::path dst;
    };
    // The kinds differ although each item was moved: a plain move, a move with a new name, a
    // folder move and an archiving. The destinations hold the final names, so the colon of the
    // proposed name appears here as "-".
    const Expected expected[] = {
        {ACTION_MOVE, move, invoices / "a.pdf"},
        {ACTION_MOVE_RENAME, rename, invoices / "2025-01 Acme- invoice.pdf"},
        {ACTION_MOVE_FOLDER, folder, documents() / "Projects" / "Project X"},
        {ACTION_ARCHIVE, cleanup, archive / "old.log"},
    };
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(actions[i].kind, expected[i].kind);
        EXPECT_EQ(actions[i].proposal_id, expected[i].proposal.id);
        EXPECT_EQ(actions[i].src, expected[i].proposal.src);
        EXPECT_EQ(actions[i].dst, expected[i].dst.native());
        EXPECT_EQ(actions[i].category, expected[i].proposal.category);
        // A note explains a name changed because it was taken. Replacing the colon is no such
        // case, so even the renamed file carries none.
        EXPECT_EQ(actions[i].note, std::nullopt);
        EXPECT_EQ(loaded(expected[i].proposal.id).status, "done");
    }
    // Only the first move created the destination folders; undo removes them from the list.
    EXPECT_EQ(column("SELECT created_dirs FROM actions WHERE id = ?1", actions[0].id),
              std::vector<std::string>{fmt::format(R"(["{}","{}","{}"])", documents().native(),
                                                   (documents() / "Invoices").native(), invoices.native())});
    // The second action goes into the same Invoices/2025 folder, which exists by then, so its list
    // is empty. If it repeated the folders, two actions would claim to have made them.
    EXPECT_EQ(column("SELECT created_dirs FROM actions WHERE id = ?1", actions[1].id), std::vector<std::string>{"[]"});

    // The stored file follows the move, full-text row included.
    EXPECT_EQ(column("SELECT path || '|' || name FROM files"),
              std::vector<std::string>{(invoices / "a.pdf").native() + "|a.pdf"});
    // The full-text table is a separate table from files, so a changed path in one does not prove
    // a changed path in the other.
    EXPECT_EQ(column("SELECT path FROM files_fts"), std::vector<std::string>{(invoices / "a.pdf").native()});

    // Files of two kinds for two folders approved at once accept the whole
    // plan: no approval is learned from (the learning tests show what is).
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM learning_examples"), 0);
    EXPECT_EQ(loaded(undone_before.id).status, "reapproved");
}

// Both approvals are stored as feedback, but only one below 100 % confidence raises the hit count.
// The count starts at 1, stays 1 after the proposal at 100, and becomes 2 after the one that keeps
// the fixture's own confidence.
TEST_F(Apply, ApprovalBumpsTheLearnedDestinationOnlyBelowCertainty) {
    const fs::path dest = documents() / "Invoices";
    exec(fmt::format("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice', '{}', 1, 1)",
                     dest.native()));
    // The two files differ in content, so neither can be taken for a copy of the other once the
    // first is filed in the same folder.
    write_file(downloads() / "corrected.pdf", "1111");
    write_file(downloads() / "planned.pdf", "2222");
    const Proposal corrected =
        stored_proposal(downloads() / "corrected.pdf", dest, [](Proposal& p) { p.confidence = 100; });
    apply({corrected.id});
    EXPECT_EQ(count("SELECT hits FROM preferences"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE kind = 'approve'"), 1);

    const Proposal planned = stored_proposal(downloads() / "planned.pdf", dest);
    apply({planned.id});
    EXPECT_EQ(count("SELECT hits FROM preferences"), 2);
    // The row was inserted with updated_at = 1, so any time within the last minute proves that the
    // approval renewed it. The 60 seconds leave room for a slow run.
    EXPECT_GE(count("SELECT updated_at FROM preferences"), unix_now() - 60);
}

// Where a symbolic link points; empty for anything else.
std::string link_target(const fs::path& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).native();
}

// Each case puts something else at Documents/<n>/a.pdf before the move. The free name is the
// qualified one if there is a qualifier and that name is free, otherwise a numbered one: with
// "Acme" the file becomes "a - Acme.pdf", and if that is taken too, "a (2).pdf".
TEST_F(Apply, TakenNamesGetFreeNamesAndNothingIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& source, const fs::path& taken)> occupy;
        std::optional<std::string> qualifier;
        const char* final_name;
    };
    const Case cases[] = {
        {"a different file", [](const fs::path&, const fs::path& t) { write_file(t, "other"); }, std::nullopt,
         "a (2).pdf"},
        {"a different file, with a qualifier", [](const fs::path&, const fs::path& t) { write_file(t, "other"); },
         "Acme", "a - Acme.pdf"},
        {"the qualified name taken too",
         [](const fs::path&, const fs::path& t) {
             write_file(t, "other");
             write_file(t.parent_path() / "a - Acme.pdf", "other too");
         },
         "Acme", "a (2).pdf"},
        {"a hard link to the file itself",
         [](const fs::path& s, const fs::path& t) {
             // The link is made directly and not through write_file, so its parent folder has to
             // be created first.
             fs::create_directories(t.parent_path());
             fs::create_hard_link(s, t);
         },
         std::nullopt, "a (2).pdf"},
        {"a symbolic link to the file",
         [](const fs::path& s, const fs::path& t) {
             fs::create_directories(t.parent_path());
             // A link to the source shows the file's own contents when read. It still occupies the
             // name, and it has to be left alone even though it points at the very file being
             // moved.
             fs::create_symlink(s, t);
         },
         std::nullopt, "a (2).pdf"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered folder per case, counting from 1, keeps the files of one case from taking
        // names in the next.
        const fs::path source = downloads() / std::to_string(++n) / "a.pdf";
        const fs::path dest = documents() / std::to_string(n);
        write_file(source, "mine");
        c.occupy(source, dest / "a.pdf");
        const std::string before = link_target(dest / "a.pdf");
        // Read through the link in the symbolic link case, where it gives "mine". That value
        // cannot be compared later, because the link's target has moved away by then.
        const std::string contents_before = read_file(dest / "a.pdf");

        const Proposal p = stored_proposal(source, dest, [&](Proposal& q) { q.qualifier = c.qualifier; });
        const ApplyResult result = apply({p.id});
        EXPECT_EQ(result.done, 1u);
        EXPECT_EQ(read_file(dest / c.final_name), "mine");
        // Uses symlink_status so that the entry itself is looked at; plain exists() would also
        // call a dangling link absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
        // What stood at the planned name is exactly as it was.
        EXPECT_EQ(link_target(dest / "a.pdf"), before);
        // Only an entry that was no link has contents to compare. For the hard link they are still
        // "mine", since moving one name of a file leaves the other name valid.
        if (before.empty()) {
            EXPECT_EQ(read_file(dest / "a.pdf"), contents_before);
        }

        const auto actions = session_actions(result.session_id);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].dst, (dest / c.final_name).native());
        EXPECT_EQ(actions[0].note, fmt::format("Renamed to “{}” because “a.pdf” already existed there", c.final_name));
    }
}

TEST_F(Apply, FolderNamesAreNeverMerged) {
    write_file(downloads() / "Trip" / "ticket.pdf", "new");
    write_file(documents() / "Trip" / "hotel.pdf", "old");
    const Proposal p = stored_proposal(downloads() / "Trip", documents());
    const ApplyResult result = apply({p.id});
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(folder_entries(documents() / "Trip"), std::vector<fs::path>{documents() / "Trip" / "hotel.pdf"});
    EXPECT_EQ(read_file(documents() / "Trip (2)" / "ticket.pdf"), "new");
    const auto actions = session_actions(result.session_id);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, ACTION_MOVE_FOLDER);
    EXPECT_EQ(actions[0].note, "Renamed to “Trip (2)” because a folder “Trip” already existed there — never merged");
}

// An item that already lies where its proposal puts it (the user kept it
// where it is) is carried out as it stands: done and learned from, with
// nothing moved and no action that undo would turn into a rename beside
// itself, whether the place is written plainly, through "..", or with a
// trailing separator, and whether the item is a file, a renamed file or a
// folder.
TEST_F(Apply, AnItemAlreadyWhereItIsToGoIsKeptThereAsTheUsersChoice) {
    struct Case {
        const char* what;
        fs::path item;
        fs::path dest;
        bool folder = false;
        // The empty initializer lets the rows below leave out the last member without a compiler
        // warning about it.
        std::optional<std::string> new_name{};
    };
    // Where a row has "sub/..", the folder "sub" is not created. The destination must be
    // recognised as Downloads from how the path resolves, and the listing of the parent folder
    // further down shows that "sub" was not made on the way.
    const std::vector<Case> cases{
        {"a file", downloads() / "a.pdf", downloads()},
        {"a file, the place written through ..", downloads() / "b.pdf", downloads() / "sub" / ".."},
        {"a file, the place written with a trailing separator", downloads() / "c.pdf",
         fs::path(downloads().native() + "/")},
        {"a file in a hidden folder", home() / ".ssh" / "id_work", home() / ".ssh"},
        {"a file whose new name is its own", documents() / "d.pdf", documents(), false, "d.pdf"},
        {"a folder", downloads() / "Trip", downloads(), true},
    };
    // At 100 the learned destination keeps its 1 hit, at 80 it rises to 2, the same rule as for
    // files that are really moved.
    for (const int confidence : {100, 80}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} at {}%", c.what, confidence));
            // Feedback and preferences start afresh for each case so that the counts below belong
            // to it alone. Sessions and actions are not cleared: they must stay at zero through
            // all the rounds.
            exec("DELETE FROM feedback; DELETE FROM preferences");
            exec(fmt::format("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice', '{}', 1, 1)",
                             c.dest.native()));
            // For a folder the file is written inside it, which creates the folder as well.
            write_file(c.folder ? c.item / "ticket.pdf" : c.item, "mine");
            const Proposal p = stored_proposal(c.item, c.dest, [&](Proposal& q) {
                if (c.folder) {
                    q.category = "Folder";
                    q.file_kind = FileKind::Folder;
                }
                q.new_name = c.new_name;
                q.confidence = confidence;
            });

            const ApplyResult result = apply({p.id});
            EXPECT_EQ(result.done, 1u);
            EXPECT_EQ(result.kept, 1u) << "the answer tells a kept item from a moved one";
            EXPECT_EQ(result.failed, std::vector<NamedReason>{});
            EXPECT_EQ(result.session_id, std::nullopt) << "a session of nothing moved is no entry of the history";
            EXPECT_EQ(loaded(p.id).status, "done");
            EXPECT_EQ(loaded(p.id).error, std::nullopt);
            EXPECT_EQ(read_file(c.folder ? c.item / "ticket.pdf" : c.item), "mine");
            // The exact listing rules out a second copy such as "a (2).pdf" beside the item, which
            // would appear if the item were treated as blocking its own name.
            EXPECT_EQ(folder_entries(c.item.parent_path()), std::vector<fs::path>{c.item});
            EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE kind = 'approve'"), 1);
            EXPECT_EQ(count("SELECT hits FROM preferences"), confidence == 100 ? 1 : 2);
            // Several cases share Downloads, so the item has to go before the next round or the
            // exact listing of the parent folder would find it there.
            fs::remove_all(c.item);
        }
    }
}

// Beside a move, the session is the move's, with its one action; in an
// automatic session the item is done and nothing is learned.
TEST_F(Apply, AKeptItemBesideAMoveLeavesTheMoveAloneInTheSession) {
    write_file(downloads() / "kept.pdf", "kept");
    write_file(downloads() / "moved.pdf", "moved");
    const Proposal kept = stored_proposal(downloads() / "kept.pdf", downloads());
    const Proposal moved = stored_proposal(downloads() / "moved.pdf", documents());
    // Both proposals count as done, 2 in total, while kept counts 1 of them. The number of files
    // moved is the difference, and the session holds just that one action.
    const ApplyResult result = apply({kept.id, moved.id});
    EXPECT_EQ(result.done, 2u);
    EXPECT_EQ(result.kept, 1u);
    OrderedJson answer;
    to_json(answer, result);
    // value() falls back to 0 if the key is missing, so the 1 proves that the key is written when
    // something was kept. With nothing kept it is left out, as the JSON in
    // OnlyPendingProposalsAreCarriedOut shows.
    EXPECT_EQ(answer.value("kept", 0), 1);
    const auto actions = session_actions(result.session_id);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].proposal_id, moved.id);

    write_file(downloads() / "auto.pdf", "auto");
    const Proposal automatic = stored_proposal(downloads() / "auto.pdf", downloads());
    const ApplyResult by_itself = apply({automatic.id}, SESSION_AUTO);
    EXPECT_EQ(by_itself.done, 1u);
    EXPECT_EQ(by_itself.session_id, std::nullopt);
    EXPECT_EQ(loaded(automatic.id).status, "done");
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE proposal_id = '" + automatic.id + "'"), 0);
}

// When the file already at the destination has the same contents, no move is made and no numbered
// copy appears. The proposal itself is rewritten into a pending duplicate that would go to this
// month's archive folder, so the user decides again; the call reports it under failed and opens no
// session.
TEST_F(Apply, AnIdenticalFileAlreadyFiledTurnsTheProposalIntoADuplicate) {
    const fs::path dest = documents() / "Invoices";
    write_file(dest / "a.pdf", "same");
    write_file(downloads() / "a.pdf", "same");
    const Proposal p = stored_proposal(downloads() / "a.pdf", dest, [](Proposal& q) {
        q.new_name = "a.pdf";
        q.reasons = {"Invoice"};
    });

    const ApplyResult result = apply({p.id});
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.session_id, std::nullopt);
    EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"a.pdf", "Already filed — moved to Cleanup as a duplicate"}}));
    EXPECT_EQ(read_file(downloads() / "a.pdf"), "same");
    EXPECT_EQ(folder_entries(dest), std::vector<fs::path>{dest / "a.pdf"});

    const Proposal duplicate = loaded(p.id);
    EXPECT_EQ(duplicate.kind, ProposalKind::Duplicate);
    EXPECT_EQ(duplicate.category, "Duplicate");
    EXPECT_EQ(duplicate.status, "pending");
    EXPECT_EQ(duplicate.confidence, 97);
    // The proposed name is dropped because it belonged to the old destination; the duplicate is to
    // be archived under the name it has.
    EXPECT_EQ(duplicate.new_name, std::nullopt);
    EXPECT_EQ(duplicate.dest_dir, archive_month_folder(m_settings.archive_dir.native(), unix_now()).native());
    EXPECT_EQ(duplicate.duplicate_of, (dest / "a.pdf").native());
    EXPECT_EQ(duplicate.reasons, (std::vector<std::string>{"An identical copy already exists in " + dest.native(),
                                                           "Archived, not deleted — restorable from History"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

// Each proposal is stored without complaint and only judged when it is applied. A refusal has to
// leave the source where it was, set the proposal to "failed" with the same text as the result,
// and create neither a session nor an action.
TEST_F(Apply, EverythingIsCheckedAgainJustBeforeTheMove) {
    struct Case {
        // The settings are passed by reference so that a case can add a protected folder or
        // lengthen the settling time before the proposal is applied.
        const char* name;
        // Prepares the fixture and returns the proposal's source and destination.
        std::function<std::pair<fs::path, fs::path>(const fs::path& root, Settings&)> prepare;
        std::string reason;  // the start of the failure text
    };
    const Case cases[] = {
        {"the file was deleted",
         [](const fs::path& root, Settings&) {
             return std::pair{root / "gone.pdf", root / "To"};
         },
         "File no longer exists at its original location"},
        {"the destination became protected",
         [](const fs::path& root, Settings& s) {
             write_file(root / "a.pdf", "x");
             s.protected_paths.push_back(root / "Taxes");
             return std::pair{root / "a.pdf", root / "Taxes" / "2024"};
         },
         "Destination is inside a protected folder"},
        {"the file changed a moment ago",
         [](const fs::path& root, Settings& s) {
             write_file(root / "a.pdf", "x");
             // The file was written just now, so with an hour required it cannot count as settled,
             // however slow the run is.
             s.stability_secs = 3600;
             return std::pair{root / "a.pdf", root / "To"};
         },
         "Changed moments ago — waiting for it to settle"},
        {"a hidden file",
         [](const fs::path& root, Settings&) {
             write_file(root / ".a.pdf", "x");
             return std::pair{root / ".a.pdf", root / "To"};
         },
         "Hidden or system file"},
        {"a symbolic link",
         [](const fs::path& root, Settings&) {
             write_file(root / "real.pdf", "x");
             fs::create_symlink(root / "real.pdf", root / "link.pdf");
             return std::pair{root / "link.pdf", root / "To"};
         },
         "Shortcut / symbolic link"},
        {"an app bundle",
         [](const fs::path& root, Settings&) {
             write_file(root / "Tool.app" / "x", "x");
             return std::pair{root / "Tool.app", root / "To"};
         },
         "App or package — never moved"},
        {"a folder into itself",
         [](const fs::path& root, Settings&) {
             write_file(root / "Folder" / "x", "x");
             return std::pair{root / "Folder", root / "Folder" / "Inner"};
         },
         "Can't move a folder into itself"},
        {"a destination below a file",
         [](const fs::path& root, Settings&) {
             write_file(root / "a.pdf", "x");
             write_file(root / "plain-file", "x");
             return std::pair{root / "a.pdf", root / "plain-file" / "Sub"};
         },
         "Could not create " + (home() / "7" / "plain-file" / "Sub").native() + ": Not a directory"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = home() / std::to_string(n++);
        fs::create_directories(root);
        // Cases change both settings, so they are reset before each one. Otherwise the 3600
        // seconds of an earlier row would make later rows fail for the wrong reason.
        m_settings.stability_secs = 0;
        m_settings.protected_paths.clear();
        const auto [source, dest] = c.prepare(root, m_settings);
        // Noted before the call because the source of the first row is missing from the start.
        // symlink_status makes the symbolic link row ask about the link and not its target.
        const bool existed = fs::exists(fs::symlink_status(source));
        const Proposal p = stored_proposal(source, dest);

        const ApplyResult result = apply({p.id});
        EXPECT_EQ(result.done, 0u);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_EQ(result.failed[0].name, p.name);
        EXPECT_TRUE(result.failed[0].reason.starts_with(c.reason)) << result.failed[0].reason;
        // Only a source that is gone is marked so, by its id; later decisions read that, not the text.
        EXPECT_EQ(result.file_gone, existed ? std::vector<std::string>{} : std::vector<std::string>{p.id});
        const Proposal failed = loaded(p.id);
        EXPECT_EQ(failed.status, "failed");
        EXPECT_EQ(failed.error, result.failed[0].reason);
        EXPECT_EQ(fs::exists(fs::symlink_status(source)), existed);
        EXPECT_FALSE(fs::exists(dest / p.name));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 0);
}

// Three proposals go through one automatic session. The two invoices match a learned destination
// that no approval has confirmed and are held; the photo has another key with no learned row and
// is moved. Being held is no failure: the proposals stay pending and failed stays empty.
TEST_F(Apply, AnAutomaticSessionLeavesHeldProposalsPendingWithTheirReasons) {
    const fs::path dest = documents() / "Invoices";
    exec(fmt::format("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice', '{}', 1, 1)",
                     dest.native()));
    constexpr const char* UNCONFIRMED =
        "Your previous corrections need destination approval before similar files move automatically.";
    write_file(downloads() / "held.pdf", "1");
    write_file(downloads() / "held again.pdf", "2");
    write_file(downloads() / "photo.jpg", "3");
    const Proposal held = stored_proposal(downloads() / "held.pdf", dest);
    // This one carries the explanation already, as after an earlier automatic run. It must not be
    // added a second time, or the list would grow with each run.
    const Proposal held_again = stored_proposal(downloads() / "held again.pdf", dest, [&](Proposal& p) {
        p.reasons = {"Invoice", UNCONFIRMED};
    });
    const Proposal free = stored_proposal(downloads() / "photo.jpg", home() / "Pictures", [](Proposal& p) {
        p.pref_key = "photo";
        p.category = "Photo";
    });
    // Same source and destination as the free photo. An approval by the user would mark it
    // "reapproved"; an automatic move must leave it "undone".
    const Proposal undone =
        stored_proposal(downloads() / "photo.jpg", home() / "Pictures", [](Proposal& p) { p.status = "undone"; });

    const ApplyResult result = apply({held.id, held_again.id, free.id}, SESSION_AUTO);
    EXPECT_EQ(result.done, 1u);
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(loaded(held.id).status, "pending");
    EXPECT_EQ(loaded(held.id).reasons, (std::vector<std::string>{"Looks like an invoice", UNCONFIRMED}));
    EXPECT_EQ(loaded(held_again.id).reasons, (std::vector<std::string>{"Invoice", UNCONFIRMED}));
    EXPECT_TRUE(fs::exists(downloads() / "held.pdf"));
    EXPECT_EQ(read_file(home() / "Pictures" / "photo.jpg"), "3");
    // Nothing the user did: no approval learned, nothing reapproved.
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback"), 0);
    EXPECT_EQ(loaded(undone.id).status, "undone");
    EXPECT_EQ(column("SELECT kind FROM sessions"), std::vector<std::string>{"auto"});
}

// Ids that are done, ignored or unknown are passed over without an error or a failed entry. A
// second click on the same approval is therefore harmless: the result equals an empty one and no
// second session appears.
TEST_F(Apply, OnlyPendingProposalsAreCarriedOut) {
    write_file(downloads() / "a.pdf", "1");
    write_file(downloads() / "b.pdf", "2");
    const Proposal p = stored_proposal(downloads() / "a.pdf", documents());
    const Proposal ignored =
        stored_proposal(downloads() / "b.pdf", documents(), [](Proposal& q) { q.status = "ignored"; });
    EXPECT_EQ(apply({p.id}).done, 1u);

    const ApplyResult again = apply({p.id, ignored.id, "no-such-id"});
    EXPECT_EQ(again, ApplyResult{});
    EXPECT_TRUE(fs::exists(downloads() / "b.pdf"));
    EXPECT_EQ(loaded(ignored.id).status, "ignored");
    // The one session is that of the first call.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    OrderedJson json = again;
    EXPECT_EQ(dump_json(json), R"({"sessionId":null,"done":0,"failed":[]})");
}

// A database error stops the whole run instead of becoming a failed entry. The trigger refuses
// only the second of three records, so the test can see the state on each side of the break: the
// first finished, the second rolled back, the third not begun.
TEST_F(Apply, AMoveThatCannotBeRecordedIsNotMade) {
    write_file(downloads() / "first.pdf", "1");
    write_file(downloads() / "second.pdf", "2");
    write_file(downloads() / "third.pdf", "3");
    const Proposal first = stored_proposal(downloads() / "first.pdf", documents() / "A");
    const Proposal second = stored_proposal(downloads() / "second.pdf", documents() / "B" / "Deep");
    const Proposal third = stored_proposal(downloads() / "third.pdf", documents() / "C");
    exec(
        fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON actions WHEN NEW.src = '{}' "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                    second.src));

    // Called directly because the apply() helper expects success.
    auto result = apply_proposals(db(), m_settings, {first.id, second.id, third.id}, SESSION_REVIEW, "Approved");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().full().find("database or disk is full"), std::string::npos) << result.error().full();
    // The error names the file it stopped at as well as the database's own message.
    EXPECT_NE(result.error().full().find(second.src), std::string::npos) << result.error().full();

    // What was done before stays done and recorded.
    EXPECT_EQ(read_file(documents() / "A" / "first.pdf"), "1");
    EXPECT_EQ(loaded(first.id).status, "done");
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE proposal_id = ?1", first.id), 1);
    // The move that could not be recorded is not made, and the folders made
    // for it go; the rest is untouched.
    EXPECT_EQ(read_file(downloads() / "second.pdf"), "2");
    // Both B and B/Deep were made for this move, so checking the upper one shows that the whole
    // chain was taken down again.
    EXPECT_FALSE(fs::exists(documents() / "B"));
    EXPECT_EQ(loaded(second.id).status, "pending");
    EXPECT_EQ(read_file(downloads() / "third.pdf"), "3");
    EXPECT_EQ(loaded(third.id).status, "pending");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    // No row may stay behind for a move that was called off; one left here would stand for a move
    // still under way.
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions_in_flight"), 0);
}

TEST_F(Apply, AFolderMoveThatCannotBeRecordedIsNotMade) {
    write_file(downloads() / "Trip" / "ticket.pdf", "t");
    const Proposal p = stored_proposal(downloads() / "Trip", documents() / "Travel");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

    auto result = apply_proposals(db(), m_settings, {p.id}, SESSION_AUTO, "Organized automatically");
    ASSERT_FALSE(result);
    EXPECT_EQ(read_file(downloads() / "Trip" / "ticket.pdf"), "t");
    // Documents did not exist before either, so it has to disappear together with Travel.
    EXPECT_FALSE(fs::exists(documents()));
    EXPECT_EQ(loaded(p.id).status, "pending");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0) << "an empty session is not left in the history";
}

// The move is recorded, under its final name, before it is made: a database
// that fails once the file moved leaves it recorded, so undo brings it back.
TEST_F(Apply, AMoveWhoseRecordCannotBeConfirmedStaysRecordedForUndo) {
    write_file(downloads() / "a.pdf", "a");
    const Proposal p = stored_proposal(downloads() / "a.pdf", documents() / "New");
    // SQLite refuses a trigger on a table that does not exist, so the table is made here in case
    // nothing has created it yet.
    exec("CREATE TABLE IF NOT EXISTS actions_in_flight (action_id INTEGER PRIMARY KEY)");
    // Deleting the in-flight row is what confirms a move. Refusing the delete lets the record and
    // the move succeed and breaks only the last step, the opposite of the tests that refuse the
    // insert.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON actions_in_flight BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

    auto result = apply_proposals(db(), m_settings, {p.id}, SESSION_REVIEW, "Approved");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().full().find("disk I/O error"), std::string::npos) << result.error().full();
    EXPECT_EQ(read_file(documents() / "New" / "a.pdf"), "a");
    // The failed call returns no session id, so it is read from the action that was recorded under
    // the final name.
    const auto session = column("SELECT session_id FROM actions WHERE dst = ?1", documents() / "New" / "a.pdf");
    ASSERT_EQ(session.size(), 1u);

    // Undo should meet a working database again; the trigger would go on refusing deletes from the
    // table.
    exec("DROP TRIGGER refuse");
    auto undone = undo_session_actions(db(), session.front());
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(undone->restored, 1u);
    EXPECT_EQ(read_file(downloads() / "a.pdf"), "a");
    // The folder was recorded as created by the move, so undo removes it once the file has left
    // it.
    EXPECT_FALSE(fs::exists(documents() / "New"));
}

// Another program can take the chosen name between the record and the move:
// the record is taken back and the next free name tried, as often as a move
// tries names; nothing there is ever replaced.
TEST_F(Apply, ANameTakenAfterItWasRecordedCostsOneAttempt) {
    struct Case {
        const char* name;
        bool folder;
        // With false only the first chosen name is taken, so the second attempt succeeds; with
        // true the attempts run out.
        bool always;  // taken on every attempt
        const char* final_name;
        const char* note;
    };
    const Case cases[] = {
        {"a file, taken once", false, false, "a (2).pdf",
         "Renamed to “a (2).pdf” because “a.pdf” already existed there"},
        {"a folder, taken once", true, false, "a (2).pdf",
         "Renamed to “a (2).pdf” because a folder “a.pdf” already existed there — never merged"},
        {"a file, taken every time", false, true, nullptr, nullptr},
    };
    // Made beforehand so that the created folders recorded for each case begin at the numbered
    // folder and do not include Documents for the first one only.
    fs::create_directories(documents());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = downloads() / std::to_string(++n) / "a.pdf";
        const fs::path dest = documents() / std::to_string(n) / "New";
        if (c.folder)
            write_file(source / "inside.txt", "mine");
        else
            write_file(source, "mine");
        int taken = 0;
        // The hook runs after a name has been recorded and before the file is moved to it, which
        // is where another program could step in. It writes a plain file at the chosen path, in
        // the folder case too, and counts how often it did.
        auto previous = set_before_recorded_move([&](const fs::path& chosen) {
            if (taken > 0 && !c.always) return;
            ++taken;
            write_file(chosen, "someone else's");
        });
        const Proposal p = stored_proposal(source, dest);
        const ApplyResult result = apply({p.id});
        // The former hook is put back before anything is checked. The lambda refers to locals of
        // this round, so it must not be called after the round ends.
        set_before_recorded_move(std::move(previous));

        const auto names = folder_entries(dest);
        if (c.always) {
            EXPECT_EQ(taken, MAX_MOVE_ATTEMPTS);
            EXPECT_EQ(result.done, 0u);
            const std::string reason = fmt::format("Could not find a free name next to {}", (dest / "a.pdf").native());
            EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"a.pdf", reason}}));
            EXPECT_EQ(read_file(source), "mine");
            // Each attempt left one foreign file under a different name, so the number of entries
            // equals the number of attempts and none belongs to the moved item.
            EXPECT_EQ(names.size(), static_cast<size_t>(MAX_MOVE_ATTEMPTS)) << "only what the other program wrote";
            EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE proposal_id = ?1", p.id), 0);
            continue;
        }
        EXPECT_EQ(result.done, 1u);
        EXPECT_EQ(read_file(dest / "a.pdf"), "someone else's");
        EXPECT_EQ(read_file(c.folder ? dest / c.final_name / "inside.txt" : dest / c.final_name), "mine");
        const auto actions = session_actions(result.session_id);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].dst, (dest / c.final_name).native());
        EXPECT_EQ(actions[0].note, c.note);
        // The folders were made for the first attempt and already exist at the second. They must
        // still be listed in the final record, or undo would not know that this move created them.
        EXPECT_EQ(column("SELECT created_dirs FROM actions WHERE id = ?1", actions[0].id),
                  std::vector<std::string>{created_dirs_json({dest.parent_path(), dest})});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions_in_flight"), 0);
}

// The move stamps the file's status-change time: a row that described the
// file before it goes on describing it, one that was stale already does not.
TEST_F(Apply, AMovedFileKeepsTheRowThatDescribedIt) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten since it was read" : "as it was read");
        const fs::path before = downloads() / "a.txt";
        const fs::path after = documents() / "a.txt";
        write_file(before, "the text");
        fs::create_directories(documents());
        // Read before some change of its status: the move's, at the latest.
        FileIdentity read = identity_of(read_path_attributes(before).value());
        // One millisecond earlier than the real status-change time, so the stored time is sure to
        // differ from the file's after the move and the row matches only if update_moved_paths
        // renews it.
        read.changed_ns -= 1'000'000;
        // The row from the previous round would otherwise still hold the same path.
        exec("DELETE FROM files");
        ASSERT_TRUE(db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at, dev, inode, mtime_ns, "
            "ctime_ns) VALUES (?1, 'a.txt', 'txt', 'text', 'Text', ?2, 1, 1, ?3, ?4, ?5, ?6)",
            before, static_cast<int64_t>(read.size), static_cast<int64_t>(read.device),
            static_cast<int64_t>(read.inode), read.modified_ns + (rewritten ? 1 : 0), read.changed_ns));
        // value_or(false) makes an error and a refused move fail the assertion alike.
        ASSERT_TRUE(move_file_to(before, after).value_or(false));
        ASSERT_TRUE(update_moved_paths(db(), before, after));
        EXPECT_EQ(testing::row_describes_file(db(), after), !rewritten);
        // Clears the name for the second round, which moves a file to the same place.
        fs::remove(after);
    }
}

// Works on rows alone: no files exist at these paths. The new path already has a row of its own,
// which has to give way, because two rows would otherwise describe one path.
TEST_F(Apply, MovedPathsCarryTheStoredRowsAlong) {
    const std::string old_path = "/h/Downloads/a.pdf";
    const std::string new_path = "/h/Documents/b.pdf";
    index_file(old_path);
    index_file(new_path);  // stale: the file that stood there went away
    exec(
        "INSERT INTO deadlines (path, kind, date, what, created) VALUES ('/h/Downloads/a.pdf', 'due', "
        "'2026-01-01', 'Pay', 1)");
    exec(
        "INSERT INTO ai_hints (path, modified, folder, what, high, at) VALUES ('/h/Downloads/a.pdf', 1, 'Docs', "
        "'invoice', 1, 1)");

    ASSERT_TRUE(update_moved_paths(db(), old_path, new_path));
    EXPECT_EQ(column("SELECT path || '|' || name FROM files"), std::vector<std::string>{new_path + "|b.pdf"});
    // The stale row's full-text row goes with it.
    EXPECT_EQ(column("SELECT path || '|' || name FROM files_fts"), std::vector<std::string>{new_path + "|b.pdf"});
    // The full-text row is tied to the file by id, not by path, so matching text is not enough;
    // its rowid has to be that of the surviving row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE rowid = (SELECT id FROM files)"), 1);
    EXPECT_EQ(column("SELECT path FROM deadlines"), std::vector<std::string>{new_path});
    EXPECT_EQ(column("SELECT path FROM ai_hints"), std::vector<std::string>{new_path});

    // A path re-pointed to itself keeps its row.
    ASSERT_TRUE(update_moved_paths(db(), new_path, new_path));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

// --- what a stored plan may not decide alone ---------------------------------
// Whatever named a destination (a proposal kept in the store, the memos read
// back from their file), a file only ever moves inside the home folder or a
// folder the user chose, judged where the path really leads.

// The places a crafted destination is written against.
struct CraftPlaces {
    fs::path home;
    fs::path outside;  // a folder outside home, holding the watched Inbox and the Music folder
};

struct CraftedDestination {
    const char* what;
    // A function and not a path, because the table is built before any fixture has created its
    // folders.
    std::function<fs::path(const CraftPlaces&)> dest;
    bool moves;
};

// Lets the test framework print the case's description; the struct would otherwise appear as raw
// bytes in a failure message.
void PrintTo(const CraftedDestination& c, std::ostream* out) { *out << c.what; }

// The destinations are judged by where they lead on disk, not by their text.
// Documents/Out/../Filed reads like Documents/Filed, but Out links to the folder Elsewhere outside
// home, whose parent is that outside folder, so the path ends at Filed beside Elsewhere. The rows
// that may move show the other side: a link out of home is accepted if it ends in a watched folder
// or is the home's own Music folder.
const CraftedDestination CRAFTED_DESTINATIONS[] = {
    {"outside home", [](const CraftPlaces& p) { return p.outside / "Filed"; }, false},
    {"through a link out of home", [](const CraftPlaces& p) { return p.home / "Documents/Out/Filed"; }, false},
    {"the link out of home itself", [](const CraftPlaces& p) { return p.home / "Documents/Out"; }, false},
    {"climbing out of home",
     [](const CraftPlaces& p) { return p.home / "Documents/.." / p.outside.lexically_relative(p.home) / "Filed"; },
     false},
    {"climbing after a link", [](const CraftPlaces& p) { return p.home / "Documents/Out/../Filed"; }, false},
    {"climbing from a folder still to be made into a link",
     [](const CraftPlaces& p) { return p.home / "Documents/New/../Out/Filed"; }, false},
    {"a relative path", [](const CraftPlaces&) { return fs::path("Documents/Filed"); }, false},
    {"through a link that leads nowhere", [](const CraftPlaces& p) { return p.home / "Documents/Nowhere/Filed"; },
     false},
    {"inside home", [](const CraftPlaces& p) { return p.home / "Documents/Filed"; }, true},
    {"climbing that stays in home", [](const CraftPlaces& p) { return p.home / "Documents/../Filed"; }, true},
    {"inside a watched folder outside home", [](const CraftPlaces& p) { return p.outside / "Inbox/Sorted"; }, true},
    {"through a link to a watched folder outside home",
     [](const CraftPlaces& p) { return p.home / "Documents/ToInbox/Sorted"; }, true},
    {"inside a library folder kept on another disk", [](const CraftPlaces& p) { return p.home / "Music/Albums"; },
     true},
};

// Every entry under `folder`, links not followed.
std::set<fs::path> entries_under(const fs::path& folder) {
    std::set<fs::path> found;
    // The iterator lists a link to a folder as an entry but does not enter it by default, so a
    // snapshot stays within the folder given.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.insert(entry.path());
    return found;
}

// The memos' file with every answer that names `from` naming `to` instead,
// under a digest that matches it: what anyone who may write beside the
// store can leave there.
std::string memos_naming(const std::string& file, const std::string& from, const std::string& to) {
    size_t header = 0;
    // The file opens with three lines of text. After the loop, header is the offset of the first
    // byte behind the third line break, where the binary body starts.
    for (int line = 0; line < 3; ++line) header = file.find('\n', header) + 1;
    std::string from_bytes, to_bytes;
    // Both paths are encoded by the same writer that made the answers, so whatever it stores along
    // with a text is replaced together with the text.
    MemoWriter(from_bytes).text(from);
    MemoWriter(to_bytes).text(to);
    MemoReader in(std::string_view(file).substr(header));
    std::string body;
    MemoWriter out(body);
    // The body is a run of groups, each a count followed by that many entries of two numbers, a
    // key and an answer. Everything is copied in the order it is read; only the answer is altered.
    while (!in.at_end()) {
        const uint64_t count = in.number();
        out.number(count);
        for (uint64_t i = 0; i < count; ++i) {
            out.number(in.number());
            out.number(in.number());
            out.text(in.text());
            std::string answer = in.text();
            for (size_t at = answer.find(from_bytes); at != std::string::npos;
                 at = answer.find(from_bytes, at + to_bytes.size()))
                answer.replace(at, from_bytes.size(), to_bytes);
            out.text(answer);
        }
    }
    std::string header_text = file.substr(0, header);
    // Searching from the last but one character skips the line break that ends the header and
    // finds the one before it, so digest_at is the start of the third line.
    const size_t digest_at = header_text.rfind('\n', header_text.size() - 2) + 1;
    // The digest is 64 hex digits for 32 bytes and is computed over the altered body; with the old
    // one the file would not match its contents.
    header_text.replace(digest_at, 64, blake3_hex(body));
    return header_text + body;
}

std::string whole_file(const fs::path& path) {
    // Read as binary so that the bytes of the memos arrive unchanged. An empty file gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fixture for the table above: one settled file on the Desktop, and links in home that lead to
// folders outside it. The same rows are run through an approved proposal and through memos read
// from disk, so both ways to a move are held to one rule.
class CraftedMoves : public PassTest, public ::testing::WithParamInterface<CraftedDestination> {
protected:
    void SetUp() override {
        PassTest::SetUp();
        // The folder outside home is one the user may give (another disk),
        // where there is such ground; the system's temporary folder serves
        // only the rows no move may reach anyway.
        if ((m_ground = testing::OwnGround::make()))
            m_outside.emplace(m_ground->path());
        else if (GetParam().moves)
            GTEST_SKIP() << "no folder of the user's own outside home";
        else
            m_outside.emplace();
        m_places = {home(), m_outside->path()};
        fs::create_directories(m_places.outside / "Inbox");
        fs::create_directories(m_places.outside / "Elsewhere");
        fs::create_directories(documents());
        fs::create_directory_symlink(m_places.outside / "Elsewhere", documents() / "Out");
        fs::create_directory_symlink(m_places.outside / "Inbox", documents() / "ToInbox");
        // The target "Gone" is never created, which leaves a dangling link.
        fs::create_directory_symlink(m_places.outside / "Gone", documents() / "Nowhere");
        fs::create_directories(m_places.outside / "Music");
        // Music is not added to the watched folders; it is accepted because it is the home's own
        // Music folder, though it lies elsewhere.
        fs::create_directory_symlink(m_places.outside / "Music", home() / "Music");
        // This makes Inbox a folder the user chose, which is the one difference between it and
        // Elsewhere.
        settings().watched.push_back(m_places.outside / "Inbox");
        m_file = write_settled_file(home() / "Desktop" / "Screenshot 2024-03-05 at 10.00.00.png", "not really a png");
    }

    fs::path crafted() const { return GetParam().dest(m_places); }

    // The file stays as it was, and nothing was made outside home.
    void expect_untouched(const std::set<fs::path>& outside_before) {
        EXPECT_EQ(read_file(m_file), "not really a png");
        EXPECT_EQ(entries_under(m_places.outside), outside_before);
    }

    void expect_moved_to(const fs::path& dest) {
        EXPECT_FALSE(fs::exists(m_file));
        EXPECT_EQ(read_file(dest / m_file.filename()), "not really a png");
    }

    std::unique_ptr<testing::OwnGround> m_ground;  // goes after the folder made on it
    // Optional because SetUp first has to find out on which ground the folder can be made.
    std::optional<TempDir> m_outside;
    CraftPlaces m_places;
    fs::path m_file;
};

TEST_P(CraftedMoves, AStoredProposalApprovedMovesOnlyInsideHomeOrAChosenFolder) {
    const Proposal proposal = stored_proposal(m_file, crafted());
    // Taken after the links and folders are in place, so any difference later comes from the move.
    // It also catches folders made for a destination that was then refused.
    const auto before = entries_under(m_places.outside);
    Settings now = settings();
    // The restriction under test is the destination, so the settling time is switched off in a
    // copy of the settings.
    now.stability_secs = 0;
    const auto applied = apply_proposals(db(), now, {proposal.id}, SESSION_REVIEW, "Approved in Review");
    ASSERT_TRUE(applied) << applied.error().full();
    if (GetParam().moves) {
        EXPECT_EQ(applied->done, 1u);
        expect_moved_to(crafted());
        return;
    }
    EXPECT_EQ(applied->done, 0u);
    ASSERT_EQ(applied->failed.size(), 1u);
    // Only the end of the message is compared: it is shared by the refusals, whatever place they
    // name.
    EXPECT_THAT(applied->failed[0].reason, EndsWith("so the file stayed where it is."));
    EXPECT_EQ(loaded(proposal.id).status, "failed");
    expect_untouched(before);
}

TEST_P(CraftedMoves, MemosReadBackFromTheirFileMoveOnlyInsideHomeOrAChosenFolder) {
    // These passes only plan, so the file is still on the Desktop and the engine has answers to
    // save.
    ASSERT_TRUE(pass(AutoApply::Never));
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto planned = proposal_for(m_file);
    ASSERT_TRUE(planned);
    const fs::path memos = memo_file_beside(database_file());
    ASSERT_TRUE(save_memos(engine(), memos, MemoSave::Now));
    const std::string crafted_memos = memos_naming(whole_file(memos), planned->dest_dir, crafted().native());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(memos, std::ios::binary | std::ios::trunc) << crafted_memos;
    const auto before = entries_under(m_places.outside);

    // A new start whose memos name the crafted folder, in automatic mode.
    EngineState started;
    load_memos_once(started, memos);
    const auto stats = organize_pass(db(), folders(), started, settings(), home(), std::nullopt, AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    const auto served = proposal_for(m_file);
    ASSERT_TRUE(served);
    // Without this check the test could be looking at a destination planned anew, which says
    // nothing about the altered memos.
    ASSERT_EQ(served->dest_dir, crafted().native()) << "the crafted answer was not served";
    if (GetParam().moves) {
        EXPECT_EQ(stats->auto_applied, 1u);
        expect_moved_to(crafted());
        return;
    }
    EXPECT_EQ(stats->auto_applied, 0u);
    ASSERT_EQ(stats->move_failures.size(), 1u);
    EXPECT_THAT(stats->move_failures[0].reason, EndsWith("so the file stayed where it is."));
    expect_untouched(before);
}

INSTANTIATE_TEST_SUITE_P(Destinations, CraftedMoves, ::testing::ValuesIn(CRAFTED_DESTINATIONS));

// --- a folder the program made for itself ------------------------------------
// The demo's sandbox lies in the data folder, which may lie outside home and
// be reached through a link: work in it may move files anywhere inside it,
// as written or where it really lies, and nowhere beside it.

struct OwnFolderPlaces {
    fs::path home;
    fs::path outside;  // outside home
    fs::path data;     // the data folder as the program names it: through a link
    fs::path real;     // the data folder where it really lies
    fs::path sandbox() const { return data / "demo-sandbox"; }
};

struct OwnFolderDestination {
    const char* what;
    std::function<fs::path(const OwnFolderPlaces&)> dest;
    bool moves;
};

void PrintTo(const OwnFolderDestination& c, std::ostream* out) { *out << c.what; }

// The rows with "demo-sandbox-2" and "demo-sandbox.old" begin with the sandbox's own name, so a
// comparison of plain text prefixes would let them through; whole path components have to match.
// "New/../../Beside" climbs through a folder that does not exist yet: one ".." cancels New, the
// next leaves the sandbox and ends at Beside in the data folder.
const OwnFolderDestination OWN_FOLDER_DESTINATIONS[] = {
    {"inside the sandbox", [](const OwnFolderPlaces& p) { return p.sandbox() / "Documents/Filed"; }, true},
    {"inside the sandbox where it really lies",
     [](const OwnFolderPlaces& p) { return p.real / "demo-sandbox/Pictures"; }, true},
    {"climbing that stays in the sandbox", [](const OwnFolderPlaces& p) { return p.sandbox() / "Documents/../Filed"; },
     true},
    {"inside home", [](const OwnFolderPlaces& p) { return p.home / "Documents/Filed"; }, true},
    {"beside the sandbox in the data folder", [](const OwnFolderPlaces& p) { return p.data / "demo-sandbox-2"; },
     false},
    {"beside the sandbox where it really lies", [](const OwnFolderPlaces& p) { return p.real / "demo-sandbox-2"; },
     false},
    {"a folder named like the sandbox and more", [](const OwnFolderPlaces& p) { return p.data / "demo-sandbox.old"; },
     false},
    {"the data folder itself", [](const OwnFolderPlaces& p) { return p.data; }, false},
    {"through a link out of the sandbox", [](const OwnFolderPlaces& p) { return p.sandbox() / "Documents/Out/Filed"; },
     false},
    {"the link out of the sandbox itself", [](const OwnFolderPlaces& p) { return p.sandbox() / "Documents/Out"; },
     false},
    {"climbing out of the sandbox", [](const OwnFolderPlaces& p) { return p.sandbox() / "../demo-sandbox-2"; }, false},
    {"climbing out from a folder still to be made",
     [](const OwnFolderPlaces& p) { return p.sandbox() / "New/../../Beside"; }, false},
    {"elsewhere outside home", [](const OwnFolderPlaces& p) { return p.outside / "Filed"; }, false},
};

// Fixture with a data folder outside home that is reached through a link. SetUp does not ask for
// the test parameter, because a plain TEST_F below uses this fixture too and has none.
class OwnFolderMoves : public PassTest, public ::testing::WithParamInterface<OwnFolderDestination> {
protected:
    void SetUp() override {
        PassTest::SetUp();
        const fs::path outside = m_outside.path();
        fs::create_directories(outside / "disk/data/demo-sandbox/Documents");
        fs::create_directories(outside / "disk/data/demo-sandbox-2");
        fs::create_directories(outside / "Elsewhere");
        // "mounted" links to "disk", so mounted/data and disk/data are one folder. The real
        // folders have to exist before anything is created through the linked name.
        fs::create_directory_symlink(outside / "disk", outside / "mounted");
        m_places = {home(), outside, outside / "mounted/data", outside / "disk/data"};
        fs::create_directory_symlink(outside / "Elsewhere", m_places.sandbox() / "Documents/Out");
        m_file = write_settled_file(m_places.sandbox() / "Downloads/scan00071.pdf", "%PDF-1.4 a scan");
        settings().stability_secs = 0;
        // Replaces the list, so only the sandbox's Downloads is watched. Its Documents are not,
        // and permission to move there has to come from apply_in_own_folder.
        settings().watched = {m_places.sandbox() / "Downloads"};
    }

    // Everything outside home but inside the sandbox, links not followed.
    std::set<fs::path> beside_the_sandbox() {
        std::set<fs::path> found = entries_under(m_outside.path());
        // The snapshot walks the real folders and does not enter "mounted", so its paths are
        // spelled through "disk" and have to be compared with the real location of the sandbox.
        std::erase_if(found, [&](const fs::path& path) { return is_inside(m_places.real / "demo-sandbox", path); });
        return found;
    }

    TempDir m_outside;
    OwnFolderPlaces m_places;
    fs::path m_file;
};

// Runs each row with the sandbox named as the program's own folder. A refused row must leave
// everything beside the sandbox as it was, including folders that might have been made for the
// move.
TEST_P(OwnFolderMoves, WorkInTheProgramsOwnFolderMovesOnlyInsideItOrHome) {
    const fs::path dest = GetParam().dest(m_places);
    const Proposal proposal = stored_proposal(m_file, dest);
    const auto before = beside_the_sandbox();
    const auto applied =
        apply_in_own_folder(db(), settings(), m_places.sandbox(), {proposal.id}, SESSION_REVIEW, "Demo tidy-up");
    ASSERT_TRUE(applied) << applied.error().full();
    if (GetParam().moves) {
        EXPECT_EQ(applied->done, 1u);
        EXPECT_FALSE(fs::exists(m_file));
        EXPECT_EQ(read_file(dest / m_file.filename()), "%PDF-1.4 a scan");
        return;
    }
    EXPECT_EQ(applied->done, 0u);
    ASSERT_EQ(applied->failed.size(), 1u);
    EXPECT_THAT(applied->failed[0].reason, EndsWith("so the file stayed where it is."));
    EXPECT_EQ(read_file(m_file), "%PDF-1.4 a scan");
    EXPECT_EQ(beside_the_sandbox(), before);
}

INSTANTIATE_TEST_SUITE_P(Destinations, OwnFolderMoves, ::testing::ValuesIn(OWN_FOLDER_DESTINATIONS));

// Only work in the folder is given it: the user's own approvals never move a
// file into the sandbox outside home, and a sandbox replaced by a link is no
// folder of the program's.
TEST_F(OwnFolderMoves, OnlyWorkGivenTheFolderAndOnlyWhileItIsOneMayMoveIntoIt) {
    const Proposal approved = stored_proposal(m_file, m_places.sandbox() / "Documents/Filed");
    const auto by_the_user = apply_proposals(db(), settings(), {approved.id}, SESSION_REVIEW, "Approved in Review");
    ASSERT_TRUE(by_the_user) << by_the_user.error().full();
    EXPECT_EQ(by_the_user->done, 0u);
    EXPECT_EQ(read_file(m_file), "%PDF-1.4 a scan");

    // The sandbox made a link to a folder elsewhere.
    const fs::path planted = m_places.data / "planted";
    fs::create_directories(m_outside.path() / "Elsewhere/Documents");
    fs::create_directory_symlink(m_outside.path() / "Elsewhere", planted);
    // The destination lies inside the folder named in the call as far as the text goes, and it
    // already exists, so neither a path mismatch nor a missing folder can be what stops the move.
    const Proposal crafted = stored_proposal(m_file, planted / "Documents");
    const auto through_link =
        apply_in_own_folder(db(), settings(), planted, {crafted.id}, SESSION_REVIEW, "Demo tidy-up");
    ASSERT_TRUE(through_link) << through_link.error().full();
    EXPECT_EQ(through_link->done, 0u);
    EXPECT_EQ(read_file(m_file), "%PDF-1.4 a scan");
    EXPECT_TRUE(fs::is_empty(m_outside.path() / "Elsewhere/Documents"));
}

}  // namespace
}  // namespace vantoli
