// Little-endian fields of binary formats. The caller checks that the bytes
// are there; these only assemble them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantoli {

inline uint8_t byte_at(std::string_view bytes, size_t offset) { return static_cast<uint8_t>(bytes[offset]); }

inline uint16_t load_u16le(std::string_view bytes, size_t offset) {
    return static_cast<uint16_t>(byte_at(bytes, offset) | (byte_at(bytes, offset + 1) << 8));
}

inline uint32_t load_u32le(std::string_view bytes, size_t offset) {
    return static_cast<uint32_t>(byte_at(bytes, offset)) | (static_cast<uint32_t>(byte_at(bytes, offset + 1)) << 8) |
           (static_cast<uint32_t>(byte_at(bytes, offset + 2)) << 16) |
           (static_cast<uint32_t>(byte_at(bytes, offset + 3)) << 24);
}

// True when `count` bytes from `offset` lie inside a buffer of `size` bytes,
// without overflowing.
inline bool fits(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

}  // namespace vantoli
