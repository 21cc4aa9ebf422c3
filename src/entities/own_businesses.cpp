#include "entities/own_businesses.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/hashing.h"
#include "base/json.h"
#include "base/time.h"
#include "core/files_log.h"
#include "core/files_present.h"
#include "understand/invoice_parties.h"
#include "understand/name_tokens.h"
#include "understand/vendors.h"

namespace vantoli {

namespace {

constexpr size_t MIN_BUSINESS_KEY = 3;
constexpr size_t MIN_INVOICES_PER_SIDE = 2;

// The column as stored text; any other type fails the read. The bytes are
// kept as they are, since a path need not be valid UTF-8.
Result<std::string> stored_text(const Statement& row, int index) {
    if (row.column_type(index) == ColumnType::Text) return row.text(index);
    return row.checked_text(index);  // its error names the column and its type
}

bool business_candidate(const Company& company) { return !company.person && company.key.size() >= MIN_BUSINESS_KEY; }

// 128 bits of the text's BLAKE3 digest: two texts agreeing in them are taken
// for the same text.
struct TextDigest {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const TextDigest&) const = default;
};
struct TextDigestHash {
    size_t operator()(const TextDigest& digest) const noexcept { return digest.low; }
};

TextDigest digest_of(std::string_view text) {
    Blake3Hasher hasher;
    hasher.update(text);
    const std::string hex = hasher.finish_hex();
    TextDigest digest;
    std::from_chars(hex.data(), hex.data() + 16, digest.high, 16);
    std::from_chars(hex.data() + 16, hex.data() + 32, digest.low, 16);
    return digest;
}

// A company looked for that stands on a side of an invoice: its place among
// the companies looked for, the side, and the other party's key once asked
// for (empty when there is none to group by).
struct NamedSide {
    uint32_t company = 0;
    BusinessSide side = BusinessSide::Issuer;
    std::optional<std::string> party;
};

// Adds to `sides` the side each company of `keys` at the places `asked`
// stands on in the text, those standing on none left out, and keeps them in
// the order of the companies: the text searched for its bill-to label once,
// not once per company.
void add_sides_in(std::string_view text, std::span<const std::string> keys, std::span<const uint32_t> asked,
                  std::vector<NamedSide>& sides) {
    if (asked.empty()) return;
    const BillToSearch search = find_bill_to(text);
    for (const uint32_t at : asked) {
        const BusinessSide side = business_side(search, keys[at]);
        if (side != BusinessSide::Elsewhere) sides.push_back({at, side, std::nullopt});
    }
    std::ranges::sort(sides, {}, &NamedSide::company);
}

// The places of `keys`, in order.
std::vector<uint32_t> every_place(std::span<const std::string> keys) {
    std::vector<uint32_t> places(keys.size());
    for (uint32_t at = 0; at < keys.size(); ++at) places[at] = at;
    return places;
}

// The key of the other party of an invoice the own business `own_key` takes
// part in; empty when there is none, or when it names the business itself
// (a branch of it).
std::string other_party(std::string_view text, std::string_view own_key) {
    const BillToSearch search = find_bill_to(text);
    const std::string header_tokens = tokenize_name(bill_to_window(search));
    const std::optional<std::string_view> vendor = known_vendor(header_tokens);
    const std::optional<InvoiceParty> party = invoice_counterparty(text, own_key, vendor);
    if (!party || !party->name) return {};
    std::string key = name_key(*party->name);
    if (key.find(own_key) != std::string::npos) return {};
    return key;
}

// Whether a company unanswered is own: at least two invoices still there on
// each side. One-sided evidence is never enough (a supplier the user buys
// from issues many invoices without ever being billed), so the files are
// looked at only while both sides could still reach two.
template <class Reading, class StillThere>
bool could_be_own(const std::vector<std::pair<uint32_t, uint32_t>>& named_in, const std::vector<Reading*>& read,
                  StillThere& still_there) {
    size_t issued_named = 0;
    for (const auto& [at, side] : named_in) issued_named += read[at]->sides[side].side == BusinessSide::Issuer;
    if (issued_named < MIN_INVOICES_PER_SIDE || named_in.size() - issued_named < MIN_INVOICES_PER_SIDE) return false;
    size_t issued = 0;
    size_t billed = 0;
    for (const auto& [at, side] : named_in) {
        if (!still_there(at)) continue;
        (read[at]->sides[side].side == BusinessSide::Issuer ? issued : billed) += 1;
        if (issued >= MIN_INVOICES_PER_SIDE && billed >= MIN_INVOICES_PER_SIDE) return true;
    }
    return false;
}

}  // namespace

