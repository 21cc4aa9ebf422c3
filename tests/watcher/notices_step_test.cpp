/*
 * Checks which notices one step of the watcher shows at a given time and which markers it leaves
 * in the settings table. Each test sets up a pause, folders, proposals or archive moves, runs
 * step() with a time of its choice and compares the notices and markers. Time is passed in as
 * seconds, so days go by without waiting. Markers carry the memory from one step to the next, so
 * the order of steps within a test matters, and tests that loop over cases clear them in between.
 * Two small text helpers are checked at the end.
 */
#include "watcher/notices_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

constexpr std::int64_t DAY = 86'400;
// Decimal, 1,000,000,000 bytes and not 2^30, in line with the sizes the notices print.
constexpr std::int64_t GB = 1'000'000'000;

class NoticesStep : public testing::StepTest {
protected:
    // One step; answers the notices it showed.
    std::vector<Notice> step(std::int64_t now) {
        run_notices_step(state(), now);
        // Taking the notices also clears them, so a later step() answers with its own alone; the
        // checks for silence after a shown notice depend on this.
        return notices().take();
    }
    void pause() {
        change_settings([](Settings& s) { s.paused = true; });
    }
    // The age of a proposal is the step's time minus created_at, so tests pass a time in the past
    // to make it old enough.
    void add_proposal(std::string_view kind, std::int64_t size, std::int64_t created_at,
                      std::string_view status = "pending") {
        // Static, so ids go on rising across calls and tests and stay distinct even after the
        // table is emptied.
        static int next = 0;
        sql("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, "
            "size, created_at, pref_key) VALUES (?1, ?2, '/src', 'a.pdf', '/dst', 'Documents', 'pdf', '[]', 50, ?3, "
            "?4, ?5, 'k')",
            std::to_string(++next), kind, status, size, created_at);
    }
    // Records a move into the archive without touching the disk; a test that needs the file there
    // writes it itself. An undone move gets a reverted_at one second after the move, any other has
    // none.
    void add_action(const fs::path& dst, std::int64_t size, std::int64_t at, bool reverted = false) {
        sql("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, reverted_at) VALUES "
            "('s', 'archive', '/src', ?1, 'Duplicate', ?2, '[]', ?3, ?4)",
            dst, size, at, reverted ? std::optional<std::int64_t>(at + 1) : std::nullopt);
    }
    fs::path archive() const { return home() / "Documents" / "Vantoli Archive"; }
};

// Walks one pause through its two reminders. The limits are inclusive: at one day minus a second
// there is silence, at exactly one day the first reminder comes, at exactly three days the second,
// and on day nine nothing more.
TEST_F(NoticesStep, PausedRemindersAfterADayAndThreeDaysThenSilence) {
    pause();
    const std::int64_t t0 = noon();
    struct Case {
        std::int64_t at;
        std::string body;  // empty: no notice
        // The expected paused_notices marker: absent before the first reminder, then the number of
        // the last stage spent.
        std::optional<std::string> stage;
    };
    const std::vector<Case> cases = {
        {t0, "", std::nullopt},
        {t0 + DAY - 1, "", std::nullopt},
        {t0 + DAY, "It's been a day — new files aren't being organized. Click to resume.", "1"},
        {t0 + 2 * DAY, "", "1"},
        {t0 + 3 * DAY, "It's been 3 days — new files aren't being organized. Click to resume.", "2"},
        {t0 + 9 * DAY, "", "2"},
    };
    for (const Case& c : cases) {
        const auto shown = step(c.at);
        SCOPED_TRACE(c.at - t0);
        if (c.body.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Vantoli is still paused");
            EXPECT_EQ(shown[0].body, c.body);
            EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::Resume);
            // nudge_last moves just when a reminder is shown, so it serves as the time of the last
            // nudge.
            EXPECT_EQ(marker("nudge_last"), std::to_string(c.at));
        }
        // The first step that sees the pause stores its time, and later steps leave it alone; the
        // ages are counted from there.
        EXPECT_EQ(marker("paused_since"), std::to_string(t0));
        EXPECT_EQ(marker("paused_notices"), c.stage);
    }

    // Resuming forgets the pause; the next one starts again at stage 0.
    change_settings([](Settings& s) { s.paused = false; });
    EXPECT_TRUE(step(t0 + 10 * DAY).empty());
    EXPECT_EQ(marker("paused_since"), std::nullopt);
    EXPECT_EQ(marker("paused_notices"), std::nullopt);
}

