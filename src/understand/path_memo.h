// What earlier passes worked out about a file, kept by path for as long as
// what it was worked out from is unchanged, so that a pass over files it has
// seen before does not read or reckon them again. The pass owns its memos
// (understand/analysis_memory.h) and hands them to the analysis.
//
// Memory follows the files the passes see: each pass starts with
// start_pass(), and an entry that the pass before it neither found nor kept
// is dropped then. Nothing is dropped during a pass, so a home of any size
// is remembered whole from one pass to the next.
//
// After a pass, compact() copies the entries into fresh memory: entries made
// while the pass's threads were allocating lie spread over pages that are
// otherwise free, which the heap cannot hand back while one entry sits on
// each.
//
// A path is kept as two independent 64-bit hashes of its text rather than the
// text itself (16 bytes instead of a string of about a hundred in each entry
// of a home of any size). Two paths would have to agree in both to share an
// entry, and even then an answer is only given back when the inputs it was
// worked out from are equal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vantoli {

// `Inputs` is everything the answer depends on (compared with ==); an entry
// whose inputs differ is worked out again. Safe to share between threads.
template <class Inputs, class Answer>
class PathMemo {
public:
    PathMemo() = default;
    PathMemo(const PathMemo&) = delete;
    PathMemo& operator=(const PathMemo&) = delete;

    // Called by the organizing pass as it starts, before any analysis of it.
    void start_pass() { m_pass_number.fetch_add(1, std::memory_order_relaxed); }

    std::optional<Answer> find(std::string_view path, const Inputs& inputs) {
        const Key key = key_of(path);
        std::lock_guard lock(m_guard);
        const uint64_t pass = catch_up();
        auto found = m_entries.find(key);
        if (found == m_entries.end() || !(found->second.inputs == inputs)) return std::nullopt;
        found->second.used_in = pass;
        return found->second.answer;
    }

    void keep(std::string_view path, Inputs inputs, Answer answer) {
        const Key key = key_of(path);
        std::lock_guard lock(m_guard);
        const uint64_t pass = catch_up();
        m_changed = true;
        m_entries.insert_or_assign(key, Entry{std::move(inputs), std::move(answer), pass});
    }

    size_t size() const {
        std::lock_guard lock(m_guard);
        return m_entries.size();
    }

    // Copies the entries into fresh memory (see above), unless none was
    // kept or dropped since the last time: then they lie where they were.
    void compact() {
        std::lock_guard lock(m_guard);
        if (!m_changed) return;
        m_changed = false;
        std::unordered_map<Key, Entry, KeyHash> fresh;
        fresh.reserve(m_entries.size());
        for (const auto& [path, entry] : m_entries) fresh.emplace(path, entry);
        m_entries = std::move(fresh);
    }

private:
    struct Key {
        uint64_t first = 0;
        uint64_t second = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept { return key.first; }
    };
    static Key key_of(std::string_view path) {
        uint64_t fnv = 0xcbf29ce484222325ULL;  // FNV-1a
        for (const char c : path) fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return Key{std::hash<std::string_view>{}(path), fnv};
    }

    struct Entry {
        Inputs inputs;
        Answer answer;
        uint64_t used_in;  // the pass that last found or kept it
    };

    // The first use in a new pass drops what the previous pass did not use;
    // answers the current pass.
    uint64_t catch_up() {
        const uint64_t pass = m_pass_number.load(std::memory_order_relaxed);
        if (pass == m_pass) return pass;
        if (std::erase_if(m_entries, [&](const auto& entry) { return entry.second.used_in + 1 < pass; }) > 0)
            m_changed = true;
        m_pass = pass;
        return pass;
    }

    std::atomic<uint64_t> m_pass_number{0};
    mutable std::mutex m_guard;
    std::unordered_map<Key, Entry, KeyHash> m_entries;
    uint64_t m_pass = 0;
    bool m_changed = false;
};

}  // namespace vantoli