struct InvoiceReadings::Kept {
    struct Reading {
        std::vector<NamedSide> sides;
        // The places of the companies looked for whose side the text was not
        // read for yet (companies added to the list since it was read).
        std::vector<uint32_t> unread;
        uint64_t met = 0;  // the last detection that met the text
    };
    // The keys of the companies looked for, in the list's order: a reading
    // holds for these alone.
    std::vector<std::string> keys;
    std::unordered_map<TextDigest, Reading, TextDigestHash> by_text;

    // Which invoices' files were there.
    KeptPresence files;
    uint64_t detections = 0;

    // The last detection over kept texts, with all it stood on: the texts'
    // generation, the companies' keys, the answers and the stamp of every
    // folder a file was looked for in. None when a file was looked for
    // without a folder stamp to trust.
    struct LastDetection {
        uint64_t generation = 0;
        std::vector<std::string> keys;
        std::map<std::string, bool> answers;
        std::vector<std::pair<std::string, FileIdentity>> folders;
        std::shared_ptr<const OwnBusinesses> result;
    };
    std::optional<LastDetection> last;

    // Makes the readings those of the companies of `next`: the side a text
    // gives a company depends on the text and the company's key alone, so a
    // company still looked for keeps its side (and its other party), one no
    // longer looked for is dropped, and one added is left for the text's
    // next meeting to read.
    void look_for(const std::vector<std::string>& next) {
        std::vector<std::optional<uint32_t>> moved(keys.size());
        std::vector<uint32_t> added;
        for (uint32_t at = 0; at < next.size(); ++at) {
            // Keys may repeat: each place of the old list serves one place of the new.
            uint32_t old = 0;
            while (old < keys.size() && (moved[old] || keys[old] != next[at])) ++old;
            if (old < keys.size())
                moved[old] = at;
            else
                added.push_back(at);
        }
        for (auto& [digest, reading] : by_text) {
            std::erase_if(reading.sides, [&](const NamedSide& named) { return !moved[named.company]; });
            for (NamedSide& named : reading.sides) named.company = *moved[named.company];
            std::ranges::sort(reading.sides, {}, &NamedSide::company);
            std::erase_if(reading.unread, [&](uint32_t company) { return !moved[company]; });
            for (uint32_t& company : reading.unread) company = *moved[company];
            reading.unread.insert(reading.unread.end(), added.begin(), added.end());
        }
        keys = next;
    }
};

InvoiceReadings::InvoiceReadings() = default;
InvoiceReadings::~InvoiceReadings() = default;

std::unique_ptr<InvoiceReadings::Kept> InvoiceReadings::take() {
    std::lock_guard lock(m_guard);
    return std::move(m_kept);
}

void InvoiceReadings::give_back(std::unique_ptr<Kept> kept) {
    std::lock_guard lock(m_guard);
    m_kept = std::move(kept);
}

InvoiceReadings& InvoiceReadings::shared() {
    static InvoiceReadings readings;
    return readings;
}

