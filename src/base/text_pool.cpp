#include "base/text_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

namespace vantoli {

namespace {

uint64_t slot_value(const MappedBytes& slots, size_t index) {
    uint64_t value;
    std::memcpy(&value, slots.data() + index * sizeof value, sizeof value);
    return value;
}

void set_slot_value(MappedBytes& slots, size_t index, uint64_t value) {
    std::memcpy(slots.data() + index * sizeof value, &value, sizeof value);
}

}  // namespace

uint64_t TextPool::intern(std::string_view text) {
    if ((m_count + 1) * 2 > m_slots.size() / sizeof(uint64_t)) grow();
    const size_t mask = m_slots.size() / sizeof(uint64_t) - 1;
    for (size_t index = std::hash<std::string_view>{}(text)&mask;; index = (index + 1) & mask) {
        const uint64_t value = slot_value(m_slots, index);
        if (value == 0) {
            const auto size = static_cast<uint32_t>(text.size());
            const size_t id = m_texts.append(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
            m_texts.append(text.substr(0, size));
            set_slot_value(m_slots, index, id + 1);
            ++m_count;
            return id;
        }
        if (this->text(value - 1) == text) return value - 1;
    }
}

std::string_view TextPool::text(uint64_t id) const {
    if (id + sizeof(uint32_t) > m_texts.size()) return {};
    uint32_t size;
    std::memcpy(&size, m_texts.data() + id, sizeof size);
    return m_texts.view(id + sizeof size, std::min<size_t>(size, m_texts.size() - id - sizeof size));
}

void TextPool::grow() {
    MappedBytes slots;
    const size_t count = std::bit_ceil(std::max<size_t>(16, (m_count + 1) * 2));
    slots.resize(count * sizeof(uint64_t));
    for (size_t index = 0; index < m_slots.size() / sizeof(uint64_t); ++index) {
        const uint64_t value = slot_value(m_slots, index);
        if (value == 0) continue;
        size_t to = std::hash<std::string_view>{}(text(value - 1)) & (count - 1);
        while (slot_value(slots, to) != 0) to = (to + 1) & (count - 1);
        set_slot_value(slots, to, value);
    }
    m_slots = std::move(slots);
}

void TextPool::shrink_to_fit() { m_texts.shrink_to_fit(); }

TextKey text_key(std::string_view text) {
    uint64_t fnv = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : text) fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return TextKey{std::hash<std::string_view>{}(text), fnv};
}

}  // namespace vantoli
