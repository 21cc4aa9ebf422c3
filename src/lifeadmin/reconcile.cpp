#include "lifeadmin/reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "core/categories.h"
#include "core/file_identity.h"
#include "core/files_log.h"
#include "engine/engine_state.h"
#include "lifeadmin/bill_amounts.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/deadline_extraction.h"
#include "lifeadmin/fingerprint.h"
#include "understand/classify.h"
#include "understand/plan_names.h"
#include "understand/reads.h"
#include "understand/thread_memo.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

const Regex& unpaid_marker() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(?:unpaid|not\s+(?:yet\s+)?paid|partially\s+paid|part\s+payment|partial\s+payment|payment\s+pending|pending\s+payment)\b)");
}
const Regex& zero_balance() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(?:balance|amount|total)\s+(?:due|payable|outstanding)\b\s*[:\-]?\s*(?:₹|rs\.?|inr|us\$|\$|usd|€|eur|£|gbp)?\s*0+(?:[.,]0{1,2})?(?:\s|$))");
}
const Regex& paid_status() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(?:(?:payment\s+)?status\s*[:\-]?\s*paid|(?:has|have)\s+been\s+paid|was\s+paid|paid\s+on\s+(?:\d{1,2}[\s/.\-]|(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+\d+)|payment\s+(?:successful|completed|confirmed)|payment\s+received\s+with\s+thanks)\b)");
}
const Regex& paid_stamp() { return VTL_STATIC_REGEX(R"(\bPAID\b)"); }
const Regex& name_markers() { return VTL_STATIC_REGEX(R"((?:\s*\(\d+\)|[\s_\-]+(?:paid|copy|receipt|\d))+$)"); }

constexpr std::string_view SENTENCE_WORDS[] = {"BE", "TO", "IS", "NOT", "BEEN", "TOTAL", "AMOUNT"};
constexpr std::string_view DOCUMENT_LABELS[] = {"invoice", "bill", "receipt", "order"};

std::string flat_text(std::string_view text) {
    std::string flat(text);
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return flat;
}

// The last white-space-separated word of a text.
std::string_view last_word(std::string_view text) {
    // A word long enough to reach further back is no sentence word anyway.
    size_t from = text.size() > 64 ? text.size() - 64 : 0;
    while (from > 0 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
    text = text.substr(from);
    std::string_view word;
    for (std::string_view w : whitespace_words(text)) word = w;
    return word;
}

std::string reference_key(std::string_view reference) {
    std::string key;
    for (char c : to_lower(reference))
        if (c != ' ') key += c;
    return key;
}

bool has_four_digits(std::string_view text) {
    int run = 0;
    for (char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run >= 4) return true;
    }
    return false;
}

std::string file_name_of(std::string_view path) {
    return to_valid_utf8(fs::path(std::string(path)).filename().native());
}

// The keys by which a proof finds the bills it pays.
struct ProofKeys {
    std::optional<std::string> reference;
    bool document_reference = false;
    std::optional<std::string> party;
    std::set<std::string> due_days;
    std::optional<std::string> name;
    std::optional<year_month_day> date;
};

// What one stored text gives, kept while its file row stays the same.
struct TextEntry {
    std::string path;
    std::int64_t size = 0, modified = 0;
    std::optional<std::string> hash;
    std::string category;
    std::string own_names;

    DatedReading reading;
    std::optional<ProofKeys> proof;

    bool same_file(const std::string& p, std::int64_t s, std::int64_t m, const std::optional<std::string>& h,
                   const std::string& c, const std::string& names) const {
        return path == p && size == s && modified == m && hash == h && category == c && own_names == names;
    }

    // Whether the own-business names change what the text gives: they only
    // label its due dates (label_sales_invoices), so a text without one
    // gives the same under any names.
    bool reads_own_names() const {
        const auto due = [](const DeadlineFinding& f) { return f.kind == DeadlineKind::Due; };
        return std::ranges::any_of(reading.findings, due) || std::ranges::any_of(reading.paid_dues, due);
    }
};

using TextMemory = std::map<std::int64_t, TextEntry>;

// What stat says of a file. A fingerprint read for one stamp serves while the
// file keeps it: the change time moves on every write and, unlike the
// modification time, cannot be set back.
std::optional<FileIdentity> stamp_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

struct KeptPrint {
    FileIdentity stamp;
    std::optional<Fingerprint> print;
};

