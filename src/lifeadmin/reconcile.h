// Bill payment matching, the life-admin upkeep run by the life_admin command
// and every half hour by the watcher loop (and, over the files written since
// its last run, after every watcher pass and before Bills lists its dates:
// reconcile_written_files): every stored document text is read
// for dates (stored as the dated-documents pass stores them), payment proofs
// (receipts, invoices stamped PAID, zero-balance statements) settle the open
// bills they pay (dismissed = 1, paid_by, paid_at). Missing content
// fingerprints are filled afterwards, at most 200 per run, by a step of its
// own. Neither holds the database lock while it reads a file or a text:
//     VTL_TRY(reconcile_deadlines(state));          // locks to list and load the texts and to store
//     VTL_TRY(fill_deadline_fingerprints(state));   // locks only to list and to write
//
// What each text gives is kept between runs, per stored file and database:
// a run reads and extracts only the texts whose file row changed (path,
// size, modification time, content hash or whether it has a text) and, when
// the own-business names changed, the texts with a due date, which the names
// label; the others replay their kept findings, so
// the answers are those of reading every text again. The fingerprint of a
// document whose dates have no row yet (a copy of one tracked elsewhere
// stays so) is kept too, while the file keeps its size, times and inode.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/app_state.h"
#include "core/database.h"
#include "lifeadmin/fingerprint.h"

namespace vantoli {

// Called with a stored text's path just before the text is read for dates
// (tests).
using TextReadingHook = std::function<void(const std::string& path)>;

// The caller holds no database lock. The run takes it to list the stored
// texts and to load the changed ones a batch at a time, and releases it
// while they are read for dates and while the fingerprints of documents
// whose dates have no row yet are read with `read`; it takes it again to
// settle and store, in the order and with the result of one locked run. A
// reading is used only when its file row did not change meanwhile; what
// changed is looked at again. Runs never overlap. The first database error
// ends the run; what was written before it stays.
Result<void> reconcile_deadlines(AppState& state, const FingerprintReader& read = document_fingerprint,
                                 const TextReadingHook& reading = {});

// reconcile_deadlines over the files rows written since the last run (the
// store's log of table files tells which): the texts that came, changed or
// moved are read for dates, their bills stored and their payment proofs
// settled, as a whole run would; the other texts keep what the last run
// stored. When the own-business names changed, the texts with a due date
// (which the names label) are read and stored again, and the payment proofs
// settle again, beside them. A run over every text when no run came before
// it in this process or when the log no longer reaches back to it. Cheap
// enough to follow every organizing pass, so that a bill is
// in Bills as soon as it was organized. True when one of those texts has
// dates or shows a payment.
Result<bool> reconcile_written_files(AppState& state, const FingerprintReader& read = document_fingerprint,
                                     const TextReadingHook& reading = {});

inline constexpr int FINGERPRINT_FILL_LIMIT = 200;

// Fills the fingerprint and size of up to FINGERPRINT_FILL_LIMIT not
// dismissed rows that have none; a file that cannot be read leaves its row
// as it was. The database lock is taken only to list the rows and to write
// the results, never while a file is read; a result is written only where
// the row still has the path that was read and still no fingerprint. The
// caller holds no lock.
Result<void> fill_deadline_fingerprints(AppState& state, const FingerprintReader& read = document_fingerprint);

// A text that shows a payment made: a paid status, a zero balance or a PAID
// stamp, and no unpaid or partly paid marker.
bool is_payment_proof(std::string_view text);

// The file name's stem, lower-cased, without trailing copy markers ("(1)",
// "_paid", " copy", " receipt"); only when it holds a run of 4 digits.
std::optional<std::string> payment_name_key(std::string_view file_name);

// Whether a reference ("Invoice No. 42") names one document (an invoice,
// bill, receipt or order number) rather than an account, customer, card or
// policy number that every bill of the account carries.
bool is_document_reference(std::string_view reference);

// Forgets what earlier runs kept for every database (tests).
void forget_reconcile_memory();

}  // namespace vantoli
