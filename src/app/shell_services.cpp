#include "app/shell_services.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "base/json.h"
#include "base/refusal.h"
#include "bridge/args.h"
#include "core/skip_rules.h"
#include "platform/desktop_open.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"
#include "tray/notice_actions.h"

namespace vantoli::app {

namespace {

// An argument the request can't take is refused, as the dispatcher answers it.
InvokeError argument_error(const Error& error) { return {error.full(), is_refusal(error)}; }

void answer_pick(Shell& shell, bool folder, std::string name, std::string body, const InvokeAnswer& answer) {
    ArgReader args(std::move(name), std::move(body));
    auto title = args.optional_text("title");
    if (!title) return answer(argument_error(title.error()));
    auto start = args.optional_text("start");
    if (!start) return answer(argument_error(start.error()));
    auto extensions = args.optional_texts("extensions");
    if (!extensions) return answer(argument_error(extensions.error()));
    PathRequest request{.folder = folder,
                        .title = title->value_or(""),
                        .start = start->value_or(""),
                        .extensions = extensions->value_or(std::vector<std::string>{})};
    const bool shown = shell.choose_path(request, [answer, folder](std::optional<std::string> chosen) {
        // A folder is chosen to be watched, scanned or filled: one the folder
        // rule refuses is refused here, as every command would refuse it.
        if (chosen && folder)
            if (auto refused = user_folder_refusal(expand_home(*chosen), home_dir()))
                return answer(InvokeError{std::move(*refused), true});
        answer(InvokeOk{chosen ? dump_json(OrderedJson(*chosen)) : std::string("null")});
    });
    if (!shown) answer(InvokeNotFound{});
}

// A typed path's problem is the user's to mend: answered as a refusal. A
// path that will do is answered as the text the page takes for it: white
// space around it left out, but for blanks that end the name of what is there.
void answer_check_path(bool folder, std::string name, std::string body, const InvokeAnswer& answer) {
    ArgReader args(std::move(name), std::move(body));
    auto path = args.text("path");
    if (!path) return answer(argument_error(path.error()));
    auto problem = folder ? typed_folder_problem(*path) : typed_file_problem(*path);
    if (problem) return answer(InvokeError{std::move(*problem), true});
    answer(InvokeOk{dump_json(OrderedJson(std::string(typed_path_text(*path, home_dir()))))});
}

void answer_notice_click(AppState& state, std::string name, std::string body, const InvokeAnswer& answer) {
    ArgReader args(std::move(name), std::move(body));
    auto key = args.text("key");
    if (!key) return answer(argument_error(key.error()));
    if (auto action = notice_actions().find(*key)) {
        const RevealFn reveal = [](const std::filesystem::path& path) { (void)reveal_in_file_manager(path); };
        run_notice_action(*action, *state.shell(), reveal, &state);
    }
    answer(InvokeOk{"null"});
}

}  // namespace

InvokeHandler with_shell_services(std::shared_ptr<AppState> state, InvokeHandler core) {
    return [state = std::move(state), core = std::move(core)](std::string name, std::string body, InvokeAnswer answer) {
        if (name == HOME_DIR_REQUEST) return answer(InvokeOk{dump_json(OrderedJson(home_dir().string()))});
        if (name == PICK_FOLDER_REQUEST || name == PICK_FILE_REQUEST) {
            const bool folder = name == PICK_FOLDER_REQUEST;
            return answer_pick(*state->shell(), folder, std::move(name), std::move(body), answer);
        }
        if (name == CHECK_FOLDER_REQUEST || name == CHECK_FILE_REQUEST) {
            const bool folder = name == CHECK_FOLDER_REQUEST;
            return answer_check_path(folder, std::move(name), std::move(body), answer);
        }
        if (name == NOTICE_CLICK_REQUEST) return answer_notice_click(*state, std::move(name), std::move(body), answer);
        core(std::move(name), std::move(body), std::move(answer));
    };
}

}  // namespace vantoli::app
