// A reading that many decisions make alike (the SSH configuration parsed,
// the shell histories prepared for searching), made once and handed to each
// of them while what it read still reads the same: its record (understand/
// reads.h) is checked as a kept plan's is, and a decision handed the reading
// stands on that record, as if it had read it itself. A reading whose record
// cannot be kept (a file written in the same clock tick) is handed only to
// the decisions of the pass that made it; a later pass that finds the files
// it read as stamped and reads the same bytes of them again keeps it, under
// the stamps of now, rather than making it anew. Kept for a few scopes (the home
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
#include <optional>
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
            for (const Entry& entry : kept)
                if (std::optional<Entry> confirmed = confirm(entry, context, reads, pass)) {
                    reads.stand_on(confirmed->record);
                    value = confirmed->value;
                    finish(scope, &*confirmed);
                    return value;
                }
            value = std::make_shared<const T>(make(own));
        } catch (...) {
            finish(scope, nullptr);
            throw;
        }
        const bool settles = own.unsettled_by_bytes_alone();
        std::vector<Reads::BytesRead> bytes = settles ? own.bytes_read() : std::vector<Reads::BytesRead>{};
        Entry entry{scope, own.take_record(), pass, value, settles, std::move(bytes)};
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
        // Kept only for its pass because the stamps of files it read whole
        // were too recent: those files' bytes as read.
        bool settles = false;
        std::vector<Reads::BytesRead> bytes;
    };

    // A reading an earlier pass made from files stamped too recently to
    // keep it: when everything it read is as stamped and the files give the
    // bytes they gave, it is the reading that would be made now, and it is
    // kept under its stamps (for this pass alone while they are too recent
    // still).
    static std::optional<Entry> confirm(const Entry& entry, const PassContext& context, Reads& reads, uint64_t pass) {
        if (entry.record.repeatable || !entry.settles || (pass != 0 && entry.pass == pass)) return std::nullopt;
        if (!lists_still_hold(entry.record, context) || !stamps_still_hold(entry.record, reads.now(), reads.pass()))
            return std::nullopt;
        // Stamped before they are read again: a change after that leaves
        // another stamp, which the next check sees.
        Reads again(reads.now(), reads.pass());
        if (!again.reads_the_same(entry.bytes)) return std::nullopt;
        Entry confirmed = entry;
        confirmed.pass = pass;
        confirmed.record.repeatable = std::ranges::none_of(
            entry.record.stamps, [&](const DiskStamp& stamp) { return too_recent_at(stamp, reads.now()); });
        if (confirmed.record.repeatable) {
            confirmed.settles = false;
            confirmed.bytes.clear();
        }
        return confirmed;
    }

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
