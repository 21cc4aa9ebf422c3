/*
 * Answers the front end's requests about deadlines, the imported calendar and tax documents by
 * binding named handlers into a command table. A handler that takes arguments reads them before it
 * fetches the program state, and an error at either step leaves through VTL_TRY before anything is
 * changed. Queries run under the guard from lock_db, while the calendar file and the zip are
 * handled with no guard held here. The handlers that change the calendar let the guard go before
 * they announce the update. Both tax handlers go through collect_range, so a preview and a pack
 * check their period alike.
 */
#include "lifeadmin_commands/life_admin_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/refusal.h"
#include "base/time.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/written_files.h"
#include "lifeadmin/calendar_import.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/tax_pack.h"
#include "lifeadmin/week_summary.h"
#include "platform/user_dirs.h"
#include "search/search_commands.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Refuses an id that matches no row, as when the calendar was cleared after the front end had
// listed its events.
constexpr std::string_view EVENT_GONE = "That event is no longer in the imported calendar.";

// A decimal signed 64-bit number with an optional sign; anything else is 0.
std::int64_t count_text(std::string_view text) {
    // One sign at most: from_chars takes a "-" of its own, so "+-5" is not read.
    if (!text.empty() && text.front() == '+') {
        // from_chars takes no leading plus, so it is removed first: "+42" is read as 42.
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" stops at the "a" and gives 0, as does a number beyond
    // 64 bits.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

template <class T>
OrderedJson json_list(const std::vector<T>& items) {
    // Starting from array() makes an empty vector answer [] rather than null.
    OrderedJson list = OrderedJson::array();
    for (const T& item : items) list.push_back(item);
    return list;
}

// Checks both ends of the period before any document is looked up, and passes `excluded` on
// unchanged.
Result<std::vector<TaxPreviewItem>> collect_range(AppState& state, const std::string& from_text,
                                                  const std::string& to_text, std::span<const std::string> excluded) {
    const auto from = parse_ymd_date(from_text);
    const auto to = parse_ymd_date(to_text);
    // The days come from the page's choice of a period: a day that is none is
    // the request's fault, not the program's.
    if (!from || !to) return refuse(fmt::format("“{}” to “{}” isn't a period of days.", from_text, to_text));
    // Equal days pass, so a period may be a single day.
    if (*to < *from) return refuse(fmt::format("The period ends on {} before it begins on {}.", to_text, from_text));
    return collect_followed_tax_documents(state, *from, *to, excluded);
}

}  // namespace

// The JSON library finds this by argument-dependent lookup when an OrderedJson is built from an
// overview, as the life_admin handler does, so it must stay in the namespace of LifeAdminOverview.
void to_json(OrderedJson& json, const LifeAdminOverview& overview) {
    json = OrderedJson{{"dates", deadlines_json(overview.dates)},
                       {"years", json_list(overview.years)},
                       {"readingLeft", overview.reading_left}};
}

Result<LifeAdminOverview> life_admin_overview(AppState& state, std::chrono::year_month_day today,
                                              bool read_existing_dates) {
    // Must come before lock_db, since it takes the lock itself, and before the listing, so that
    // bills it settles are already settled when the dates are read.
    VTL_TRY(reconcile_deadlines(state));
    auto db = state.lock_db();
    LifeAdminOverview overview;
    // The whole window the status and the tray read: an overdue bill they
    // count is listed here too, however late it is.
    overview.dates = VTL_TRY(upcoming_deadlines(*db, today, OPEN_DATES_DAYS_BACK));
    overview.years = tax_year_ranges(today);
    if (read_existing_dates) {
        // With no stored value, or with text that is no number, the count is 0; only a failed read
        // of the setting fails the overview.
        const auto left = VTL_TRY(get_setting(*db, "dated_docs_left"));
        overview.reading_left = left ? count_text(*left) : 0;
    }
    return overview;
}

// Binds the real file search. The local time is asked for anew at each search, not once at
// registration.
void register_life_admin_commands(CommandTable& table) {
    register_life_admin_commands(
        table, {.search_before = [](Database& db, std::string_view query, std::string_view title,
                                    int64_t starts) -> Result<OrderedJson> {
            return search_result_json(VTL_TRY(search_before(db, query, title, starts, local_date_time(unix_now()))));
        }});
}

void register_life_admin_commands(CommandTable& table, LifeAdminServices services) {
    table.add("life_admin", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        const bool read_existing = current_settings(state).read_existing_dates;
        LifeAdminOverview overview = VTL_TRY(life_admin_overview(state, local_date(unix_now()), read_existing));
        // The overview shows no fingerprint, so they are read after it, unlocked.
        VTL_TRY(fill_deadline_fingerprints(state));
        // Reached only when the fingerprints were filled too: an error there is returned in place
        // of the overview.
        return OrderedJson(std::move(overview));
    });

    table.add("week_summary", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        auto db = state.lock_db();
        return OrderedJson(VTL_TRY(summarize_recent_actions(*db, unix_now())));
    });

    table.add("import_calendar", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string path = VTL_TRY(args.text("path"));
                  AppState& state = VTL_TRY(context.state());
                  // Read before the lock: a slow disk holds up no one else.
                  const std::string text = VTL_TRY(read_calendar_file(fs::path(path)));
                  // Declared outside the block so that it outlives the guard: the update is
                  // announced and the answer built with the database free again.
                  CalendarImportResult result;
                  {
                      auto db = state.lock_db();
                      result = VTL_TRY(import_calendar_text(*db, text));
                  }
                  // A failed import has returned by now and announces nothing.
                  emit_updated();
                  return OrderedJson(result);
              });

    table.add(
        "calendar_events", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
            AppState& state = VTL_TRY(context.state());
            auto db = state.lock_db();
            // Ordered by start, not by import: of 130 events, the 30 with the earliest starts are
            // left out.
            auto rows = VTL_TRY(db->query("SELECT id,title,starts FROM context_events ORDER BY starts DESC LIMIT 100"));
            OrderedJson list = OrderedJson::array();
            // An error in a step or in a column ends the command, so the front end does not get a
            // shortened list that looks complete.
            while (VTL_TRY(rows.step())) {
                const std::string id = VTL_TRY(rows.checked_text(0));
                const std::string title = VTL_TRY(rows.checked_text(1));
                list.push_back(CalendarEvent{.id = id, .title = title, .starts = rows.int64(2)});
            }
            return list;
        });

    table.add("clear_calendar", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  {
                      auto db = state.lock_db();
                      // Removes every event row; the files they were imported from are not
                      // touched.
                      VTL_TRY(db->execute("DELETE FROM context_events"));
                  }
                  emit_updated();
                  // Converts to the JSON null: a success with nothing to report, unlike refuse or
                  // fail.
                  return nullptr;
              });

    // `services` came by value, so its search function is moved into the handler and lives as long
    // as the handler does.
    table.add("search_before_event", CommandKind::Async,
              [search = std::move(services.search_before)](ArgReader& args,
                                                           const CommandContext& context) -> Result<OrderedJson> {
                  const std::string query = VTL_TRY(args.text("query"));
                  const std::string id = VTL_TRY(args.text("id"));
                  AppState& state = VTL_TRY(context.state());
                  // Held to the end of the handler, because the search expects its caller to hold
                  // the lock.
                  auto db = state.lock_db();
                  auto row = VTL_TRY(db->query("SELECT title,starts FROM context_events WHERE id=?1", id));
                  if (!VTL_TRY(row.step())) return refuse(std::string(EVENT_GONE));
                  const std::string title = VTL_TRY(row.checked_text(0));
                  const std::int64_t starts = row.int64(1);
                  // Calling an empty std::function would throw, so a table registered without a
                  // search answers with an error instead.
                  if (!search) return fail("File search is not available");
                  return search(*db, query, title, starts);
              });

    table.add("tax_preview", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string from = VTL_TRY(args.text("from"));
                  const std::string to = VTL_TRY(args.text("to"));
                  AppState& state = VTL_TRY(context.state());
                  // The empty exclusion list makes the preview cover the whole period.
                  return json_list(VTL_TRY(collect_range(state, from, to, {})));
              });

    table.add(
        "make_tax_pack", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
            const std::string from = VTL_TRY(args.text("from"));
            const std::string to = VTL_TRY(args.text("to"));
            const std::string label = VTL_TRY(args.text("label"));
            // A missing `exclude` leaves nothing out, while an error in reading it is still
            // returned.
            const auto exclude = VTL_TRY(args.optional_texts("exclude")).value_or(std::vector<std::string>{});
            AppState& state = VTL_TRY(context.state());
            const std::vector<TaxPreviewItem> items = VTL_TRY(collect_range(state, from, to, exclude));
            // Refused before any zip is begun, so an empty period produces no pack.
            if (items.empty()) return refuse("No financial documents found for " + label);
            // No lock from here: documents are read and the zip written,
            // until the program begins to quit.
            const TaxPack pack =
                VTL_TRY(write_tax_zip(items, tax_pack_folder(home_dir()), "Tax pack " + tax_pack_short_label(label),
                                      [&state] { return state.quitting(); }));
            write_log(fmt::format("tax pack: {} documents → {}", pack.packed, pack.path.native()));
            // The pack is the user's, where the answer says it is: no pass moves it.
            if (auto noted = note_written_file(*state.lock_db(), pack.path); !noted)
                write_log("could not note the tax pack: " + noted.error().full());
            if (!pack.skipped.empty()) write_log(fmt::format("tax pack: {} documents left out", pack.skipped.size()));
            // A failure to note the file was only logged: the zip is already written, so the front
            // end is still told its path.
            return OrderedJson(pack);
        });
}

}  // namespace vantoli