struct DatabaseMemory {
    TextMemory texts;
    // By path: the documents that wanted a fingerprint, mostly copies of a
    // document tracked elsewhere, which want one at every run.
    std::map<std::string, KeptPrint> prints;
    // The count of the store's log of table files that `texts` is up to date
    // with, and the own-business names they were read with: a run over the
    // files written since looks only at those.
    std::optional<std::int64_t> log_count;
    std::string names_key;
};

struct Memories {
    // Held for a whole run, before the database lock is taken and while it is
    // released for reading files, so runs never overlap.
    std::mutex mutex;
    std::map<std::string, DatabaseMemory> by_database;
};
Memories& memories() {
    static Memories all;
    return all;
}

TextEntry read_entry(const std::string& path, std::string_view text, const std::string& category,
                     std::span<const std::string> names) {
    TextEntry entry;
    entry.reading = read_dated_document(path, text, parse_category_label(category), names);
    if (entry.reading.paid_copy) {
        ProofKeys keys;
        if (auto reference = document_reference(text)) {
            keys.document_reference = is_document_reference(*reference);
            keys.reference = reference_key(*reference);
        }
        if (auto party = document_sender(text, parse_category_label(category))) keys.party = to_lower(*party);
        for (const DeadlineFinding& f : entry.reading.paid_dues) keys.due_days.insert(format_day(f.date));
        if (const std::string name = file_name_of(path); !name.empty()) keys.name = payment_name_key(name);
        keys.date = entry.reading.document_date;
        entry.proof = std::move(keys);
    }
    return entry;
}

struct Candidate {
    std::int64_t id = 0;
    std::string path, date;
    std::optional<std::string> reference, party, file_name, details;
};

// The bill's own date: the first date of its stored beginning, else its due day.
std::optional<year_month_day> bill_date(const Candidate& c) {
    if (c.details) {
        const fs::path name{c.file_name.value_or(file_name_of(c.path))};
        Reads today(unix_now());
        if (auto day = document_date(to_valid_utf8(name.stem().native()), *c.details, today)) return day;
    }
    return parse_day(c.date);
}

bool pays(const ProofKeys& proof, const Candidate& c) {
    std::optional<std::optional<year_month_day>> bill_day;  // worked out once, when a rule needs it
    const auto proof_not_before_bill = [&](bool unknown_counts) {
        if (!bill_day) bill_day = bill_date(c);
        if (!proof.date || !*bill_day) return unknown_counts;
        return sys_days{*proof.date} >= sys_days{**bill_day};
    };
    if (proof.reference && c.reference && *proof.reference == reference_key(*c.reference)) {
        // An account, consumer, card or policy number stands on every bill of
        // the account: it settles only a bill the proof does not predate.
        if (proof.document_reference || proof_not_before_bill(false)) return true;
    }
    if (proof.party && c.party && *proof.party == to_lower(*c.party) && proof.due_days.contains(c.date)) return true;
    if (proof.name) {
        const auto key = payment_name_key(c.file_name ? *c.file_name : file_name_of(c.path));
        // The same name every month ("Airtel 9876543210.pdf"): an older
        // receipt never settles a newer bill.
        if (key && *key == *proof.name && proof_not_before_bill(true)) return true;
    }
    return false;
}

Result<void> settle(Database& db, const std::string& proof_path, const ProofKeys& keys) {
    const std::int64_t now = unix_now();
    VTL_TRY(db.execute(
        "UPDATE deadlines SET dismissed = 1, paid_by = ?1, paid_at = ?2 WHERE path = ?1 AND kind = 'due' AND "
        "dismissed = 0 AND paid_by IS NULL",
        proof_path, now));
    std::vector<Candidate> candidates;
    {
        auto rows = VTL_TRY(db.query(
            "SELECT id, path, date, reference, party, file_name, details FROM deadlines WHERE kind = 'due' AND "
            "dismissed = 0 AND paid_by IS NULL AND path != ?1",
            proof_path));
        while (VTL_TRY(rows.step()))
            candidates.push_back({.id = rows.int64(0),
                                  .path = rows.text(1),
                                  .date = rows.text(2),
                                  .reference = rows.optional_text(3),
                                  .party = rows.optional_text(4),
                                  .file_name = rows.optional_text(5),
                                  .details = rows.optional_text(6)});
    }
    for (const Candidate& c : candidates)
        if (pays(keys, c))
            VTL_TRY(db.execute("UPDATE deadlines SET dismissed = 1, paid_by = ?2, paid_at = ?3 WHERE id = ?1", c.id,
                               proof_path, now));
    return {};
}

