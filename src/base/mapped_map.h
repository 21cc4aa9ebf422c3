// Maps and sets of small fixed-size values (trivially copyable, keys
// compared with ==) kept in mappings of their own (base/mapped_bytes.h)
// rather than as a heap chunk per entry: for tables of many entries, so that
// they neither hold the heap's freed pages in place when they outlive the
// work that filled them, nor leave it scattered when they go.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/mapped_bytes.h"

namespace vantoli {

template <class Key, class Value, class Hash>
class MappedMap {
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);
    static constexpr size_t ENTRY = sizeof(Key) + sizeof(Value);

public:
    size_t size() const { return m_count; }

    std::optional<Value> find(const Key& key) const {
        if (m_count == 0) return std::nullopt;
        const size_t slot = find_slot(key);
        if (!occupied(slot)) return std::nullopt;
        Value value;
        std::memcpy(&value, m_entries.data() + slot * ENTRY + sizeof(Key), sizeof(Value));
        return value;
    }

    bool contains(const Key& key) const { return find(key).has_value(); }

    // Whether the key was not there before.
    bool insert_or_assign(const Key& key, const Value& value) {
        if ((m_count + 1) * 2 > slot_count()) grow();
        const size_t slot = find_slot(key);
        const bool added = !occupied(slot);
        std::byte* entry = m_entries.data() + slot * ENTRY;
        std::memcpy(entry, &key, sizeof(Key));
        std::memcpy(entry + sizeof(Key), &value, sizeof(Value));
        m_used.data()[slot] = std::byte{1};
        m_count += added;
        return added;
    }

    // Gives its pages back.
    void clear() { *this = MappedMap(); }

private:
    size_t slot_count() const { return m_used.size(); }
    bool occupied(size_t slot) const { return m_used.data()[slot] != std::byte{0}; }
    Key key_at(size_t slot) const {
        Key key;
        std::memcpy(&key, m_entries.data() + slot * ENTRY, sizeof(Key));
        return key;
    }
    // The slot holding `key`, or the free one where it would go.
    size_t find_slot(const Key& key) const {
        const size_t mask = slot_count() - 1;
        for (size_t slot = Hash{}(key)&mask;; slot = (slot + 1) & mask)
            if (!occupied(slot) || key_at(slot) == key) return slot;
    }
    void grow() {
        MappedMap larger;
        const size_t count = std::bit_ceil(std::max<size_t>(16, (m_count + 1) * 2));
        larger.m_entries.resize(count * ENTRY);
        larger.m_used.resize(count);
        for (size_t slot = 0; slot < slot_count(); ++slot) {
            if (!occupied(slot)) continue;
            Value value;
            std::memcpy(&value, m_entries.data() + slot * ENTRY + sizeof(Key), sizeof(Value));
            larger.insert_or_assign(key_at(slot), value);
        }
        *this = std::move(larger);
    }

    MappedBytes m_entries;  // each: the key's bytes, then the value's
    MappedBytes m_used;     // a byte per slot: 1 when it holds an entry
    size_t m_count = 0;
};

template <class T, class Hash>
class MappedSet {
public:
    size_t size() const { return m_map.size(); }
    bool contains(const T& value) const { return m_map.contains(value); }
    // Whether it was not there before.
    bool insert(const T& value) { return m_map.insert_or_assign(value, Nothing{}); }
    void clear() { m_map.clear(); }

private:
    struct Nothing {};
    MappedMap<T, Nothing, Hash> m_map;
};

}  // namespace vantoli
