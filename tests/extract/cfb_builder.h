// Builds small, well-formed compound files in memory for the reader's tests,
// and gives the offsets of the structures a test wants to damage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli::testing {

// Marks used in place of a sector or entry number. CFB_FREE and CFB_NO_ENTRY have the same value
// but different places: the first in sector tables, the second in directory links.
inline constexpr uint32_t CFB_FREE = 0xFFFFFFFF;
inline constexpr uint32_t CFB_END_OF_CHAIN = 0xFFFFFFFE;
inline constexpr uint32_t CFB_FAT_SECTOR = 0xFFFFFFFD;
inline constexpr uint32_t CFB_NO_ENTRY = 0xFFFFFFFF;

// The root takes entry 0, so a node's entry number is its index plus one: parent 2 means nodes[1].
// Parents must exist, as they index arrays unchecked.
struct CfbNode {
    std::string name;
    std::string data;
    uint8_t type = 2;   // 2 stream, 1 storage
    size_t parent = 0;  // entry number of the storage holding it (0: the root)
};

// Writes low byte first and in place; the string must already reach past the offset, since it is
// never grown.
inline void put_u16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline void put_u32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Correct for ASCII only, because the high byte is always zero. No terminator is added.
inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

struct BuiltCfb {
    std::string bytes;
    uint32_t sector_size = 512;
    uint32_t first_directory_sector = 0;
    // Entry 0 is the root and holds the start of the mini stream. Storages and empty streams keep
    // the end-of-chain mark.
    std::vector<uint32_t> start_sectors;  // per entry; mini sectors for small streams

    // The header fills the first sector-sized block, so sector 0 starts at 512, or at 4096 with
    // large sectors.
    size_t sector_offset(uint32_t n) const { return (size_t{n} + 1) * sector_size; }
    // FAT sectors are the first ones of the file, in order.
    size_t fat_entry_offset(uint32_t n) const {
        // With 512-byte sectors each FAT sector holds 128 entries, so entry 130 is the third in
        // sector 1, at 1024 + 8 = 1032.
        return sector_offset(n / (sector_size / 4)) + 4 * (n % (sector_size / 4));
    }
    // The directory's sectors follow each other.
    size_t dir_entry_offset(size_t entry) const { return sector_offset(first_directory_sector) + 128 * entry; }

    // Appends one sector holding `content` (zero-padded) and returns its number.
    uint32_t append_sector(std::string_view content = {}) {
        // Content beyond one sector is cut off. The FAT is not touched, so a test has to link the
        // new sector itself.
        std::string sector(sector_size, '\0');
        sector.replace(0, std::min(content.size(), sector.size()), content.substr(0, sector_size));
        bytes += sector;
        // One is taken off for the header and one for counting from zero: a file grown to six
        // blocks has just gained sector 4.
        return static_cast<uint32_t>(bytes.size() / sector_size - 2);
    }
};

