// A pass over files that did not change leaves their rows alone, and a
// pending proposal whose plan did not change keeps its id and its age.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "command_fixture.h"
#include "engine/pass_fixture.h"
#include "engine/recording.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/stored_state.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PassTest;
using testing::read_file;
using testing::write_file;
using testing::write_settled_file;

// The identity the analysis gives a regular file as it is now.
std::optional<FileIdentity> identity_now(const fs::path& path) {
    const auto attributes = read_path_attributes(path);
    if (!attributes || attributes->type != EntryType::Regular) return std::nullopt;
    return identity_of(*attributes);
}

// Every row of the query, columns joined by "|", NULL as "NULL".
std::vector<std::string> rows_of(Database& db, const std::string& sql) {
    std::vector<std::string> out;
    auto rows = db.query(sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().full();
    if (!rows) return out;
    while (rows->step().value_or(false)) {
        std::string line;
        for (int i = 0; i < rows->column_count(); ++i) line += (rows->is_null(i) ? "NULL" : rows->text(i)) + "|";
        out.push_back(std::move(line));
    }
    return out;
}

// What a pass may write for its files.
std::vector<std::string> recorded_rows(Database& db) {
    std::vector<std::string> all;
    for (const char* sql : {
             "SELECT 'file', id, path, name, ext, kind, category, vendor, project, size, modified, hash, text, dev, "
             "inode, mtime_ns, ctime_ns, seen_at FROM files ORDER BY id",
             "SELECT 'fts', rowid, * FROM files_fts ORDER BY rowid",
             "SELECT 'proposal', rowid, * FROM proposals ORDER BY rowid",
             "SELECT 'waiting', * FROM waiting ORDER BY path",
         }) {
        auto rows = rows_of(db, sql);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

class UnchangedFiles : public PassTest {
protected:
    // Rows this connection inserted, changed or deleted since it opened.
    int64_t total_changes() { return count("SELECT total_changes()"); }

    Analysed identified(const fs::path& path, PlanOutcome outcome, FileKind kind = FileKind::Pdf) const {
        Analysed a = analysed(path, std::move(outcome), kind);
        a.identity = identity_now(path);
        return a;
    }
};

TEST_F(UnchangedFiles, ASecondRecordingOfTheSameFilesWritesNothing) {
    const fs::path planned = write_settled_file(downloads() / "planned.pdf", "planned");
    const fs::path unsure = write_settled_file(downloads() / "unsure.pdf", "unsure");
    const fs::path placed = write_settled_file(downloads() / "placed.pdf", "placed");
    const fs::path copy = write_settled_file(downloads() / "copy.pdf", "copy");
    const fs::path ignored = write_settled_file(downloads() / "ignored.pdf", "ignored");
    const fs::path notes = write_settled_file(downloads() / "notes.txt", "notes");
    const fs::path folder = downloads() / "Project";
    fs::create_directories(folder);

    std::vector<Analysed> list{
        identified(planned, plan_into(documents() / "Invoices", 50)),
        identified(unsure, LeaveReason{"Not enough signals to choose a folder", LeaveCode::Unsure}),
        identified(placed, LeaveReason{"Already in the right place"}),
        identified(copy, LeaveReason{"Same as the copy in Documents — left here for now", LeaveCode::Duplicate}),
        identified(ignored, plan_into(documents() / "Invoices", 99)),
        identified(notes, plan_into(documents() / "Notes", 40, "Note"), FileKind::Document),
        analysed(folder, LeaveReason{"Already in the right place"}, FileKind::Folder),
    };
    list[3].copy_of = documents() / "copy.pdf";
    list[5].text = "meeting notes";
    list[5].hash = "digest";
    PassLookups lookups;
    lookups.ignored_sources.insert(ignored.native());

    const auto first = record(list, AutoApply::Allowed, lookups);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->already_have.size(), 1u);
    // The planned file, the notes and the copy that waits, offered meanwhile.
    EXPECT_EQ(first->proposals, 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE dev IS NOT NULL AND ctime_ns IS NOT NULL"), 6);

    exec("UPDATE files SET seen_at = 0");
    const auto before = recorded_rows(db());
    const int64_t changes_before = total_changes();
    // Not read again this time: the stored digest and text stand.
    list[5].text.reset();
    list[5].hash.reset();
    const auto second = record(list, AutoApply::Allowed, lookups);
    ASSERT_TRUE(second) << second.error().full();

    // Not a row was written, not even when the files were seen.
    EXPECT_EQ(total_changes() - changes_before, 0);
    EXPECT_EQ(recorded_rows(db()), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE seen_at != 0"), 0);
    // The statistics are those of the first recording, less the copy already told of.
    PassStats expected = *first;
    expected.already_have.clear();
    EXPECT_EQ(*second, expected);
}

// The recording compares a stored text by its length and digest: a row whose
// text is not the one read is written again, whatever else it shares with it.
TEST_F(UnchangedFiles, AStoredTextUnlikeTheOneReadIsWrittenAgain) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"same length, other bytes", "meeting nOtes"},
        {"longer", "meeting notes and more"},
        {"empty", ""},
        {"none", std::nullopt},
    };
    const fs::path notes = write_settled_file(downloads() / "notes.txt", "notes");
    std::vector<Analysed> list{identified(notes, plan_into(documents() / "Notes", 40, "Note"), FileKind::Document)};
    list[0].text = "meeting notes";
    ASSERT_TRUE(record(list, AutoApply::Never, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().execute("UPDATE files SET text = ?1", c.stored));
        const auto recorded = record(list, AutoApply::Never, {});
        ASSERT_TRUE(recorded) << recorded.error().full();
        EXPECT_THAT(rows_of(db(), "SELECT text FROM files"), ElementsAre("meeting notes|"));
    }
}

// A chunk of the recording ends once it has held the store for its time,
// before it reaches its count of files: with no time at all, each file is a
// chunk of its own, and every file is still recorded.
TEST_F(UnchangedFiles, ARecordingLetsGoOfTheStoreOnceAChunkTookItsTime) {
    std::vector<Analysed> list;
    for (size_t i = 0; i < 5; ++i) {
        const fs::path file = write_settled_file(downloads() / fmt::format("invoice {}.pdf", i), fmt::format("{}", i));
        list.push_back(identified(file, plan_into(documents() / "Invoices", 50)));
    }
    int pauses = 0;
    const auto recorded = record_in_chunks(list, std::chrono::microseconds(0), [&]() -> Result<Meanwhile> {
        ++pauses;
        // What the chunk wrote is committed before the store is let go of.
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals"), pauses);
        return Meanwhile{};
    });
    ASSERT_TRUE(recorded) << recorded.error().full();
    EXPECT_EQ(pauses, 4);
    EXPECT_EQ(recorded->proposals, 5u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), 5);
}

