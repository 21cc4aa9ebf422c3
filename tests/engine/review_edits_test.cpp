// What the user changes of a proposal in Review (its folder, its name, or
// both) stays through every later pass that plans the file again, until the
// file itself changes; approving then carries out what the user typed.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/memo_file.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_settled_file;

// What one correction sends for the name.
enum class NameSent { AsProposed, Typed, FileOwn };

// One edit as the user would send it. Without a folder the proposal's own destDir goes back
// unchanged, and `typed` is read just for NameSent::Typed.
struct Correction {
    std::optional<std::string> folder;  // below home; none: the proposal's own
    NameSent name = NameSent::AsProposed;
    std::string typed = {};
};

// The corrections go out in order, and the fields after them give what must hold once all are
// sent. They are written out by hand, not worked out from the corrections, so a new case has to
// keep both halves in step.
struct EditCase {
    const char* what;
    std::vector<Correction> corrections;
    // What stays: the folder chosen (below home) and the name chosen
    // (none: the file's own). The rest follows the pass.
    std::optional<std::string> folder;
    // Tells two empty names apart: false means the user left the name to the pass, true with no
    // name means the user turned the rename down and newName must be null.
    bool name_chosen = false;
    std::optional<std::string> name = {};
};

// In the last case the second correction sends the name AsProposed, and by then the proposal
// already holds "Twice.pdf". That name therefore goes out again with the folder, and both must
// stay.
const EditCase EDIT_CASES[] = {
    {"a typed name",
     {{.folder = {}, .name = NameSent::Typed, .typed = "Typed by hand.pdf"}},
     {},
     true,
     "Typed by hand.pdf"},
    {"a chosen folder", {{.folder = "Chosen/Kept here", .name = NameSent::AsProposed}}, "Chosen/Kept here"},
    {"a folder and a name",
     {{.folder = "Chosen/Both", .name = NameSent::Typed, .typed = "Both typed.pdf"}},
     "Chosen/Both",
     true,
     "Both typed.pdf"},
    {"the planned rename turned down", {{.folder = {}, .name = NameSent::FileOwn}}, {}, true, std::nullopt},
    {"a name, then a folder in a second edit",
     {{.folder = {}, .name = NameSent::Typed, .typed = "Twice.pdf"},
      {.folder = "Chosen/Second", .name = NameSent::AsProposed}},
     "Chosen/Second",
     true,
     "Twice.pdf"},
};

// What happens to the second file of each case before the last pass.
struct FileChange {
    const char* what;
    void (*change)(const fs::path&);
    // False means the edit belongs to the old file: after the change the proposal must show the
    // pass's folder and name again.
    bool edit_stays;
};

// Ordered from the plainest change to the faintest: new size and bytes, then new bytes with size
// and last write equal, then nothing but the file's status. Each entry takes one more file per
// case, and so one more word in the test below.
const FileChange FILE_CHANGES[] = {
    {"written again",
     [](const fs::path& file) {
         // The bytes still begin as a PDF's, so the pass goes on planning a rename to .pdf and the
         // later check on the name holds.
         write_settled_file(file, "%PDF-1.4 written again, longer than before " + file.native());
     },
     false},
    {"replaced by another file of the same size and last write",
     [](const fs::path& file) {
         std::string bytes = testing::read_file(file);
         // Changes one byte and keeps the length: an invoice ends in "Acme", so its last 'e'
         // becomes 'x'. The 'y' is for a file that already ends in 'x', which would otherwise come
         // out the same.
         bytes.back() = bytes.back() == 'x' ? 'y' : 'x';
         const fs::path other = file.parent_path() / ".replacement";
         testing::write_file(other, bytes);
         // Has to come before the rename, while the old file is still there to read the time from.
         // The rename keeps it, so size and last write cannot give the replacement away.
         fs::last_write_time(other, fs::last_write_time(file));
         fs::rename(other, file);
     },
     false},
    {"its permissions changed, which changes its status",
     [](const fs::path& file) { fs::permissions(file, fs::perms::group_read, fs::perm_options::add); }, false},
};