namespace {

constexpr std::string_view INVOICE_ROWS =
    "SELECT id, path, text FROM files WHERE category IN ('Invoice', 'Receipt') AND text IS NOT NULL";

std::pair<uint64_t, uint64_t> digest_pair(std::string_view text) {
    const TextDigest digest = digest_of(text);
    return {digest.high, digest.low};
}

uint64_t next_generation() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// The invoice texts kept with the connection (core/files_log.h), in id order.
struct InvoiceRows {
    std::vector<int64_t> ids;
    std::vector<InvoiceText> texts;
    std::vector<std::pair<uint64_t, uint64_t>> digests;
    uint64_t generation = 0;

    Result<void> read_all(Database& db) {
        ids.clear();
        texts.clear();
        digests.clear();
        generation = next_generation();
        auto rows = VTL_TRY(db.query(fmt::format("{} ORDER BY id", INVOICE_ROWS)));
        while (VTL_TRY(rows.step())) {
            ids.push_back(rows.int64(0));
            texts.push_back({VTL_TRY(stored_text(rows, 1)), VTL_TRY(stored_text(rows, 2))});
            digests.push_back(digest_pair(texts.back().text));
        }
        return {};
    }

    Result<void> read_changed(Database& db, std::span<const int64_t> changed) {
        const uint64_t before = generation;
        generation = next_generation();
        bool touched = false;
        for (const int64_t id : changed)
            if (const auto at = std::ranges::lower_bound(ids, id); at != ids.end() && *at == id) {
                texts.erase(texts.begin() + (at - ids.begin()));
                digests.erase(digests.begin() + (at - ids.begin()));
                ids.erase(at);
                touched = true;
            }
        const std::string asked = dump_json(OrderedJson(std::vector<int64_t>(changed.begin(), changed.end())));
        auto rows = VTL_TRY(
            db.query(fmt::format("{} AND id IN (SELECT value FROM json_each(?1)) ORDER BY id", INVOICE_ROWS), asked));
        while (VTL_TRY(rows.step())) {
            const int64_t id = rows.int64(0);
            const auto at = std::ranges::lower_bound(ids, id);
            InvoiceText read{VTL_TRY(stored_text(rows, 1)), VTL_TRY(stored_text(rows, 2))};
            digests.insert(digests.begin() + (at - ids.begin()), digest_pair(read.text));
            texts.insert(texts.begin() + (at - ids.begin()), std::move(read));
            ids.insert(at, id);
            touched = true;
        }
        // Rows that are no invoices changed nothing here.
        if (!touched) generation = before;
        return {};
    }

    size_t size() const { return ids.size(); }
};

}  // namespace

Result<KeptInvoiceTexts> kept_invoice_texts(Database& db) {
    std::shared_ptr<const InvoiceRows> rows = VTL_TRY(kept_files_reading<InvoiceRows>(db));
    return KeptInvoiceTexts{std::shared_ptr<const std::vector<InvoiceText>>(rows, &rows->texts), rows->generation,
                            std::shared_ptr<const std::vector<std::pair<uint64_t, uint64_t>>>(rows, &rows->digests)};
}

Result<std::vector<InvoiceText>> load_invoice_texts(Database& db) { return *VTL_TRY(kept_invoice_texts(db)).texts; }

Result<std::map<std::string, bool>> load_businesses(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT key, own FROM businesses"));
    std::map<std::string, bool> out;
    while (VTL_TRY(rows.step())) {
        std::string key = VTL_TRY(stored_text(rows, 0));
        if (rows.column_type(1) != ColumnType::Integer) {
            return fail("The answer stored for the business “" + key + "” is not a number");
        }
        out[std::move(key)] = rows.int64(1) != 0;
    }
    return out;
}

bool any_business_candidate(std::span<const Company> companies) {
    return std::ranges::any_of(companies, business_candidate);
}

