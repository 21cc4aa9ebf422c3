/*
 * Runs the save_settings and complete_onboarding commands and compares four things after each
 * call: the reply, the record held in memory, the stored row and the effects set off. The fixture
 * registers the commands with effects that write into a log, so a test can check their order as
 * well as their number. Arguments go in as JSON text, and replies come back as text that starts
 * with "ok " or "error ". The last test calls the functions behind the commands directly, in a
 * child process, to see where the update event falls among the effects.
 */
#include "engine/settings_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "core/child_process.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "platform/autostart.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "watcher/autostart_default.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// What the commands set off, in order. The watcher's rebuild reads the
// settings and the database as the real one does, so a command that still
// held either lock would hang here rather than pass.
class EffectsLog {
public:
    // The callbacks keep a pointer to this log, so it must outlive whatever can still call them.
    // With `real_autostart` the start-at-login effect is carried out as well as logged.
    SettingsEffects effects(bool real_autostart) {
        return {.start_watcher =
                    [this](AppState& state) {
                        // One entry holds the whole watched list: folders /h/A and /h/B give
                        // "watcher /h/A /h/B", and an empty list gives "watcher" alone.
                        std::string line = "watcher";
                        for (const auto& folder : current_settings(state).watched) line += " " + folder.native();
                        (void)state.lock_db();
                        // The database guard above is a temporary that ends with its own
                        // statement, so the entry is added with that lock already released.
                        add(line);
                    },
                .enable_autostart_once =
                    [this, real_autostart](AppState& state) {
                        // Logged before the real call, so the entry shows that the effect was
                        // asked for even when the real function then changes nothing.
                        add("autostart");
                        if (real_autostart) enable_autostart_once(state);
                    },
                .log_notification_permission = [this] { ++m_permission_logs; }};
    }

    // Hands out a copy made under the lock, so a test can index it while another thread adds
    // entries.
    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int permission_logs() const { return m_permission_logs; }

private:
    void add(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Guards `m_calls` only; the permission count is atomic and needs no lock.
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::atomic<int> m_permission_logs{0};
};

// Each test starts with a state opened on a database in its own home and the settings commands
// registered on it.
class SettingsCommands : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        // The base class sets up the home first, because the database path is built from home();
        // the state is opened before start() takes the table.
        open_state_with_stored_settings(home() / "vantoli.db");
        CommandTable table;
        register_settings_commands(table, m_effects.effects(true));
        start(std::move(table));
    }

    // The record a successful reply carries.
    Settings answered(const std::string& reply) {
        // EXPECT does not end the test, so a refused reply returns an empty record here and the
        // caller's comparisons go on. For a good reply, substr(3) drops "ok " and leaves the JSON.
        EXPECT_THAT(reply, StartsWith("ok "));
        if (!reply.starts_with("ok ")) return {};
        return settings_from_json_text(reply.substr(3)).value();
    }

    // The row's raw text, or an empty string when there is no row. It takes the database lock, so
    // the caller must not hold it.
    std::string stored_text() {
        auto db = m_state->lock_db();
        return get_setting(*db, "settings").value().value_or("");
    }
    void refuse_writes() {
        auto db = m_state->lock_db();
        // SQLite then refuses writes on this connection while reads still work, so stored_text()
        // can be used afterwards. It stays on for the rest of the test.
        ASSERT_TRUE(db->exec("PRAGMA query_only = ON"));
    }
    std::string folder(std::string_view name) const { return (home() / name).native(); }

    // Destroyed before the members of AppStateHome, while the effects point into it. A test that
    // completes onboarding must therefore wait for the permission threads before it ends.
    EffectsLog m_effects;
};

