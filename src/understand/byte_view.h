// Bounds-checked reads of numbers and signatures from bytes of a file that
// may be anything: whatever does not fit is absent, never read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantoli {

class ByteView {
public:
    explicit ByteView(std::string_view bytes) : m_bytes(bytes) {}

    size_t size() const { return m_bytes.size(); }
    std::string_view bytes() const { return m_bytes; }

    bool at(size_t offset, std::string_view signature) const {
        return offset <= m_bytes.size() && m_bytes.size() - offset >= signature.size() &&
               m_bytes.substr(offset, signature.size()) == signature;
    }
    bool starts(std::string_view signature) const { return at(0, signature); }

    std::optional<uint8_t> u8(size_t offset) const {
        if (offset >= m_bytes.size()) return std::nullopt;
        return static_cast<uint8_t>(m_bytes[offset]);
    }
    // Unsigned numbers of 1 to 4 bytes.
    std::optional<uint32_t> le(size_t offset, size_t width) const { return number(offset, width, false); }
    std::optional<uint32_t> be(size_t offset, size_t width) const { return number(offset, width, true); }

    // Up to `length` bytes from `offset`; empty past the end.
    std::string_view slice(size_t offset, size_t length) const {
        if (offset > m_bytes.size()) return {};
        return m_bytes.substr(offset, length);
    }

private:
    std::optional<uint32_t> number(size_t offset, size_t width, bool big_endian) const {
        if (offset > m_bytes.size() || m_bytes.size() - offset < width) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<uint8_t>(m_bytes[offset + (big_endian ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    std::string_view m_bytes;
};

}  // namespace vantoli
