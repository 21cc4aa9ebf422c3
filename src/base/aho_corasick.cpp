/*
 * Builds the automaton in the constructor: a trie of the sorted patterns, flattened into
 * contiguous edge arrays, then failure and output links worked out breadth first. After that the
 * arrays are only read. step(), shared by the constructor and the text scan, asks child() for an
 * edge and falls back along m_fail until one fits or the root is reached.
 */
#include "base/aho_corasick.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vantoli {

AhoCorasick::AhoCorasick(const std::vector<std::string>& patterns) {
    // Inserted in sorted order, each node's children arrive sorted by byte
    // and a shared prefix always runs along the last child added.
    std::vector<uint32_t> order(patterns.size());
    std::iota(order.begin(), order.end(), 0u);
    // string_view orders chars as unsigned bytes, which matches the keys child() searches by; with
    // a signed order, 0x80 would sort before 'a' and break its binary search.
    std::ranges::stable_sort(order, {}, [&](uint32_t index) -> std::string_view { return patterns[index]; });

    std::vector<std::vector<std::pair<unsigned char, uint32_t>>> children(1);
    m_pattern.assign(1, NO_PATTERN);
    for (const uint32_t index : order) {
        const std::string& pattern = patterns[index];
        if (pattern.empty()) continue;
        uint32_t node = ROOT;
        for (const char c : pattern) {
            const auto byte = static_cast<unsigned char>(c);
            auto& edges = children[node];
            // With "ab" then "ac", the second reuses the node of 'a' and adds 'c' after 'b'.
            if (!edges.empty() && edges.back().first == byte) {
                node = edges.back().second;
                continue;
            }
            const auto added = static_cast<uint32_t>(children.size());
            edges.emplace_back(byte, added);
            children.emplace_back();
            m_pattern.push_back(NO_PATTERN);
            node = added;
        }
        if (m_pattern[node] == NO_PATTERN || index < m_pattern[node]) m_pattern[node] = index;
    }

    const size_t nodes = children.size();
    m_edge_begin.reserve(nodes + 1);
    for (const auto& edges : children) {
        m_edge_begin.push_back(static_cast<uint32_t>(m_edge_byte.size()));
        for (const auto& [byte, target] : edges) {
            m_edge_byte.push_back(byte);
            m_edge_target.push_back(target);
        }
    }
    // The closing entry gives the last node an end too, since child() reads m_edge_begin[node +
    // 1].
    m_edge_begin.push_back(static_cast<uint32_t>(m_edge_byte.size()));

    m_root_step.fill(ROOT);
    for (const auto& [byte, target] : children[ROOT]) m_root_step[byte] = target;

    // Breadth first, so a node's failure target, which is shallower, is done before it.
    m_fail.assign(nodes, ROOT);
    m_output_link.assign(nodes, NONE);
    std::vector<uint32_t> queue;
    queue.reserve(nodes);
    // Depth-one nodes keep ROOT as failure target: step(ROOT, byte) would return the node itself
    // and make a failure loop.
    for (const auto& [byte, target] : children[ROOT]) queue.push_back(target);
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t node = queue[head];
        for (const auto& [byte, target] : children[node]) {
            // For "he" and "she", node "sh" fails to "h", so "she" fails to "he", which ends a
            // pattern and becomes its output link.
            m_fail[target] = step(m_fail[node], byte);
            const uint32_t fail = m_fail[target];
            m_output_link[target] = m_pattern[fail] != NO_PATTERN ? fail : m_output_link[fail];
            queue.push_back(target);
        }
    }
}

uint32_t AhoCorasick::child(uint32_t node, unsigned char byte) const {
    const auto first = m_edge_byte.begin() + m_edge_begin[node];
    const auto last = m_edge_byte.begin() + m_edge_begin[node + 1];
    const auto found = last - first <= 8 ? std::find(first, last, byte) : std::lower_bound(first, last, byte);
    // lower_bound may stop at a larger byte, so the hit is checked.
    if (found == last || *found != byte) return NONE;
    return m_edge_target[static_cast<size_t>(found - m_edge_byte.begin())];
}

}  // namespace vantoli
