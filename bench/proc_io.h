// What this process has caused to be written to storage so far, as the
// kernel counts it (`write_bytes` of /proc/self/io): the figure the
// benchmarks report as bytes written by a pass. Zero where it cannot be read.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace vantoli::bench {

inline uint64_t process_write_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

}  // namespace vantoli::bench
