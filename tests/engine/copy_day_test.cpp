// A copy left to wait goes to the archive at the moment the user was told,
// not before: the moment is kept by the file itself, so an undo that brings
// its original back beside it, the offers withdrawn meanwhile and a restart
// leave it as it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "engine/copy_promises.h"
#include "engine/duplicates.h"
#include "engine/pass_fixture.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/undo_commands.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::DAY_SECONDS;
using testing::write_settled_file;

// An invoice sure enough to be filed without asking, so that the first pass
// takes the original away from where its copy will arrive.
constexpr std::string_view INVOICE =
    "%PDF-1.4 Invoice {0} from Acme Hosting GmbH. Amount due 120.00 EUR. Invoice date 2026-11-02";

class CopyDayAcrossAnUndo : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        start_program();
    }
    void start_program() {
        Settings settings = testing::watching_downloads(home());
        settings.watched.push_back(desktop());
        settings.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        open_state(data_dir() / "vantoli.db", std::move(settings));
        CommandTable table;
        register_scan_commands(table, {});
        register_review_commands(table);
        register_undo_commands(table);
        start(std::move(table));
    }
    void restart() {
        m_dispatcher.reset();
        m_state.reset();
        start_program();
    }
    fs::path desktop() const { return home() / "Desktop"; }

    // What Home reads of the copy: whether it waits, and until when.
    std::optional<int64_t> waits_until(const fs::path& copy) {
        for (const auto& item : answer("waiting"))
            if (item["path"] == copy.native() && item["kind"] == "duplicate")
                return item["until"].is_number() ? std::optional(item["until"].get<int64_t>()) : std::nullopt;
        return std::nullopt;
    }
};