// A stored text's file row: a reading is kept while the row stays so.
struct FileRow {
    std::int64_t id = 0, size = 0, modified = 0;
    std::string path;
    std::optional<std::string> hash;
    std::string category;
};

// The stored texts whose readings are out of date, with the own-business
// names they are read with.
struct TextListing {
    std::vector<std::string> names;
    std::string names_key;
    std::vector<FileRow> stale;
    // The log's count when the rows were listed.
    std::int64_t log_count = 0;
    // The files a run over the written ones settles and stores; absent in a
    // run over every stored text.
    std::optional<std::set<std::int64_t>> scope;
};

// The text rows, each as read by list_texts.
constexpr std::string_view TEXT_ROWS =
    "SELECT id, path, size, modified, hash, category FROM files WHERE kind != "
    "'folder' AND typeof(text) != 'null'";

std::optional<FileRow> file_row(Statement& q) {
    auto path = q.checked_text(1);
    if (!path) return std::nullopt;  // not a path this program can name again
    return FileRow{.id = q.int64(0),
                   .size = q.int64(2),
                   .modified = q.int64(3),
                   .path = std::move(*path),
                   .hash = q.optional_text(4),
                   .category = q.text(5)};
}

// Keeps the reading of every text whose file row and the own-business names
// are unchanged, or whose file row is unchanged and whose reading the names
// do not touch (read under `kept_names`, the names of the last run); drops
// the others and lists the texts to read again.
Result<TextListing> list_texts(Database& db, TextMemory& memory, const std::string& kept_names) {
    TextListing listing;
    listing.names = own_business_names(db);
    for (const std::string& name : listing.names) listing.names_key += name + ",";
    listing.log_count = VTL_TRY(files_log_count(db));
    // typeof() lets SQLite answer from the row's header without loading the
    // text itself.
    auto q = VTL_TRY(db.query(std::string(TEXT_ROWS) + " ORDER BY id"));
    TextMemory current;
    while (VTL_TRY(q.step())) {
        std::optional<FileRow> row = file_row(q);
        if (!row) continue;
        auto kept = memory.find(row->id);
        if (kept != memory.end() && listing.names_key != kept_names && !kept->second.reads_own_names() &&
            kept->second.same_file(row->path, row->size, row->modified, row->hash, row->category, kept_names))
            kept->second.own_names = listing.names_key;
        if (kept != memory.end() &&
            kept->second.same_file(row->path, row->size, row->modified, row->hash, row->category, listing.names_key))
            current.emplace(row->id, std::move(kept->second));
        else
            listing.stale.push_back(std::move(*row));
    }
    memory = std::move(current);
    return listing;
}

// list_texts over the files rows written since the log's count `since`: the
// others keep their readings and are neither settled nor stored again.
// When the own-business names changed, the texts whose due dates they label
// are read, settled and stored again too; the others give what they gave
// under the earlier names and keep their readings. Nothing when the log no
// longer reaches back there.
Result<std::optional<TextListing>> list_written_texts(Database& db, DatabaseMemory& memory, std::int64_t since) {
    TextListing listing;
    listing.names = own_business_names(db);
    for (const std::string& name : listing.names) listing.names_key += name + ",";
    listing.log_count = VTL_TRY(files_log_count(db));
    const auto written = VTL_TRY(files_changed_between(db, since, listing.log_count));
    if (!written) return std::nullopt;
    listing.scope.emplace();
    if (listing.names_key != memory.names_key) {
        const std::set<std::int64_t> rows_written(written->begin(), written->end());
        for (auto& [id, entry] : memory.texts) {
            if (rows_written.contains(id)) continue;  // looked at below
            if (!entry.reads_own_names() && entry.own_names == memory.names_key) entry.own_names = listing.names_key;
            // A payment proof settles again the bills stored since, as in a
            // run over every text.
            if (entry.proof) listing.scope->insert(id);
            if (!entry.reads_own_names() && entry.own_names == listing.names_key) continue;
            // Read, settled and stored again, as a run over every text does;
            // in a later round of this run it is still stored again.
            listing.scope->insert(id);
            if (entry.own_names == listing.names_key) continue;
            listing.stale.push_back(FileRow{.id = id,
                                            .size = entry.size,
                                            .modified = entry.modified,
                                            .path = entry.path,
                                            .hash = entry.hash,
                                            .category = entry.category});
        }
    }
    for (const std::int64_t id : *written) {
        auto q = VTL_TRY(db.query(std::string(TEXT_ROWS) + " AND id = ?1", id));
        std::optional<FileRow> row;
        if (VTL_TRY(q.step())) row = file_row(q);
        auto kept = memory.texts.find(id);
        if (!row) {
            if (kept != memory.texts.end()) memory.texts.erase(kept);
            continue;
        }
        listing.scope->insert(id);
        if (kept == memory.texts.end() ||
            !kept->second.same_file(row->path, row->size, row->modified, row->hash, row->category, listing.names_key))
            listing.stale.push_back(std::move(*row));
    }
    return listing;
}

