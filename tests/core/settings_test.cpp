/*
 * Checks how a Settings record travels between memory, JSON text and its one row in the settings
 * table. Most tests put raw text under the key "settings" with store(), call load_settings(), and
 * compare the record that comes back as well as the rows left behind. Text that cannot be read as
 * a record gives the defaults and is copied to the key "settings_unreadable", while a value that
 * is not valid text makes the load itself fail. The strict JSON readers are also called directly,
 * since they report the reason for a refusal and skip the threshold normalising that loading does.
 */
#include "core/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/settings_rows.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"

namespace vantoli {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// Settings, outside the unnamed one. A failed comparison then prints both records as JSON.
void PrintTo(const Settings& s, std::ostream* os) { *os << to_json_text(s); }

namespace {
namespace fs = std::filesystem;

class SettingsTest : public testing::DatabaseHome {
protected:
    // Writes the text as it is, past the serialiser, so that malformed records can be planted. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void store(const std::string& text) { ASSERT_TRUE(set_setting_value(db(), "settings", text)); }
    std::optional<std::string> stored(std::string_view key = "settings") { return get_setting(db(), key).value(); }
};

TEST_F(SettingsTest, EmptyDatabaseLoadsTheDefaultsWithoutWritingARow) {
    auto loaded = load_settings(db());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, default_settings());
    EXPECT_EQ(loaded->watched, (std::vector<fs::path>{home() / "Downloads", home() / "Desktop"}));
    EXPECT_EQ(loaded->archive_dir, home() / "Documents" / "Vantoli Archive");
    // Loading from an empty database must leave it empty: the defaults become a row only through a
    // save.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SettingsTest, DefaultsFollowTheUserDirectories) {
    // Desktop disabled (it points at home); Downloads and Documents moved.
    testing::write_file(home() / ".config" / "user-dirs.dirs",
                        "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                        "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    Settings s = default_settings();
    EXPECT_EQ(s.watched, std::vector<fs::path>{home() / "Téléchargements"});
    // The archive does not follow the moved Documents folder: with XDG_DOCUMENTS_DIR set to Papers
    // it still lies under the literal "Documents" in the home folder.
    EXPECT_EQ(s.archive_dir, home() / "Documents" / "Vantoli Archive");
}

TEST_F(SettingsTest, DefaultRecordIsWrittenInFull) {
    const std::string h = home().string();
    // Compared as text, so the order of the keys counts too. In the format string {0} is the home
    // folder and doubled braces stand for single ones. The home path goes in unescaped, so it must
    // hold no character that JSON escapes.
    EXPECT_EQ(to_json_text(default_settings()),
              fmt::format(R"({{"onboarded":false,"watched":["{0}/Downloads","{0}/Desktop"],"mode":"balanced",)"
                          R"("autoThreshold":75,"reviewThreshold":50,"paused":false,"renameFiles":true,)"
                          R"("dateLayout":"smart","privacyMode":false,"protectedPaths":[],)"
                          R"("neverTouch":["desktop.ini","Thumbs.db","*.lnk","*.webloc","*.alias"],)"
                          R"("excludedExts":[],"staleDays":21,"autoInstitutions":true,"notifyMoves":true,)"
                          R"("finderMenu":true,"organizeFolders":true,"sortMessyFolders":true,)"
                          R"("folderQuietDays":2,"autoCleanup":true,"stabilitySecs":20,)"
                          R"("archiveDir":"{0}/Documents/Vantoli Archive","allowTrash":false,"useAi":true,)"
                          R"("splitSalesPurchases":true,"shareUsage":true,"theme":"auto",)"
                          R"("readExistingDates":true,"remindDates":true,"acceptedTerms":null,)"
                          R"("acceptedAt":null,"lastScan":null}})",
                          h));
}

TEST_F(SettingsTest, EveryFieldSurvivesAWriteAndARead) {
    // Each field gets a value other than its default. A field forgotten by the writer or the
    // reader would come back as the default and break the final comparison, so a new field needs a
    // line here.
    Settings s;
    s.onboarded = true;
    s.watched = {"C:\\Users\\Zoë\\Downloads", "/home/zoë/Téléchargements"};
    s.mode = OrganizeMode::Automatic;
    // Loading normalises some threshold pairs, and automatic with 75 would come back as 60. The
    // value 61 passes through unchanged, which the round trip needs.
    s.auto_threshold = 61;
    s.review_threshold = 30;
    s.paused = true;
    s.rename_files = false;
    s.date_layout = DateLayout::YearMonth;
    s.privacy_mode = true;
    s.protected_paths = {"/h/Keep"};
    s.never_touch = {"*.tmp"};
    s.excluded_exts = {"iso", "dmg"};
    // The largest 32-bit unsigned value. stability_secs and last_scan below likewise take the
    // 64-bit unsigned and signed maxima, which would lose digits if they passed through a double.
    s.stale_days = 4294967295u;
    s.auto_institutions = false;
    s.notify_moves = false;
    s.finder_menu = false;
    s.organize_folders = false;
    s.sort_messy_folders = false;
    s.folder_quiet_days = 0;
    s.auto_cleanup = false;
    s.stability_secs = 18446744073709551615ull;
    s.archive_dir = "/h/Arch\"ive";
    s.allow_trash = true;
    s.use_ai = false;
    s.split_sales_purchases = false;
    s.share_usage = false;
    s.theme = Theme::Dark;
    s.read_existing_dates = false;
    s.remind_dates = false;
    s.accepted_terms = std::string(CURRENT_TERMS_VERSION);
    s.accepted_at = -1;
    s.last_scan = 9223372036854775807;

    ASSERT_TRUE(save_settings_row(db(), s));
    const std::string text = stored().value();
    EXPECT_NE(text.find(R"("watched":["C:\\Users\\Zoë\\Downloads","/home/zoë/Téléchargements"])"), std::string::npos)
        << text;
    auto loaded = load_settings(db());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, s);