namespace {

bool folders_unchanged(const std::vector<std::pair<std::string, FileIdentity>>& folders, int64_t now) {
    return std::ranges::all_of(
        folders, [&](const auto& folder) { return trusted_folder_stamp(folder.first, now) == folder.second; });
}

// One invoice a detection goes through, with its text's digest.
struct InvoiceRef {
    const InvoiceText* invoice = nullptr;
    TextDigest digest;
};

// Each invoice with its digest: the one given, else worked out.
std::vector<InvoiceRef> refs_of(std::span<const InvoiceText> invoices,
                                std::span<const std::pair<uint64_t, uint64_t>> digests) {
    const bool given = digests.size() == invoices.size();
    std::vector<InvoiceRef> refs;
    refs.reserve(invoices.size());
    for (size_t at = 0; at < invoices.size(); ++at)
        refs.push_back(
            {&invoices[at], given ? TextDigest{digests[at].first, digests[at].second} : digest_of(invoices[at].text)});
    return refs;
}

std::span<const std::pair<uint64_t, uint64_t>> digests_of(const KeptInvoiceTexts& kept) {
    if (!kept.digests) return {};
    return *kept.digests;
}

// Whether each text read afresh is the kept text of its path.
bool same_as_kept(const KeptInvoiceTexts& kept, std::span<const InvoiceText> fresh) {
    std::unordered_map<std::string_view, std::string_view> read_now;
    read_now.reserve(fresh.size());
    for (const InvoiceText& read : fresh)
        if (!read_now.try_emplace(read.path, read.text).second) return false;
    size_t found = 0;
    for (const InvoiceText& stored : *kept.texts)
        if (const auto read = read_now.find(stored.path); read != read_now.end()) {
            if (read->second != stored.text) return false;
            ++found;
        }
    return found == fresh.size();
}

// The kept texts but those of the paths read afresh, then the fresh ones.
std::vector<InvoiceRef> refs_with_fresh(const KeptInvoiceTexts& kept, std::span<const InvoiceText> fresh) {
    // Looked up, not scanned: a large home has tens of thousands of both.
    std::unordered_set<std::string_view> read_now;
    read_now.reserve(fresh.size());
    for (const InvoiceText& read : fresh) read_now.insert(read.path);
    std::vector<InvoiceRef> refs = refs_of(*kept.texts, digests_of(kept));
    std::erase_if(refs, [&](const InvoiceRef& ref) { return read_now.contains(ref.invoice->path); });
    std::ranges::move(refs_of(fresh, {}), std::back_inserter(refs));
    return refs;
}

// `generation` names the texts when they are kept ones; `now` is the moment
// of the detection's looks.
std::shared_ptr<const OwnBusinesses> detect(std::span<const InvoiceRef> invoices, std::span<const Company> companies,
                                            const std::map<std::string, bool>& answers, InvoiceReadings& readings,
                                            int64_t now, std::optional<uint64_t> generation) {
    if (!any_business_candidate(companies)) return std::make_shared<const OwnBusinesses>();
    std::vector<const Company*> candidates;
    std::vector<std::string> keys;
    for (const Company& company : companies) {
        if (!business_candidate(company)) continue;
        candidates.push_back(&company);
        keys.push_back(company.key);
    }
    std::unique_ptr<InvoiceReadings::Kept> kept = readings.take();
    if (!kept) kept = std::make_unique<InvoiceReadings::Kept>();
    if (kept->keys != keys) kept->look_for(keys);
    if (const auto& last = kept->last; generation && last && last->generation == *generation && last->keys == keys &&
                                       last->answers == answers && folders_unchanged(last->folders, now)) {
        std::shared_ptr<const OwnBusinesses> result = last->result;
        readings.give_back(std::move(kept));
        return result;
    }
    const uint64_t detection = ++kept->detections;

    // Each text read once, and only if no earlier detection read it; then
    // the invoices naming each company, in invoice order.
    std::vector<InvoiceReadings::Kept::Reading*> read;
    read.reserve(invoices.size());
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> naming(candidates.size());  // invoice, its side
    for (uint32_t at = 0; at < invoices.size(); ++at) {
        auto [found, added] = kept->by_text.try_emplace(invoices[at].digest);
        InvoiceReadings::Kept::Reading& reading = found->second;
        if (added) reading.unread = every_place(kept->keys);
        if (!reading.unread.empty()) {
            add_sides_in(invoices[at].invoice->text, kept->keys, reading.unread, reading.sides);
            reading.unread.clear();
            readings.count_read();
        }
        reading.met = detection;
        read.push_back(&reading);
        for (uint32_t side = 0; side < reading.sides.size(); ++side)
            naming[reading.sides[side].company].emplace_back(at, side);
    }
    // Whether the file is still there: looked at once, and only for an
    // invoice whose file can change the answer.
    std::vector<std::optional<bool>> present(invoices.size());
    KeptPresence::Round files(kept->files, now);
    const auto still_there = [&](uint32_t at) {
        if (!present[at]) present[at] = files.still_there(invoices[at].invoice->path);
        return *present[at];
    };

    auto result = std::make_shared<OwnBusinesses>();
    for (uint32_t company_at = 0; company_at < candidates.size(); ++company_at) {
        const Company& company = *candidates[company_at];
        const auto& named_in = naming[company_at];
        const auto answer = answers.find(company.key);
        if (answer != answers.end() ? !answer->second : !could_be_own(named_in, read, still_there)) continue;
        result->keys.insert(company.key);

        for (const auto& [at, side] : named_in) {
            if (!still_there(at)) continue;
            NamedSide& named = read[at]->sides[side];
            const InvoiceText& invoice = *invoices[at].invoice;
            if (!named.party) named.party = other_party(invoice.text, company.key);
            if (named.party->empty()) continue;
            const bool buyer = named.side == BusinessSide::Buyer;
            result->counterparties[{company.key, buyer, *named.party}].add(invoice.path);
        }
    }
    // What neither this detection nor the one before met is let go.
    std::erase_if(kept->by_text, [&](const auto& entry) { return entry.second.met + 1 < detection; });
    files.let_go_unmet();
    readings.count_file_looks(files.looks());
    if (generation) {
        kept->last.reset();
        if (auto folders = files.folders_looked_in())
            kept->last = InvoiceReadings::Kept::LastDetection{.generation = *generation,
                                                              .keys = keys,
                                                              .answers = answers,
                                                              .folders = std::move(*folders),
                                                              .result = result};
    }
    readings.give_back(std::move(kept));
    return result;
}

}  // namespace

OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers, InvoiceReadings& readings,
                                    int64_t now) {
    return *detect(refs_of(invoices, {}), companies, answers, readings, now, std::nullopt);
}

OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers) {
    return detect_own_businesses(invoices, companies, answers, InvoiceReadings::shared(), unix_now());
}

std::shared_ptr<const OwnBusinesses> detect_own_businesses(const KeptInvoiceTexts& invoices,
                                                           std::span<const Company> companies,
                                                           const std::map<std::string, bool>& answers) {
    return detect(refs_of(*invoices.texts, digests_of(invoices)), companies, answers, InvoiceReadings::shared(),
                  unix_now(), invoices.generation);
}

OwnBusinesses detect_own_businesses(const KeptInvoiceTexts& kept, std::span<const InvoiceText> fresh,
                                    std::span<const Company> companies, const std::map<std::string, bool>& answers) {
    // Texts read afresh as they are kept, path for path, leave the kept
    // texts the detection's input: its answer over them may be the one kept.
    if (same_as_kept(kept, fresh))
        return *detect(refs_of(*kept.texts, digests_of(kept)), companies, answers, InvoiceReadings::shared(),
                       unix_now(), kept.generation);
    return *detect(refs_with_fresh(kept, fresh), companies, answers, InvoiceReadings::shared(), unix_now(),
                   std::nullopt);
}

}  // namespace vantoli