bool in_scope(const TextListing& listing, std::int64_t id) { return !listing.scope || listing.scope->contains(id); }

// A stored text as it is now, with the file row it belongs to.
struct StoredText {
    FileRow row;
    std::optional<std::string> text;  // nothing when it is not UTF-8
};

// How much text one hold of the lock loads for reading without it.
constexpr size_t TEXT_BATCH_ROWS = 256;
constexpr size_t TEXT_BATCH_BYTES = 16 * 1024 * 1024;

// Loads the texts of `rows` from `next` on, up to a batch; advances `next`.
// A row deleted or emptied meanwhile is passed over.
Result<std::vector<StoredText>> load_texts(Database& db, std::span<const FileRow> rows, size_t& next,
                                           size_t max_bytes) {
    std::vector<StoredText> loaded;
    size_t bytes = 0;
    for (; next < rows.size() && loaded.size() < TEXT_BATCH_ROWS && bytes < max_bytes; ++next) {
        auto q =
            VTL_TRY(db.query("SELECT path, size, modified, hash, text, category FROM files WHERE id = ?1 AND "
                             "kind != 'folder' AND text IS NOT NULL",
                             rows[next].id));
        if (!VTL_TRY(q.step())) continue;
        auto path = q.checked_text(0);
        if (!path) continue;
        StoredText stored{.row = {.id = rows[next].id,
                                  .size = q.int64(1),
                                  .modified = q.int64(2),
                                  .path = std::move(*path),
                                  .hash = q.optional_text(3),
                                  .category = q.text(5)},
                          .text = std::nullopt};
        if (auto text = q.checked_text(4)) {
            bytes += text->size();
            stored.text = std::move(*text);
        }
        loaded.push_back(std::move(stored));
    }
    return loaded;
}

// Reads each loaded text for dates and keeps the reading under the row it
// was loaded with, so a row changed since is read again by the next listing.
void read_texts(std::vector<StoredText>& loaded, const TextListing& listing, TextMemory& memory,
                const TextReadingHook& reading) {
    // The local days of the dates read, each converted once for the batch.
    const ThreadMemo memo;
    for (StoredText& stored : loaded) {
        TextEntry entry;
        if (stored.text) {  // a text that is not UTF-8 gives no dates
            if (reading) reading(stored.row.path);
            entry = read_entry(stored.row.path, *stored.text, stored.row.category, listing.names);
        }
        entry.path = std::move(stored.row.path);
        entry.size = stored.row.size;
        entry.modified = stored.row.modified;
        entry.hash = std::move(stored.row.hash);
        entry.category = std::move(stored.row.category);
        entry.own_names = listing.names_key;
        memory.insert_or_assign(stored.row.id, std::move(entry));
    }
}

// The fingerprints of this run by path; nothing where a file gave none.
using RunPrints = std::map<std::string, std::optional<Fingerprint>>;

// Whether the fingerprint of `path` is at hand: read in this run, or kept
// from an earlier one for the file as it is now.
bool print_at_hand(const std::string& path, DatabaseMemory& memory, RunPrints& prints) {
    if (prints.contains(path)) return true;
    const auto kept = memory.prints.find(path);
    if (kept == memory.prints.end()) return false;
    if (stamp_of(path) != kept->second.stamp) {
        memory.prints.erase(kept);
        return false;
    }
    prints.emplace(path, kept->second.print);
    return true;
}

// The documents of the run with a finding that has no row yet and no
// fingerprint at hand.
Result<std::vector<std::string>> prints_wanted(Database& db, DatabaseMemory& memory, RunPrints& prints,
                                               const TextListing& listing) {
    std::vector<std::string> wanted;
    for (const auto& [id, entry] : memory.texts) {
        if (!in_scope(listing, id)) continue;
        for (const DeadlineFinding& finding : entry.reading.findings) {
            if (VTL_TRY(deadline_stored(db, entry.path, finding))) continue;
            // One fingerprint serves every finding of the document.
            if (!print_at_hand(entry.path, memory, prints)) wanted.push_back(entry.path);
            break;
        }
    }
    return wanted;
}

