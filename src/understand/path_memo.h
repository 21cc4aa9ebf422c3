// What earlier passes worked out about a file, kept by path for as long as
// what it was worked out from is unchanged, so that a pass over files it has
// seen before does not read or reckon them again.
//
// Memory follows the files the passes see: each pass starts with
// start_memo_pass(), and an entry that the pass before it neither found nor
// kept is dropped then. Nothing is dropped during a pass, so a home of any
// size is remembered whole from one pass to the next.
//
// After a pass, compact_memos() copies every memo's entries into fresh
// memory: entries made while the pass's threads were allocating lie spread
// over pages that are otherwise free, which the heap cannot hand back while
// one entry sits on each.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantoli {

namespace memo_detail {
inline std::atomic<uint64_t> pass_number{0};

class Compactable {
public:
    virtual void compact() = 0;

protected:
    ~Compactable() = default;
};

// Every memo alive, for compact_memos.
struct Registry {
    std::mutex guard;
    std::vector<Compactable*> memos;
};
// Never destroyed: a compaction running late at exit still finds it.
inline Registry& registry() {
    static Registry* const all = new Registry;
    return *all;
}
}  // namespace memo_detail

// Copies the entries of every memo into fresh memory (see above).
inline void compact_memos() {
    auto& all = memo_detail::registry();
    std::lock_guard lock(all.guard);
    for (memo_detail::Compactable* memo : all.memos) memo->compact();
}

// Called by the organizing pass as it starts, before any analysis of it.
inline void start_memo_pass() { memo_detail::pass_number.fetch_add(1, std::memory_order_relaxed); }

// `Inputs` is everything the answer depends on (compared with ==); an entry
// whose inputs differ is worked out again. Safe to share between threads.
template <class Inputs, class Answer>
class PathMemo final : private memo_detail::Compactable {
public:
    PathMemo() {
        auto& all = memo_detail::registry();
        std::lock_guard lock(all.guard);
        all.memos.push_back(this);
    }
    ~PathMemo() {
        auto& all = memo_detail::registry();
        std::lock_guard lock(all.guard);
        std::erase(all.memos, static_cast<memo_detail::Compactable*>(this));
    }
    PathMemo(const PathMemo&) = delete;
    PathMemo& operator=(const PathMemo&) = delete;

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
        m_entries.insert_or_assign(path, Entry{std::move(inputs), std::move(answer), pass});
    }

    size_t size() const {
        std::lock_guard lock(m_guard);
        return m_entries.size();
    }

private:
    void compact() override {
        std::lock_guard lock(m_guard);
        std::unordered_map<std::string, Entry> fresh;
        fresh.reserve(m_entries.size());
        for (const auto& [path, entry] : m_entries) fresh.emplace(path, entry);
        m_entries = std::move(fresh);
    }

    struct Entry {
        Inputs inputs;
        Answer answer;
        uint64_t used_in;  // the pass that last found or kept it
    };

    // The first use in a new pass drops what the previous pass did not use;
    // answers the current pass.
    uint64_t catch_up() {
        const uint64_t pass = memo_detail::pass_number.load(std::memory_order_relaxed);
        if (pass == m_pass) return pass;
        std::erase_if(m_entries, [&](const auto& entry) { return entry.second.used_in + 1 < pass; });
        m_pass = pass;
        return pass;
    }

    mutable std::mutex m_guard;
    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_pass = 0;
};

}  // namespace vantoli
