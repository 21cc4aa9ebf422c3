/*
 * Tests the store side of a planning pass against a real database and real folders in a test home.
 * One group writes rows with plain SQL and calls the single readers: the look for vanished pending
 * proposals, the pass lookups, folder moves and model hints. The other group builds a whole
 * PassContext from the same store and checks what the readers gave together, in which order and
 * under which keys. The first fixture's helpers insert rows and share one folder cache; the second
 * adds fixed settings and a build step on top. Several tests look or build more than once, because
 * what the earlier call remembered is the thing under test.
 */
#include "engine/pass_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/app_state.h"
#include "platform/user_dirs.h"
#include "platform/user_names.h"
#include "support/database_home.h"
#include "understand/planner.h"

namespace vantoli {

// Found by the test macros through the record's namespace.
inline void PrintTo(const LearnedDestination& learned, std::ostream* out) {
    *out << "(" << learned.dest << ", " << learned.hits << ")";
}

namespace {

namespace fs = std::filesystem;

// The context's lists of stored paths with the paths written out, as plain
// queries give them.
using Texts = std::unordered_map<std::string, std::vector<std::string>>;
using PairTexts = std::unordered_map<KeyDest, std::vector<std::string>, KeyDestHash>;

// Turns a map of path lists into a map of plain strings. The lists are resolved through the
// stored_paths of the context given, so the map must belong to that same context. A key whose list
// is empty gets no entry in the result, since an entry is made when its first path is added.
template <class Map>
auto texts(const PassContext& context, const Map& map) {
    // The map's own key type and hasher are taken over, so one template yields exactly the type of
    // Texts for string keys and of PairTexts for category and vendor pairs, and the results
    // compare directly.
    std::unordered_map<typename Map::key_type, std::vector<std::string>, typename Map::hasher> out;
    for (const auto& [key, list] : map)
        for (const std::string_view path : context.stored_paths.of(list)) out[key].emplace_back(path);
    return out;
}

// Base for the tests that fill the store row by row. The inserts name their columns, and the ones
// a test does not care about get fixed values.
class PassContextTest : public testing::DatabaseHome {
protected:
    // A failed statement is reported with its SQL and error, but the fatal assertion returns from
    // this helper alone: the calling test goes on with the row missing.
    template <class... Args>
    void run(std::string_view sql, const Args&... args) {
        auto done = db().execute(sql, args...);
        ASSERT_TRUE(done) << sql << ": " << done.error().full();
    }
    // The id, source and status are what the tests vary. The ids also set the order in which
    // proposal_ids gives the rows back, so expected lists are written in id order.
    void proposal(std::string_view id, const std::string& src, std::string_view status) {
        run("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, "
            "size, created_at, pref_key) VALUES (?1, 'organize', ?2, 'n', '/d', 'Invoice', 'Document', '[]', 80, ?3, "
            "1, 1, 'invoice|')",
            id, src, status);
    }
    // A reverted_at of nullopt means the action still stands; a number is the time it was undone.
    // The proposal id may be absent too, as for the folder moves, which no proposal led to.
    void action(std::optional<std::string> proposal_id, std::string_view kind, const std::string& src,
                const std::string& dst, std::optional<int64_t> reverted_at) {
        run("INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, at, "
            "reverted_at) VALUES ('s', ?1, ?2, ?3, ?4, 'Invoice', 1, '[]', 1, ?5)",
            proposal_id, kind, src, dst, reverted_at);
    }
    // The look for vanished files, the store held for its reading and its deletes.
    Result<int64_t> vanish(Guarded<KeptPresence>& presence, int64_t now) {
        // Gives back the count of deleted rows and drops the rest of the look's result. Tests that
        // need what is left, or whether a write came between, call the function directly with a
        // hold of their own.
        return VTL_TRY(delete_vanished_pending_proposals([this] { return &db(); }, presence, now)).deleted;
    }
    std::vector<std::string> proposal_ids() {
        std::vector<std::string> ids;
        auto rows = db().query("SELECT id FROM proposals ORDER BY id");
        while (rows && *rows->step()) ids.push_back(rows->text(0));
        return ids;
    }

