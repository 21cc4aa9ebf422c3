// Compact ways to keep many texts: a pool that keeps each distinct text once
// and names it by a number, and a key that stands for a text in a table that
// would rather not keep it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/mapped_bytes.h"

namespace vantoli {

// Texts kept once each, in mappings of their own (base/mapped_bytes.h), and
// named by a number (their place in the pool).
class TextPool {
public:
    uint64_t intern(std::string_view text);
    // A number intern() gave; valid until the next intern().
    std::string_view text(uint64_t id) const;
    void shrink_to_fit();

private:
    void grow();

    MappedBytes m_texts;  // each text: its length (4 bytes), then its bytes
    MappedBytes m_slots;  // open addressing by the text's hash: its number + 1, 0 when free
    size_t m_count = 0;
};

// Two independent 64-bit hashes of a text (16 bytes instead of the text).
// Two texts would have to agree in both to share a key: where a wrong match
// matters, what the key leads to is checked against the text's own facts.
struct TextKey {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const TextKey&) const = default;
};
TextKey text_key(std::string_view text);

struct TextKeyHash {
    size_t operator()(const TextKey& key) const noexcept { return key.first; }
};

}  // namespace vantoli