// Streams below 4,096 bytes go into the mini stream; children of a storage
// hang off its child link as a chain of right siblings.
inline BuiltCfb build_cfb(const std::vector<CfbNode>& nodes, uint32_t sector_size = 512) {
    // The layout is fixed by counting first: all sector numbers are assigned in the FAT before the
    // file is allocated and any content is written.
    BuiltCfb out;
    out.sector_size = sector_size;
    const uint32_t S = sector_size;
    const uint32_t cutoff = 4096;
    auto sectors_for = [&](size_t size) { return static_cast<uint32_t>((size + S - 1) / S); };

    const size_t entry_count = nodes.size() + 1;
    std::string mini_stream;
    std::vector<uint32_t> mini_fat;
    out.start_sectors.assign(entry_count, CFB_END_OF_CHAIN);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (node.type != 2 || node.data.empty() || node.data.size() >= cutoff) continue;
        uint32_t first = static_cast<uint32_t>(mini_fat.size());
        uint32_t count = static_cast<uint32_t>((node.data.size() + 63) / 64);
        // A 100-byte stream needs two mini sectors. If three exist already, it starts at 3, whose
        // entry points to 4, and 4 ends the chain.
        for (uint32_t k = 0; k < count; ++k) mini_fat.push_back(k + 1 < count ? first + k + 1 : CFB_END_OF_CHAIN);
        std::string padded = node.data;
        // Padding to whole mini sectors keeps the mini stream's length in step with the mini FAT,
        // so the next stream's number points at its data.
        padded.resize(size_t{count} * 64, '\0');
        mini_stream += padded;
        out.start_sectors[i + 1] = first;
    }

    const uint32_t dir_sectors = sectors_for(entry_count * 128);
    const uint32_t mini_fat_sectors = sectors_for(mini_fat.size() * 4);
    const uint32_t mini_stream_sectors = sectors_for(mini_stream.size());
    uint32_t big_sectors = 0;
    for (const auto& node : nodes)
        if (node.type == 2 && node.data.size() >= cutoff) big_sectors += sectors_for(node.data.size());
    const uint32_t others = dir_sectors + mini_fat_sectors + mini_stream_sectors + big_sectors;
    // The FAT has to cover its own sectors too: 128 others at 128 entries per sector need two, not
    // one.
    uint32_t fat_sectors = 1;
    while (uint64_t{fat_sectors} * (S / 4) < uint64_t{others} + fat_sectors) ++fat_sectors;

    std::vector<uint32_t> fat(size_t{fat_sectors} * (S / 4), CFB_FREE);
    uint32_t next = 0;
    for (uint32_t k = 0; k < fat_sectors; ++k) fat[next++] = CFB_FAT_SECTOR;
    // Takes the next free numbers in a row, so the order of calls is the order in the file. A
    // count of zero uses no sector and returns the end mark.
    auto chain = [&](uint32_t count) {
        uint32_t first = next;
        for (uint32_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : CFB_END_OF_CHAIN;
        return count == 0 ? CFB_END_OF_CHAIN : first;
    };
    out.first_directory_sector = chain(dir_sectors);
    uint32_t first_mini_fat = chain(mini_fat_sectors);
    uint32_t mini_stream_start = chain(mini_stream_sectors);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].type == 2 && nodes[i].data.size() >= cutoff)
            out.start_sectors[i + 1] = chain(sectors_for(nodes[i].data.size()));
    out.start_sectors[0] = mini_stream_start;
    const uint32_t total = next;

    std::string& b = out.bytes;
    b.assign(size_t{total + 1} * S, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(signature[i]);
    put_u16(b, 24, 0x3E);
    put_u16(b, 26, S == 512 ? 3 : 4);
    put_u16(b, 28, 0xFFFE);
    // The sector size as a power of two, 2^9 = 512 or 2^12 = 4096. No other size can be described,
    // so callers must pass one of these.
    put_u16(b, 30, S == 512 ? 9 : 12);
    put_u16(b, 32, 6);
    put_u32(b, 44, fat_sectors);
    put_u32(b, 48, out.first_directory_sector);
    put_u32(b, 56, cutoff);
    put_u32(b, 60, first_mini_fat);
    put_u32(b, 64, mini_fat_sectors);
    put_u32(b, 68, CFB_END_OF_CHAIN);
    put_u32(b, 72, 0);
    // The header has room for 109 FAT sectors and no further list is written, which bounds the
    // size of a built file.
    for (uint32_t k = 0; k < 109; ++k) put_u32(b, 76 + 4 * k, k < fat_sectors ? k : CFB_FREE);

    for (size_t k = 0; k < fat.size(); ++k) put_u32(b, out.sector_offset(0) + 4 * k, fat[k]);
    auto write_chain = [&](uint32_t first, std::string_view data) {
        // Relies on chain() having given out consecutive sectors. Empty data writes nothing, so an
        // end mark as the start is never turned into an offset.
        for (size_t at = 0; at < data.size(); at += S) {
            uint32_t sector = first + static_cast<uint32_t>(at / S);
            b.replace(out.sector_offset(sector), std::min<size_t>(S, data.size() - at), data.substr(at, S));
        }
    };
    std::string mini_fat_bytes(mini_fat.size() * 4, '\0');
    for (size_t k = 0; k < mini_fat.size(); ++k) put_u32(mini_fat_bytes, 4 * k, mini_fat[k]);
    write_chain(first_mini_fat, mini_fat_bytes);
    write_chain(mini_stream_start, mini_stream);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].type == 2 && nodes[i].data.size() >= cutoff) write_chain(out.start_sectors[i + 1], nodes[i].data);

    // Directory: each storage's children form a right-sibling chain.
    std::vector<uint32_t> child(entry_count, CFB_NO_ENTRY), right(entry_count, CFB_NO_ENTRY);
    // The latest child of each storage, to which the next one is linked. Two nodes under the root
    // give child[0] = 1 and right[1] = 2.
    std::vector<uint32_t> last(entry_count, CFB_NO_ENTRY);
    for (size_t i = 0; i < nodes.size(); ++i) {
        uint32_t id = static_cast<uint32_t>(i + 1);
        size_t parent = nodes[i].parent;
        if (last[parent] == CFB_NO_ENTRY)
            child[parent] = id;
        else
            right[last[parent]] = id;
        last[parent] = id;
    }
    auto write_entry = [&](size_t i, std::string_view name, uint8_t type, uint64_t size) {
        std::string e(128, '\0');
        std::string n = utf16le(name);
        e.replace(0, n.size(), n);
        // The length is in bytes and includes the two-byte terminator, so "Root Entry" gives 22.
        // Names must stay within 31 characters to fit the 64 bytes before this field.
        put_u16(e, 64, static_cast<uint16_t>(n.size() + 2));
        e[66] = static_cast<char>(type);
        e[67] = 1;
        put_u32(e, 68, CFB_NO_ENTRY);
        put_u32(e, 72, right[i]);
        put_u32(e, 76, child[i]);
        put_u32(e, 116, out.start_sectors[i]);
        put_u32(e, 120, static_cast<uint32_t>(size));
        b.replace(out.dir_entry_offset(i), 128, e);
    };
    // The root's size is that of the mini stream, matching the start sector stored for entry 0.
    write_entry(0, "Root Entry", 5, mini_stream.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        write_entry(i + 1, nodes[i].name, nodes[i].type, nodes[i].type == 2 ? nodes[i].data.size() : 0);
    return out;
}

// `count` bytes of varied content, so a misplaced sector shows.
inline std::string pattern_bytes(size_t count, uint8_t seed = 1) {
    std::string out(count, '\0');
    // i * 31 repeats every 256 bytes, so i / 256 is added to tell sectors apart: with seed 1, byte
    // 0 is 7 and byte 512 is 9.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + i / 256) & 0xFF);
    return out;
}

}  // namespace vantoli::testing
