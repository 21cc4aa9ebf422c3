/*
 * Keeps a growable byte buffer in anonymous private pages instead of the heap. Appending and
 * resizing go through reserve to remap, which alone changes the mapping's size; mremap can grow it
 * by moving pages rather than copying bytes. The size never exceeds the capacity, and a null
 * pointer goes with a capacity of zero.
 */
#include "base/mapped_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vantoli {

namespace {

size_t page_size() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t whole_pages(size_t bytes) {
    const size_t page = page_size();
    // Rounds up: with 4096-byte pages, 1 gives 4096, 4097 gives 8192 and 0 stays 0.
    return (bytes + page - 1) / page * page;
}

}  // namespace

MappedBytes::~MappedBytes() {
    if (m_data) ::munmap(m_data, m_capacity);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    if (this != &other) {
        if (m_data) ::munmap(m_data, m_capacity);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void MappedBytes::remap(size_t capacity) {
    if (capacity == m_capacity) return;
    if (capacity == 0) {
        ::munmap(m_data, m_capacity);
        m_data = nullptr;
        m_capacity = 0;
        return;
    }
    void* moved = m_data ? ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Thrown before the fields change, so the old mapping is still owned.
    if (moved == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<std::byte*>(moved);
    m_capacity = capacity;
}

void MappedBytes::reserve(size_t capacity) {
    if (capacity > m_capacity) remap(whole_pages(capacity));
}

// Answers the offset where the bytes start, not a pointer, because later growth may move the
// buffer.
size_t MappedBytes::append(std::string_view bytes) {
    const size_t at = m_size;
    if (bytes.size() > m_capacity - m_size) reserve(std::max(m_size + bytes.size(), m_capacity * 2));
    if (!bytes.empty()) std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return at;
}

void MappedBytes::resize(size_t size) {
    if (size > m_capacity) reserve(std::max(size, m_capacity * 2));
    // Bytes past the size may be left over from before a shrink, so they are cleared rather than
    // assumed zero.
    if (size > m_size) std::memset(m_data + m_size, 0, size - m_size);
    m_size = size;
}

void MappedBytes::shrink_to_fit() { remap(whole_pages(m_size)); }

}  // namespace vantoli
