// A growable run of bytes in an anonymous mapping of its own rather than on
// the heap, for large tables that live long (the analysis memos). Freed or
// shrunk, its pages go back to the system at once; it never sits among the
// heap's small chunks to keep their pages from being handed back; growing
// moves its pages instead of copying them, and pages reserved but never
// written cost no memory.
//
//     MappedBytes bytes;
//     const size_t at = bytes.append("record");  // offsets stay valid, pointers do not
//     bytes.shrink_to_fit();
#pragma once

#include <cstddef>
#include <string_view>

namespace vantoli {

class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes();
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    std::byte* data() { return m_data; }
    const std::byte* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    std::string_view view(size_t offset, size_t size) const {
        return {reinterpret_cast<const char*>(m_data) + offset, size};
    }

    // Adds `bytes` at the end; the offset they start at. Throws
    // std::bad_alloc when the mapping cannot grow, as a container does.
    size_t append(std::string_view bytes);
    // New bytes read as zero.
    void resize(size_t size);
    // Room for `capacity` bytes without moving.
    void reserve(size_t capacity);
    // Gives back the pages past the size (all of them when empty).
    void shrink_to_fit();

private:
    void remap(size_t capacity);

    std::byte* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace vantoli