// Runs the commands against a real database below a test home. The tests speak to the engine
// mostly through `answer`, as the user interface would, and look at the disk for what was moved.
class ReviewEdits : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open();
    }

    static fs::path database() { return data_dir() / "vantoli.db"; }

    // Apart from SetUp so that restart() can call it again: it opens the same database path with
    // the same settings and registers the commands anew.
    void open() {
        Settings settings = testing::watching_downloads(home());
        // Every plan is sure enough to go without asking.
        settings.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        open_state(database(), settings);
        CommandTable table;
        register_scan_commands(table, {});
        register_review_commands(table);
        start(std::move(table));
    }

    // The program quits, keeping its memos, and starts again.
    void restart() {
        // The memos are read out of the engine state, so they must be written before m_state is
        // reset. After that, whatever the new state knows comes from the database and the memo
        // file.
        ASSERT_TRUE(save_memos(*engine_state(*m_state), memo_file_beside(database()), MemoSave::Now));
        m_dispatcher.reset();
        m_state.reset();
        open();
    }

    // A settled file whose bytes are a PDF's under a .txt name: the pass plans
    // a folder and a rename to .pdf.
    fs::path invoice(const std::string& word) {
        // For "north" this gives "Invoice north Acme.txt", with the word in the bytes too, so that
        // no two invoices of a test have the same name or content.
        return write_settled_file(downloads() / fmt::format("Invoice {} Acme.txt", word),
                                  fmt::format("%PDF-1.4 invoice {} from Acme", word));
    }

    // The pending proposals by source.
    std::map<std::string, OrderedJson> pending() {
        // Keyed by the native path string, so look up with file.native(). Asking with [] for a
        // source that has no proposal gives a null value; callers check is_object() where that
        // matters.
        std::map<std::string, OrderedJson> by_source;
        for (const OrderedJson& proposal : answer("list_proposals", R"({"group":"all"})"))
            by_source[proposal["src"].get<std::string>()] = proposal;
        return by_source;
    }

    // Reads the pending proposal afresh before it sends anything, so AsProposed means the name as
    // it stands now, with earlier corrections in it.
    void correct(const fs::path& file, const Correction& correction) {
        const OrderedJson proposal = pending()[file.native()];
        ASSERT_TRUE(proposal.is_object()) << file;
        // The folder goes out in its "~/" form, while expect_edited looks for the full path:
        // "~/Chosen/Both" must come back as Chosen/Both below home().
        OrderedJson args{{"id", proposal["id"]},
                         {"destDir", correction.folder ? OrderedJson("~/" + *correction.folder) : proposal["destDir"]}};
        switch (correction.name) {
            case NameSent::AsProposed:
                args["newName"] = proposal["newName"];
                break;
            case NameSent::Typed:
                args["newName"] = correction.typed;
                break;
            case NameSent::FileOwn:
                // Null asks for the file to keep the name it has; it is a choice of its own and
                // must not be lost as if no name had been sent.
                args["newName"] = nullptr;
                break;
        }
        const OrderedJson corrected = answer("correct", args.dump());
        ASSERT_TRUE(corrected.is_object());
    }

    // The folder and name the pass plans for an invoice of this test.
    struct Planned {
        std::string folder;
        std::string name;
    };
    // The folder comes from the control, an invoice nobody edits, so the expectation moves along
    // when a rule changes the plan. The name comes from the file itself: "Invoice north Acme.txt"
    // gives "Invoice north Acme.pdf".
    static Planned planned(const OrderedJson& control, const fs::path& file) {
        return {control["destDir"].get<std::string>(), file.stem().native() + ".pdf"};
    }

    // The proposal of `file` holds what the user chose and, for the rest,
    // what the pass plans.
    void expect_edited(const OrderedJson& proposal, const EditCase& edit, const Planned& plan) {
        ASSERT_TRUE(proposal.is_object());
        EXPECT_EQ(proposal["destDir"], edit.folder ? (home() / *edit.folder).native() : plan.folder);
        // Three outcomes: no name chosen follows the plan, a typed name is held word for word, and
        // a rename turned down stays null.
        if (!edit.name_chosen)
            EXPECT_EQ(proposal["newName"], plan.name);
        else if (edit.name)
            EXPECT_EQ(proposal["newName"], *edit.name);
        else
            EXPECT_TRUE(proposal["newName"].is_null()) << proposal.dump();
        // Choosing a folder also sets the confidence and puts the user's choice first among the
        // reasons. For an edit of the name alone neither is checked.
        if (edit.folder) {
            EXPECT_EQ(proposal["confidence"], CORRECTED_CONFIDENCE);
            EXPECT_EQ(proposal["reasons"][0], REASON_USER_CHOSE);
        }
    }
};

