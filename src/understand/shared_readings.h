// A reading that many decisions make alike (the SSH configuration parsed,
// the shell histories prepared for searching), made once and handed to each
// of them while what it read still reads the same: its record (understand/
// reads.h) is checked as a kept plan's is, and a decision handed the reading
// stands on that record, as if it had read it itself. A file it read whole
// that was written a moment before (its stamp too recent to tell a change
// made in the same clock tick) is recorded with the bytes read of it, and
// the check reads them again (BytesStamp); a reading whose record cannot be
// kept otherwise (a folder listed just after a change) is handed only to the
// decisions of the pass that made it. Kept for a few scopes (the home
// folder and account the reading depends on besides its record), the newest
// of each; safe to share between threads, and no lock is held while a
// reading is made: a decision that finds one being made for its scope waits
// for it.
//
// Usage:
//     static SharedReadings<Config> configs(2);
//     std::shared_ptr<const Config> config =
//         configs.get(scope, context, reads, [&](Reads& own) { return read_config(context, own); });
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/pass_context.h"
#include "understand/reads.h"

namespace vantoli {

template <typename T>
class SharedReadings {
public:
    explicit SharedReadings(size_t scopes) : m_scopes(std::max<size_t>(1, scopes)) {}

    // The reading for `scope` that still holds for `reads` (its moment, its
    // pass, `context`'s environment), or one `make(Reads&)` makes now.
    template <typename Make>
    std::shared_ptr<const T> get(const std::string& scope, const PassContext& context, Reads& reads, Make&& make) {
        const uint64_t pass = reads.pass() ? reads.pass()->serial() : 0;
        std::vector<Entry> kept;
        while (true) {
            bool making = false;
            kept.clear();
            {
                std::lock_guard lock(m_guard);
                for (const Entry& entry : m_entries)
                    if (entry.scope == scope) kept.push_back(entry);
                making = m_making.contains(scope);
            }
            for (const Entry& entry : kept) {
                if (!holds(entry, context, reads, pass)) continue;
                reads.stand_on(entry.record);
                return entry.value;
            }
            std::unique_lock lock(m_guard);
            if (making || m_making.contains(scope)) {
                // Another decision is making one: what it makes may hold here too.
                m_made.wait(lock, [&] { return !m_making.contains(scope); });
                continue;
            }
            m_making.insert(scope);
            break;
        }
        Reads own(reads.now(), reads.pass());
        own.note_bytes_read();
        std::shared_ptr<const T> value;
        try {
            value = std::make_shared<const T>(make(own));
        } catch (...) {
            finish(scope, nullptr);
            throw;
        }
        Entry entry{scope, own.take_record(), pass, value};
        reads.stand_on(entry.record);
        finish(scope, &entry);
        return value;
    }

private:
    struct Entry {
        std::string scope;
        ReadRecord record;
        uint64_t pass = 0;  // the pass that made it
        std::shared_ptr<const T> value;
    };

    static bool holds(const Entry& entry, const PassContext& context, Reads& reads, uint64_t pass) {
        if (entry.record.repeatable) return still_holds(entry.record, context, reads.now(), reads.pass());
        return pass != 0 && entry.pass == pass && lists_still_hold(entry.record, context) &&
               stamps_still_hold(entry.record, reads.now(), reads.pass());
    }

    void finish(const std::string& scope, Entry* made) {
        {
            std::lock_guard lock(m_guard);
            m_making.erase(scope);
            if (made) {
                std::erase_if(m_entries, [&](const Entry& entry) { return entry.scope == scope; });
                if (m_entries.size() >= m_scopes) m_entries.erase(m_entries.begin());
                m_entries.push_back(std::move(*made));
            }
        }
        m_made.notify_all();
    }

    const size_t m_scopes;
    std::mutex m_guard;
    std::condition_variable m_made;
    std::vector<Entry> m_entries;  // the oldest first
    std::set<std::string> m_making;
};

}  // namespace vantoli
