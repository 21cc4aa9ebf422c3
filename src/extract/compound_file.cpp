#include "extract/compound_file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "extract/legacy_chars.h"
#include "extract/little_endian.h"

namespace vantoli {

namespace {

constexpr std::array<uint8_t, 8> SIGNATURE = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t HEADER_DIFAT_ENTRIES = 109;
constexpr size_t DIR_ENTRY_SIZE = 128;
constexpr uint64_t INITIAL_CHAIN_BUFFER = 1 << 20;

// A header field past the end of a short file takes its default.
uint32_t header_u32(std::string_view bytes, size_t offset, uint32_t fallback) {
    return fits(offset, 4, bytes.size()) ? load_u32le(bytes, offset) : fallback;
}

// Sectors that lie wholly inside the file: n is usable when (n + 2) × S is
// at most the file length, which is exactly n < sector_count - 1 for this
// count. Every FAT position a chain can ask about is below it.
uint64_t sector_count(const CompoundFile& file) { return file.bytes.size() / file.sector_size; }

bool sector_usable(const CompoundFile& file, uint32_t n) {
    return n <= MAX_SECTOR_NUMBER && uint64_t{n} + 2 <= sector_count(file);
}

std::string_view sector_bytes(const CompoundFile& file, uint32_t n) {
    return std::string_view(file.bytes).substr((uint64_t{n} + 1) * file.sector_size, file.sector_size);
}

// The FAT sectors in DIFAT order: the header's 109 entries, then the DIFAT
// chain. Collection stops once the FAT they make covers every sector of the
// file, so a DIFAT listing one sector thousands of times cannot make the FAT
// many times larger than the file.
std::vector<uint32_t> fat_sector_list(const CompoundFile& file, uint32_t first_difat, uint64_t difat_bound) {
    const uint64_t words_per_sector = file.sector_size / 4;
    const uint64_t needed = (sector_count(file) + words_per_sector - 1) / words_per_sector;
    std::vector<uint32_t> list;
    uint64_t usable = 0;
    auto take = [&](uint32_t n) {
        if (n > MAX_SECTOR_NUMBER) return;
        list.push_back(n);
        if (sector_usable(file, n)) ++usable;
    };
    std::string_view bytes = file.bytes;
    for (size_t i = 0; i < HEADER_DIFAT_ENTRIES && usable < needed; ++i) {
        size_t offset = 76 + 4 * i;
        if (!fits(offset, 4, bytes.size())) break;
        take(load_u32le(bytes, offset));
    }
    std::vector<bool> seen(sector_count(file), false);
    uint64_t seen_count = 0;
    uint32_t s = first_difat;
    while (s <= MAX_SECTOR_NUMBER && usable < needed) {
        // Unusable sectors end the walk whether or not they repeat, so the
        // seen set only has to cover sectors inside the file.
        if (!sector_usable(file, s) || seen[s]) break;
        seen[s] = true;
        if (++seen_count > difat_bound) break;
        std::string_view sector = sector_bytes(file, s);
        for (uint64_t k = 0; k + 1 < words_per_sector && usable < needed; ++k) take(load_u32le(sector, 4 * k));
        s = load_u32le(sector, file.sector_size - 4);
    }
    return list;
}

DirEntry decode_dir_entry(std::string_view raw) {
    DirEntry entry;
    size_t name_bytes = std::min<size_t>(load_u16le(raw, 64), 64) & ~size_t{1};
    entry.name = utf16le_text(raw.substr(0, name_bytes), UnpairedSurrogate::Replace);
    while (!entry.name.empty() && entry.name.back() == '\0') entry.name.pop_back();
    entry.object_type = byte_at(raw, 66);
    entry.left_sibling = load_u32le(raw, 68);
    entry.right_sibling = load_u32le(raw, 72);
    entry.child = load_u32le(raw, 76);
    entry.start_sector = load_u32le(raw, 116);
    entry.size = load_u32le(raw, 120);
    return entry;
}

// A chain walk over fixed-size units of `area` linked through `next`: ends at
// a marker, a repeated unit, a unit outside the area or past the table, or
// the limit.
std::string read_linked(std::string_view area, uint64_t unit, uint64_t skip_units, const std::vector<uint32_t>& next,
                        uint32_t start, uint64_t limit) {
    const uint64_t units = area.size() / unit;
    const uint64_t usable_units = units > skip_units ? units - skip_units : 0;
    std::string out;
    // Sized by what the area can hold, never by a declared size alone; a
    // longer chain grows the buffer as it goes.
    out.reserve(static_cast<size_t>(std::min({limit, usable_units * unit, INITIAL_CHAIN_BUFFER})));
    std::vector<bool> seen(usable_units, false);
    uint32_t s = start;
    while (s <= MAX_SECTOR_NUMBER && out.size() < limit) {
        if (s >= usable_units || seen[s]) break;
        seen[s] = true;
        out.append(area.substr((s + skip_units) * unit, unit));
        if (s >= next.size()) break;
        s = next[s];
    }
    if (out.size() > limit) out.resize(static_cast<size_t>(limit));
    return out;
}

}  // namespace

std::string read_chain(const CompoundFile& file, uint32_t start, uint64_t limit) {
    // Sector n sits at (n + 1) × S: the header takes the first sector's place.
    return read_linked(file.bytes, file.sector_size, 1, file.fat, start, limit);
}

std::string read_mini_chain(const CompoundFile& file, uint32_t start, uint64_t limit) {
    return read_linked(file.mini_stream, MINI_SECTOR_SIZE, 0, file.mini_fat, start, limit);
}

std::optional<CompoundFile> open_compound_file(std::string bytes) {
    if (bytes.size() < 32 || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin(),
                                         [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        return std::nullopt;
    uint16_t shift = load_u16le(bytes, 30);
    if (shift != 9 && shift != 12) return std::nullopt;

    CompoundFile file;
    file.sector_size = uint64_t{1} << shift;
    file.bytes = std::move(bytes);
    std::string_view view = file.bytes;

    uint32_t first_dir = header_u32(view, 48, 0xFFFFFFFF);
    uint32_t cutoff = header_u32(view, 56, 0);
    file.mini_cutoff = cutoff == 0 ? 4096 : cutoff;
    uint32_t first_mini_fat = header_u32(view, 60, 0xFFFFFFFF);
    uint32_t first_difat = header_u32(view, 68, 0xFFFFFFFF);
    uint64_t difat_bound = fits(72, 4, view.size()) ? uint64_t{load_u32le(view, 72)} + 1 : uint64_t{1} << 32;

    const uint64_t words_per_sector = file.sector_size / 4;
    for (uint32_t n : fat_sector_list(file, first_difat, difat_bound)) {
        if (!sector_usable(file, n)) continue;
        std::string_view sector = sector_bytes(file, n);
        for (uint64_t k = 0; k < words_per_sector; ++k) file.fat.push_back(load_u32le(sector, 4 * k));
    }

    std::string directory = read_chain(file, first_dir, NO_READ_LIMIT);
    file.entries.reserve(directory.size() / DIR_ENTRY_SIZE);
    for (size_t at = 0; at + DIR_ENTRY_SIZE <= directory.size(); at += DIR_ENTRY_SIZE) {
        DirEntry entry = decode_dir_entry(std::string_view(directory).substr(at, DIR_ENTRY_SIZE));
        if (file.sector_size == 4096) entry.size |= uint64_t{load_u32le(directory, at + 124)} << 32;
        file.entries.push_back(std::move(entry));
    }
    if (file.entries.empty()) return std::nullopt;

    file.mini_stream = read_chain(file, file.entries[0].start_sector, file.entries[0].size);

    // Only the words of mini sectors inside the mini stream are ever looked
    // up, so the rest of a longer mini FAT chain is not read.
    std::string mini_fat = read_chain(file, first_mini_fat, 4 * (file.mini_stream.size() / MINI_SECTOR_SIZE));
    file.mini_fat.reserve(mini_fat.size() / 4);
    for (size_t at = 0; at + 4 <= mini_fat.size(); at += 4) file.mini_fat.push_back(load_u32le(mini_fat, at));
    return file;
}

std::optional<std::string> find_stream(const CompoundFile& file, std::span<const std::string_view> names,
                                       uint64_t limit) {
    const auto& entries = file.entries;
    std::vector<uint32_t> stack;
    if (!entries.empty()) stack.push_back(entries[0].child);
    std::vector<bool> taken(entries.size(), false);
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        if (n >= entries.size() || taken[n]) continue;
        taken[n] = true;
        const DirEntry& entry = entries[n];
        // Visiting as collected gives the same first match as collecting the
        // whole storage first.
        auto wanted = [&](std::string_view name) { return equals_ignoring_ascii_case(entry.name, name); };
        if (entry.object_type == STREAM_OBJECT && std::any_of(names.begin(), names.end(), wanted)) {
            uint64_t length = std::min(limit, entry.size);
            return entry.size < file.mini_cutoff ? read_mini_chain(file, entry.start_sector, length)
                                                 : read_chain(file, entry.start_sector, length);
        }
        stack.push_back(entry.left_sibling);
        stack.push_back(entry.right_sibling);
    }
    return std::nullopt;
}

std::optional<std::string> find_stream(const CompoundFile& file, std::string_view name, uint64_t limit) {
    return find_stream(file, std::span<const std::string_view>(&name, 1), limit);
}

}  // namespace vantoli