// Every case has one file that is edited and then left alone, and twins that get the same edits
// but are changed on disk near the end. The first must keep its edit through all stages up to
// approval, the twins must lose theirs.
TEST_F(ReviewEdits, StayThroughEveryLaterPassUntilTheFileChangesAndApprovingCarriesThemOut) {
    const fs::path control = invoice("control");
    std::vector<fs::path> edited;              // one per case
    std::vector<std::vector<fs::path>> twins;  // per case, one per file change
    // One word per invoice: 5 cases times 1 edited file and 3 twins is 20, exactly the words here.
    // A new case or file change needs more words, or next_word runs past the end.
    const char* const words[] = {"north", "south", "east", "west", "up",   "down", "left", "right", "fore", "aft",
                                 "red",   "green", "blue", "gold", "iron", "oak",  "pine", "elm",   "ash",  "fir"};
    size_t next_word = 0;
    for (size_t c = 0; c < std::size(EDIT_CASES); ++c) {
        edited.push_back(invoice(words[next_word++]));
        twins.emplace_back();
        for (size_t f = 0; f < std::size(FILE_CHANGES); ++f) twins.back().push_back(invoice(words[next_word++]));
    }

    ASSERT_EQ(answer("scan", R"({"apply":false})")["autoApplied"], 0);
    {
        auto proposals = pending();
        ASSERT_TRUE(proposals.contains(control.native()));
        // Makes sure that planned() foretells the name the pass really gives; the later
        // comparisons rest on it.
        ASSERT_EQ(proposals[control.native()]["newName"], planned(proposals[control.native()], control).name);
    }
    for (size_t c = 0; c < std::size(EDIT_CASES); ++c)
        for (const Correction& correction : EDIT_CASES[c].corrections) {
            correct(edited[c], correction);
            for (const fs::path& twin : twins[c]) correct(twin, correction);
        }

    // The control is left out on purpose. The pass that gets this list may move files, and if it
    // moved the control the later stages would have no plan to compare with.
    std::vector<fs::path> every_edited;
    for (size_t c = 0; c < std::size(EDIT_CASES); ++c) {
        every_edited.push_back(edited[c]);
        every_edited.insert(every_edited.end(), twins[c].begin(), twins[c].end());
    }
    std::string planned_before;
    struct Stage {
        const char* what;
        std::function<void()> run;
    };
    // The order counts: every stage starts from what the one before left behind, so the rule is
    // still in force after the restart.
    const Stage stages[] = {
        {"the next pass", [&] { answer("scan", R"({"apply":false})"); }},
        {"a pass over nothing changed", [&] { answer("scan", R"({"apply":false})"); }},
        {"the watcher's pass over the edited files, free to move them",
         [&] {
             auto stats = organize_pass(*m_state, current_settings(*m_state), home(), every_edited, AutoApply::Allowed);
             ASSERT_TRUE(stats) << stats.error().full();
         }},
        {"a pass after a rule the user made for these files",
         [&] {
             planned_before = pending()[control.native()]["destDir"];
             // The keyword is in the name of every invoice, so the new folder would reach all the
             // edited files if their edits did not hold.
             sql(
                 fmt::format("INSERT INTO rules (text, keyword, dest, created_at) VALUES "
                             "('Acme goes to its folder', 'acme', '{}', 1)",
                             (home() / "Clients" / "Acme").native()));
             answer("scan", R"({"apply":false})");
             // The pass planned the files afresh.
             EXPECT_NE(pending()[control.native()]["destDir"], planned_before);
         }},
        {"the first pass after a restart",
         [&] {
             restart();
             answer("scan", R"({"apply":false})");
         }},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        stage.run();
        auto proposals = pending();
        // A reference into the map stays good although the lookups below use [], since inserting
        // into a std::map does not move its elements.
        const OrderedJson& plan_of_control = proposals[control.native()];
        ASSERT_TRUE(plan_of_control.is_object());
        for (size_t c = 0; c < std::size(EDIT_CASES); ++c) {
            SCOPED_TRACE(EDIT_CASES[c].what);
            expect_edited(proposals[edited[c].native()], EDIT_CASES[c], planned(plan_of_control, edited[c]));
            for (const fs::path& twin : twins[c])
                expect_edited(proposals[twin.native()], EDIT_CASES[c], planned(plan_of_control, twin));
        }
    }

    // Twin f of a case gets change f alone, so a failure points to one change. The files in
    // `edited` are not touched and can still be approved.
    for (size_t c = 0; c < std::size(EDIT_CASES); ++c)
        for (size_t f = 0; f < std::size(FILE_CHANGES); ++f) FILE_CHANGES[f].change(twins[c][f]);
    answer("scan", R"({"apply":false})");
    {
        auto proposals = pending();
        const OrderedJson& plan_of_control = proposals[control.native()];
        for (size_t c = 0; c < std::size(EDIT_CASES); ++c)
            for (size_t f = 0; f < std::size(FILE_CHANGES); ++f) {
                SCOPED_TRACE(fmt::format("{}, {}", EDIT_CASES[c].what, FILE_CHANGES[f].what));
                const fs::path& twin = twins[c][f];
                const Planned plan = planned(plan_of_control, twin);
                if (FILE_CHANGES[f].edit_stays) {
                    expect_edited(proposals[twin.native()], EDIT_CASES[c], plan);
                } else {
                    // Both halves must be back to the plan, also for a case that had edited just
                    // one of them.
                    EXPECT_EQ(proposals[twin.native()]["destDir"], plan.folder);
                    EXPECT_EQ(proposals[twin.native()]["newName"], plan.name);
                }
            }
    }

    std::vector<std::string> ids;
    std::vector<fs::path> expected;
    {
        auto proposals = pending();
        const OrderedJson& plan_of_control = proposals[control.native()];
        for (size_t c = 0; c < std::size(EDIT_CASES); ++c) {
            const EditCase& edit = EDIT_CASES[c];
            ids.push_back(proposals[edited[c].native()]["id"]);
            const Planned plan = planned(plan_of_control, edited[c]);
            const fs::path folder = edit.folder ? home() / *edit.folder : fs::path(plan.folder);
            // The rename turned down falls back to the file's own name: "Invoice blue Acme.txt"
            // goes to the planned folder and is still a .txt there.
            const std::string name = edit.name_chosen ? edit.name.value_or(edited[c].filename().native()) : plan.name;
            expected.push_back(folder / name);
        }
    }
    const OrderedJson applied = answer("approve", OrderedJson{{"ids", ids}}.dump());
    EXPECT_EQ(applied["done"], ids.size()) << applied.dump();
    for (size_t c = 0; c < std::size(EDIT_CASES); ++c) {
        SCOPED_TRACE(EDIT_CASES[c].what);
        EXPECT_TRUE(fs::is_regular_file(expected[c])) << expected[c];
        // Moved, not copied: the source must be gone.
        EXPECT_FALSE(fs::exists(edited[c]));
    }
    // What was carried out is not kept for a file that may come to the same place.
    for (const fs::path& file : edited)
        EXPECT_EQ(column(fmt::format("SELECT COUNT(*) FROM proposal_edits WHERE src = '{}'", file.native())),
                  std::vector<std::string>{"0"});
}

