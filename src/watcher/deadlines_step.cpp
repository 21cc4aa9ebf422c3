#include "watcher/deadlines_step.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/shell.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/week_summary.h"
#include "watcher/marker_rows.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t WEEK_SECS = 604'800;
constexpr int OVERDUE_DAYS_BACK = 13;
// The open rows the reader shows as the date `d` stands for, with the
// reminder stages each already has: `d` and the copies of its document
// (same_document_rows). Nothing when a read fails or finds no `d`.
struct ShownCopy {
    std::int64_t id = 0;
    std::string reminded;
};
std::optional<std::vector<ShownCopy>> shown_copies(Database& db, const Deadline& d) {
    const auto ids = same_document_rows(db, d.id);
    if (!ids || ids->empty()) return std::nullopt;
    std::vector<ShownCopy> copies;
    for (const std::int64_t id : *ids) {
        auto row = db.query("SELECT reminded FROM deadlines WHERE id = ?1", id);
        if (!row) return std::nullopt;
        auto has_row = row->step();
        if (!has_row || !*has_row) return std::nullopt;
        auto reminded = row->checked_text(0);
        if (!reminded) return std::nullopt;
        copies.push_back({.id = id, .reminded = std::move(*reminded)});
    }
    return copies;
}

NoticeAction show_date(std::int64_t id) { return {.kind = NoticeAction::Kind::ShowDate, .value = std::to_string(id)}; }

std::string paid_copy_name(const std::string& paid_by) {
    const std::string name = to_valid_utf8(fs::path(paid_by).filename().native());
    return name.empty() ? paid_by : name;
}

struct PaidBill {
    std::int64_t id = 0;
    std::string what;
    std::optional<std::string> amount;
    std::string copy;
};

// Bills a separate paid copy settled since the last announcement. Nothing
// when the read fails, so the same bills are announced by a later step.
std::optional<Notice> paid_notice(Database& db, std::int64_t now) {
    const std::int64_t since = get_setting_i64(db, "paid_notice_last");
    auto rows = db.query(
        "SELECT id, what, amount, paid_by FROM deadlines WHERE paid_at > ?1 AND paid_by != path ORDER BY paid_at",
        since);
    if (!rows) return std::nullopt;
    std::vector<PaidBill> bills;
    while (true) {
        auto has_row = rows->step();
        if (!has_row) return std::nullopt;
        if (!*has_row) break;
        auto what = rows->checked_text(1);
        auto paid_by = rows->checked_text(3);
        if (!what || !paid_by) return std::nullopt;
        bills.push_back(
            {.id = rows->int64(0), .what = *what, .amount = rows->optional_text(2), .copy = paid_copy_name(*paid_by)});
    }
    if (bills.empty()) return std::nullopt;
    (void)set_setting_value(db, "paid_notice_last", std::to_string(now));

    if (bills.size() == 1) {
        const PaidBill& bill = bills.front();
        const std::string_view verb = bill.what.starts_with("Payment from ") ? "received" : "paid";
        const std::string amount = bill.amount ? fmt::format(" · {}", *bill.amount) : std::string();
        std::string title = fmt::format("Marked {}: {}{}", verb, bill.what, amount);
        write_log("settled: " + title);
        return Notice{
            .title = std::move(title),
            .body = fmt::format("A paid copy arrived ({}), so there are no more reminders for it. Click to see it.",
                                bill.copy),
            .action = show_date(bill.id)};
    }
    write_log(fmt::format("settled {} bills", bills.size()));
    return Notice{.title = fmt::format("Marked {} bills paid", bills.size()),
                  .body = "Paid copies of them arrived, so there are no more reminders for those. Click to see them.",
                  .action = {.kind = NoticeAction::Kind::Navigate, .value = "bills"}};
}

// The reminder stage a deadline has reached, if any.
std::optional<int> reminder_stage(const Deadline& d) {
    const std::int64_t days = d.days_left;
    if (days >= 8 && days <= 30) return 30;
    if (days >= 2 && days <= 7) return 7;
    if (days == 1) return 1;
    if (days == 0) return 0;
    const bool payable = d.kind == DeadlineKind::Renewal || d.kind == DeadlineKind::Due;
    if (payable && days >= -6 && days <= -1) return -1;
    if (payable && days >= -13 && days <= -7) return -7;
    return std::nullopt;
}