    // Saving again replaces the one row.
    s.paused = false;
    ASSERT_TRUE(save_settings_row(db(), s));
    EXPECT_EQ(load_settings(db())->paused, false);
    auto count = db().query("SELECT count(*) FROM settings WHERE key = 'settings'");
    ASSERT_TRUE(count->step().value());
    EXPECT_EQ(count->int64(0), 1);
}

// One stored text with the record it must load as, run by ReadingRules below.
struct ReadCase {
    const char* name;
    std::string text;
    // Applied to the defaults to give the expected record; none: unreadable.
    std::optional<std::function<void(Settings&)>> expect;
};

// For readable text that changes nothing. It differs from nullopt although both load as the
// defaults: only unreadable text is copied to "settings_unreadable".
const std::function<void(Settings&)> AS_DEFAULTS = [](Settings&) {};

std::vector<ReadCase> read_cases() {
    return {
        // Readable records
        {"empty object", "{}", AS_DEFAULTS},
        {"whitespace around", " \n{}\t\r\n ", AS_DEFAULTS},
        {"unknown keys skipped", R"({"colour":[1,{"x":null}],"Paused":true,"paused":true})",
         [](Settings& s) { s.paused = true; }},
        {"optional nulls", R"({"acceptedTerms":null,"acceptedAt":null,"lastScan":null})", AS_DEFAULTS},
        {"optional values", R"({"acceptedTerms":"2026-10-17","acceptedAt":-5,"lastScan":1700000000})",
         [](Settings& s) {
             s.accepted_terms = "2026-10-17";
             s.accepted_at = -5;
             s.last_scan = 1700000000;
         }},
        {"widest numbers", R"({"staleDays":4294967295,"stabilitySecs":18446744073709551615,"autoThreshold":255})",
         [](Settings& s) {
             s.stale_days = 4294967295u;
             s.stability_secs = 18446744073709551615ull;
             // 255 is the top of the accepted range, and the default balanced mode leaves it as it
             // is. The case with 300 below is refused.
             s.auto_threshold = 255;
         }},
        {"empty watched list", R"({"watched":[]})", [](Settings& s) { s.watched.clear(); }},
        {"every enumeration text", R"({"mode":"review","dateLayout":"year_month","theme":"light"})",
         [](Settings& s) {
             s.mode = OrganizeMode::Review;
             s.date_layout = DateLayout::YearMonth;
             s.theme = Theme::Light;
         }},
        // Unreadable records
        {"unknown theme", R"({"theme":"blue"})", std::nullopt},
        {"enumeration in another case", R"({"mode":"Balanced"})", std::nullopt},
        {"threshold out of range", R"({"autoThreshold":300})", std::nullopt},
        {"null boolean", R"({"paused":null})", std::nullopt},
        {"duplicate key", R"({"mode":"review","mode":"review"})", std::nullopt},
        {"trailing text", "{} x", std::nullopt},
        {"second document", "{}{}", std::nullopt},
        {"fraction", R"({"staleDays":21.0})", std::nullopt},
        {"exponent", R"({"staleDays":2e1})", std::nullopt},
        {"negative unsigned", R"({"staleDays":-1})", std::nullopt},
        {"quoted number", R"({"staleDays":"21"})", std::nullopt},
        {"beyond 64 bits", R"({"stabilitySecs":18446744073709551616})", std::nullopt},
        {"beyond signed 64 bits", R"({"lastScan":9223372036854775808})", std::nullopt},
        {"boolean as number", R"({"paused":1})", std::nullopt},
        {"list with a number", R"({"watched":["/a",1]})", std::nullopt},
        {"archive null", R"({"archiveDir":null})", std::nullopt},
        {"not an object", R"(["onboarded"])", std::nullopt},
        {"not JSON", "settings", std::nullopt},
        {"empty text", "", std::nullopt},
        {"bad field after good ones", R"({"onboarded":true,"paused":"yes"})", std::nullopt},
    };
}

TEST_F(SettingsTest, ReadingRules) {
    // All cases share one database, so the "settings_unreadable" row of one case is still there
    // for the next. The readable cases therefore check only that the row does not hold their own
    // text.
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.name);
        store(c.text);
        auto loaded = load_settings(db());
        ASSERT_TRUE(loaded) << loaded.error().full();
        Settings expected = default_settings();
        // Without a function the expected record stays at the defaults. In the last case this
        // means that even the good "onboarded":true is dropped along with the bad field.
        if (c.expect) (*c.expect)(expected);
        EXPECT_EQ(*loaded, expected);
        EXPECT_EQ(stored(), c.text);  // loading never rewrites the record
        if (c.expect)
            EXPECT_NE(stored("settings_unreadable"), c.text);
        else
            EXPECT_EQ(stored("settings_unreadable"), c.text);

