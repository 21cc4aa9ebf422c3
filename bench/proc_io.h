// What the benchmarks read of this process in /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vantoli::bench {

// What this process has caused to be written to storage so far, as the
// kernel counts it (`write_bytes` of /proc/self/io): the figure the
// benchmarks report as bytes written by a pass. Zero where it cannot be read.
inline uint64_t process_write_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

// Waits for the thread that gives memory back after the application's pass
// to finish. It names itself once it runs, so it is given a moment to start.
inline void wait_for_trim() {
    const auto running = [] {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "vantoli-trim") return true;
        }
        return false;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace vantoli::bench