// The recording lets go of the store between chunks of files; what a command
// wrote meanwhile is seen by the rest of it: a file moved meanwhile is left
// for the next pass, and a proposal the user turned down meanwhile is not
// taken for one still pending.
TEST_F(UnchangedFiles, ARecordingInChunksSeesWhatACommandWroteBetweenThem) {
    std::vector<Analysed> list;
    for (size_t i = 0; i < RECORD_CHUNK_FILES + 2; ++i) {
        const fs::path file = write_settled_file(downloads() / fmt::format("invoice {}.pdf", i), fmt::format("{}", i));
        list.push_back(identified(file, plan_into(documents() / "Invoices", 50)));
    }
    ASSERT_TRUE(record(list, AutoApply::Never));
    const fs::path moved = list[RECORD_CHUNK_FILES].facts.path;
    const fs::path moved_to = documents() / "moved.pdf";
    const fs::path turned_down = list[RECORD_CHUNK_FILES + 1].facts.path;
    const auto id_of = [&](const fs::path& src) {
        const auto ids = rows_of(db(), fmt::format("SELECT id FROM proposals WHERE src = '{}'", src.native()));
        return ids.empty() ? std::string() : ids.front();
    };
    const std::string turned_down_id = id_of(turned_down);

    int pauses = 0;
    // Chunks by files only, however slow the machine.
    const auto recorded = record_in_chunks(list, std::chrono::hours(1), [&]() -> Result<Meanwhile> {
        ++pauses;
        // As an approval and a rejection would leave them.
        fs::create_directories(documents());
        fs::rename(moved, moved_to);
        exec(fmt::format("UPDATE proposals SET status = 'done' WHERE src = '{}'", moved.native()));
        exec(fmt::format("UPDATE proposals SET status = 'rejected' WHERE src = '{}'", turned_down.native()));
        return Meanwhile{.written = true, .moved = {moved.native(), moved_to.native()}};
    });
    ASSERT_TRUE(recorded) << recorded.error().full();
    const PassStats& stats = *recorded;

    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(stats.untouched, 1u);
    EXPECT_EQ(stats.proposals, RECORD_CHUNK_FILES + 1);
    EXPECT_EQ(stats.review, RECORD_CHUNK_FILES + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE status = 'pending'"),
              static_cast<int64_t>(RECORD_CHUNK_FILES + 1));
    // Nothing new for the moved file; a new proposal beside the one turned down.
    EXPECT_THAT(rows_of(db(), fmt::format("SELECT status FROM proposals WHERE src = '{}'", moved.native())),
                ElementsAre("done|"));
    EXPECT_THAT(rows_of(db(), fmt::format("SELECT status FROM proposals WHERE src = '{}' ORDER BY rowid",
                                          turned_down.native())),
                ElementsAre("rejected|", "pending|"));
    EXPECT_NE(rows_of(db(), fmt::format("SELECT id FROM proposals WHERE src = '{}' AND status = 'pending'",
                                        turned_down.native())),
              std::vector<std::string>{turned_down_id + "|"});
}

