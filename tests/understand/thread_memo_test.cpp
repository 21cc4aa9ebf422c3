#include "understand/thread_memo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "core/settings.h"
#include "extract/zip_writer.h"
#include "search/zone_scope.h"
#include "support/temp_home.h"
#include "understand/dates.h"
#include "understand/planner.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::optional<year_month_day> library_date(int64_t unix_seconds) {
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) return std::nullopt;
    return year{parts.tm_year + 1900} / static_cast<unsigned>(parts.tm_mon + 1) / static_cast<unsigned>(parts.tm_mday);
}

int64_t utc(year_month_day day, int hour = 0, int minute = 0) {
    return int64_t{sys_days(day).time_since_epoch().count()} * 86'400 + hour * 3600 + minute * 60;
}

// The kept offsets give the date localtime_r gives, in zones with summer
// time, half-hour changes and a skipped day, around their changes, across
// midnight in both directions and far from 1970.
TEST(LocalDays, GiveTheDatesOfTheCLibrary) {
    struct Zone {
        const char* name;
        std::vector<year_month_day> change_days;  // UTC days around which to look closely
    };
    const std::vector<Zone> zones = {
        {"UTC", {year{2024} / 1 / 1}},
        {"Europe/Berlin", {year{2024} / 3 / 31, year{2024} / 10 / 27, year{1980} / 4 / 6}},
        {"America/New_York", {year{2024} / 3 / 10, year{2024} / 11 / 3}},
        {"Australia/Lord_Howe", {year{2024} / 4 / 6, year{2024} / 10 / 5}},
        {"Pacific/Apia", {year{2011} / 12 / 29, year{2011} / 12 / 30}},
        {"Asia/Kolkata", {year{1945} / 10 / 14}},
        {"<+0130>-1:30", {year{2024} / 6 / 1}},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        const testing::ZoneScope scope(zone.name);
        LocalDays days;
        std::vector<int64_t> times;
        for (const year_month_day day : zone.change_days)
            for (int64_t t = utc(day) - 2 * 86'400; t < utc(day) + 3 * 86'400; t += 15 * 60) times.push_back(t);
        // Spread over centuries, before 1970 too, each asked twice (kept and not).
        for (int64_t t = -5'000'000'000; t < 6'000'000'000; t += 7'777'777) times.push_back(t);
        times.insert(times.end(), {-1, 0, 86'399, 86'400, -86'400, -86'401});
        for (int round = 0; round < 2; ++round)
            for (const int64_t t : times) ASSERT_EQ(days.date_of(t), library_date(t)) << t;
    }
}

// A time the C library cannot convert has no date, as before.
TEST(LocalDays, TimesBeyondTheCLibraryHaveNoDate) {
    LocalDays days;
    const int64_t far = int64_t{1} << 62;
    EXPECT_EQ(days.date_of(far), library_date(far));
    EXPECT_EQ(days.date_of(far), std::nullopt);
}

TEST(ThreadMemo, BelongsToItsThreadAndItsScope) {
    EXPECT_EQ(ThreadMemo::current(), nullptr);
    {
        const ThreadMemo outer;
        EXPECT_EQ(ThreadMemo::current(), &outer);
        {
            const ThreadMemo inner;
            EXPECT_EQ(ThreadMemo::current(), &inner);
        }
        EXPECT_EQ(ThreadMemo::current(), &outer);
        std::thread([] { EXPECT_EQ(ThreadMemo::current(), nullptr); }).join();
    }
    EXPECT_EQ(ThreadMemo::current(), nullptr);
}

// What the planner and the classifier ask of the clock is the same with a
// memo as without, and a memo asked about another moment (or zone) answers
// for that one.
TEST(ThreadMemo, PlansStandUntilTheSameMonthEnds) {
    const testing::ZoneScope scope("Europe/Berlin");
    const int64_t june = utc(year{2024} / 6 / 10, 10);
    const int64_t december = utc(year{2024} / 12 / 31, 23, 30);  // 00:30 on 1 January in Berlin
    const auto month_until = [](int64_t now) {
        Reads reads(now);
        (void)reads.local_month();
        return reads.record().stands_until;
    };
    const auto year_until = [](int64_t now) {
        Reads reads(now);
        (void)reads.local_year();
        return reads.record().stands_until;
    };

    const int64_t june_until = month_until(june);
    const int64_t december_until = month_until(december);
    EXPECT_EQ(june_until, *parse_local_day("2024-07-01"));
    EXPECT_EQ(december_until, *parse_local_day("2025-02-01"));
    EXPECT_EQ(year_until(june), *parse_local_day("2025-01-01"));
    EXPECT_EQ(year_until(december), *parse_local_day("2026-01-01"));

    const ThreadMemo memo;
    EXPECT_EQ(month_until(june), june_until);
    EXPECT_EQ(year_until(june), *parse_local_day("2025-01-01"));
    EXPECT_EQ(month_until(december), december_until);
    EXPECT_EQ(year_until(december), *parse_local_day("2026-01-01"));
    EXPECT_EQ(month_until(june), june_until);
    EXPECT_EQ(year_until(june), *parse_local_day("2025-01-01"));
}

class ThreadMemoListings : public testing::TempHome {};

// An analysis thread keeps a folder's listing for its pass, but not once the
// folder changed: an archive planned after its extracted folder appeared is
// seen as extracted.
TEST_F(ThreadMemoListings, AFolderThatChangedIsListedAgain) {
    const fs::path downloads = home() / "Downloads";
    const fs::path zip = downloads / "photos.zip";
    testing::write_zip(zip, {{"a.jpg", "first picture"}, {"b.jpg", "second"}});

    PassContext context;
    context.settings = default_settings();
    context.settings.archive_dir = "~/Documents/Vantoli Archive";
    context.home = home();
    context.now = static_cast<int64_t>(std::time(nullptr));
    FileFacts facts;
    facts.path = zip;
    facts.name = "photos.zip";
    facts.stem = "photos";
    facts.ext = "zip";
    facts.modified = facts.arrived = context.now - 3 * 86'400;
    Classification archive;
    archive.reasons = {"Archive file (.zip)"};
    archive.kind = FileKind::Archive;
    archive.category = Category::General;
    archive.confidence = 76;

    const auto headline = [&] {
        Reads reads(context.now);
        const PlanOutcome outcome = plan_file(facts, archive, std::nullopt, context, reads);
        const Plan* plan = plan_of(outcome);
        return plan && !plan->reasons.empty() ? plan->reasons.front() : std::string();
    };
    const ThreadMemo memo;
    const std::string before = headline();
    EXPECT_EQ(before.find("already in"), std::string::npos) << before;

    struct stat listed {};
    ASSERT_EQ(::stat(downloads.c_str(), &listed), 0);
    testing::write_file(downloads / "photos" / "a.jpg", "first picture");
    testing::write_file(downloads / "photos" / "b.jpg", "second");
    // A change in the same clock tick as the listing is the next pass's to
    // see; this one is a tick later.
    timespec changed[2] = {listed.st_atim, listed.st_mtim};
    changed[1].tv_nsec = (changed[1].tv_nsec + 1) % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, downloads.c_str(), changed, 0), 0);

    EXPECT_EQ(headline(), "All 2 files from the zip are already in “photos”");
}

}  // namespace
}  // namespace vantoli