// A pass free to move files leaves an edited proposal for the user, however
// sure its plan is: the user is in the middle of deciding about it.
TEST_F(ReviewEdits, WaitForTheUsersApprovalWhenThePassCouldMoveThemAlone) {
    // The control differs from the typed file just in having no edit. That it is moved shows the
    // pass was free and sure enough, so the edit is what holds the other back.
    const fs::path control = invoice("control");
    const fs::path typed = invoice("typed");
    answer("scan", R"({"apply":false})");
    correct(typed, {.folder = {}, .name = NameSent::Typed, .typed = "Named by hand.pdf"});

    const OrderedJson stats = answer("scan", R"({"apply":true})");
    EXPECT_EQ(stats["autoApplied"], 1) << stats.dump();
    EXPECT_FALSE(fs::exists(control));
    const OrderedJson waiting = pending()[typed.native()];
    ASSERT_TRUE(waiting.is_object());
    EXPECT_EQ(waiting["newName"], "Named by hand.pdf");

    EXPECT_EQ(answer("approve", OrderedJson{{"ids", {waiting["id"]}}}.dump())["done"], 1);
    // Only the name was edited, so the folder is still the one the pass planned.
    EXPECT_TRUE(fs::is_regular_file(fs::path(waiting["destDir"].get<std::string>()) / "Named by hand.pdf"));
}

}  // namespace
}  // namespace vantoli