TEST_F(CopyDayAcrossAnUndo, ACopyWaitsTheMomentItWasPromised) {
    struct Case {
        const char* name;
        const char* original;  // in Downloads, filed by the first pass
        fs::path copy_folder;
        const char* copy;
        bool restart;
    };
    const Case cases[] = {
        // The undo brings the original back into the copy's own folder.
        {"beside it, restarted", "INV-1 Acme.pdf", "Downloads", "INV-1 Acme (1).pdf", true},
        {"beside it, same run", "INV-2 Acme.pdf", "Downloads", "INV-2 Acme (copy).pdf", false},
        {"beside it, another name", "INV-3 Acme.pdf", "Downloads", "acme-invoice.pdf", true},
        // ... or into another watched folder than the copy's.
        {"on the Desktop, restarted", "INV-4 Acme.pdf", "Desktop", "INV-4 Acme.pdf", true},
        {"on the Desktop, same run", "INV-5 Acme.pdf", "Desktop", "Copy of INV-5 Acme.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = fmt::format(fmt::runtime(INVOICE), c.original);
        const fs::path original = write_settled_file(downloads() / c.original, bytes);
        answer("scan", R"({"apply":true})");
        ASSERT_FALSE(fs::exists(original)) << "the first pass files the original";

        const fs::path copy = write_settled_file(home() / c.copy_folder / c.copy, bytes);
        answer("scan", R"({"apply":true})");
        const std::optional<int64_t> promised = waits_until(copy);
        ASSERT_TRUE(promised) << "Home tells when the copy goes to the Archive";
        EXPECT_GT(*promised, unix_now());

        answer("undo_all");
        ASSERT_TRUE(fs::exists(original)) << "the original is back";
        if (c.restart) restart();
        for (int pass = 0; pass < 2; ++pass) {
            answer("scan", R"({"apply":true})");
            EXPECT_TRUE(fs::exists(copy)) << "set aside before the moment Home gave";
            EXPECT_EQ(waits_until(copy), promised) << "Home and the archiving read one moment";
        }
        // Out of the way of the next case.
        fs::remove(original);
        fs::remove(copy);
        answer("scan", R"({"apply":true})");
    }
}

class CopyDay : public testing::PassTest {
protected:
    // `copy` of `original` as the duplicates' stage decides on it at `now`.
    Analysed decided(const fs::path& copy, const fs::path& original, int64_t arrived, int64_t now) {
        Analysed analysis = analysed(copy, plan_into(documents() / "Reports", 80, "Report"));
        analysis.identity = regular_file_identity(copy);
        analysis.facts.arrived = arrived;
        PassContext at = context();
        at.now = now;
        const CopyPromises promises = load_copy_promises(db()).value();
        Reads reads(now);
        decide_on_copy(analysis, original, at, reads, promises.until_for(*analysis.identity));
        return analysis;
    }
};

// The wait ends at the later of the promise kept for the file and, when the
// copy lies in another folder than its original, a day after it arrived.
TEST_F(CopyDay, AWaitEndsAtThePromiseOrTheDayWhicheverIsLater) {
    const int64_t HOUR = 3600;
    struct Case {
        const char* name;
        bool same_folder;
        int64_t arrived_ago;
        std::optional<int64_t> promised_in;  // from now
        bool promise_for_another_state;      // the file was rewritten since
        std::optional<int64_t> waits_for;    // from now; none: set aside now
    };
    const Case cases[] = {
        {"fresh, elsewhere, no promise", false, 2 * HOUR, std::nullopt, false, DAY_SECONDS - 2 * HOUR},
        {"fresh, beside it, no promise", true, 2 * HOUR, std::nullopt, false, std::nullopt},
        {"beside it now, promised", true, 2 * HOUR, 5 * HOUR, false, 5 * HOUR},
        {"beside it now, promised long ago", true, 3 * DAY_SECONDS, 1 * HOUR, false, 1 * HOUR},
        {"elsewhere, promise later than the day", false, 2 * HOUR, DAY_SECONDS, false, DAY_SECONDS},
        {"elsewhere, promise earlier than the day", false, 2 * HOUR, 3 * HOUR, false, DAY_SECONDS - 2 * HOUR},
        {"beside it, promise past", true, 3 * DAY_SECONDS, -HOUR, false, std::nullopt},
        {"elsewhere, old, promise past", false, 3 * DAY_SECONDS, -HOUR, false, std::nullopt},
        {"beside it, the promise was for what the file held before", true, 2 * HOUR, 5 * HOUR, true, std::nullopt},
    };
    settings().auto_cleanup = true;
    settings().auto_threshold = BALANCED_AUTO_THRESHOLD;
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = fmt::format("same bytes {}", ++serial);
        const fs::path original = write_settled_file(downloads() / fmt::format("report {}.pdf", serial), bytes);
        const fs::path copy = write_settled_file(
            (c.same_folder ? downloads() : home() / "Desktop") / fmt::format("r{}.pdf", serial), bytes);
        if (c.promised_in) {
            FileIdentity promised_for = regular_file_identity(copy).value();
            if (c.promise_for_another_state) promised_for.modified_ns -= 1'000'000'000;
            // Kept when it was made, while it was still ahead.
            ASSERT_TRUE(keep_copy_promise(db(), promised_for, now() + *c.promised_in, now() - 4 * DAY_SECONDS));
        }
        const Analysed analysis = decided(copy, original, now() - c.arrived_ago, now());
        if (c.waits_for) {
            const LeaveReason* leave = leave_reason_of(analysis.outcome);
            ASSERT_NE(leave, nullptr);
            EXPECT_EQ(leave->code, LeaveCode::Duplicate);
            EXPECT_EQ(analysis.copy_of, original);
            EXPECT_EQ(analysis.copy_until, now() + *c.waits_for);
            // At that very moment it is set aside.
            const Analysed then = decided(copy, original, now() - c.arrived_ago, now() + *c.waits_for);
            ASSERT_NE(plan_of(then.outcome), nullptr);
            EXPECT_EQ(plan_of(then.outcome)->kind, ProposalKind::Duplicate);
        } else {
            ASSERT_NE(plan_of(analysis.outcome), nullptr);
            EXPECT_EQ(plan_of(analysis.outcome)->kind, ProposalKind::Duplicate);
            EXPECT_EQ(plan_of(analysis.outcome)->duplicate_of, original.native());
        }
    }
}

// A promise is never made earlier by a later one, and goes once its moment passed.
TEST_F(CopyDay, APromiseIsOnlyEverPushedLater) {
    const fs::path copy = write_settled_file(downloads() / "memo (1).pdf", "memo");
    const FileIdentity file = regular_file_identity(copy).value();
    const auto promised = [&] { return load_copy_promises(db()).value().until_for(file); };

    ASSERT_TRUE(keep_copy_promise(db(), file, now() + 100, now()));
    ASSERT_TRUE(keep_copy_promise(db(), file, now() + 50, now()));
    EXPECT_EQ(promised(), now() + 100);
    ASSERT_TRUE(keep_copy_promise(db(), file, now() + 200, now()));
    EXPECT_EQ(promised(), now() + 200);
    // Another file given the same inode is not held to it.
    FileIdentity rewritten = file;
    rewritten.size += 1;
    EXPECT_EQ(load_copy_promises(db()).value().until_for(rewritten), std::nullopt);
    // Once past, the promise holds nothing back and is dropped.
    ASSERT_TRUE(keep_copy_promise(db(), rewritten, now() + 500, now() + 300));
    EXPECT_EQ(promised(), std::nullopt);
}

}  // namespace
}  // namespace vantoli
