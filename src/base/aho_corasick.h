// Finds every occurrence of many byte strings in a text with one walk over
// it (Aho–Corasick), so that asking about thousands of strings costs the
// length of the text plus the occurrences, not the text times the strings.
// Bytes are compared as they are: no case folding, no normalising.
//
// Usage:
//     const AhoCorasick automaton({"/h/a.pdf", "/h/b.pdf"});
//     automaton.for_each_match(text, [&](uint32_t pattern) { ++mentions[pattern]; });
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

class AhoCorasick {
public:
    // Empty patterns never match; a repeated pattern is reported under the
    // index of its first copy.
    explicit AhoCorasick(const std::vector<std::string>& patterns);

    // Calls found(pattern index) once for every occurrence, at the byte where
    // it ends; occurrences ending at the same byte come longest first.
    template <class Found>
    void for_each_match(std::string_view text, Found&& found) const {
        uint32_t state = ROOT;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            state = step(state, byte);
            for (uint32_t at = m_pattern[state] != NO_PATTERN ? state : m_output_link[state]; at != NONE;
                 at = m_output_link[at])
                found(m_pattern[at]);
        }
    }

private:
    static constexpr uint32_t ROOT = 0;
    static constexpr uint32_t NONE = UINT32_MAX;
    static constexpr uint32_t NO_PATTERN = UINT32_MAX;

    // The trie's edge from `node` on `byte`, or NONE.
    uint32_t child(uint32_t node, unsigned char byte) const;

    uint32_t step(uint32_t state, unsigned char byte) const {
        while (state != ROOT) {
            if (const uint32_t next = child(state, byte); next != NONE) return next;
            state = m_fail[state];
        }
        return m_root_step[byte];
    }

    // Edges of node n are m_edge_byte/m_edge_target[m_edge_begin[n] .. m_edge_begin[n + 1]), by byte.
    std::vector<uint32_t> m_edge_begin;
    std::vector<unsigned char> m_edge_byte;
    std::vector<uint32_t> m_edge_target;
    std::vector<uint32_t> m_fail;
    std::vector<uint32_t> m_pattern;      // the pattern that ends at the node, or NO_PATTERN
    std::vector<uint32_t> m_output_link;  // the nearest node down the failure chain that ends a pattern
    std::array<uint32_t, 256> m_root_step{};
};

}  // namespace vantoli
