// Stand-ins for the desktop programs the core starts (xdg-open, gdbus): while
// the object lives, PATH holds only a folder of small shell scripts. Each
// call of a script records its argument vector (NUL-separated, so argument
// boundaries show), its pid, its blocked-signal mask, where its stdin and
// stdout and stderr lead and whether descriptor 57 reached it; it writes the
// line it was given to stderr, if any, and exits with the code it was given.
// The scripts use shell built-ins only, because PATH holds nothing else.
#pragma once

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli::testing {

struct RecordedCall {
    std::vector<std::string> args;  // without the program name
    int pid = 0;
    std::string blocked_signals;  // the SigBlk line of /proc/<pid>/status
    bool stdin_is_null = false;
    bool stdout_is_null = false;
    bool stderr_is_null = false;
    bool saw_descriptor_57 = false;
};

class FakePrograms {
public:
    // The descriptor a test may open without close-on-exec to check that
    // children do not inherit it.
    static constexpr int PROBE_DESCRIPTOR = 57;

    FakePrograms() : m_bin(m_dir.path() / "bin"), m_calls(m_dir.path() / "calls") {
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_calls);
        const char* path = std::getenv("PATH");
        m_saved_path = path ? path : "";
        setenv("PATH", m_bin.c_str(), 1);
    }
    ~FakePrograms() { setenv("PATH", m_saved_path.c_str(), 1); }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // Installs `name`, which records each call, prints `complaint` (a line
    // without quotes) to stderr when it is not empty and exits with `exit_code`.
    void install(const std::string& name, int exit_code = 0, const std::string& complaint = "") {
        const auto script = m_bin / name;
        const std::string out = (m_calls / name).native();
        write_file(script, fmt::format(R"(#!/bin/sh
out="{out}.$$"
in_null=0; out_null=0; err_null=0; probe=0
[ /proc/$$/fd/0 -ef /dev/null ] && in_null=1
[ /proc/$$/fd/1 -ef /dev/null ] && out_null=1
[ /proc/$$/fd/2 -ef /dev/null ] && err_null=1
[ -e /proc/$$/fd/{probe} ] && probe=1
echo $in_null > "$out.stdin"
echo $out_null > "$out.stdout"
echo $err_null > "$out.stderr"
echo $probe > "$out.probe"
{{ for a in "$@"; do printf '%s\0' "$a"; done; }} > "$out.args"
while IFS= read -r line; do case "$line" in SigBlk*) printf '%s\n' "$line";; esac; done < /proc/$$/status > "$out.sig"
{complain}: > "$out.done"
exit {code}
)",
                                       fmt::arg("out", out), fmt::arg("probe", PROBE_DESCRIPTOR),
                                       fmt::arg("complain", complaint.empty() ? "" : "echo '" + complaint + "' >&2\n"),
                                       fmt::arg("code", exit_code)));
        chmod(script.c_str(), 0755);
    }

    // The finished calls of `name` so far, in no particular order.
    std::vector<RecordedCall> calls(const std::string& name) const {
        std::vector<RecordedCall> found;
        const std::string prefix = name + ".";
        for (const auto& entry : std::filesystem::directory_iterator(m_calls)) {
            const std::string file = entry.path().filename().native();
            if (!file.starts_with(prefix) || !file.ends_with(".done")) continue;
            const std::string stem = (m_calls / file.substr(0, file.size() - 5)).native();
            RecordedCall call;
            call.pid = std::stoi(file.substr(prefix.size()));
            const std::string args = read_file(stem + ".args");
            size_t start = 0;
            for (size_t end; (end = args.find('\0', start)) != std::string::npos; start = end + 1)
                call.args.push_back(args.substr(start, end - start));
            call.blocked_signals = read_file(stem + ".sig");
            call.stdin_is_null = read_file(stem + ".stdin") == "1\n";
            call.stdout_is_null = read_file(stem + ".stdout") == "1\n";
            call.stderr_is_null = read_file(stem + ".stderr") == "1\n";
            call.saw_descriptor_57 = read_file(stem + ".probe") == "1\n";
            found.push_back(std::move(call));
        }
        return found;
    }

    // Waits until `name` has finished `count` calls; false at the deadline.
    bool wait_for_calls(const std::string& name, size_t count, std::chrono::seconds deadline = WAIT_DEADLINE) const {
        return wait_for([&] { return calls(name).size() >= count; }, deadline);
    }

private:
    TempDir m_dir;
    std::filesystem::path m_bin;
    std::filesystem::path m_calls;
    std::string m_saved_path;
};

// Waits until process `pid` is gone from /proc: ended and reaped (a zombie
// keeps its entry). False at the deadline.
inline bool wait_until_reaped(int pid, std::chrono::seconds deadline = WAIT_DEADLINE) {
    const std::filesystem::path entry = fmt::format("/proc/{}", pid);
    return wait_for([&] { return !std::filesystem::exists(entry); }, deadline);
}

}  // namespace vantoli::testing
