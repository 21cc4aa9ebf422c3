#include "entities/own_businesses.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/hashing.h"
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

bool still_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::status(path, error));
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

// The side each company of `keys` stands on in the text, those standing on
// none left out: the text searched for its bill-to label once, not once per
// company.
std::vector<NamedSide> sides_in(std::string_view text, std::span<const std::string> keys) {
    const BillToSearch search = find_bill_to(text);
    std::vector<NamedSide> sides;
    for (uint32_t at = 0; at < keys.size(); ++at) {
        const BusinessSide side = business_side(search, keys[at]);
        if (side != BusinessSide::Elsewhere) sides.push_back({at, side, std::nullopt});
    }
    return sides;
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

// A folder as stat() found it: its entries are as they were while all of it
// is the same (an entry made, removed or renamed changes the modification
// time, a change of its permissions the status time).
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FolderStamp&) const = default;
};

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// The folder's stamp, when it can be trusted to change with its next change:
// a file system stamps changes with the clock as it stood at its last tick,
// so a folder changed in the tick it is looked at could change again in it
// without its stamp showing.
std::optional<FolderStamp> trusted_stamp(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const FolderStamp stamp{info.st_dev, info.st_ino, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    if (std::max(stamp.modified_ns, stamp.changed_ns) >= nanoseconds(now)) return std::nullopt;
    return stamp;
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
        uint64_t met = 0;  // the last detection that met the text
    };
    // The keys of the companies looked for, in the list's order: a reading
    // holds for these alone.
    std::vector<std::string> keys;
    std::unordered_map<TextDigest, Reading, TextDigestHash> by_text;

    // Which files of a folder were there, by name, for as long as the
    // folder's stamp is the one they were seen under: regular files and
    // names with no entry only (a link's target can go without its folder
    // changing).
    struct FolderLook {
        FolderStamp stamp;
        std::unordered_map<std::string, bool> present;
        uint64_t met = 0;
    };
    std::unordered_map<std::string, FolderLook> folders;
    uint64_t detections = 0;
};

namespace {

// Whether the files of a detection are still there, each asked once, a
// folder's answers kept while the folder is unchanged.
class FilesThere {
public:
    FilesThere(InvoiceReadings::Kept& kept, InvoiceReadings& readings) : m_kept(kept), m_readings(readings) {}

    bool still_there(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) return looked_at(path);
        InvoiceReadings::Kept::FolderLook* look = folder_look(path.substr(0, slash == 0 ? 1 : slash));
        if (look == nullptr) return looked_at(path);
        const std::string name = path.substr(slash + 1);
        if (const auto known = look->present.find(name); known != look->present.end()) return known->second;
        m_readings.count_file_look();
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) return still_exists(path);
            look->present.emplace(name, true);
            return true;
        }
        if (errno != ENOENT) return still_exists(path);
        look->present.emplace(name, false);
        return false;
    }

private:
    bool looked_at(const std::string& path) {
        m_readings.count_file_look();
        return still_exists(path);
    }

    // The folder's kept answers when its stamp can be trusted, emptied when
    // it changed since; none when it cannot (each file is then asked).
    InvoiceReadings::Kept::FolderLook* folder_look(const std::string& folder) {
        const auto [seen, first] = m_seen.try_emplace(folder, nullptr);
        if (!first) return seen->second;
        const std::optional<FolderStamp> stamp = trusted_stamp(folder);
        if (!stamp) return nullptr;
        InvoiceReadings::Kept::FolderLook& look = m_kept.folders[folder];
        if (look.stamp != *stamp) {
            look.present.clear();
            look.stamp = *stamp;
        }
        look.met = m_kept.detections;
        seen->second = &look;
        return &look;
    }

    InvoiceReadings::Kept& m_kept;
    InvoiceReadings& m_readings;
    std::unordered_map<std::string, InvoiceReadings::Kept::FolderLook*> m_seen;  // this detection's
};

}  // namespace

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

Result<std::vector<InvoiceText>> load_invoice_texts(Database& db) {
    auto rows =
        VTL_TRY(db.query("SELECT path, text FROM files WHERE category IN ('Invoice', 'Receipt') AND text IS NOT NULL"));
    std::vector<InvoiceText> out;
    while (VTL_TRY(rows.step())) {
        std::string path = VTL_TRY(stored_text(rows, 0));
        std::string text = VTL_TRY(stored_text(rows, 1));
        out.push_back({std::move(path), std::move(text)});
    }
    return out;
}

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

OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers, InvoiceReadings& readings) {
    if (!any_business_candidate(companies)) return {};
    std::vector<const Company*> candidates;
    std::vector<std::string> keys;
    for (const Company& company : companies) {
        if (!business_candidate(company)) continue;
        candidates.push_back(&company);
        keys.push_back(company.key);
    }
    std::unique_ptr<InvoiceReadings::Kept> kept = readings.take();
    if (!kept) kept = std::make_unique<InvoiceReadings::Kept>();
    if (kept->keys != keys) {
        kept->by_text.clear();
        kept->keys = keys;
    }
    const uint64_t detection = ++kept->detections;

    // Each text read once, and only if no earlier detection read it; then
    // the invoices naming each company, in invoice order.
    std::vector<InvoiceReadings::Kept::Reading*> read;
    read.reserve(invoices.size());
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> naming(candidates.size());  // invoice, its side
    for (uint32_t at = 0; at < invoices.size(); ++at) {
        auto [found, added] = kept->by_text.try_emplace(digest_of(invoices[at].text));
        InvoiceReadings::Kept::Reading& reading = found->second;
        if (added) {
            reading.sides = sides_in(invoices[at].text, kept->keys);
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
    FilesThere files(*kept, readings);
    const auto still_there = [&](uint32_t at) {
        if (!present[at]) present[at] = files.still_there(invoices[at].path);
        return *present[at];
    };

    OwnBusinesses result;
    for (uint32_t company_at = 0; company_at < candidates.size(); ++company_at) {
        const Company& company = *candidates[company_at];
        const auto& named_in = naming[company_at];
        const auto answer = answers.find(company.key);
        if (answer != answers.end() ? !answer->second : !could_be_own(named_in, read, still_there)) continue;
        result.keys.insert(company.key);

        for (const auto& [at, side] : named_in) {
            if (!still_there(at)) continue;
            NamedSide& named = read[at]->sides[side];
            if (!named.party) named.party = other_party(invoices[at].text, company.key);
            if (named.party->empty()) continue;
            const bool buyer = named.side == BusinessSide::Buyer;
            result.counterparties[{company.key, buyer, *named.party}].emplace_back(invoices[at].path);
        }
    }
    // What neither this detection nor the one before met is let go.
    std::erase_if(kept->by_text, [&](const auto& entry) { return entry.second.met + 1 < detection; });
    std::erase_if(kept->folders, [&](const auto& entry) { return entry.second.met + 1 < detection; });
    readings.give_back(std::move(kept));
    return result;
}

OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers) {
    return detect_own_businesses(invoices, companies, answers, InvoiceReadings::shared());
}

}  // namespace vantoli
