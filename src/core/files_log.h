// Readings of table files kept between uses and brought up to date from the
// store's own log of that table: triggers in the schema note the id of every
// files row inserted, updated or deleted, by any connection, with the next
// number of one count (core/database.cpp). A reading kept at a count re-reads
// only the rows noted after it; one the log no longer reaches back to, or one
// made inside a transaction that may yet be rolled back, is read whole.
//
// Usage:
//     struct InvoiceRows {                                   // default-constructible and copyable
//         Result<void> read_all(Database& db);               // the whole reading, from nothing
//         Result<void> read_changed(Database& db, std::span<const int64_t> ids);  // these rows as they are now
//         size_t size() const;                               // rows held, to weigh a re-read against a whole one
//     };
//     std::shared_ptr<const InvoiceRows> rows = VTL_TRY(kept_files_reading<InvoiceRows>(db));
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// The count of the log: the number of the latest write noted.
Result<int64_t> files_log_count(Database& db);

// The ids of the rows written after count `since` up to `until`, ascending,
// each once; nothing when the log no longer tells what changed after `since`
// (it was cut short past it, or `since` lies ahead of `until`).
Result<std::optional<std::vector<int64_t>>> files_changed_between(Database& db, int64_t since, int64_t until);

template <class Reading>
struct KeptFilesReading {
    std::shared_ptr<Reading> reading;
    int64_t count = -1;
};

// The connection's reading of type `Reading`, up to date with the store as
// this connection sees it. The pointer stays valid and unchanged for as long
// as the caller holds it: a later call that must change it copies it first.
template <class Reading>
Result<std::shared_ptr<const Reading>> kept_files_reading(Database& db) {
    // Inside a transaction the rows seen may yet be rolled back, and with
    // them the count: what is read there is used once and not kept.
    const bool keep = !db.in_transaction();
    if (keep) VTL_TRY(db.exec("SAVEPOINT kept_files_reading"));
    auto made = [&]() -> Result<std::shared_ptr<const Reading>> {
        KeptFilesReading<Reading>& kept = db.kept<KeptFilesReading<Reading>>();
        const int64_t now = VTL_TRY(files_log_count(db));
        if (kept.reading && kept.count == now) return std::shared_ptr<const Reading>(kept.reading);
        std::optional<std::vector<int64_t>> changed;
        if (kept.reading) changed = VTL_TRY(files_changed_between(db, kept.count, now));
        std::shared_ptr<Reading> next;
        // Past a quarter of the rows, one reading of the table costs less.
        if (changed && changed->size() <= std::max<size_t>(64, kept.reading->size() / 4)) {
            next = keep && kept.reading.use_count() == 1 ? std::move(kept.reading)
                                                         : std::make_shared<Reading>(*kept.reading);
            if (keep) kept = {};
            VTL_TRY(next->read_changed(db, *changed));
        } else {
            if (keep) kept = {};
            next = std::make_shared<Reading>();
            VTL_TRY(next->read_all(db));
        }
        if (keep) kept = {next, now};
        return std::shared_ptr<const Reading>(std::move(next));
    }();
    if (keep) {
        if (!made) (void)db.exec("ROLLBACK TO kept_files_reading");
        (void)db.exec("RELEASE kept_files_reading");
    }
    return made;
}

}  // namespace vantoli
