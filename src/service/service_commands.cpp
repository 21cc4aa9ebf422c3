/*
 * Registers the service commands, thin wrappers that read arguments, get the app state where
 * needed, call a worker function and turn its result into JSON or an error. VTL_TRY passes an
 * error on as it is, while user_error rebuilds it as a single message. The lambdas capture
 * `config` and `hooks` by copy, so the caller's objects may go once registration is done.
 */
#include "service/service_commands.h"

#include <fmt/format.h>

#include "base/refusal.h"
#include "core/events.h"
#include "core/log.h"
#include "core/written_files.h"
#include "service/finder_menu.h"
#include "service/reports.h"

namespace vantoli {
namespace {

constexpr auto Async = CommandKind::Async;

// An asynchronous command answers its whole chain: these texts are one
// message, which stays a refusal when the user's input was refused.
std::unexpected<Error> user_error(std::string prefix, const Error& error) {
    std::string text = fmt::format("{}{}", prefix, error.outermost());
    return fail(is_refusal(error) ? refusal(std::move(text)) : Error::message(std::move(text)));
}

}  // namespace

void register_service_commands(CommandTable& table, const ServiceConfig& config, ServiceCommandHooks hooks) {
    // Defaults are filled in before the lambdas copy `hooks`; set later, they would miss the
    // copies, which would then call an empty std::function.
    if (!hooks.executable) hooks.executable = running_executable;
    if (!hooks.restart) hooks.restart = restart_program;

    table.add("check_update", Async, [config](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        auto release = check_for_release(config);
        if (!release) return user_error("Couldn't check for updates: ", release.error());
        // Success without a release answers null, which sets it apart from a failed check.
        if (!*release) return nullptr;
        return update_notice_json((*release)->notice);
    });

    table.add("install_update", Async, [config, hooks](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        auto executable = hooks.executable();
        if (!executable) return user_error("The update couldn't be installed: ", executable.error());
        auto installed = install_update(
            config, *executable,
            {.progress = [](int percent) { emit_event(EVENT_UPDATE_PROGRESS, percent); }, .restart = hooks.restart});
        // Tested before the general case: the restart comes after a good install, so the "couldn't
        // be installed" prefix would be untrue here.
        if (!installed && installed.error().has_tag(UPDATE_RESTART_FAILED)) return fail(installed.error().outermost());
        if (!installed) return user_error("The update couldn't be installed: ", installed.error());
        return nullptr;
    });

    table.add("send_report", Async, [config](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const ReportInput input = VTL_TRY(args.record<ReportInput>("report", report_input_from_json));
        AppState& state = VTL_TRY(context.state());
        auto sent = send_report(config, state, input);
        // Even with no prefix to add, user_error cuts the chain to its outermost text and keeps a
        // refusal a refusal.
        if (!sent) return user_error("", sent.error());
        return nullptr;
    });

    table.add("save_report", Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const std::string text = VTL_TRY(args.text("text"));
        AppState& state = VTL_TRY(context.state());
        auto saved = save_report_file(text);
        if (!saved) return user_error("", saved.error());
        // Saved where the answer says it is, it stays there: no pass moves it.
        if (auto noted = note_written_file(*state.lock_db(), *saved); !noted)
            write_log("could not note the saved report: " + noted.error().full());
        // Reached even when the note failed, since the file is already saved by then. A Linux path
        // may hold bytes that are not UTF-8, which JSON text cannot carry.
        return to_valid_utf8(saved->native());
    });

    table.add("set_finder_menu", Async, [hooks](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const bool on = VTL_TRY(args.boolean("on"));
        AppState& state = VTL_TRY(context.state());
        // A failure of the hook goes out without a prefix here, unlike in install_update.
        const auto executable = VTL_TRY(hooks.executable());
        return VTL_TRY(set_finder_menu(state, on, executable));
    });
}

}  // namespace vantoli