        // A command argument follows the same rules.
        auto parsed = parse_json(c.text, DuplicateKeys::Refuse);
        // Text such as "{} x" is already refused by the parser and has no value to hand on. Text
        // that parses must be accepted or refused just as it was when loaded from the row.
        if (parsed) {
            EXPECT_EQ(settings_from_json(*parsed).has_value(), c.expect.has_value());
        }
    }
}

TEST_F(SettingsTest, UnreadableRecordSaysWhy) {
    // The messages name the field by its JSON key, not by the C++ member, and give the value or
    // type found beside what was allowed.
    auto read = settings_from_json_text(R"({"autoThreshold":300})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full(), "`autoThreshold`: 300 is out of range (0 to 255)");
    read = settings_from_json_text(R"({"theme":"blue"})");
    EXPECT_EQ(read.error().full(), R"(`theme`: unknown value "blue", expected one of "auto", "light", "dark")");
    read = settings_from_json_text(R"({"paused":null})");
    EXPECT_EQ(read.error().full(), "`paused`: expected a boolean, found null");
}

TEST_F(SettingsTest, UnknownKeyIsGoneAfterTheNextSave) {
    store(R"({"colour":"red","onboarded":true})");
    auto loaded = load_settings(db());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->onboarded);
    // Settings has no place for an unknown key, so "colour" is lost between the load and this
    // save, which writes the complete record again.
    ASSERT_TRUE(save_settings_row(db(), *loaded));
    const std::string text = stored().value();
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text, to_json_text(*loaded));
}