// Settles and stores the findings of every text of the run in file order.
// Stops (false) at the first document with a finding that wants a
// fingerprint not at hand; what was stored before it is what a later,
// complete pass stores again unchanged.
Result<bool> store_texts(Database& db, DatabaseMemory& memory, RunPrints& prints, const TextListing& listing) {
    for (const auto& [id, entry] : memory.texts) {
        if (!in_scope(listing, id)) continue;
        if (entry.proof) VTL_TRY(settle(db, entry.path, *entry.proof));
        if (!entry.reading.findings.empty() && !print_at_hand(entry.path, memory, prints)) {
            // A row already there is only refreshed: no fingerprint needed.
            for (const DeadlineFinding& finding : entry.reading.findings)
                if (!VTL_TRY(deadline_stored(db, entry.path, finding))) return false;
        }
        const auto print = prints.find(entry.path);
        VTL_TRY(
            store_dated_reading(db, entry.path, entry.reading, print == prints.end() ? std::nullopt : print->second));
    }
    return true;
}

// Keeps the fingerprints of the documents that still have a text with dates.
void forget_unused_prints(DatabaseMemory& memory) {
    std::set<std::string_view> dated;
    for (const auto& [id, entry] : memory.texts)
        if (!entry.reading.findings.empty()) dated.insert(entry.path);
    std::erase_if(memory.prints, [&](const auto& kept) { return !dated.contains(kept.first); });
}

// Runs of reading and looking again before a run stores what it can, for
// texts and for fingerprints each; a second one is needed only when rows
// changed while texts or files were read.
constexpr int READ_ROUNDS = 3;

}  // namespace

bool is_payment_proof(std::string_view text) {
    const std::string flat = flat_text(text);
    if (unpaid_marker().is_match(flat)) return false;
    if (zero_balance().is_match(flat) || paid_status().is_match(flat)) return true;
    for (const RegexMatch& stamp : paid_stamp().find_all(flat)) {
        const std::string_view before = std::string_view(flat).substr(0, stamp.start());
        const std::string_view word_before = last_word(before);
        bool sentence = false;
        for (std::string_view word : SENTENCE_WORDS) sentence = sentence || word_before == word;
        if (sentence) continue;
        const std::string_view after = trim_leading_whitespace(std::string_view(flat).substr(stamp.end()));
        if (!after.empty() && ((after[0] >= '0' && after[0] <= '9') || after[0] == ':')) continue;
        if (after.starts_with("₹") || after.starts_with("$") || after.starts_with("€") || after.starts_with("£"))
            continue;
        if (after.size() > 1 && after.starts_with("BY")) continue;
        return true;
    }
    return false;
}

std::optional<std::string> payment_name_key(std::string_view file_name) {
    const std::string stem = to_lower(to_valid_utf8(fs::path(std::string(file_name)).stem().native()));
    std::string_view key = stem;
    if (const auto marker = name_markers().find(key)) key = key.substr(0, marker->start());
    key = trim_whitespace(key);
    if (!has_four_digits(key)) return std::nullopt;
    return std::string(key);
}

bool is_document_reference(std::string_view reference) {
    const size_t end = reference.find(" No. ");
    const std::string label = to_lower(reference.substr(0, end));
    for (std::string_view word : DOCUMENT_LABELS)
        if (label == word) return true;
    return false;
}

void forget_reconcile_memory() {
    std::lock_guard lock(memories().mutex);
    memories().by_database.clear();
}