    // Shared by the builds within one test, so a later build meets whatever an earlier one left in
    // the cache; a new test starts with an empty one.
    FolderCache m_folders;
};

TEST_F(PassContextTest, OnlyPendingProposalsWhoseFileIsGoneAreDeleted) {
    testing::write_file(home() / "Downloads/here.pdf", "x");
    // Two of the four rows must go: a-gone, whose file is missing, and d-gone-folder, whose whole
    // folder is missing. The ignored row names the same missing file as a-gone and stays, which
    // shows that the status decides as well as the disk.
    proposal("a-gone", (home() / "Downloads/gone.pdf").native(), "pending");
    proposal("b-here", (home() / "Downloads/here.pdf").native(), "pending");
    proposal("c-ignored-gone", (home() / "Downloads/gone.pdf").native(), "ignored");
    proposal("d-gone-folder", (home() / "Downloads/Gone folder/x.pdf").native(), "pending");

    Guarded<KeptPresence> presence;
    auto deleted = vanish(presence, unix_now());
    ASSERT_TRUE(deleted) << deleted.error().full();
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(proposal_ids(), (std::vector<std::string>{"b-here", "c-ignored-gone"}));
    // A second look with the same kept presence finds nothing more to delete, so rows already
    // removed are not counted twice.
    EXPECT_EQ(vanish(presence, unix_now()).value(), 0);
}

// The store is held only to read the pending proposals and to delete: what
// was written between the two stands (a proposal approved meanwhile is not
// deleted), and the sources left are not kept as known then.
TEST_F(PassContextTest, TheLookForVanishedFilesLetsGoOfTheStoreAndKeepsWhatWasWrittenMeanwhile) {
    testing::write_file(home() / "Downloads/here.pdf", "x");
    proposal("a-gone", (home() / "Downloads/gone.pdf").native(), "pending");
    proposal("b-gone-approved-meanwhile", (home() / "Downloads/also gone.pdf").native(), "pending");
    proposal("c-here", (home() / "Downloads/here.pdf").native(), "pending");
    // The order of the rounds matters. The first deletes both gone rows and puts b back, so the
    // second starts with b and c and has one row that could be deleted.
    for (const bool written_meanwhile : {false, true}) {
        SCOPED_TRACE(written_meanwhile ? "written meanwhile" : "nothing written meanwhile");
        int holds = 0;
        // Stands in for taking the store and counts how often that happens. The write is made as
        // the second hold begins, after the reading and before the deletes, which is the gap under
        // test.
        const auto hold = [&] {
            if (++holds == 2 && written_meanwhile)
                run("UPDATE proposals SET status = 'approved' WHERE id = 'b-gone-approved-meanwhile'");
            return &db();
        };
        Guarded<KeptPresence> presence;
        auto look = delete_vanished_pending_proposals(hold, presence, unix_now());
        ASSERT_TRUE(look) << look.error().full();
        EXPECT_EQ(holds, 2);
        // The same value is expected in both rounds: the file of b is missing from the disk, so
        // its source is not among those left even when its row survives through the approval.
        EXPECT_EQ(look->left, std::vector<uint64_t>{path_text_print((home() / "Downloads/here.pdf").native())});
        // A value here tells the caller that nothing was written between the reading and the end
        // of the look, so what is left may be kept as known. A write in the gap must leave it
        // empty.
        EXPECT_EQ(look->unwritten_after.has_value(), !written_meanwhile);
        if (written_meanwhile) {
            // The row was read as pending and its file was found gone, yet it stays: the delete
            // has to go by the status as it is at that moment, not by the one read earlier.
            EXPECT_EQ(look->deleted, 0);
            EXPECT_EQ(proposal_ids(), (std::vector<std::string>{"b-gone-approved-meanwhile", "c-here"}));
        } else {
            EXPECT_EQ(look->deleted, 2);
            EXPECT_EQ(proposal_ids(), std::vector<std::string>{"c-here"});
            // Restores the row for the next round, again as pending, so that the approval has
            // something to change.
            proposal("b-gone-approved-meanwhile", (home() / "Downloads/also gone.pdf").native(), "pending");
        }
    }
}

// Many pending proposals are read a part at a time, each part under a hold
// of its own: every one is looked for once, and a write between two parts
// leaves what the look read unkept.
TEST_F(PassContextTest, ManyPendingProposalsAreReadAPartAtATime) {
    const size_t count = 20'000;
    // Multiples of three are stored as ignored, counting from 0: (20000 + 2) / 3 = 6667 rows
    // rounded up, which leaves 13333 pending.
    const size_t pending = count - (count + 2) / 3;
    for (const bool written_between_parts : {true, false}) {
        SCOPED_TRACE(written_between_parts ? "written between two parts" : "nothing written meanwhile");
        // One transaction around the 20000 inserts spares a commit for each row. The delete inside
        // it clears what the earlier round left, so the ids can be used again.
        run("BEGIN");
        run("DELETE FROM proposals");
        for (size_t i = 0; i < count; ++i)
            proposal(fmt::format("p{:05}", i), (home() / fmt::format("Downloads/gone {}.pdf", i)).native(),
                     i % 3 == 0 ? "ignored" : "pending");
        run("COMMIT");
        int holds = 0;
        const auto hold = [&] {
            // The row written to is number 0, an ignored one, so the write cannot change which
            // rows are deleted. It shows that a write to any proposal in the gap is enough to
            // leave the result unkept.
            if (++holds == 2 && written_between_parts) run("UPDATE proposals SET size = 2 WHERE id = 'p00000'");
            return &db();
        };
        Guarded<KeptPresence> presence;
        auto look = delete_vanished_pending_proposals(hold, presence, unix_now());
        ASSERT_TRUE(look) << look.error().full();
        // Two holds would mean one reading and one delete. More than two shows that the reading
        // itself was split, without which the write above would not fall between two parts.
        EXPECT_GT(holds, 2);
        EXPECT_EQ(look->unwritten_after.has_value(), !written_between_parts);
        // The deletes are complete in both rounds: a write between parts takes away the right to
        // keep what was read, not the work of the look. The 6667 ignored rows remain.
        EXPECT_EQ(look->deleted, int64_t(pending));
        EXPECT_EQ(proposal_ids().size(), count - pending);
    }
}

// A pending file known there in an unchanged folder is not looked for again,
// and still seen gone whichever way it goes.
TEST_F(PassContextTest, APendingFileKnownThereIsSeenGoneWhicheverWayItGoes) {
    namespace fs = std::filesystem;
    // One way a file can change between two looks. The change is given the file's path, and gone
    // says whether its proposal must be deleted afterwards.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> change;
        bool gone;
    };
    const std::vector<Case> cases{
        {"removed", [](const fs::path& f) { fs::remove(f); }, true},
        {"renamed", [](const fs::path& f) { fs::rename(f, f.parent_path() / "renamed.pdf"); }, true},
        {"moved out of its folder",
         [&](const fs::path& f) { fs::rename(f, f.parent_path().parent_path() / "out.pdf"); }, true},
        {"its folder renamed",
         [](const fs::path& f) { fs::rename(f.parent_path(), f.parent_path().native() + " old"); }, true},
        {"a link whose target is removed", [](const fs::path& f) { fs::remove(fs::read_symlink(f)); }, true},
        {"a file added beside it", [](const fs::path& f) { testing::write_file(f.parent_path() / "b.pdf", "b"); },
         false},
        {"written again", [](const fs::path& f) { testing::write_file(f, "written again, longer"); }, false},
    };
    std::vector<fs::path> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path folder = home() / "Downloads" / fmt::format("case {}", i);
        files.push_back(folder / "scan.pdf");
        // The link case is recognised by its text, so the two spellings must stay the same. If
        // they differed, a plain file would be written here and read_symlink would throw when the
        // change runs.
        if (cases[i].what == std::string_view("a link whose target is removed")) {
            // The target lies outside the folder of the link. Removing it later leaves that folder
            // as it was, so an unchanged folder alone cannot prove that the link still leads to a
            // file.
            testing::write_file(home() / "Targets" / fmt::format("{}.pdf", i), "t");
            fs::create_directories(folder);
            fs::create_symlink(home() / "Targets" / fmt::format("{}.pdf", i), files.back());
        } else {
            testing::write_file(files.back(), "x");
        }
        proposal(fmt::format("p{}", i), files.back().native(), "pending");
    }
    // A folder changed moments before it is looked at is not trusted yet:
    // each look is taken once what was just written has settled.
    const fs::path scratch = home() / "status clock";
    Guarded<KeptPresence> presence;
    // The first look finds every file there and fills the kept presence. Without it the second
    // look would have nothing remembered and would test no more than a plain search of the disk.
    ASSERT_EQ(vanish(presence, testing::settled_moment(scratch)).value(), 0);

