/*
 * Connects the image tools to the command table: each handler turns its arguments into a call on
 * the images functions and the result into JSON. The handlers capture the switch by value at
 * registration, so it stays fixed for the life of the table. image_info and estimate_images need
 * no application state, while process_images also takes the settings and the database and
 * announces the change at the end.
 */
#include "images/image_commands.h"

#include "core/events.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "images/job.h"
#include "images/tools.h"

namespace vantoli {
namespace {

Result<OrderedJson> unavailable() { return fail(std::string(IMAGE_TOOLS_UNAVAILABLE)); }

}  // namespace

bool image_tools_enabled() {
#if defined(VANTOLI_IMAGE_TOOLS_ON)
    return true;
#else
    return false;
#endif
}

void register_image_commands(CommandTable& table, bool enabled) {
    table.add("image_info", CommandKind::Async,
              [enabled](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
                  const auto paths = VTL_TRY(args.texts("paths"));
                  if (!enabled) return unavailable();
                  OrderedJson answer = OrderedJson::array();
                  for (const auto& info : images::inspect_images(paths)) answer.push_back(images::to_json(info));
                  return answer;
              });
    table.add("estimate_images", CommandKind::Async,
              [enabled](ArgReader& args, const CommandContext&) -> Result<OrderedJson> {
                  const images::Job job = VTL_TRY(args.strict_record<images::Job>("job", images::read_job));
                  if (!enabled) return unavailable();
                  OrderedJson answer = OrderedJson::array();
                  for (const auto& estimate : images::estimate_job(job)) answer.push_back(images::to_json(estimate));
                  return answer;
              });
    table.add("process_images", CommandKind::Async,
              [enabled](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const images::Job job = VTL_TRY(args.strict_record<images::Job>("job", images::read_job));
                  if (!enabled) return unavailable();
                  AppState& state = VTL_TRY(context.state());
                  // A copy taken once, so that run_batch and record_batch work with the same
                  // archive folder even if the settings change during a long batch.
                  const Settings settings = current_settings(state);
                  const std::filesystem::path archive = expand_home(settings.archive_dir.string());
                  // The images are read and written with no lock held; only
                  // the session is recorded under it.
                  std::vector<images::ImageOutcome> outcomes = images::run_batch(job, archive);
                  images::BatchAnswer answer;
                  {
                      // The inner block releases the database before the event goes out. If
                      // recording fails, VTL_TRY returns its error from here and no update is
                      // emitted.
                      auto db = state.lock_db();
                      answer = VTL_TRY(images::record_batch(*db, job, std::move(outcomes), archive));
                  }
                  emit_updated();
                  return images::to_json(answer);
              });
}

}  // namespace vantoli
