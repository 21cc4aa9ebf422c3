// Times `find` as a whole process with its output thrown away: the bare stat
// walk the benchmarks compare their own folder work with.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vantoli::bench {

// `args` is the whole command line, "find" first. Its CPU time (user and
// system) per run is the counter `cpu_ms`, which a loaded machine moves much
// less than the wall time.
inline void time_find(benchmark::State& state, std::vector<std::string> args) {
    double cpu_ms = 0;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            state.SkipWithError("find could not be started");
            break;
        }
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
        cpu_ms += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    if (state.iterations() > 0) state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
}

// The CPU time this process used so far, every thread, in milliseconds.
inline double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// With VANTOLI_PERF_CONTROL naming the control fifo of
// `perf record --control fifo:FIFO -D -1`, a profile covers what lies
// between tell_perf("enable") and tell_perf("disable") only.
inline void tell_perf(const char* command) {
    if (const char* fifo = std::getenv("VANTOLI_PERF_CONTROL")) std::ofstream(fifo) << command << '\n';
}

}  // namespace vantoli::bench