    std::vector<std::string> staying;
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].change(files[i]);
        // The ids have a single digit, so the order of the cases is also the order in which the
        // query returns them.
        if (!cases[i].gone) staying.push_back(fmt::format("p{}", i));
    }
    // With seven cases, of which the added neighbour and the rewritten file stay, five proposals
    // are expected to go and p5 and p6 to remain.
    EXPECT_EQ(vanish(presence, testing::settled_moment(scratch)).value(),
              static_cast<int64_t>(cases.size() - staying.size()));
    EXPECT_EQ(proposal_ids(), staying);
}

// A folder of many pending files that changed is listed again rather than
// each file looked for, kept when its stamp can be trusted and for one look
// when it changed that moment: what the listing shows gone is gone, a link
// and a folder in a file's place are looked at.
TEST_F(PassContextTest, AFolderOfManyPendingFilesIsReadAgainFromOneListing) {
    namespace fs = std::filesystem;
    const fs::path folder = home() / "Downloads" / "many";
    const auto file = [&](size_t i) { return folder / fmt::format("scan {}.pdf", i); };
    // Four of these files lose their proposals over the rounds, p00, p01, p03 and p04, so
    // LIST_AGAIN_FROM of them are still pending in the last round and the folder has not dropped
    // below that number.
    const size_t count = LIST_AGAIN_FROM + 4;
    for (size_t i = 0; i < count; ++i) {
        testing::write_file(file(i), "x");
        proposal(fmt::format("p{:02}", i), file(i).native(), "pending");
    }
    testing::write_file(home() / "Targets" / "t.pdf", "t");
    fs::create_symlink(home() / "Targets" / "t.pdf", folder / "link.pdf");
    // The link is pending beside the plain files, because a listing shows its name whether or not
    // its target exists.
    proposal("q-link", (folder / "link.pdf").native(), "pending");
    // Each look is taken once what was just written has settled, or at once.
    const auto settled = [&] { return testing::settled_moment(home() / "status clock"); };
    Guarded<KeptPresence> presence;
    // Fills the kept presence with the whole folder, so that the rounds start from a state already
    // known.
    ASSERT_EQ(vanish(presence, settled()).value(), 0);

    // One change and the ids that must go because of it. The rounds build on each other: a file
    // removed in one stays away in the next, and the kept presence is carried along.
    struct Round {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> gone;
        bool settles = true;  // else looked at the moment of the change
    };
    const Round rounds[] = {
        {"one removed, one added beside",
         [&] {
             fs::remove(file(0));
             testing::write_file(folder / "new.pdf", "n");
         },
         {"p00"}},
        {"one renamed, one made a folder, a link's target removed",
         [&] {
             // The new name belongs to no proposal, so p01 goes even though the folder holds as
             // many files as before.
             fs::rename(file(1), folder / "renamed.pdf");
             fs::remove(file(2));
             // File 2 is replaced by a folder of the same name. Its proposal p02 is missing from
             // this round's list on purpose: something still stands at the path, so the row stays.
             fs::create_directories(file(2));
             fs::remove(home() / "Targets" / "t.pdf");
         },
         {"p01", "q-link"}},
        {"one removed just before the look", [&] { fs::remove(file(3)); }, {"p03"}, false},
        {"one removed after that", [&] { fs::remove(file(4)); }, {"p04"}},
        {"nothing changed", [] {}, {}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        std::vector<std::string> before = proposal_ids();
        round.change();
        // The round that does not settle is looked at with the clock as it is, when the folder's
        // stamp is too fresh to rely on. The round after it removes another file, which would be
        // missed if that fresh listing had been kept as known.
        const int64_t now = round.settles ? settled() : unix_now();
        EXPECT_EQ(vanish(presence, now).value(), static_cast<int64_t>(round.gone.size()));
        // Takes the expected ids out of the list read before the change, so the comparison also
        // catches a row deleted by mistake, which a count alone could hide.
        std::erase_if(before,
                      [&](const std::string& id) { return std::ranges::find(round.gone, id) != round.gone.end(); });
        EXPECT_EQ(proposal_ids(), before);
    }
}

// Both conditions are needed: the proposal is marked undone and its action has a time of
// reverting. The limit itself counts, so 600 seconds ago is recent and 601 is not.
TEST_F(PassContextTest, RecentlyUndoneMeansRevertedAtMost600SecondsAgo) {
    // A fixed time handed to the loader keeps the limits exact, whatever the clock says while the
    // test runs.
    const int64_t now = 1'700'000'000;
    struct Case {
        const char* src;
        const char* status;
        std::optional<int64_t> reverted_at;
        bool recent;
    };
    const Case cases[] = {
        {"/h/Downloads/600.pdf", "undone", now - 600, true},
        {"/h/Downloads/601.pdf", "undone", now - 601, false},
        {"/h/Downloads/just-now.pdf", "undone", now, true},
        {"/h/Downloads/not-undone.pdf", "applied", now - 10, false},
        {"/h/Downloads/not-reverted.pdf", "undone", std::nullopt, false},
    };
    int id = 0;
    for (const auto& c : cases) {
        // Each case gets a proposal and an action tied to it by this id, since the status is read
        // from the one and the time from the other.
        const std::string proposal_id = "p" + std::to_string(++id);
        proposal(proposal_id, c.src, c.status);
        action(proposal_id, "move", c.src, "/h/Documents/x.pdf", c.reverted_at);
    }
    // Two ignored proposals for the same source must come out as a single entry.
    proposal("ignored-1", "/h/Downloads/ignored.pdf", "ignored");
    proposal("ignored-2", "/h/Downloads/ignored.pdf", "ignored");
    run("INSERT INTO folder_choices (path, choice, created_at) VALUES ('/h/Downloads/Site', 'keep', 1), "
        "('/h/Downloads/Mixed', 'sort', 2), ('/h/Downloads/Odd', 'later', 3)");

    auto lookups = load_pass_lookups(db(), now);
    ASSERT_TRUE(lookups) << lookups.error().full();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(lookups->recently_undone_sources.contains(c.src), c.recent);
    }
    // The two are 600.pdf and just-now.pdf; the size rules out sources that no case names.
    EXPECT_EQ(lookups->recently_undone_sources.size(), 2u);
    EXPECT_EQ(lookups->ignored_sources, (std::unordered_set<std::string>{"/h/Downloads/ignored.pdf"}));
    // Every stored choice is loaded; the pass acts only on "sort" and "keep".
    EXPECT_EQ(
        lookups->folder_choices,
        (FolderChoices{{"/h/Downloads/Site", "keep"}, {"/h/Downloads/Mixed", "sort"}, {"/h/Downloads/Odd", "later"}}));
}