TEST_F(UnchangedFiles, APendingProposalKeepsItsIdAndAgeWhileOnlyItsReasonsOrConfidenceChange) {
    struct Case {
        const char* name;
        // Changes the analysis, the look-ups or the store before the second recording.
        std::function<void(Analysed&, PassLookups&, const std::string& src)> change;
        bool kept;
    };
    const Case cases[] = {
        {"nothing changed", [](Analysed&, PassLookups&, const std::string&) {}, true},
        {"undone since",
         [](Analysed&, PassLookups& lookups, const std::string& src) { lookups.recently_undone_sources.insert(src); },
         true},
        {"surer now", [](Analysed& a, PassLookups&, const std::string&) { std::get<Plan>(a.outcome).confidence = 70; },
         true},
        {"another folder",
         [&](Analysed& a, PassLookups&, const std::string&) { std::get<Plan>(a.outcome).dest = documents() / "Bills"; },
         false},
        {"a new name",
         [](Analysed& a, PassLookups&, const std::string&) { std::get<Plan>(a.outcome).new_name = "2024 bill.pdf"; },
         false},
        {"another category",
         [](Analysed& a, PassLookups&, const std::string&) { std::get<Plan>(a.outcome).category = "Receipt"; }, false},
        {"another size", [](Analysed& a, PassLookups&, const std::string&) { a.facts.size += 1; }, false},
        {"failed before",
         [&](Analysed&, PassLookups&, const std::string& src) {
             EXPECT_TRUE(
                 db().execute("UPDATE proposals SET status = 'failed', error = 'Could not move' WHERE src = ?1", src));
         },
         false},
        {"a second open proposal",
         [&](Analysed&, PassLookups&, const std::string& src) { stored_proposal(src, documents() / "Other"); }, false},
    };
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_settled_file(downloads() / ("bill" + std::to_string(++next) + ".pdf"), "bill");
        Analysed a = identified(file, plan_into(documents() / "Invoices", 50));
        ASSERT_TRUE(record({a}, AutoApply::Never));
        const Proposal first = *proposal_for(file);
        // As if the proposal had waited a while.
        ASSERT_TRUE(db().execute("UPDATE proposals SET created_at = 1000 WHERE id = ?1", first.id));

        PassLookups lookups;
        c.change(a, lookups, file.native());
        const auto stats = record({a}, AutoApply::Never, lookups);
        ASSERT_TRUE(stats) << stats.error().full();
        EXPECT_EQ(stats->proposals, 1u);
        EXPECT_EQ(stats->review, 1u);

        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1", file.native()), 1);
        const Proposal now_stored = *proposal_for(file);
        const Plan& plan = std::get<Plan>(a.outcome);
        EXPECT_EQ(now_stored.status, "pending");
        EXPECT_EQ(now_stored.dest_dir, plan.dest.native());
        EXPECT_EQ(now_stored.confidence, plan.confidence);
        EXPECT_EQ(now_stored.reasons.front(),
                  lookups.recently_undone_sources.empty() ? plan.reasons.front() : std::string(REASON_JUST_UNDONE));
        if (c.kept) {
            EXPECT_EQ(now_stored.id, first.id);
            EXPECT_EQ(now_stored.created_at, 1000);
        } else {
            EXPECT_NE(now_stored.id, first.id);
            EXPECT_GE(now_stored.created_at, now());
        }
    }
}