TEST_F(SettingsCommands, SaveSettingsFillsMissingKeysWithDefaultsSkipsUnknownOnesAndStoresWhatItAnswers) {
    const std::string reply = run("save_settings", R"({"settings":{"paused":true,"dateLayout":"year_month",
        "excludedExts":["iso"],"archiveDir":"~/Kept","somethingNew":{"nested":[1,2]},"theme":"dark"}})");
    const Settings saved = answered(reply);

    // Starting from the defaults means that a key the command was not sent is compared too, not
    // only the five set below.
    Settings expected = default_settings();
    expected.paused = true;
    expected.date_layout = DateLayout::YearMonth;
    expected.excluded_exts = {"iso"};
    // The tilde is kept as typed: saving does not expand it.
    expected.archive_dir = "~/Kept";
    expected.theme = Theme::Dark;
    EXPECT_EQ(saved, expected);
    // Without `watched`, this machine's Downloads and Desktop folders.
    EXPECT_EQ(saved.watched, (std::vector<fs::path>{home() / "Downloads", home() / "Desktop"}));
    EXPECT_EQ(current_settings(*m_state), expected);
    EXPECT_EQ(stored(), expected);
    // Comparing the text as well catches what a comparison of parsed records would miss, such as
    // an extra key left in the row.
    EXPECT_EQ(stored_text(), to_json_text(expected));
    EXPECT_THAT(stored_text(), Not(HasSubstr("somethingNew")));
    EXPECT_THAT(m_effects.calls(), ElementsAre("watcher " + folder("Downloads") + " " + folder("Desktop")));
}