TEST_F(PassContextTest, FolderMovesThatStandAreOrganizedRoots) {
    action(std::nullopt, "move_folder", "/h/Downloads/Site", "/h/Documents/Websites/Site", std::nullopt);
    // Not expected below, because a folder move that was reverted no longer stands. The plain file
    // move after it is left out by its kind.
    action(std::nullopt, "move_folder", "/h/Downloads/Undone", "/h/Documents/Undone", 1234);
    action(std::nullopt, "move", "/h/Downloads/a.pdf", "/h/Documents/a.pdf", std::nullopt);
    action(std::nullopt, "move_folder", "/h/Downloads/Kit", "/h/Projects/Kit", std::nullopt);
    // A destination stored as a blob instead of text is passed over, and the other rows still
    // load. This differs from the folder choices and model hints, where an unreadable value fails
    // the reader.
    run("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
        "VALUES ('s', 'move_folder', '/h/x', X'2F68', 'Folder', 1, '[]', 1)");

    auto moved = load_folder_move_destinations(db());
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(*moved, (std::vector<fs::path>{"/h/Documents/Websites/Site", "/h/Projects/Kit"}));
}

TEST_F(PassContextTest, ModelHintsLeaveOutFilesWithoutAnAnswer) {
    run("INSERT INTO ai_hints (path, modified, folder, what, high, at) VALUES "
        "('/h/Downloads/a.pdf', 1, 'Documents/Taxes', 'a tax form', 1, 1), "
        "('/h/Downloads/b.pdf', 1, 'Documents/Misc', 'a letter', 0, 1), "
        "('/h/Downloads/c.pdf', 1, '', '', 0, 1)");
    auto hints = load_ai_hints(db());
    ASSERT_TRUE(hints) << hints.error().full();
    // The stored number in high becomes the hint's flag: 1 gives true for a.pdf and 0 gives false
    // for b.pdf.
    const std::unordered_map<std::string, ModelHint> expected = {
        {"/h/Downloads/a.pdf", {"Documents/Taxes", "a tax form", true}},
        {"/h/Downloads/b.pdf", {"Documents/Misc", "a letter", false}},
    };
    EXPECT_EQ(*hints, expected);
}