TEST_F(UnchangedFiles, AKeptProposalSureEnoughGoesUnderItsOwnId) {
    const fs::path file = write_settled_file(downloads() / "sure.pdf", "sure");
    const Analysed a = identified(file, plan_into(documents() / "Invoices", 99));
    ASSERT_TRUE(record({a}, AutoApply::Never));
    const std::string id = proposal_for(file)->id;

    const auto stats = record({a}, AutoApply::Allowed);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->proposals, 1u);
    EXPECT_EQ(stats->auto_applied, 1u);
    EXPECT_EQ(loaded(id).status, "done");
    EXPECT_EQ(read_file(documents() / "Invoices" / "sure.pdf"), "sure");
    EXPECT_EQ(count("SELECT COUNT(*) FROM proposals"), 1);
}

TEST_F(UnchangedFiles, AFileMetAgainInTheSameListIsJudgedByWhatTheFirstEntryWrote) {
    const fs::path file = write_settled_file(downloads() / "twice.pdf", "twice");
    const Analysed first = identified(file, plan_into(documents() / "Invoices", 50));
    const Analysed again = identified(file, plan_into(documents() / "Bills", 50));

    // Nothing was stored for the file when the recording began; the second
    // entry still replaces the proposal the first one wrote.
    const auto stats = record({first, again}, AutoApply::Never);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(column("SELECT dest_dir FROM proposals WHERE src = ?1", file.native()),
              std::vector<std::string>{(documents() / "Bills").native()});
}

