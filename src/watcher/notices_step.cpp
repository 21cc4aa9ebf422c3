/*
 * Decides on one run which reminders the user sees, and shows them. run_notices_step probes the
 * watched folders before taking the database lock, then under it updates the pause and folder rows
 * and picks at most one nudge, trying pause, review, cleanup and tax in that order. The archive
 * nudge comes last, and its files are examined after the lock is released. Marker rows in table
 * `settings` remember what was announced and when, which keeps repeated runs quiet. A folder
 * notice is not subject to the nudge spacing and can appear beside a nudge.
 */
#include "watcher/notices_step.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/shell.h"
#include "core/skip_rules.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/tax_years.h"
#include "watcher/marker_rows.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t DAY_SECS = 86'400;
constexpr std::int64_t TWO_DAYS_SECS = 172'800;
constexpr std::int64_t THREE_DAYS_SECS = 259'200;
// 20 hours: the least time between two nudges, whatever their kind.
constexpr std::int64_t NUDGE_SPACING_SECS = 72'000;
constexpr std::int64_t MONTHLY_NUDGE_SECS = 2'592'000;
// 90 days, worded as "over 3 months" in the archive notice.
constexpr std::int64_t ARCHIVE_AGE_SECS = 7'776'000;
// Decimal bytes. It is the threshold of the cleanup and archive nudges and also the point where
// nudge_size_text changes from MB to GB.
constexpr std::int64_t NUDGE_MIN_BYTES = 1'000'000'000;

constexpr std::string_view CHECK_FOLDERS = "Click to check your folders.";