// A stage counts as shown when it, or a closer one before the date, already was.
bool stage_shown(std::string_view reminded, int stage) {
    size_t start = 0;
    while (start <= reminded.size()) {
        const size_t comma = reminded.find(',', start);
        const std::string_view piece =
            reminded.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto value = parse_whole_number(piece)) {
            if (stage >= 0 ? (*value >= 0 && *value <= stage) : *value == stage) return true;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// Rolls the step's stage records back unless committed: a stage is stored
// only together with the notice it stands for.
class StageRecords {
public:
    explicit StageRecords(Database& db) : m_db(db), m_open(db.exec("SAVEPOINT reminder_stages").has_value()) {}
    ~StageRecords() {
        if (m_open) (void)m_db.exec("ROLLBACK TO reminder_stages; RELEASE reminder_stages");
    }
    bool open() const { return m_open; }
    bool commit() {
        m_open = false;
        if (m_db.exec("RELEASE reminder_stages")) return true;
        (void)m_db.exec("ROLLBACK TO reminder_stages; RELEASE reminder_stages");
        return false;
    }

private:
    Database& m_db;
    bool m_open;
};

// The deadlines whose newly reached stage is now recorded; empty when any
// read or write failed, and then nothing of this step is recorded.
std::vector<Deadline> due_reminders(Database& db, std::chrono::year_month_day today) {
    auto list = upcoming_deadlines(db, today, OVERDUE_DAYS_BACK);
    if (!list) return {};
    StageRecords records(db);
    if (!records.open()) return {};
    std::vector<Deadline> queued;
    for (Deadline& d : *list) {
        const auto stage = reminder_stage(d);
        if (!stage) continue;
        // The reader shows copies of one document as one date, and which copy
        // stands for it can change between runs: the stages shown are the
        // copies' together, and are recorded on each of them.
        const auto copies = shown_copies(db, d);
        if (!copies) return {};
        std::string reminded;
        for (const ShownCopy& copy : *copies) reminded += copy.reminded + ",";
        if (stage_shown(reminded, *stage)) continue;
        for (const ShownCopy& copy : *copies)
            if (!db.execute("UPDATE deadlines SET reminded = reminded || ?2 || ',' WHERE id = ?1", copy.id,
                            std::to_string(*stage)))
                return {};
        queued.push_back(std::move(d));
    }
    if (!records.commit()) return {};
    return queued;
}

Notice reminder_notice(const Deadline& d) {
    std::string title = deadline_phrase(d);
    if (d.amount) title += fmt::format(" · {}", *d.amount);
    std::string body;
    if (d.missing) {
        std::vector<std::string> details;
        if (d.party) details.push_back(*d.party);
        if (d.reference) details.push_back(*d.reference);
        body = details.empty()
                   ? fmt::format("{} is no longer there — Vantoli kept its details. Click to see them.", d.name)
                   : fmt::format("{} — the document is gone, but Vantoli kept its details. Click to see them.",
                                 fmt::join(details, " · "));
    } else {
        body = d.days_left < 0 ? fmt::format("{} — click to mark it paid or open it", d.name)
                               : fmt::format("{} — click to see it", d.name);
    }
    return {.title = std::move(title), .body = std::move(body), .action = show_date(d.id)};
}

// Once a week, what Vantoli did; the first time due only starts the rhythm.
std::optional<Notice> weekly_summary(Database& db, std::int64_t now) {
    const std::int64_t last = get_setting_i64(db, "last_weekly");
    if (now - last < WEEK_SECS) return std::nullopt;
    (void)set_setting_value(db, "last_weekly", std::to_string(now));
    if (last <= 0) return std::nullopt;
    auto summary = summarize_recent_actions(db, now);
    if (!summary) return std::nullopt;
    if (summary->organized + summary->set_aside + summary->images == 0) return std::nullopt;
    std::vector<std::string> parts{count_noun(summary->organized, "file") + " organized"};
    if (summary->set_aside > 0)
        parts.push_back(count_noun(summary->set_aside, "duplicate or old file", "duplicates and old files") +
                        " set aside");
    if (summary->dates_soon > 0) parts.push_back(count_noun(summary->dates_soon, "date") + " coming up");
    return Notice{.title = "Your week with Vantoli",
                  .body = fmt::format("{}", fmt::join(parts, " · ")),
                  .action = {.kind = NoticeAction::Kind::Navigate, .value = "home"}};
}

}  // namespace

void run_deadlines_step(AppState& state, std::int64_t now) {
    const Settings settings = current_settings(state);
    // Takes the lock itself and lets it go while it reads documents.
    if (!reconcile_deadlines(state)) return;
    // Shown after the lock is released: the notifier may wait on the
    // desktop's notification service.
    std::vector<Notice> notices;
    {
        auto db = state.lock_db();
        if (settings.remind_dates) {
            if (auto notice = paid_notice(*db, now)) notices.push_back(std::move(*notice));
            for (const Deadline& d : due_reminders(*db, local_date(now))) {
                Notice notice = reminder_notice(d);
                write_log("reminder: " + notice.title);
                notices.push_back(std::move(notice));
            }
        }
    }
    for (const Notice& notice : notices) state.shell()->show_notice(notice);
    state.shell()->refresh_tray();
    // Reads up to 200 files, so it runs with the lock released and after the
    // reminders are out.
    if (auto filled = fill_deadline_fingerprints(state); !filled)
        write_log("dates: fingerprints not filled: " + filled.error().full());
    if (!(settings.onboarded && settings.notify_moves)) return;
    std::optional<Notice> weekly;
    {
        auto db = state.lock_db();
        weekly = weekly_summary(*db, now);
    }
    if (weekly) state.shell()->show_notice(*weekly);
}

}  // namespace vantoli