// What is stored is read a part at a time as the recording reaches the files:
// a file in a later part is compared with its rows as well as one in the
// first, recorded in one go or in chunks with the store let go of between
// them, and a file met again in a later part is judged by what its first
// entry wrote.
TEST_F(UnchangedFiles, EveryPartOfALongRecordingIsComparedWithWhatIsStored) {
    std::vector<Analysed> list;
    for (size_t i = 0; i < RECORD_STATE_PART + RECORD_CHUNK_FILES + 3; ++i) {
        const fs::path file = write_settled_file(downloads() / fmt::format("note {}.pdf", i), fmt::format("{}", i));
        list.push_back(identified(
            file, i % 3 == 0 ? plan_into(documents() / "Invoices", 50)
                             : PlanOutcome(LeaveReason{"Not enough signals to choose a folder", LeaveCode::Unsure})));
    }
    const auto first = record(list, AutoApply::Never);
    ASSERT_TRUE(first) << first.error().full();
    exec("UPDATE files SET seen_at = 0");
    const auto before = recorded_rows(db());

    const struct Case {
        const char* name;
        bool in_chunks;
    } cases[] = {{"in one go", false}, {"in chunks", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t changes_before = total_changes();
        int pauses = 0;
        const auto again = c.in_chunks ? record_in_chunks(list, std::chrono::hours(1),
                                                          [&]() -> Result<Meanwhile> {
                                                              ++pauses;
                                                              return Meanwhile{};
                                                          })
                                       : record(list, AutoApply::Never);
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_EQ(total_changes() - changes_before, 0);
        EXPECT_EQ(recorded_rows(db()), before);
        EXPECT_EQ(again->proposals, first->proposals);
        if (c.in_chunks) EXPECT_GT(pauses, static_cast<int>(RECORD_STATE_PART / RECORD_CHUNK_FILES));
    }

    // The first file again past the first part, planned elsewhere: the
    // proposal its first entry kept is replaced.
    std::vector<Analysed> twice = list;
    twice.push_back(identified(list.front().facts.path, plan_into(documents() / "Bills", 50)));
    ASSERT_TRUE(record(twice, AutoApply::Never));
    EXPECT_EQ(column("SELECT dest_dir FROM proposals WHERE src = ?1 AND status = 'pending'", list.front().facts.path),
              std::vector<std::string>{(documents() / "Bills").native()});
}

// --- whole passes -----------------------------------------------------------

TEST_F(UnchangedFiles, ASecondWholePassOverUnchangedFilesLeavesTheirRowsAlone) {
    write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme", std::chrono::hours(100));
    write_settled_file(downloads() / "notes.txt", "meeting notes", std::chrono::hours(100));
    write_settled_file(downloads() / "a.pdf", "same bytes in two files", std::chrono::hours(100));
    write_settled_file(downloads() / "a copy.pdf", "same bytes in two files", std::chrono::hours(50));
    write_file(downloads() / "Project" / "package.json", "{}");

    const auto first = pass(AutoApply::Never);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_GE(first->proposals, 1u);
    exec("UPDATE files SET seen_at = 0");
    const auto before = recorded_rows(db());

    const auto second = pass(AutoApply::Never);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(recorded_rows(db()), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE seen_at != 0"), 0);
    EXPECT_EQ(second->proposals, first->proposals);
    EXPECT_EQ(second->untouched, first->untouched);
    EXPECT_EQ(second->skipped, first->skipped);
    EXPECT_EQ(second->by_category, first->by_category);
}

TEST_F(UnchangedFiles, AFileRewrittenWithItsSizeAndTimePutBackIsRecordedAgain) {
    const fs::path file = write_settled_file(downloads() / "notes.txt", "alpha notes", std::chrono::hours(100));
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto stored = column("SELECT ctime_ns FROM files WHERE path = ?1", file.native());
    ASSERT_EQ(stored.size(), 1u);
    const auto written = fs::last_write_time(file);

    // The same size and write time again; the change time is set by the
    // system and moves (on a coarse clock, after a few tries).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<FileIdentity> rewritten;
    do {
        write_file(file, "omega notes");
        fs::last_write_time(file, written);
        rewritten = identity_now(file);
        ASSERT_TRUE(rewritten);
    } while (std::to_string(rewritten->changed_ns) == stored.front() && std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(std::to_string(rewritten->changed_ns), stored.front());

    exec("UPDATE files SET seen_at = 0");
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_EQ(column("SELECT ctime_ns || ' ' || mtime_ns || ' ' || size || ' ' || (seen_at > 0) FROM files "
                     "WHERE path = ?1",
                     file.native()),
              std::vector<std::string>{
                  fmt::format("{} {} {} 1", rewritten->changed_ns, rewritten->modified_ns, rewritten->size)});
}

TEST_F(UnchangedFiles, ARuleAddedBetweenPassesGivesANewProposal) {
    const fs::path file = write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme",
                                             std::chrono::hours(100));
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto first = proposal_for(file);
    ASSERT_TRUE(first);

    exec(
        "INSERT INTO rules (text, keyword, dest, created_at) VALUES ('Acme goes to Clients', 'acme', "
        "'Clients/Acme', 0)");
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto second = proposal_for(file);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(second->dest_dir, (home() / "Clients" / "Acme").native());
    EXPECT_FALSE(load_proposal(db(), first->id).value());
}

// A plan kept from one pass to the next gives way to whatever it was made
// from: after each change (in turn, each on top of the last), the unchanged
// file gets a new destination, the one a pass that keeps no plans gives it.
TEST_F(UnchangedFiles, AKeptPlanGivesWayToEachChangeOfWhatItWasMadeFrom) {
    const fs::path file = write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme",
                                             std::chrono::hours(100));
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a folder made by hand", [&] { fs::create_directories(home() / "Documents" / "Finance" / "Invoices"); }},
        {"a setting", [&] { settings().date_layout = DateLayout::YearMonth; }},
        {"a correction",
         [&] {
             const auto proposal = proposal_for(file);
             ASSERT_TRUE(proposal);
             exec(fmt::format("INSERT INTO confirmed_destinations (key, dest) VALUES ('{}', '{}')", proposal->pref_key,
                              (home() / "Paperwork").native()));
         }},
        {"a rule",
         [&] {
             exec(
                 "INSERT INTO rules (text, keyword, dest, created_at) VALUES ('Acme goes to Clients', 'acme', "
                 "'Clients/Acme', 0)");
         }},
    };
    ASSERT_TRUE(pass(AutoApply::Never));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = proposal_for(file);
        ASSERT_TRUE(before);
        c.change();
        ASSERT_TRUE(pass(AutoApply::Never));
        const auto after = proposal_for(file);
        ASSERT_TRUE(after);
        EXPECT_NE(after->dest_dir, before->dest_dir);

        EngineState keeps_nothing;
        ASSERT_TRUE(organize_pass(db(), folders(), keeps_nothing, settings(), home(), std::nullopt, AutoApply::Never));
        const auto fresh = proposal_for(file);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->dest_dir, after->dest_dir);
    }
}