TEST_F(PassContextTest, AnUnreadableRowFailsTheLookup) {
    // The choice is a blob where text is read. The reader of folder choices fails, and
    // load_pass_lookups, which includes them, must pass the failure on rather than return the
    // rest.
    run("INSERT INTO folder_choices (path, choice, created_at) VALUES ('/h/a', X'00', 1)");
    EXPECT_FALSE(load_folder_choices(db()).has_value());
    EXPECT_FALSE(load_pass_lookups(db(), 0).has_value());
    // Here high holds a word where a number is read, so the hint cannot be loaded and the reader
    // reports an error instead of skipping the row.
    run("INSERT INTO ai_hints (path, modified, folder, what, high, at) VALUES ('/h/a', 1, 'Docs', 'x', 'yes', 1)");
    EXPECT_FALSE(load_ai_hints(db()).has_value());
}

// Adds what a full build needs. The rows still come from the base fixture's helpers, and the
// folders from what each test creates in its home.
class BuildPassContextTest : public PassContextTest {
protected:
    // Fixes the archive folder, which the tests of roots and inventory expect under the test home,
    // and leaves the other values at their defaults. Use of the model is on unless a test asks
    // otherwise.
    Settings settings(bool use_ai = true) {
        Settings s = default_settings();
        s.archive_dir = "~/Documents/Vantoli Archive";
        s.use_ai = use_ai;
        return s;
    }
    PassContext build(const Settings& s) {
        auto context = build_pass_context(db(), m_folders, s, home());
        EXPECT_TRUE(context) << context.error().full();
        // After a failed build an empty context is returned, so the test carries on and reports
        // further mismatches. Tests that expect a failure call build_pass_context themselves.
        return context ? std::move(*context) : PassContext{};
    }
    // A vendor of nullopt is stored as NULL, which keeps the file out of the lists by category and
    // vendor.
    void file(std::string_view path, std::string_view category, std::optional<std::string> vendor) {
        run("INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, seen_at) "
            "VALUES (?1, 'n', 'pdf', 'Document', ?2, ?3, 1, 1, 1)",
            path, category, vendor);
    }
};

TEST_F(BuildPassContextTest, AConfirmedDestinationReplacesTheKeysPreferences) {
    // The rows of m| test the order: more hits come first, and among equal hits the later update,
    // so New (4, updated 20) precedes Old (4, updated 10). Rare has the latest update of all but a
    // single hit and comes last.
    run("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k|', '/h/A', 5, 1), ('k|', '/h/B', 2, 1), "
        "('m|', '/h/Old', 4, 10), ('m|', '/h/New', 4, 20), ('m|', '/h/Rare', 1, 30)");
    run("INSERT INTO confirmed_destinations (key, dest) VALUES ('k|', '/h/C'), ('lone|', '/h/D')");

    const auto context = build(settings());
    using List = std::vector<LearnedDestination>;
    // The confirmed destination stands alone with 3 hits: A with 5 and B with 2 are both gone, not
    // merely ranked below it.
    EXPECT_EQ(context.learned.at("k|"), (List{{"/h/C", 3}}));
    // A key without any preference still gets its confirmed destination, with the same 3 hits.
    EXPECT_EQ(context.learned.at("lone|"), (List{{"/h/D", 3}}));
    EXPECT_EQ(context.learned.at("m|"), (List{{"/h/New", 4}, {"/h/Old", 4}, {"/h/Rare", 1}}));
    EXPECT_EQ(context.learned.size(), 3u);
}

// Whenever they were stored, destinations in the program's data folder are
// not offered; those in a hidden folder of the home folder are.
TEST_F(BuildPassContextTest, NothingLearnedLeadsIntoTheDataFolder) {
    const std::string keys = (home() / "Keys").native();
    const std::string ssh = (home() / ".ssh").native();
    const std::string tool = (home() / "work/.config/app").native();
    // The keys d| and s| each have a single destination, and both lie in the data folder. Nothing
    // is left for them, so the keys themselves must be missing, which the size of 2 below
    // confirms.
    run("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k|', ?1, 5, 1), ('k|', ?2, 2, 1), "
        "('d|', ?3, 3, 1), ('s|', ?4, 1, 1)",
        ssh, keys, (data_dir() / "notes").native(), (data_dir() / "demo-sandbox/Documents").native());
    run("INSERT INTO confirmed_destinations (key, dest) VALUES ('c|', ?1)", tool);

    const auto context = build(settings());
    using List = std::vector<LearnedDestination>;
    EXPECT_EQ(context.learned.at("k|"), (List{{ssh, 5}, {keys, 2}}));
    EXPECT_EQ(context.learned.at("c|"), (List{{tool, 3}}));
    EXPECT_EQ(context.learned.size(), 2u);
}