// stat follows symbolic links, so a dangling link counts as gone. It needs no read permission on
// the path itself, which is how a folder that refuses listing still answers true.
bool can_examine(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

struct FailingFolder {
    std::string text;  // the `watched` entry as written
    std::string name;
    bool present = false;  // it exists but cannot be listed
};

// Runs with no lock held: a folder on a slow or absent drive may take long
// to answer, and commands wait on the database meanwhile.
std::vector<FailingFolder> failing_folders(const std::vector<fs::path>& watched) {
    std::vector<FailingFolder> failing;
    for (const fs::path& w : watched) {
        const fs::path folder = watched_folder(w);
        std::error_code ec;
        // The error_code form reports a folder that can't be opened instead of throwing. An empty
        // folder opens without error and so isn't failing.
        fs::directory_iterator listing(folder, ec);
        if (!ec) continue;
        failing.push_back(
            {.text = to_valid_utf8(w.native()), .name = folder_display_name(w), .present = can_examine(folder)});
    }
    return failing;
}

Notice resume_notice(std::int64_t elapsed) {
    // Whole days, rounded down: 172,799 seconds is still "a day", 172,800 is "2 days" and 259,200
    // is "3 days".
    const std::string span = elapsed < TWO_DAYS_SECS ? "a day" : fmt::format("{} days", elapsed / DAY_SECS);
    return {.title = "Vantoli is still paused",
            .body = fmt::format("It's been {} — new files aren't being organized. Click to resume.", span),
            .action = {.kind = NoticeAction::Kind::Resume, .value = {}}};
}

// Records how long organizing has been paused; answers the reminder that a
// newly reached stage calls for. The stage is spent even if the reminder is
// never shown.
std::optional<Notice> paused_bookkeeping(Database& db, const Settings& settings, std::int64_t now) {
    // Dropping both rows on resuming makes the next pause count from its own start and go through
    // the stages again.
    if (!settings.paused) {
        (void)delete_setting(db, "paused_since");
        (void)delete_setting(db, "paused_notices");
        return std::nullopt;
    }
    std::int64_t elapsed = 0;
    auto since_row = get_setting(db, "paused_since");
    std::optional<std::int64_t> since;
    if (since_row && since_row->has_value()) since = parse_whole_number(**since_row);
    // The first run that sees the pause stores the present time and leaves elapsed at 0, so no
    // reminder is due yet. A row that isn't a number is replaced the same way.
    if (since)
        elapsed = now - *since;
    else
        (void)set_setting_value(db, "paused_since", std::to_string(now));

    // Stage 1 begins after one day and stage 2 after three: 100,000 seconds gives 1, 300,000 gives
    // 2. If no run happened in between, stage 1 is passed over.
    const std::int64_t due = elapsed >= THREE_DAYS_SECS ? 2 : elapsed >= DAY_SECS ? 1 : 0;
    // A stage must exceed the stored one, so one pause brings at most two reminders.
    if (due <= get_setting_i64(db, "paused_notices")) return std::nullopt;
    (void)set_setting_value(db, "paused_notices", std::to_string(due));
    return resume_notice(elapsed);
}

std::set<std::string> previous_failing(Database& db) {
    std::set<std::string> previous;
    auto row = get_setting(db, "folder_notices");
    if (!row || !row->has_value()) return previous;
    auto json = parse_json(**row);
    if (!json || !json->is_array()) return previous;
    for (const auto& item : *json) {
        // One entry that isn't a string discards the whole list, and the folders failing now then
        // all count as new.
        if (!item.is_string()) return {};
        previous.insert(item.get<std::string>());
    }
    return previous;
}

std::optional<Notice> folder_notice(Database& db, const std::vector<FailingFolder>& failing) {
    // Must be read before the row is overwritten below, or no folder would ever look new.
    const std::set<std::string> previous = previous_failing(db);
    // Stores the whole present list, not just the new entries. A folder that recovers drops out of
    // it and is announced again if it fails later. With A stored and A and B failing, only B is
    // announced, and the row becomes A and B.
    OrderedJson stored = OrderedJson::array();
    for (const FailingFolder& f : failing) stored.push_back(f.text);
    (void)set_setting_value(db, "folder_notices", dump_json(stored));

    std::vector<const FailingFolder*> fresh;
    for (const FailingFolder& f : failing)
        if (!previous.contains(f.text)) fresh.push_back(&f);
    if (fresh.empty()) return std::nullopt;

    const NoticeAction action{.kind = NoticeAction::Kind::OpenPreferences, .value = "general"};
    if (fresh.size() == 1) {
        const FailingFolder& f = *fresh.front();
        const std::string body =
            f.present
                ? fmt::format("This computer isn't letting Vantoli read it, so new files there aren't organized. {}",
                              CHECK_FOLDERS)
                : fmt::format(
                      "It's not there any more (renamed, moved, or on a drive that isn't connected), so "
                      "new files there aren't organized. {}",
                      CHECK_FOLDERS);
        return Notice{.title = fmt::format("Vantoli can't reach “{}”", f.name), .body = body, .action = action};
    }
    std::vector<std::string> names;
    for (const FailingFolder* f : fresh) names.push_back(f->name);
    return Notice{
        .title = fmt::format("Vantoli can't reach {} of your folders", fresh.size()),
        .body = fmt::format("{} — new files there aren't organized. {}", fmt::join(names, ", "), CHECK_FOLDERS),
        .action = action};
}

struct Nudge {
    Notice notice;
    // A view that owns nothing, so it must refer to text that outlives the nudge; string literals
    // are used here.
    std::string_view key;  // its own marker row; empty when it has none
};

Nudge navigate_nudge(std::string title, std::string body, std::string view, std::string_view key) {
    return {.notice = {.title = std::move(title),
                       .body = std::move(body),
                       .action = {.kind = NoticeAction::Kind::Navigate, .value = std::move(view)}},
            .key = key};
}

// A failing statement skips its candidate.
std::optional<Nudge> review_nudge(Database& db, std::int64_t now) {
    // A missing marker reads as 0, which lets the first nudge through. The same one-day length
    // also serves below as the least age of a proposal, so fresh ones aren't counted.
    if (now - get_setting_i64(db, "nudge_review") < DAY_SECS) return std::nullopt;
    auto rows =
        db.query("SELECT COUNT(*) FROM proposals WHERE status = 'pending' AND kind = 'organize' AND created_at <= ?1",
                 now - DAY_SECS);
    if (!rows) return std::nullopt;
    auto has_row = rows->step();
    if (!has_row || !*has_row) return std::nullopt;
    const std::int64_t count = rows->int64(0);
    if (count < 1) return std::nullopt;
    return navigate_nudge(count == 1 ? std::string("A file is waiting for you in Review")
                                     : fmt::format("{} files are waiting for you in Review", count),
                          "Vantoli wasn't sure enough to move them on its own. Click to have a look.", "review",
                          "nudge_review");
}

std::optional<Nudge> cleanup_nudge(Database& db, std::int64_t now) {
    if (now - get_setting_i64(db, "nudge_cleanup") < MONTHLY_NUDGE_SECS) return std::nullopt;
    // SUM over no rows is NULL; COALESCE turns that into 0, which falls below the threshold.
    auto rows = db.query(
        "SELECT COALESCE(SUM(size), 0) FROM proposals WHERE status = 'pending' AND kind IN ('cleanup', 'duplicate') "
        "AND created_at <= ?1",
        now - DAY_SECS);
    if (!rows) return std::nullopt;
    auto has_row = rows->step();
    if (!has_row || !*has_row) return std::nullopt;
    const std::int64_t total = rows->int64(0);
    if (total < NUDGE_MIN_BYTES) return std::nullopt;
    return navigate_nudge(fmt::format("{} to clean up", nudge_size_text(total)),
                          "Duplicates and old downloads Vantoli can set aside in its Archive. Nothing is deleted. "
                          "Click to look through them.",
                          "cleanup", "nudge_cleanup");
}

std::optional<Nudge> tax_nudge(Database& db, std::int64_t now) {
    using namespace std::chrono;
    const year_month_day today = local_date(now);
    // Offered from April to July only, the months after the tax year's end on 31 March.
    if (today.month() < April || today.month() > July) return std::nullopt;
    const auto presets = tax_year_ranges(today);
    // The April–March year that ended on the last 31 March.
    if (presets.size() < 2) return std::nullopt;
    const TaxYear& year = presets[1];
    auto documents = collect_tax_documents(db, year.from, year.to);
    if (!documents) return std::nullopt;
    // Only what a pack would take: a document gone is no reason to nudge.
    std::erase_if(*documents, [](const TaxPreviewItem& document) { return document.left_out.has_value(); });
    if (documents->empty()) return std::nullopt;
    // Asked only once documents are known to exist, because it writes the marker: asked earlier, a
    // year still without documents would use up its notice.
    if (!notice_once(db, "nudge_tax", year.label)) return std::nullopt;
    // Cuts the label before its bracketed part. Without one, find gives npos and substr keeps the
    // whole label.
    const std::string short_label = year.label.substr(0, year.label.find(" ("));
    const size_t count = documents->size();
    // nudge_tax was written by notice_once above.
    return navigate_nudge(fmt::format("Your tax pack for {} is ready", short_label),
                          fmt::format("{} invoice{}, statements and receipts from that year, ready to zip for your "
                                      "accountant. Click to see them.",
                                      count, count == 1 ? "" : "s"),
                          "taxes", {});
}

struct ArchivedFile {
    std::string dst;
    std::int64_t size = 0;
};

// The archive's moves that are old enough and not undone. Paths are matched
// by folder components, so a sibling such as "Archive 2", a name holding "_"
// or "%", or another letter case is not counted.
std::optional<std::vector<ArchivedFile>> old_archive_moves(Database& db, const fs::path& archive, std::int64_t now) {
    auto rows =
        db.query("SELECT dst, size FROM actions WHERE reverted_at IS NULL AND at <= ?1", now - ARCHIVE_AGE_SECS);
    if (!rows) return std::nullopt;
    std::vector<ArchivedFile> files;
    while (true) {
        auto has_row = rows->step();
        // A failure midway drops the rows read so far, so no total is ever built from part of the
        // list.
        if (!has_row) return std::nullopt;
        if (!*has_row) break;
        if (rows->column_type(0) != ColumnType::Text) continue;
        std::string dst = rows->text(0);
        if (!is_inside(archive, fs::path(dst))) continue;
        files.push_back({.dst = std::move(dst), .size = rows->int64(1)});
    }
    return files;
}

Nudge archive_nudge(const fs::path& archive, std::int64_t total) {
    return {
        .notice = {.title = fmt::format("Vantoli Archive holds {} set aside over 3 months ago", nudge_size_text(total)),
                   .body = "Vantoli never deletes anything, so the Archive only grows. Have a look and empty what "
                           "you don't need. Click to open it.",
                   .action = {.kind = NoticeAction::Kind::Reveal, .value = to_valid_utf8(archive.native())}},
        .key = "nudge_archive"};
}

// nudge_last spaces all nudges, while the nudge's own key sets when that kind may return. Call it
// with the database lock held.
void record_nudge(Database& db, const Nudge& nudge, std::int64_t now) {
    (void)set_setting_value(db, "nudge_last", std::to_string(now));
    // The pause and tax nudges carry no key, since paused_bookkeeping and notice_once keep their
    // rows.
    if (!nudge.key.empty()) (void)set_setting_value(db, nudge.key, std::to_string(now));
}

}  // namespace