// --- through the commands ---------------------------------------------------

class KeptProposalCommands : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_scan_commands(table, {});
        register_review_commands(table);
    }

    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& proposal : answer("list_proposals", R"({"group":""})"))
            ids.push_back(proposal["id"].get<std::string>());
        return ids;
    }
};

TEST_F(KeptProposalCommands, AProposalListedBeforeAnotherPassIsApprovedByItsId) {
    const fs::path downloads = home() / "Downloads";
    write_file(downloads / "a.pdf", "same bytes in two files");
    write_file(downloads / "a copy.pdf", "same bytes in two files");
    const std::string scan = fmt::format(R"({{"path":{}}})", dump_json(OrderedJson(downloads.native())));

    ASSERT_THAT(run("scan_folder", scan), ::testing::StartsWith("ok "));
    const std::vector<std::string> listed = listed_ids();
    ASSERT_FALSE(listed.empty());
    // Another pass runs before the user clicks.
    ASSERT_THAT(run("scan_folder", scan), ::testing::StartsWith("ok "));
    EXPECT_EQ(listed_ids(), listed);

    const OrderedJson applied = answer("approve", fmt::format(R"({{"ids":["{}"]}})", listed.front()));
    EXPECT_EQ(applied["done"], 1);
    EXPECT_THAT(applied["failed"], IsEmpty());
    EXPECT_EQ(loaded(listed.front()).status, "done");
}

// A sure move that meets an identical copy at its destination becomes a
// duplicate proposal; the next automatic pass plans the same move again.
TEST_F(KeptProposalCommands, AMoveTurnedIntoADuplicateKeepsItsIdOverAnotherAutomaticPass) {
    const fs::path downloads = home() / "Downloads";
    write_file(home() / "Documents" / "Reports" / "quarterly-report.pdf", "%PDF-1.4 the one copy we keep");
    write_file(downloads / "quarterly-report.pdf", "%PDF-1.4 the one copy we keep");
    state().lock_settings()->onboarded = true;
    const std::string scan =
        fmt::format(R"({{"apply":true,"watched":[{}]}})", dump_json(OrderedJson(downloads.native())));
    ASSERT_THAT(run("scan", scan), ::testing::StartsWith("ok "));
    const std::vector<std::string> listed = listed_ids();
    ASSERT_FALSE(listed.empty());
    ASSERT_THAT(run("scan", scan), ::testing::StartsWith("ok "));
    EXPECT_EQ(listed_ids(), listed);
    EXPECT_EQ(loaded(listed.front()).kind, ProposalKind::Duplicate);
}

}  // namespace
}  // namespace vantoli