TEST_F(BuildPassContextTest, TheAccountAndTheEnvironmentAreTheProgramsOwn) {
    const auto context = build(settings());
    EXPECT_EQ(context.account, local_account());
    EXPECT_EQ(context.account.user, account_names().login);
    // The environment in the context has to name the same home folder that the build was given.
    EXPECT_EQ(context.environment.at("HOME"), home().native());
}

TEST_F(BuildPassContextTest, StoredFilesAreGroupedByLowerCasedCategoryAndVendor) {
    file("/h/Documents/a.pdf", "Invoice", "ACME Corp");
    file("/h/Documents/b.pdf", "invoice", std::nullopt);
    file("/h/Documents/c.pdf", "INVOICE", "acme corp");
    file("/h/Pictures/d.png", "Screenshot", std::nullopt);

    const auto context = build(settings());
    EXPECT_EQ(texts(context, context.files_by_category),
              (Texts{{"invoice", {"/h/Documents/a.pdf", "/h/Documents/b.pdf", "/h/Documents/c.pdf"}},
                     {"screenshot", {"/h/Pictures/d.png"}}}));
    // The file without a vendor is in the category list above but in no pair. The other two differ
    // in the case of both category and vendor and still share one key.
    EXPECT_EQ(texts(context, context.files_by_category_vendor),
              (PairTexts{{{"invoice", "acme corp"}, {"/h/Documents/a.pdf", "/h/Documents/c.pdf"}}}));
    // Each path is held once, whichever lists name it.
    EXPECT_EQ(context.stored_paths.size(), 4u);
    // And each list is counted by folder once.
    EXPECT_EQ(context.folder_counts_by_category.at("invoice")->inside("/h/Documents"), 3u);
    EXPECT_EQ(context.folder_counts_by_category.at("invoice")->inside("/h/Pictures"), 0u);
    // A folder counts files at any depth below it: d.png lies in /h/Pictures and is counted inside
    // /h.
    EXPECT_EQ(context.folder_counts_by_category.at("screenshot")->inside("/h"), 1u);
    EXPECT_EQ(context.folder_counts_by_category.size(), 2u);

    // A pass over a few files leaves the counting to the planner; counted
    // later, the lists count the same, and the plans' generation is the same.
    auto few = build_pass_context(db(), m_folders, settings(), home(), FolderCounting::WhenAsked);
    ASSERT_TRUE(few) << few.error().full();
    EXPECT_TRUE(few->folder_counts_by_category.empty());
    EXPECT_EQ(few->generation, context.generation);
    count_category_folders(*few);
    ASSERT_EQ(few->folder_counts_by_category.size(), context.folder_counts_by_category.size());
    // The counts are held through pointers, so the values behind them are compared; two separate
    // builds would not share the pointers.
    for (const auto& [category, counts] : context.folder_counts_by_category)
        EXPECT_EQ(*few->folder_counts_by_category.at(category), *counts) << category;
}

// Many keys, so the maps grow and rehash while rows are added: both maps
// must equal what a separate plain query gives for each, list order included.
TEST_F(BuildPassContextTest, StoredFilesMatchOneQueryPerMap) {
    run("BEGIN");
    for (int i = 0; i < 600; ++i) {
        // The prefix follows whether i is odd or even and the number is i modulo 37. As 2 and 37
        // share no factor, the 600 rows reach all 2 x 37 = 74 keys.
        const std::string category = fmt::format("{}Cat{}", i % 2 ? "" : "NEW", i % 37);
        std::optional<std::string> vendor;
        // Every third file has no vendor. The rest take i modulo 101, or modulo 7 when i divides
        // by 5, so some pairs collect more files than others: both 10 and 104 give "Vendor 3".
        if (i % 3) vendor = fmt::format("Vendor {}", i % (i % 5 ? 101 : 7));
        file(fmt::format("/h/Documents/{}.pdf", i), category, vendor);
    }
    // SQLite's lower() changes ASCII letters only: "ÜBER" and "Über" share a
    // key, and a key stored as a blob is read as its bytes.
    file("/h/Documents/upper.pdf", "ÜBER", "ÄRZTE Inc");
    file("/h/Documents/mixed.pdf", "Über", "Ärzte inc");
    run("INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, seen_at) "
        "VALUES ('/h/Documents/blob.pdf', 'n', 'pdf', 'Document', X'43415431', X'56454E444F52', 1, 1, 1)");
    run("COMMIT");

    Texts by_category;
    // Neither this query nor the build's result is sorted before the comparison, so the lists must
    // agree in the order of the rows as well as in content.
    auto rows = db().query("SELECT lower(category), path FROM files");
    ASSERT_TRUE(rows);
    while (rows->step().value()) by_category[rows->text(0)].push_back(rows->text(1));
    PairTexts by_pair;
    rows = db().query("SELECT lower(category), lower(vendor), path FROM files WHERE vendor IS NOT NULL");
    ASSERT_TRUE(rows);
    while (rows->step().value()) by_pair[{rows->text(0), rows->text(1)}].push_back(rows->text(2));

    const auto context = build(settings());
    // The 74 generated keys and the one shared by the two accented spellings make 75. The row
    // stored as a blob falls under a key that already exists.
    EXPECT_EQ(context.files_by_category.size(), 75u);
    EXPECT_EQ(texts(context, context.files_by_category), by_category);
    EXPECT_EQ(texts(context, context.files_by_category_vendor), by_pair);
    EXPECT_TRUE(by_category.contains("Über"));
    // 600 generated files, two accented ones and the blob row, each path held once although most
    // are named by both maps.
    EXPECT_EQ(context.stored_paths.size(), 603u);

    // The path is a blob this time. Unlike a category or vendor stored that way, it fails the
    // build, and the message must name the column.
    run("INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at) "
        "VALUES (X'2F68', 'n', 'pdf', 'Document', 'Invoice', 1, 1, 1)");
    const auto failed = build_pass_context(db(), m_folders, settings(), home());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "Invalid column type Blob at index: 1, name: path");
}

