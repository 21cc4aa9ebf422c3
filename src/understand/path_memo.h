// What earlier passes worked out about a file, kept by path for as long as
// what it was worked out from is unchanged, so that a pass over files it has
// seen before does not read or reckon them again.
#pragma once

#include <cstddef>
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
    std::optional<Answer> find(const std::string& path, const Inputs& inputs) const {
        std::lock_guard lock(m_guard);
        auto found = m_entries.find(path);
        if (found == m_entries.end() || !(found->second.inputs == inputs)) return std::nullopt;
        return found->second.answer;
    }

    void keep(const std::string& path, Inputs inputs, Answer answer) {
        std::lock_guard lock(m_guard);
        // A bound on memory; the next passes fill it again with what they see.
        if (m_entries.size() >= MAX_ENTRIES && !m_entries.contains(path)) m_entries.clear();
        m_entries.insert_or_assign(path, Entry{std::move(inputs), std::move(answer)});
    }

private:
    static constexpr size_t MAX_ENTRIES = 50'000;
    struct Entry {
        Inputs inputs;
        Answer answer;
    };
    mutable std::mutex m_guard;
    std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace vantoli