TEST_F(SettingsTest, ThresholdPairsOfEarlierVersionsAreNormalised) {
    struct Case {
        const char* mode;
        int stored;
        int loaded;
    };
    // Mode and value decide together: 95 becomes 75 in balanced mode but stays 95 in automatic and
    // review, and 75 becomes 60 in automatic mode. Balanced with 80 shows that a nearby value is
    // kept.
    const Case cases[] = {{"balanced", 95, 75}, {"automatic", 75, 60}, {"balanced", 80, 80},
                          {"review", 101, 101}, {"automatic", 95, 95}, {"review", 95, 95}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.mode, c.stored));
        const std::string text = fmt::format(R"({{"mode":"{}","autoThreshold":{}}})", c.mode, c.stored);
        store(text);
        EXPECT_EQ(load_settings(db())->auto_threshold, c.loaded);
        // The normalised threshold lives only in the loaded record; the row keeps the old number.
        EXPECT_EQ(stored(), text);
        // Reading a command argument does not normalise.
        EXPECT_EQ(settings_from_json_text(text)->auto_threshold, c.stored);
    }
}

TEST_F(SettingsTest, OnlyTheLatestUnreadableTextIsKept) {
    store("{oops");
    ASSERT_TRUE(load_settings(db()));
    EXPECT_EQ(stored("settings_unreadable"), "{oops");
    store("{oops again");
    ASSERT_TRUE(load_settings(db()));
    EXPECT_EQ(stored("settings_unreadable"), "{oops again");
    store("{}");
    ASSERT_TRUE(load_settings(db()));
    // A readable record does not clear the text kept from an earlier failure.
    EXPECT_EQ(stored("settings_unreadable"), "{oops again");
}

TEST_F(SettingsTest, AnUnreadableTextThatCannotBeKeptStillLoadsTheDefaults) {
    store("{oops");
    // SQLite refuses the row, as on a full disk.
    ASSERT_TRUE(
        db().exec("CREATE TRIGGER disk_full BEFORE INSERT ON settings WHEN NEW.key = 'settings_unreadable' "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    // The trigger blocks only the copy to "settings_unreadable". Failing to keep it must not turn
    // into a failed load, and the original text stays under "settings".
    auto loaded = load_settings(db());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, default_settings());
    EXPECT_EQ(stored("settings_unreadable"), std::nullopt);
    EXPECT_EQ(stored(), "{oops");
}

TEST_F(SettingsTest, StoredValueThatIsNotTextFailsTheLoad) {
    // Earlier files may lack the NOT NULL and the column's text affinity.
    testing::TempDir dir;
    {
        // Opened only to create the file, then closed at the end of the block before the cases use
        // it.
        auto old = open_database(dir.path() / "seed.db");
        ASSERT_TRUE(old);
    }
    struct Case {
        const char* name;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"null", "NULL", "Invalid column type Null at index: 0, name: value"},
        {"number", "42", "Invalid column type Integer at index: 0, name: value"},
        {"blob", "X'7B7D'", "Invalid column type Blob at index: 0, name: value"},
        {"invalid UTF-8", "CAST(X'7B7DFF' AS TEXT)", "Invalid UTF-8 text at index: 0, name: value"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case: ATTACH creates it, and CREATE TABLE would fail where the table
        // already exists.
        const fs::path file = dir.path() / fmt::format("old{}.db", n++);
        {
            auto raw = open_database(dir.path() / "seed.db");  // only to reach SQLite; the table below is new
            ASSERT_TRUE(raw);
            // The column has no declared type, so SQLite stores 42 as an integer and NULL is
            // allowed. A TEXT column would turn 42 into '42' and the case would test nothing.
            ASSERT_TRUE(
                raw->exec(fmt::format("ATTACH '{}' AS old; CREATE TABLE old.settings (key TEXT PRIMARY "
                                      "KEY, value); INSERT INTO old.settings VALUES ('settings', {});",
                                      file.string(), c.value)));
        }
        // The block above has closed the connection that wrote the file. Opening must leave the
        // existing table and its row as they are, or the bad value would not reach the load.
        auto db = open_database(file);
        ASSERT_TRUE(db) << db.error().full();
        auto loaded = load_settings(*db);
        // Unlike unreadable JSON, which falls back to the defaults, a value of the wrong type is
        // returned as an error.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().full(), c.error);
    }
}

}  // namespace
}  // namespace vantoli