// At five days both the one-day and the three-day limits have passed. One notice covers the two,
// gives the real age, and the marker goes straight to 2, so another five days later there is still
// silence.
TEST_F(NoticesStep, APauseFoundFiveDaysOldGivesOneReminderAndSpendsBothStages) {
    pause();
    const std::int64_t now = noon();
    // Backdates the pause; without a stored time the step would begin counting at now.
    set_marker("paused_since", std::to_string(now - 5 * DAY));
    const auto shown = step(now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "It's been 5 days — new files aren't being organized. Click to resume.");
    EXPECT_EQ(marker("paused_notices"), "2");
    EXPECT_TRUE(step(now + 5 * DAY).empty());
}

// A stored time that is not a number is replaced by the current one. The pause then has an age of
// zero, so no reminder is due yet.
TEST_F(NoticesStep, AnUnreadablePauseTimeStartsAfresh) {
    pause();
    set_marker("paused_since", "yesterday");
    EXPECT_TRUE(step(noon()).empty());
    EXPECT_EQ(marker("paused_since"), std::to_string(noon()));
}

// The last nudge was 1,000 seconds ago, inside the gap of 72,000 seconds (20 hours). The one-day
// stage is marked as spent even so, and nudge_last keeps its old value because nothing was shown.
TEST_F(NoticesStep, APausedReminderInsideTheNudgeGapIsSpentUnshown) {
    pause();
    const std::int64_t now = noon();
    set_marker("paused_since", std::to_string(now - DAY));
    set_marker("nudge_last", std::to_string(now - 1000));
    EXPECT_TRUE(step(now).empty());
    EXPECT_EQ(marker("paused_notices"), "1");
    // By now 73,000 seconds have passed since the last nudge, so the gap no longer holds anything
    // back. The pause is 158,400 seconds old, short of the 259,200 of the second stage, so silence
    // here means that stage 1 was spent.
    EXPECT_TRUE(step(now + 72'000).empty()) << "stage 1 is not offered again";
    EXPECT_EQ(marker("nudge_last"), std::to_string(now - 1000));
}

// Sets up a due reminder, a missing folder and an old proposal at once. With notify_moves off none
// is shown, yet the pause stage still advances, so turning notices on again does not bring up an
// old reminder.
TEST_F(NoticesStep, WithoutNotifyMovesOnlyThePausedStagesMove) {
    pause();
    change_settings([](Settings& s) { s.notify_moves = false; });
    fs::remove(home() / "Downloads");
    add_proposal("organize", 10, noon() - 2 * DAY);
    const std::int64_t now = noon();
    set_marker("paused_since", std::to_string(now - DAY));
    EXPECT_TRUE(step(now).empty());
    EXPECT_EQ(marker("paused_notices"), "1");
    // Not even the empty list "[]" is written, so the folder check leaves no trace in this mode.
    EXPECT_EQ(marker("folder_notices"), std::nullopt);
    EXPECT_EQ(marker("nudge_last"), std::nullopt);
    EXPECT_EQ(marker("nudge_review"), std::nullopt);
}

// The missing paused_since shows that the step stops before it records the pause, so time before
// onboarding does not count towards a reminder.
TEST_F(NoticesStep, NothingBeforeOnboarding) {
    change_settings([](Settings& s) {
        s.onboarded = false;
        s.paused = true;
    });
    EXPECT_TRUE(step(noon()).empty());
    EXPECT_EQ(marker("paused_since"), std::nullopt);
}

// The folder_notices marker remembers which folders were already announced. A folder that works
// again drops out of it, which is why its next failure is news.
TEST_F(NoticesStep, FoldersThatFailAreAnnouncedOncePerFailure) {
    const std::int64_t now = noon();
    EXPECT_TRUE(step(now).empty());
    EXPECT_EQ(marker("folder_notices"), "[]");

    // Both on a drive that is gone: one notice for the two.
    fs::remove(home() / "Downloads");
    fs::remove(home() / "Desktop");
    // The steps of this test are a second apart and notices still come at now + 1 and now + 4:
    // folder notices are not held back by the 72,000-second gap between nudges.
    auto shown = step(now + 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantoli can't reach 2 of your folders");
    EXPECT_EQ(shown[0].body, "Downloads, Desktop — new files there aren't organized. Click to check your folders.");
    EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::OpenPreferences);
    EXPECT_EQ(shown[0].action.value, "general");
    EXPECT_TRUE(step(now + 2).empty()) << "still failing: silent";

    // Desktop comes back, then fails again: announced again, alone.
    fs::create_directories(home() / "Desktop");
    // This quiet step is needed: it is the one that sees Desktop working and forgets its failure.
    // Without it the second removal would look like the old failure going on.
    EXPECT_TRUE(step(now + 3).empty());
    fs::remove(home() / "Desktop");
    // Downloads is still missing, but it was announced before, so the notice names Desktop alone
    // and uses the wording for one folder.
    shown = step(now + 4);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantoli can't reach “Desktop”");
    EXPECT_EQ(shown[0].body,
              "It's not there any more (renamed, moved, or on a drive that isn't connected), so new files there "
              "aren't organized. Click to check your folders.");
}

TEST_F(NoticesStep, AFolderThatExistsButCannotBeListedSpeaksOfThisComputer) {
    // A file in place of the folder: it is there, but cannot be listed.
    write_file(home() / "Inbox", "not a folder");
    change_settings([](Settings& s) { s.watched = {"~/Inbox"}; });
    const auto shown = step(noon());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantoli can't reach “Inbox”");
    EXPECT_EQ(shown[0].body,
              "This computer isn't letting Vantoli read it, so new files there aren't organized. Click to check your "
              "folders.");
    // The marker holds the folder as written in the settings, with "~", not the expanded path.
    EXPECT_EQ(marker("folder_notices"), R"(["~/Inbox"])");
}

// The 3 makes this JSON array something other than a list of texts, and then the whole marker is
// set aside. Desktop is announced although its name stands in the array.
TEST_F(NoticesStep, AFolderListThatIsNoListAnnouncesEveryFailingFolder) {
    fs::remove(home() / "Desktop");
    set_marker("folder_notices", R"(["~/Desktop", 3])");
    const auto shown = step(noon());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantoli can't reach “Desktop”");
}

// Both notices come from the same step, so announcing a folder does not use up the one nudge
// allowed per gap.
TEST_F(NoticesStep, TheFolderNoticeComesBeforeTheNudge) {
    fs::remove(home() / "Desktop");
    add_proposal("organize", 10, noon() - 2 * DAY);
    const auto shown = step(noon());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Vantoli can't reach “Desktop”");
    EXPECT_EQ(shown[1].title, "A file is waiting for you in Review");
}

// Review nudges count files, while clean-up nudges add up bytes over the "cleanup" and "duplicate"
// kinds. Two halves of a gigabyte reach the limit exactly and are enough; one byte less is not.
// Proposals younger than a day bring no nudge, whatever their size, as the 5 GB case shows.
TEST_F(NoticesStep, ReviewAndCleanUpNudges) {
    const std::int64_t now = noon();
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> proposals;  // kind, size, age
        std::string title;                                                           // empty: no nudge
        std::string view;
    };
    const std::vector<Case> cases = {
        {"one two days old", {{"organize", 1, 2 * DAY}}, "A file is waiting for you in Review", "review"},
        {"23 hours old", {{"organize", 1, 23 * 3600}}, "", ""},
        {"three",
         {{"organize", 1, DAY}, {"organize", 1, DAY}, {"organize", 1, 3 * DAY}},
         "3 files are waiting for you in Review",
         "review"},
        {"just below a gigabyte", {{"cleanup", GB - 1, 2 * DAY}}, "", ""},
        {"a gigabyte", {{"cleanup", GB / 2, 2 * DAY}, {"duplicate", GB / 2, 2 * DAY}}, "1.0 GB to clean up", "cleanup"},
        {"young clean-up", {{"cleanup", 5 * GB, DAY - 1}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM proposals");
        // The cases share the same now, so a nudge_last left by one would put the next inside the
        // gap and silence it.
        sql("DELETE FROM settings WHERE key LIKE 'nudge%'");
        for (const auto& [kind, size, age] : c.proposals) add_proposal(kind, size, now - age);
        const auto shown = step(now);
        if (c.title.empty()) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(marker("nudge_last"), std::nullopt) << "nothing is stored without a nudge";
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, c.title);
        EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::Navigate);
        EXPECT_EQ(shown[0].action.value, c.view);
        EXPECT_EQ(marker("nudge_last"), std::to_string(now));
        // Besides the shared nudge_last, each kind stores its own time under the name of the view
        // it opens, here nudge_review or nudge_cleanup.
        EXPECT_EQ(marker("nudge_" + c.view), std::to_string(now));
    }
}

// Two limits work together: 72,000 seconds between any two nudges, and a longer wait before the
// same kind returns. Both kinds are due at the start and review goes first.
TEST_F(NoticesStep, OneNudgePerGapAndEachKindKeepsItsOwnSpacing) {
    const std::int64_t now = noon();
    add_proposal("organize", 1, now - 2 * DAY);
    add_proposal("cleanup", 2 * GB, now - 2 * DAY);

    auto shown = step(now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "Vantoli wasn't sure enough to move them on its own. Click to have a look.");
    // One second short of the gap, though the clean-up nudge is due and has not been shown yet.
    EXPECT_TRUE(step(now + 72'000 - 1).empty()) << "inside the gap";

    // The review nudge waits a day, so the clean-up comes first after the gap.
    shown = step(now + 72'000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "2.0 GB to clean up");
    EXPECT_EQ(shown[0].body,
              "Duplicates and old downloads Vantoli can set aside in its Archive. Nothing is deleted. Click to look "
              "through them.");

    // Now 144,000 seconds have passed since the first review nudge, more than a day, so review may
    // speak again; clean-up has to wait out its 30 days.
    shown = step(now + 2 * 72'000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "A file is waiting for you in Review");
    // Here the gap itself has passed, but the last review nudge is just 72,000 seconds old, less
    // than the 86,400 it needs.
    EXPECT_TRUE(step(now + 3 * 72'000).empty()) << "review within a day of the last, clean-up within 30 days";
}

// A step shows at most one nudge. The review marker stays absent, so the nudge that lost its turn
// is not counted as shown.
TEST_F(NoticesStep, ThePausedReminderIsTheFirstNudge) {
    pause();
    const std::int64_t now = noon();
    set_marker("paused_since", std::to_string(now - DAY));
    add_proposal("organize", 1, now - 2 * DAY);
    const auto shown = step(now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantoli is still paused");
    EXPECT_EQ(marker("nudge_review"), std::nullopt);
}

TEST_F(NoticesStep, NoTaxNudgeWithoutDocuments) {
    // May, with no financial documents collected: nothing, and the year is not spent.
    EXPECT_TRUE(step(noon("2026-05-14")).empty());
    EXPECT_EQ(marker("nudge_tax"), std::nullopt);

    // Last year's invoice, stored but gone from the disk, is no document a
    // pack would take; once it is there again, the nudge comes.
    const fs::path invoice = home() / "Documents" / "invoice-acme.pdf";
    sql("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES (?1, "
        "'invoice-acme.pdf', 'pdf', 'pdf', 'Invoice', 1, 1747180800, 'Tax Invoice. Invoice number 17. Amount due 5', "
        "1)",
        invoice.native());
    // The stored row is the same on the 15th and the 16th; the file on disk is what differs, so
    // its presence decides. The silent steps leave nudge_tax unset, which keeps the later nudge
    // possible.
    EXPECT_TRUE(step(noon("2026-05-15")).empty());
    EXPECT_EQ(marker("nudge_tax"), std::nullopt);
    testing::write_file(invoice, "%PDF invoice");
    const auto shown = step(noon("2026-05-16"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Your tax pack for FY 2025-26 is ready");
}

// Each case differs from the first in one point, such as age, undoing, presence or place, so a
// failure tells which condition broke.
TEST_F(NoticesStep, TheArchiveTotalCountsOnlyOldMovesStillInsideTheArchive) {
    const std::int64_t now = noon();
    // 7,776,000 seconds are 90 days. The limit is inclusive: a move of exactly that age counts,
    // one made a second later does not.
    const std::int64_t old = now - 7'776'000;
    struct Case {
        const char* name;
        fs::path dst;
        std::int64_t at;
        bool reverted;
        bool exists;
        bool counts;
    };
    const fs::path home_dir = home();
    const std::vector<Case> cases = {
        {"inside, old, present", archive() / "2026-01" / "a.pdf", old, false, true, true},
        {"undone", archive() / "2026-01" / "b.pdf", old, true, true, false},
        {"too young", archive() / "2026-01" / "c.pdf", old + 1, false, true, false},
        {"gone", archive() / "2026-01" / "d.pdf", old, false, false, false},
        {"sibling folder", home_dir / "Documents" / "Vantoli Archive 2" / "e.pdf", old, false, true, false},
        {"other letter case", home_dir / "Documents" / "vantoli archive" / "f.pdf", old, false, true, false},
        {"outside", home_dir / "Documents" / "g.pdf", old, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files written by earlier cases stay on disk; removing their actions keeps them out of
        // this total.
        sql("DELETE FROM actions");
        sql("DELETE FROM settings WHERE key LIKE 'nudge%'");
        if (c.exists) write_file(c.dst, "x");
        // 1,234,567,890 bytes in total, shown as "1.2 GB" in the title.
        add_action(c.dst, GB + 234'567'890, c.at, c.reverted);
        const auto shown = step(now);
        if (!c.counts) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(marker("nudge_archive"), std::nullopt);
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Vantoli Archive holds 1.2 GB set aside over 3 months ago");
        EXPECT_EQ(shown[0].body,
                  "Vantoli never deletes anything, so the Archive only grows. Have a look and empty what you don't "
                  "need. Click to open it.");
        EXPECT_EQ(shown[0].action.kind, NoticeAction::Kind::Reveal);
        EXPECT_EQ(shown[0].action.value, archive().native());
        EXPECT_EQ(marker("nudge_archive"), std::to_string(now));
        EXPECT_EQ(marker("nudge_last"), std::to_string(now));
    }
}

TEST_F(NoticesStep, TheArchiveFolderIsMatchedExactlyNotAsAPattern) {
    // "_" and "%" in the archive's name are letters, not wildcards: a folder
    // that only a pattern would match does not count.
    change_settings([&](Settings& s) { s.archive_dir = home() / "Arch_ve%"; });
    // Exactly 90 days old, so age cannot be what keeps the first file out.
    const std::int64_t old = noon() - 7'776'000;
    const fs::path lookalike = home() / "Archive-more" / "a.pdf";
    write_file(lookalike, "x");
    add_action(lookalike, 2 * GB, old);
    // A silent step stores no nudge time, so the next one can run at the same noon() without
    // falling inside the gap.
    EXPECT_TRUE(step(noon()).empty());

    const fs::path inside = home() / "Arch_ve%" / "2026-01" / "b.pdf";
    write_file(inside, "x");
    add_action(inside, GB, old);
    const auto shown = step(noon());
    ASSERT_EQ(shown.size(), 1u);
    // The total also proves the point: had the 2 GB lookalike been counted, the title would say
    // 3.0 GB.
    EXPECT_EQ(shown[0].title, "Vantoli Archive holds 1.0 GB set aside over 3 months ago");
}

// Megabytes are cut off, not rounded, so 999,999,999 bytes stay "999 MB" and do not become "1000
// MB". The smallest text is "1 MB", even for 0 bytes.
TEST(NudgeSizeText, MegabytesThenGigabytes) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1 MB"},    {1'500'000, "1 MB"},       {999'999'999, "999 MB"},
        {GB, "1.0 GB"}, {1'234'567'890, "1.2 GB"}, {2'345'000'000, "2.3 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(nudge_size_text(bytes), text) << bytes;
}

// A trailing slash must not give an empty name, which is what std::filesystem reports as the
// filename of such a path. The root has no last component, so its own text is used.
TEST(FolderDisplayName, LastComponentOrTheTextItself) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/Downloads", "Downloads"},
        {"/home/u/Downloads/", "Downloads"},
        {"/", "/"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(folder_display_name(text), name) << text;
}

}  // namespace
}  // namespace vantoli
