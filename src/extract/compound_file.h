// Read-only access to compound files (the FAT-style container of legacy
// Word, Excel, PowerPoint and Outlook message files), held whole in memory.
//
// Every structure inside the file is untrusted: damaged or hostile sector
// chains, directory trees and sizes make a read return less, never more, and
// every walk ends (seen sets, bounds taken from the bytes actually present).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// The largest sector number that names a sector; higher values are the
// format's markers (end of chain, free, FAT and DIFAT sectors).
inline constexpr uint32_t MAX_SECTOR_NUMBER = 0xFFFFFFF9;
inline constexpr uint64_t NO_READ_LIMIT = std::numeric_limits<uint64_t>::max();
inline constexpr uint64_t MINI_SECTOR_SIZE = 64;
inline constexpr uint8_t STREAM_OBJECT = 2;

struct DirEntry {
    std::string name;  // UTF-8
    uint64_t size = 0;
    uint32_t start_sector = 0;
    uint32_t left_sibling = 0;
    uint32_t right_sibling = 0;
    uint32_t child = 0;
    uint8_t object_type = 0;
};

struct CompoundFile {
    std::string bytes;  // the whole file
    std::vector<uint32_t> fat;
    std::vector<uint32_t> mini_fat;
    std::string mini_stream;
    std::vector<DirEntry> entries;  // an entry's number is its index
    uint64_t sector_size = 512;
    uint64_t mini_cutoff = 4096;
};

// Nothing when the bytes are not a compound file: too short, a wrong
// signature, a sector size other than 512 or 4096, or no directory entry.
std::optional<CompoundFile> open_compound_file(std::string bytes);

// The first stream of the top-level storage whose name equals one of `names`
// (ASCII letters compared without case), read up to `limit` bytes.
std::optional<std::string> find_stream(const CompoundFile& file, std::span<const std::string_view> names,
                                       uint64_t limit);
std::optional<std::string> find_stream(const CompoundFile& file, std::string_view name, uint64_t limit);

// The bytes of the sector chain from `start`, at most `limit`; a chain ends
// at a marker, a repeated sector, a sector outside the file or the FAT.
std::string read_chain(const CompoundFile& file, uint32_t start, uint64_t limit);
std::string read_mini_chain(const CompoundFile& file, uint32_t start, uint64_t limit);

}  // namespace vantoli
