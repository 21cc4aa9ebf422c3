/*
 * Serves the commands on dated documents: listing them, marking a date done or bringing it back,
 * and locating or relinking one. Each handler reads what arguments it has, asks the context for
 * the state and hands over to a function that does the work. A change to the done mark covers the
 * rows of the same document together and is announced once the database is free again.
 */
#include "lifeadmin/dated_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "base/time.h"
#include "core/events.h"
#include "core/log.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/relocation.h"

namespace vantoli {
using namespace std::chrono;

Result<std::vector<Deadline>> dated_documents(AppState& state) {
    // What was organized or approved since the last reading is listed too,
    // whichever pass or command organized it; a failure leaves it to the
    // next reading and lists what the store holds.
    if (auto read = reconcile_written_files(state); !read)
        write_log("dates: organized documents not read for dates: " + read.error().full());
    auto db = state.lock_db();
    const year_month_day today = local_date(unix_now());
    std::vector<Deadline> list = VTL_TRY(read_deadlines(*db, today, year_month_day{year{1}, January, day{1}},
                                                        year_month_day{year{9999}, December, day{31}}, true));
    // Days to come sort first, nearest first, then days gone by, latest first: 5, -2, 0 and -10
    // days left become 0, 5, -2, -10. Equal ones keep the order they were read in.
    std::ranges::stable_sort(list, {}, [](const Deadline& d) {
        return std::pair(d.days_left < 0, d.days_left < 0 ? -d.days_left : d.days_left);
    });
    return list;
}

Result<void> set_date_dismissed(AppState& state, std::int64_t id, bool dismissed) {
    {
        // The date the list shows stands for every copy of its document: all
        // of them are marked done, or brought back, at once.
        auto db = state.lock_db();
        std::vector<std::int64_t> copies = VTL_TRY(same_document_rows(*db, id));
        // With no rows found the id itself is used, so the IN list below is never empty.
        if (copies.empty()) copies.push_back(id);
        // The ids are written into the statement because their number varies; they are integers,
        // so no quoting is needed.
        VTL_TRY(db->execute(fmt::format("UPDATE deadlines SET dismissed = ?1 WHERE id IN ({})", fmt::join(copies, ",")),
                            dismissed ? 1 : 0));
    }
    // Sent after the block has given up the lock, so a listener can read the list again; a failed
    // update returns earlier and announces nothing.
    emit_updated();
    return {};
}

void register_dated_commands(CommandTable& table) {
    table.add("dated_documents", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  return deadlines_json(VTL_TRY(dated_documents(state)));
              });
    // The flag is captured by value, since the handlers run after the loop variable is gone.
    for (const bool dismissed : {true, false}) {
        table.add(dismissed ? "dismiss_date" : "restore_date", CommandKind::Async,
                  [dismissed](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                      const std::int64_t id = VTL_TRY(args.integer("id"));
                      AppState& state = VTL_TRY(context.state());
                      VTL_TRY(set_date_dismissed(state, id, dismissed));
                      return OrderedJson(nullptr);
                  });
    }
    table.add("locate_date", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::int64_t id = VTL_TRY(args.integer("id"));
                  AppState& state = VTL_TRY(context.state());
                  const auto found = VTL_TRY(locate_date(state, id));
                  return optional_json(found);
              });
    table.add("relink_date", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::int64_t id = VTL_TRY(args.integer("id"));
                  const std::string path = VTL_TRY(args.text("path"));
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(relink_date(state, id, path));
                  return OrderedJson(nullptr);
              });
}

}  // namespace vantoli