TEST_F(SettingsCommands, SaveSettingsKeepsOnboardingAndTheLastScanAndBoundsOnlyTheReviewThreshold) {
    // Both values differ from the false and null sent below, so a save that took them from the
    // arguments would show.
    change_held([](Settings& s) {
        s.onboarded = true;
        s.last_scan = 1'700'000'000;
    });
    struct Case {
        const char* name;
        int review_sent, review_kept, auto_sent;
    };
    // The review threshold is brought into 1 to 100, so 0 becomes 1 and 150 becomes 100. The
    // automatic one is stored as sent, even at 0, 101 and 255.
    const Case cases[] = {
        {"review 0 becomes 1, auto 255 stays", 0, 1, 255},
        {"review 150 becomes 100, auto 0 stays", 150, 100, 0},
        {"review 100 stays", 100, 100, 75},
        {"review 1 stays", 1, 1, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Doubled braces are literal ones to fmt. The first case sends "reviewThreshold":0 and
        // "autoThreshold":255.
        const Settings saved = answered(
            run("save_settings", fmt::format(R"({{"settings":{{"onboarded":false,"lastScan":null,"reviewThreshold":{},)"
                                             R"("autoThreshold":{},"watched":[]}}}})",
                                             c.review_sent, c.auto_sent)));
        EXPECT_TRUE(saved.onboarded);
        EXPECT_EQ(saved.last_scan, 1'700'000'000);
        EXPECT_EQ(saved.review_threshold, c.review_kept);
        EXPECT_EQ(saved.auto_threshold, c.auto_sent);
        EXPECT_EQ(stored(), saved);
    }
}

TEST_F(SettingsCommands, BadArgumentsAreRefusedBeforeAnythingChanges) {
    change_held([](Settings& s) { s.paused = true; });
    // The held record and the row are separate copies, so each needs its own snapshot.
    const Settings held_before = current_settings(*m_state);
    const std::string row_before = stored_text();
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        const char* error;
    };
    // A missing key or a bad field inside the record is answered with "invalid args"; an argument
    // of the wrong shape, or an onboarding mode that is not known, gets a plain sentence.
    const Case cases[] = {
        {"no settings", "save_settings", "{}",
         "error invalid args `settings` for command `save_settings`: command save_settings missing required key "
         "settings"},
        {"settings null", "save_settings", R"({"settings":null})", "error “settings” should be a set of values."},
        {"unknown mode", "save_settings", R"({"settings":{"mode":"fast"}})",
         "error invalid args `settings` for command `save_settings`: `mode`: unknown value \"fast\""},
        {"threshold out of range", "save_settings", R"({"settings":{"autoThreshold":300}})",
         "error invalid args `settings` for command `save_settings`: `autoThreshold`: 300 is out of range"},
        {"quoted number", "save_settings", R"({"settings":{"staleDays":"21"}})",
         "error invalid args `settings` for command `save_settings`: `staleDays`: expected an integer"},
        {"no folders", "complete_onboarding", R"({"mode":"review"})",
         "error invalid args `watched` for command `complete_onboarding`: command complete_onboarding missing "
         "required key watched"},
        {"folders not texts", "complete_onboarding", R"({"watched":[1],"mode":"review"})",
         "error “watched” should be a list of texts."},
        {"no mode", "complete_onboarding", R"({"watched":[]})",
         "error invalid args `mode` for command `complete_onboarding`: command complete_onboarding missing required "
         "key mode"},
        {"unknown mode for onboarding", "complete_onboarding", R"({"watched":[],"mode":"fast"})",
         "error “mode” should be review, balanced or automatic."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(run(c.command, c.args), StartsWith(c.error));
    }
    EXPECT_EQ(current_settings(*m_state), held_before);
    EXPECT_EQ(stored_text(), row_before);
    EXPECT_THAT(m_effects.calls(), IsEmpty());
}

TEST_F(SettingsCommands, CompletingOnboardingStoresTheChoiceTurnsStartAtLoginOnOnceAndKeepsEverythingElse) {
    // What onboarding's earlier save_settings and the preferences may have stored.
    ASSERT_THAT(run("save_settings", R"({"settings":{"dateLayout":"year","reviewThreshold":40,"autoThreshold":90,
        "notifyMoves":false,"allowTrash":true}})"),
                StartsWith("ok "));
    const std::string a = folder("Inbox"), b = folder("Not there yet");

    // The list is neither sorted nor free of repeats, so any reordering would show in the stored
    // record.
    const Settings saved =
        answered(run("complete_onboarding", fmt::format(R"({{"watched":["{}","{}","{}"],"mode":"review"}})", b, a, b)));
    EXPECT_TRUE(saved.onboarded);
    EXPECT_EQ(saved.watched, (std::vector<fs::path>{b, a, b}));  // as given: no check, no de-duplication
    EXPECT_EQ(saved.mode, OrganizeMode::Review);
    // The mode decides this value: review brings 101 in place of the 90 saved earlier, while the
    // review threshold of 40 stays.
    EXPECT_EQ(saved.auto_threshold, 101);
    EXPECT_EQ(saved.date_layout, DateLayout::Year);
    EXPECT_EQ(saved.review_threshold, 40);
    EXPECT_FALSE(saved.notify_moves);
    EXPECT_TRUE(saved.allow_trash);
    EXPECT_EQ(stored(), saved);
    EXPECT_EQ(current_settings(*m_state), saved);

    const std::string watching = fmt::format("watcher {} {} {}", b, a, b);
    // The first entry comes from the save above, which sent no `watched` and so got the default
    // folders.
    EXPECT_THAT(m_effects.calls(),
                ElementsAre("watcher " + folder("Downloads") + " " + folder("Desktop"), watching, "autostart"));
    EXPECT_TRUE(autostart_enabled());
    // This row records that the default was applied once, which is why the later runs leave the
    // login item alone.
    EXPECT_EQ(get_setting(*m_state->lock_db(), "login_item_default").value(), "1");
    // Started even though notifyMoves is off.
    EXPECT_TRUE(testing::wait_for([&] { return m_effects.permission_logs() == 1; }));

    // The user switches start at login off; onboarding again leaves it off.
    ASSERT_TRUE(set_autostart_enabled(false));
    struct Case {
        const char* mode;
        int threshold;
    };
    // These three runs also take the permission count from 1 to 4.
    for (const Case& c : {Case{"automatic", 60}, Case{"balanced", 75}, Case{"review", 101}}) {
        SCOPED_TRACE(c.mode);
        const Settings again =
            answered(run("complete_onboarding", fmt::format(R"({{"watched":[],"mode":"{}"}})", c.mode)));
        EXPECT_EQ(again.auto_threshold, c.threshold);
        // An empty list is a choice and is stored as such, unlike a missing `watched` in
        // save_settings, which brings the default folders.
        EXPECT_TRUE(again.watched.empty());
        EXPECT_EQ(again.review_threshold, 40);
        EXPECT_EQ(m_effects.calls().back(), "autostart");
        // The entry before the last; it has no folders because the list is empty.
        EXPECT_EQ(m_effects.calls().rbegin()[1], "watcher");
    }
    EXPECT_FALSE(autostart_enabled());
    // Each run starts the line again; the threads write into this fixture.
    EXPECT_TRUE(testing::wait_for([&] { return m_effects.permission_logs() == 4; }));
}

