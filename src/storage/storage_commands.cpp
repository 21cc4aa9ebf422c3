/*
 * Connects the disk-space command names to the scan, clearing and overview code. Each handler
 * takes the app state from its context, and those that deal with a scan share one DiskScanState,
 * held by shared_ptr, so a scan's results can serve later folder, clear and overview calls.
 * Settings are read afresh per call, and a switched-off trash is refused before anything is moved.
 * Handlers that change what is on disk send the updated event once their work is over.
 */
#include "storage/storage_commands.h"

#include <thread>

#include "base/refusal.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "platform/user_dirs.h"
#include "storage/clearing.h"
#include "storage/disk_overview.h"
#include "storage/disk_scan.h"
#include "storage/drill_down.h"

namespace vantoli {
namespace {

Result<OrderedJson> scan(AppState& state) {
    const std::filesystem::path home = home_dir();
    const Settings settings = current_settings(state);
    const std::shared_ptr<DiskScanState> scans = disk_scan_state(state);
    // Read before this call tries to start a scan of its own; afterwards a running scan could no
    // longer be told apart from this one.
    const bool running_before = disk_scan_running(*scans);
    // The thread keeps the state alive: a refused call lets it go on alone.
    std::thread progress([scans] { report_scan_progress(*scans); });
    auto report = run_disk_scan(*scans, {.home = home, .archive = expand_home(settings.archive_dir.native())});
    // A refused call reports the running scan's progress until it ends.
    if (running_before || !report)
        progress.detach();
    else
        progress.join();
    // The error leaves the function only here, after the thread was joined or detached: destroying
    // a std::thread that is still joinable ends the process.
    return OrderedJson(VTL_TRY(std::move(report)));
}

}  // namespace

void register_storage_commands(CommandTable& table) {
    table.add("storage_cancel", CommandKind::Sync,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  // Only raises the flag in the shared state and answers null at once, without
                  // waiting for a scan to stop.
                  disk_scan_state(state)->cancel.exchange(true);
                  return nullptr;
              });

    table.add("storage_scan", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return scan(state);
    });

    table.add("storage_folder", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const auto path = VTL_TRY(args.optional_text("path"));
                  AppState& state = VTL_TRY(context.state());
                  return storage_folder(*disk_scan_state(state), path);
              });

    table.add("storage_clear", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const auto paths = VTL_TRY(args.texts("paths"));
                  AppState& state = VTL_TRY(context.state());
                  const Settings settings = current_settings(state);
                  // Comes before the look inside the folders, so a refused request costs no disk
                  // reading.
                  if (!settings.allow_trash) return refuse(std::string(TRASH_TURNED_OFF));
                  const std::shared_ptr<DiskScanState> scans = disk_scan_state(state);
                  // Declared outside the block so that it outlives the database lock, which is
                  // released before the error is answered or the event is sent.
                  Result<ClearResult> result;
                  {
                      // The long look inside the folders comes before the lock.
                      const InsideVerdicts inside = look_inside_requested(*scans, settings, paths);
                      auto db = state.lock_db();
                      result = clear_to_trash(*scans, *db, settings, paths, inside);
                  }
                  // A request that failed as a whole answers its error alone.
                  const ClearResult cleared = VTL_TRY(std::move(result));
                  // Reached only when the request as a whole succeeded, since VTL_TRY above
                  // returns on an error.
                  emit_updated();
                  return OrderedJson(cleared);
              });

    table.add("storage_overview", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  const std::shared_ptr<DiskScanState> scans = disk_scan_state(state);
                  // The lock is held until the overview is built, because storage_overview reads
                  // through the database handle.
                  auto db = state.lock_db();
                  return storage_overview(*scans, *db, home_dir());
              });

    table.add("trash_archive", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  const Settings settings = current_settings(state);
                  const std::filesystem::path home = home_dir();
                  // Turned off is said first: nothing is looked at then.
                  if (settings.allow_trash && !usable_home(home))
                      return std::unexpected(Error::message(std::string(HOME_NOT_FOUND)));
                  // Kept as a result rather than unwrapped, so that the event below can still go
                  // out when emptying failed partway.
                  auto emptied = trash_archive(settings, home);
                  // Some items may have gone even when others stayed.
                  if (emptied || emptied.error().outermost() != ARCHIVE_TRASH_TURNED_OFF) emit_updated();
                  // The value itself is dropped: success answers null, and a failure answers its
                  // error after the event.
                  VTL_TRY(std::move(emptied));
                  return nullptr;
              });
}

}  // namespace vantoli
