// Serves the real embedded page through the bridge the way `vantoli --headless`
// does (bridge.json in the data folder, the address on stdout, removed again at
// SIGINT/SIGTERM), with a stand-in command table that knows only get_settings.
// The browser test runs against it to check the transport and the page on
// their own, apart from the rest of the program.
#include <signal.h>

#include <cstdio>

#include "bridge/http_bridge.h"
#include "platform/user_dirs.h"

int main() {
    using namespace vantoli;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it

    HttpBridgeOptions options;
    options.invoke = [](std::string name, std::string, InvokeAnswer answer) {
        if (name == "get_settings") return answer(InvokeOk{R"({"watched":[],"mode":"balanced","onboarded":false})"});
        answer(InvokeNotFound{});
    };
    options.assets = embedded_ui_assets();
    options.log = [](std::string line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto bridge = HttpBridge::start(std::move(options));
    if (!bridge) {
        std::fprintf(stderr, "%s\n", bridge.error().full().c_str());
        return 1;
    }
    const auto file = data_dir() / "bridge.json";
    if (auto written = write_bridge_file(file, (*bridge)->page_url(), (*bridge)->token()); !written) {
        std::fprintf(stderr, "%s\n", written.error().full().c_str());
        return 1;
    }
    std::printf("Vantoli is running at %s\n", (*bridge)->page_url().c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    (*bridge)->stop();
    return remove_bridge_file(file) ? 0 : 1;
}
