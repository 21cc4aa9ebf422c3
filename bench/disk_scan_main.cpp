// vantoli-disk-scan FOLDER: runs the disk scan over FOLDER as if it were the
// home folder and prints its size, file count and time, for the whole-process
// comparison in bench/disk-scan.
#include <cstdio>
#include <filesystem>

#include "storage/disk_scan.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path home = std::filesystem::absolute(argv[1]).lexically_normal();
    vantoli::DiskScanState scans;
    auto report = vantoli::run_disk_scan(scans, {.home = home, .archive = home / "Documents" / "Vantoli Archive"});
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().full().c_str());
        return 1;
    }
    std::printf("%llu bytes, %llu files, %zu findings, %.3f s\n", static_cast<unsigned long long>(report->home_bytes),
                static_cast<unsigned long long>(report->files), report->findings.size(), report->seconds);
    return 0;
}