// The user's own library folders are read once, when the context is built;
// another home folder gets the English names inside it.
TEST_F(BuildPassContextTest, TheLibraryFoldersAreWorkedOutOnce) {
    // Names the documents folder and no other, so pictures falls back to the English name under
    // the home.
    testing::write_file(home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    const auto context = build(settings());
    EXPECT_EQ(context.home_folders.home, home());
    EXPECT_EQ(context.home_folders.documents, home() / "Dokumente");
    EXPECT_EQ(context.home_folders.pictures, home() / "Pictures");

    testing::write_file(home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // The file on disk now says Docs, but the context keeps the answer from its own build, so a
    // change in the middle of a pass cannot split its plans between two folders.
    EXPECT_EQ(home_folders_of(context).documents, home() / "Dokumente");
    // A context built by hand has none: they are worked out from its home.
    PassContext by_hand;
    by_hand.home = home();
    EXPECT_EQ(home_folders_of(by_hand).documents, home() / "Docs");

    // For a home that is not the user's own, the settings file read above has no say, and the
    // folders get their names from HomeFolders::under.
    const auto other = build_pass_context(db(), m_folders, settings(), home() / "other");
    ASSERT_TRUE(other) << other.error().full();
    EXPECT_EQ(other->home_folders, HomeFolders::under(home() / "other"));
    EXPECT_EQ(home_folders_of(*other), HomeFolders::under(home() / "other"));
}

TEST_F(BuildPassContextTest, ModelHintsOnlyWhenTheUserAllowsTheModel) {
    run("INSERT INTO ai_hints (path, modified, folder, what, high, at) VALUES "
        "('/h/Downloads/a.pdf', 1, 'Documents/Taxes', 'a tax form', 1, 1), ('/h/Downloads/c.pdf', 1, '', '', 0, 1)");
    // The hints are in the store in both builds; with the model turned off they must not reach the
    // context at all.
    EXPECT_TRUE(build(settings(false)).model_hints.empty());
    const auto hints = build(settings(true)).model_hints;
    EXPECT_EQ(hints.size(), 1u);
    EXPECT_TRUE(hints.contains("/h/Downloads/a.pdf"));
}

// Every pass stamps lastScan; kept plans must outlive that, and must not
// outlive a change to a setting the planner reads.
TEST_F(BuildPassContextTest, TheGenerationFollowsOnlyTheSettingsAPlanReads) {
    const uint64_t base = build(settings()).generation;
    // Zero is ruled out first, so that the equal values below cannot come from a generation that
    // was left unset.
    ASSERT_NE(base, 0u);
    EXPECT_EQ(build(settings()).generation, base);

    using Change = std::function<void(Settings&)>;
    const std::vector<std::pair<std::string, Change>> bookkeeping{
        {"lastScan", [](Settings& s) { s.last_scan = 1'700'000'000; }},
        {"acceptedTerms", [](Settings& s) { s.accepted_terms = "2"; }},
        {"acceptedAt", [](Settings& s) { s.accepted_at = 1'700'000'000; }},
        {"theme", [](Settings& s) { s.theme = Theme::Dark; }},
        {"shareUsage", [](Settings& s) { s.share_usage = false; }},
    };
    // Each change starts from fresh settings, so a failure names the one setting that moved the
    // generation.
    for (const auto& [name, change] : bookkeeping) {
        Settings s = settings();
        change(s);
        EXPECT_EQ(build(s).generation, base) << name;
    }
    // Each value here has to differ from what settings() gives; a change that sets the value
    // already there would leave the generation equal and fail the case.
    const std::vector<std::pair<std::string, Change>> planned{
        {"renameFiles", [](Settings& s) { s.rename_files = false; }},
        {"dateLayout", [](Settings& s) { s.date_layout = DateLayout::Flat; }},
        {"splitSalesPurchases", [](Settings& s) { s.split_sales_purchases = false; }},
        {"archiveDir", [](Settings& s) { s.archive_dir = "~/Elsewhere"; }},
        {"reviewThreshold", [](Settings& s) { s.review_threshold = 70; }},
    };
    for (const auto& [name, change] : planned) {
        Settings s = settings();
        // The scan time is changed along with the setting. The loop above shows that it has no
        // effect alone, so the difference must come from the planned setting.
        s.last_scan = 1'700'000'000;
        change(s);
        EXPECT_NE(build(s).generation, base) << name;
    }
}

TEST_F(BuildPassContextTest, OrganizedRootsAreMovedFoldersCompaniesArchiveAndTheFixedFolders) {
    fs::create_directories(home() / "Clients/Acme");
    action(std::nullopt, "move_folder", "/h/Downloads/Site", (home() / "Documents/Websites/Site").native(),
           std::nullopt);
    action(std::nullopt, "move_folder", "/h/Downloads/Back", (home() / "Projects/Undone").native(), 99);

    const auto context = build(settings());
    const auto& roots = context.organized_roots;
    // One moved folder, at least one company and the three fixed folders make five. The check must
    // come before the uses of end() - 3 and size() - 4 below, which would run out of range on a
    // shorter list.
    ASSERT_GE(roots.size(), 5u);
    EXPECT_EQ(roots.front(), home() / "Documents/Websites/Site");
    const std::vector<fs::path> tail(roots.end() - 3, roots.end());
    EXPECT_EQ(tail, (std::vector<fs::path>{home() / "Documents/Vantoli Archive", home() / "Documents/Websites",
                                           home() / "Documents/Backups"}));
    EXPECT_NE(std::find(roots.begin(), roots.end(), home() / "Clients/Acme"), roots.end());
    // The folder move was reverted, so its destination is no root.
    EXPECT_EQ(std::find(roots.begin(), roots.end(), home() / "Projects/Undone"), roots.end());
    // Taking off the moved folder in front and the three fixed folders behind leaves the
    // companies, which begin at index 1 and keep their own order.
    ASSERT_EQ(context.companies.size(), roots.size() - 4);
    for (size_t i = 0; i < context.companies.size(); ++i) EXPECT_EQ(roots[i + 1], context.companies[i].path);
}

TEST_F(BuildPassContextTest, EveryLearnedPieceIsLoaded) {
    // Gives the archive a folder inside it, so the check that the inventory leaves the archive out
    // has something to find if that ever fails.
    fs::create_directories(home() / "Documents/Vantoli Archive/2024-01");
    fs::create_directories(home() / "Documents/Taxes");
    fs::create_directories(home() / "Clients/Acme");
    fs::create_directories(home() / "Clients/Globex");
    run("INSERT INTO businesses (key, own, created_at) VALUES ('acme', 1, 1), ('globex', 0, 1)");
    run("INSERT INTO rules (id, text, keyword, dest, created_at) VALUES (4, 'b', 'beta', '/h/B', 1), "
        "(2, 'a', 'acme', '/h/A', 1)");
    run("INSERT INTO habits (key, created_at) VALUES ('screenshot|', 1)");
    run("INSERT INTO never (key, created_at) VALUES ('installer|', 1)");
    run("INSERT INTO feedback (kind, key, dest, at) VALUES ('approve', 'k|', '/h/A', 1), ('reject', 'k|', '/h/B', 1)");

    const int64_t before = unix_now();
    const auto s = settings();
    const auto context = build(s);
    EXPECT_EQ(context.settings, s);
    EXPECT_EQ(context.home, home());
    ASSERT_EQ(context.rules.size(), 2u);
    // Rule 2 comes first although rule 4 was inserted before it, so the order does not follow the
    // inserts.
    EXPECT_EQ(context.rules[0].id, 2);
    EXPECT_EQ(context.habits, (std::unordered_set<std::string>{"screenshot|"}));
    EXPECT_EQ(context.never_keys, (std::unordered_set<std::string>{"installer|"}));
    // One approve and one reject under the same key go to separate counts, each with its own
    // destination.
    EXPECT_EQ(context.approvals, (KeyDestCounts{{{"k|", "/h/A"}, 1}}));
    EXPECT_EQ(context.negative_counts, (KeyDestCounts{{{"k|", "/h/B"}, 1}}));
    // The user's answer makes a company of the inventory an own business.
    EXPECT_EQ(context.own_businesses->keys, (std::set<std::string>{"acme"}));
    EXPECT_GE(context.now, before);
    EXPECT_LE(context.now, unix_now());
    // The archive is left out of the inventory.
    for (const auto& entry : context.inventory.folders)
        EXPECT_FALSE(entry.path.native().starts_with((home() / "Documents/Vantoli Archive").native()));
    // Also shows that the inventory is not empty, since the loop above would pass without checking
    // anything on an empty one.
    EXPECT_NE(std::find_if(context.inventory.folders.begin(), context.inventory.folders.end(),
                           [&](const FolderEntry& e) { return e.path == home() / "Documents/Taxes"; }),
              context.inventory.folders.end());
}

TEST_F(BuildPassContextTest, AFailingReaderFailsTheWholeBuild) {
    // A key that is NULL cannot be read as text. One such row in one table is enough to fail the
    // build, so a pass does not start with part of what was learned.
    run("INSERT INTO never (key, created_at) VALUES (NULL, 1)");
    EXPECT_FALSE(build_pass_context(db(), m_folders, settings(), home()).has_value());
}

}  // namespace
}  // namespace vantoli