std::string folder_display_name(const fs::path& watched) {
    const fs::path folder = watched_folder(watched);
    const fs::path name = folder.filename();
    // A path ending in a slash, such as "/", has an empty filename. The entry is then shown as
    // written, so the notice never carries a blank name.
    if (name.empty() || name == "." || name == "..") return to_valid_utf8(watched.native());
    return to_valid_utf8(name.native());
}

std::string nudge_size_text(std::int64_t bytes) {
    // Rounded down but at least 1: 400,000 bytes gives "1 MB" and 999,999,999 gives "999 MB",
    // while 1,500,000,000 goes on to "1.5 GB".
    if (bytes < NUDGE_MIN_BYTES) return fmt::format("{} MB", std::max<std::int64_t>(bytes / 1'000'000, 1));
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

void run_notices_step(AppState& state, std::int64_t now) {
    const Settings settings = current_settings(state);
    if (!settings.onboarded) return;

    std::vector<FailingFolder> failing;
    // With notifications off the folders aren't probed, and the stored list of failing ones stays
    // as it was.
    if (settings.notify_moves) failing = failing_folders(settings.watched);

    std::vector<Notice> notices;
    // The archive nudge, when it is the one left to try, is weighed after
    // the lock is released: its files may sit on a slow drive too.
    std::optional<std::vector<ArchivedFile>> archived;
    const fs::path archive = expand_home(settings.archive_dir.native());
    {
        auto db = state.lock_db();
        // Runs even with notifications off, so the start of the pause is recorded and its stages
        // advance silently.
        const std::optional<Notice> paused = paused_bookkeeping(*db, settings, now);
        if (settings.notify_moves) {
            if (auto notice = folder_notice(*db, failing)) notices.push_back(std::move(*notice));
            if (now - get_setting_i64(*db, "nudge_last") >= NUDGE_SPACING_SECS) {
                std::optional<Nudge> nudge;
                if (paused) nudge = Nudge{.notice = *paused, .key = {}};
                // The first candidate found wins and the later ones aren't asked. This matters for
                // tax_nudge, which spends its marker when it answers.
                if (!nudge) nudge = review_nudge(*db, now);
                if (!nudge) nudge = cleanup_nudge(*db, now);
                if (!nudge) nudge = tax_nudge(*db, now);
                if (nudge) {
                    record_nudge(*db, *nudge, now);
                    notices.push_back(std::move(nudge->notice));
                } else if (now - get_setting_i64(*db, "nudge_archive") >= MONTHLY_NUDGE_SECS) {
                    // Only the rows are read here; the disk isn't touched until the lock is gone.
                    archived = old_archive_moves(*db, archive, now);
                }
            }
        }
    }

    if (archived) {
        std::int64_t total = 0;
        // Files no longer in the Archive don't count, so emptying it quiets the nudge. The sizes
        // are those stored with the moves, not measured again.
        for (const ArchivedFile& file : *archived)
            if (can_examine(fs::path(file.dst))) total += file.size;
        // Below the threshold nothing is recorded, so the archive is weighed again on a later run.
        if (total >= NUDGE_MIN_BYTES) {
            Nudge nudge = archive_nudge(archive, total);
            // The temporary lock lasts to the end of this statement, covering both writes, and is
            // released before the notice is shown.
            record_nudge(*state.lock_db(), nudge, now);
            notices.push_back(std::move(nudge.notice));
        }
    }

    // Shown with no lock held and after the markers are written, so a notice that fails to appear
    // isn't repeated on the next run.
    for (const Notice& notice : notices) {
        write_log("nudge: " + notice.title);
        state.shell()->show_notice(notice);
    }
}

}  // namespace vantoli
