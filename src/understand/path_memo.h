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
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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

    std::optional<Answer> find(const std::string& path, const Inputs& inputs) {
        std::lock_guard lock(m_guard);
        const uint64_t pass = catch_up();
        auto found = m_entries.find(path);
        if (found == m_entries.end() || !(found->second.inputs == inputs)) return std::nullopt;
        found->second.used_in = pass;
        return found->second.answer;
    }

    void keep(const std::string& path, Inputs inputs, Answer answer) {
        std::lock_guard lock(m_guard);
        const uint64_t pass = catch_up();
        m_changed = true;
        m_entries.insert_or_assign(path, Entry{std::move(inputs), std::move(answer), pass});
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
        std::unordered_map<std::string, Entry> fresh;
        fresh.reserve(m_entries.size());
        for (const auto& [path, entry] : m_entries) fresh.emplace(path, entry);
        m_entries = std::move(fresh);
    }

private:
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
    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_pass = 0;
    bool m_changed = false;
};

}  // namespace vantoli