namespace {

// One run, over every stored text or (`written_only`) over the files rows
// written since the last run; the latter is a run over every text when there
// was none before it, the store's log no longer reaches back to it, or the
// own-business names changed. True when a text of the run has dates or shows
// a payment.
Result<bool> run_reconcile(AppState& state, const FingerprintReader& read, const TextReadingHook& reading,
                           bool written_only) {
    std::lock_guard run(memories().mutex);
    const std::shared_ptr<EngineState> engine = engine_state(state);
    DatabaseMemory unnamed;
    DatabaseMemory* memory = nullptr;
    RunPrints prints;
    int text_rounds = 0, print_rounds = 0;
    for (;;) {
        TextListing listing;
        std::vector<std::string> wanted;
        {
            auto db = state.lock_db();
            if (!memory) {
                // A database without a file has nothing to tell it from another one.
                const std::string file = db->path().string();
                memory = file.empty() || file == ":memory:" ? &unnamed : &memories().by_database[file];
            }
            std::optional<TextListing> written;
            if (written_only && memory->log_count)
                written = VTL_TRY(list_written_texts(*db, *memory, *memory->log_count));
            written_only = written.has_value();
            listing = written ? std::move(*written) : VTL_TRY(list_texts(*db, memory->texts, memory->names_key));
            if (!listing.stale.empty() && text_rounds == READ_ROUNDS) {
                // Rows that kept changing while they were read: read here, so
                // the run ends with the answers of one locked run.
                size_t next = 0;
                while (next < listing.stale.size()) {
                    auto loaded = VTL_TRY(load_texts(*db, listing.stale, next, SIZE_MAX));
                    read_texts(loaded, listing, memory->texts, reading);
                }
                listing.stale.clear();
            }
            if (listing.stale.empty()) {
                const bool last = print_rounds + 1 == READ_ROUNDS;
                wanted = VTL_TRY(prints_wanted(*db, *memory, prints, listing));
                if (wanted.empty() || last) {
                    // A document can still want a fingerprint here only when
                    // its row moved away meanwhile; past the last round the
                    // next run stores it and what follows it.
                    const bool all = VTL_TRY(store_texts(*db, *memory, prints, listing));
                    if (all || last) {
                        VTL_TRY(count_open_deadlines(*db));
                        forget_unused_prints(*memory);
                        memory->log_count = listing.log_count;
                        memory->names_key = listing.names_key;
                        bool dated = false;
                        for (const auto& [id, entry] : memory->texts)
                            if (in_scope(listing, id) && (entry.proof || !entry.reading.findings.empty())) dated = true;
                        return dated;
                    }
                    wanted = VTL_TRY(prints_wanted(*db, *memory, prints, listing));
                }
            }
        }
        if (!listing.stale.empty()) {
            // Changed texts, a whole index on the first run: loaded a batch
            // at a time under the lock, read for dates with it released.
            ++text_rounds;
            size_t next = 0;
            while (next < listing.stale.size()) {
                std::vector<StoredText> loaded;
                {
                    auto db = state.lock_db();
                    loaded = VTL_TRY(load_texts(*db, listing.stale, next, TEXT_BATCH_BYTES));
                }
                read_texts(loaded, listing, memory->texts, reading);
            }
            continue;
        }
        // Up to 64 MiB each: read with the lock released.
        ++print_rounds;
        for (const std::string& path : wanted) {
            const int64_t looked = engine->clock();
            const auto stamp = stamp_of(path);
            auto print = read(fs::path(path));
            // A file changed just before the look may change again behind
            // the same stamp: its fingerprint serves this run alone.
            if (stamp && !stamp->too_recent_at(looked))
                memory->prints.insert_or_assign(path, KeptPrint{.stamp = *stamp, .print = print});
            prints.insert_or_assign(path, std::move(print));
        }
    }
}

}  // namespace

Result<void> reconcile_deadlines(AppState& state, const FingerprintReader& read, const TextReadingHook& reading) {
    VTL_TRY(run_reconcile(state, read, reading, false));
    return {};
}

Result<bool> reconcile_written_files(AppState& state, const FingerprintReader& read, const TextReadingHook& reading) {
    return run_reconcile(state, read, reading, true);
}

Result<void> fill_deadline_fingerprints(AppState& state, const FingerprintReader& read) {
    struct Row {
        std::int64_t id = 0;
        std::string path;
        std::optional<Fingerprint> print;
    };
    std::vector<Row> rows;
    {
        auto db = state.lock_db();
        auto q =
            VTL_TRY(db->query("SELECT id, path FROM deadlines WHERE fingerprint IS NULL AND dismissed = 0 LIMIT ?1",
                              FINGERPRINT_FILL_LIMIT));
        while (VTL_TRY(q.step())) rows.push_back({.id = q.int64(0), .path = q.text(1), .print = std::nullopt});
    }
    // Up to 200 files of up to 64 MiB each: read with the lock released.
    for (Row& row : rows) row.print = read(row.path);
    std::erase_if(rows, [](const Row& row) { return !row.print; });
    if (rows.empty()) return {};

    auto db = state.lock_db();
    // A row re-pointed, fingerprinted or deleted while the files were read
    // keeps what it has now.
    for (const Row& row : rows)
        VTL_TRY(db->execute(
            "UPDATE deadlines SET fingerprint = ?3, size = ?4 WHERE id = ?1 AND path = ?2 AND fingerprint IS NULL",
            row.id, row.path, row.print->digest, row.print->size));
    return {};
}

}  // namespace vantoli
