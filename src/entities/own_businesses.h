// Which companies of the list are the user's own businesses: a company that
// issued at least two of the stored invoices and receipts and was billed on at
// least two others, unless the user answered otherwise. For each own business
// the invoices already known are grouped by side and other party, so a new
// invoice can be filed next to the earlier ones exchanged with that party.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/company.h"
#include "core/database.h"

namespace vantoli {

// One stored invoice or receipt with its document text.
struct InvoiceText {
    std::string path;
    std::string text;

    bool operator==(const InvoiceText&) const = default;
};

// Every recorded Invoice and Receipt that has a text, in table order.
Result<std::vector<InvoiceText>> load_invoice_texts(Database& db);
// The same without a copy: the texts the connection keeps, brought up to
// date with the rows written since it last read them, and a number that
// names their content: equal numbers, equal texts (unique in the process).
struct KeptInvoiceTexts {
    std::shared_ptr<const std::vector<InvoiceText>> texts;
    uint64_t generation = 0;
    // 128 bits of each text's BLAKE3 digest (high, low), in the texts'
    // order, worked out once as the row was read.
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint64_t>>> digests;
};
Result<KeptInvoiceTexts> kept_invoice_texts(Database& db);

// The user's answers: business name key -> own. Any stored value other than 0
// counts as own; a key without a row is left to detection.
Result<std::map<std::string, bool>> load_businesses(Database& db);

// Whether any of `companies` could be an own business (not a person, a key
// of 3 characters or more): without one the detection finds nothing, and
// the invoices need not be read for it.
bool any_business_candidate(std::span<const Company> companies);

// What the detection read in each invoice text, kept from one detection to
// the next so that a detection reads only the texts it has not met: for the
// companies it looked for, the side of the invoice each stands on and, once
// asked, the other party. A reading is worked out from the text and each
// company's key alone and kept under a digest of the text; when the
// companies looked for change, what it holds of a company still looked for
// stays, and the text is read again for the companies added only. Whether an
// invoice's file is still there is kept under the stamp of its folder (the
// device, inode and times stat() gives it), for as long as the folder has
// that stamp; the answers are read afresh by every detection. Readings and
// folders no detection met in its last two calls are let go. Safe to share between threads: a
// detection takes the readings to itself while it runs, and one running
// beside it starts from none.
class InvoiceReadings {
public:
    InvoiceReadings();
    ~InvoiceReadings();
    InvoiceReadings(const InvoiceReadings&) = delete;
    InvoiceReadings& operator=(const InvoiceReadings&) = delete;

    struct Kept;

    // Moves the kept readings out (none when another detection holds them),
    // and back.
    std::unique_ptr<Kept> take();
    void give_back(std::unique_ptr<Kept> kept);

    // The readings of the process, which detections not handed others use.
    static InvoiceReadings& shared();

    // How many texts the detections read so far (a text met again is not
    // read again), and how many files they looked for on the disk (a file
    // whose folder is unchanged is not looked for again).
    uint64_t texts_read() const { return m_texts_read.load(std::memory_order_relaxed); }
    uint64_t file_looks() const { return m_file_looks.load(std::memory_order_relaxed); }
    void count_read() { m_texts_read.fetch_add(1, std::memory_order_relaxed); }
    void count_file_looks(uint64_t looks) { m_file_looks.fetch_add(looks, std::memory_order_relaxed); }

private:
    std::mutex m_guard;
    std::unique_ptr<Kept> m_kept;
    std::atomic<uint64_t> m_texts_read{0};
    std::atomic<uint64_t> m_file_looks{0};
};

// The own businesses among `companies` and their invoices by (own key, buyer
// side, other party's key). Invoices whose file is gone are ignored; people
// and companies with keys shorter than 3 characters are never own businesses.
// Never fails. Reads each text through `readings`, which gives the same
// answer as reading them all again; `now` (Unix seconds) is the moment of
// its looks, which tells whether a folder's stamp is old enough to keep the
// answers of its files under.
OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers, InvoiceReadings& readings, int64_t now);
// The same through the process's readings, now.
OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers);
// The same for the kept texts: the last answer for the same texts (by their
// generation), companies and answers stands while every folder its files
// were looked for in keeps its stamp, and is shared, not copied.
std::shared_ptr<const OwnBusinesses> detect_own_businesses(const KeptInvoiceTexts& invoices,
                                                           std::span<const Company> companies,
                                                           const std::map<std::string, bool>& answers);
// The own businesses once `fresh` texts are read beside the kept ones (a
// kept text of the same path gives way to the fresh one; an empty one names
// no one), grouped by party. The kept texts are not copied.
OwnBusinesses detect_own_businesses(const KeptInvoiceTexts& kept, std::span<const InvoiceText> fresh,
                                    std::span<const Company> companies, const std::map<std::string, bool>& answers);

}  // namespace vantoli