TEST_F(SettingsCommands, AFailedWriteAnswersTheDatabaseErrorAndSetsNothingOff) {
    // Stores a row with `paused` off, so that the refused save below would have changed something.
    ASSERT_THAT(run("save_settings", R"({"settings":{"paused":false}})"), StartsWith("ok "));
    const std::string row_before = stored_text();
    const size_t calls_before = m_effects.calls().size();
    refuse_writes();

    const std::string saved = run("save_settings", R"({"settings":{"paused":true}})");
    EXPECT_THAT(saved, StartsWith("error "));
    EXPECT_THAT(saved, HasSubstr("readonly"));
    const std::string onboarded = run("complete_onboarding", R"({"watched":[],"mode":"automatic"})");
    EXPECT_THAT(onboarded, StartsWith("error "));

    // Neither the held record nor the stored row took the change: a failed
    // onboarding must not let automatic moves start.
    const Settings held = current_settings(*m_state);
    EXPECT_FALSE(held.paused);
    EXPECT_FALSE(held.onboarded);
    // The automatic mode would have brought 60.
    EXPECT_EQ(held.auto_threshold, default_settings().auto_threshold);
    EXPECT_EQ(stored_text(), row_before);
    EXPECT_EQ(m_effects.calls().size(), calls_before);
    EXPECT_FALSE(autostart_enabled());
    EXPECT_EQ(m_effects.permission_logs(), 0);
}

// The event sink is set once per process, so this runs in a child.
TEST(SettingsCommandEvents, UpdatedIsEmittedOnceAfterTheEffectsOfASuccessfulSaveAndNeverAfterAFailure) {
    testing::TempDir dir;
    const fs::path out = dir.path() / "order.txt";
    // The child reports through its exit code and a file. Each step that can fail has its own
    // code, from 10 to 15, so the parent's message tells which one did.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        std::mutex mutex;
        std::vector<std::string> order;
        auto note = [&](std::string what) {
            std::lock_guard lock(mutex);
            order.push_back(std::move(what));
        };
        set_event_emitter([&](std::string_view name, const OrderedJson&) { note(std::string(name)); });
        auto db = open_database(dir.path() / "vantoli.db");
        if (!db) return 10;
        AppState state(std::move(*db), default_settings());
        // The permission callback is left unset, and onboarding has to succeed without it.
        const SettingsEffects effects{.start_watcher = [&](AppState&) { note("watcher"); },
                                      .enable_autostart_once = [&](AppState&) { note("autostart"); }};

        if (!save_settings(state, default_settings(), effects)) return 11;
        note("--");
        if (!complete_onboarding(state, {}, OrganizeMode::Balanced, effects)) return 12;
        note("--");
        // From here both calls must fail, so success is what returns an error code below.
        if (!state.lock_db()->exec("PRAGMA query_only = ON")) return 13;
        if (save_settings(state, default_settings(), effects)) return 14;
        if (complete_onboarding(state, {}, OrganizeMode::Balanced, effects)) return 15;

        std::string text;
        for (const auto& line : order) text += line + "\n";
        testing::write_file(out, text);
        return 0;
    });
    // Must come before the file is read, since the child writes it only when every step went as
    // expected.
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    // Nothing follows the last "--": the two refused calls set off no effect and sent no event.
    EXPECT_EQ(testing::read_file(out),
              "watcher\nvantoli://updated\n--\n"
              "watcher\nautostart\nvantoli://updated\n--\n");
}

}  // namespace
}  // namespace vantoli
