#include "lifeadmin/dated_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>

#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "core/settings_rows.h"
#include "engine/duplicates.h"
#include "entities/addressees.h"
#include "entities/entity_candidates.h"
#include "entities/entity_extractor.h"
#include "lifeadmin/deadline_extraction.h"
#include "lifeadmin/fingerprint.h"
#include "lifeadmin/followed_files.h"
#include "lifeadmin/reconcile.h"
#include "lifeadmin/relocation.h"
#include "understand/invoice_parties.h"
#include "understand/party_names.h"
#include "understand/plan_names.h"
#include "understand/text_signals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t DETAILS_CHARS = 900;

constexpr std::string_view HEADING_WORDS[] = {
    "tax", "invoice", "bill", "receipt", "statement", "renewal", "notice", "warranty", "card", "certificate",
    "electricity", "water", "gas", "credit", "original", "for", "recipient", "duplicate", "reminder", "health",
    "insurance", "policy", "private", "car", "domain", "cum", "—", "-",
    // A copy's mark, written above or below the sender's name: "Duplicate
    // printed 3 September 2025", "COPY", "Reprinted on 03/09/2025".
    "copy", "reprint", "reprinted", "printed", "reissued"};

const Regex& reference_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(invoice|bill|policy|account|a/c|consumer|card|relationship|customer|order|receipt|reference|ref|certificate|serial|registration)\s*(?:no\.?|number|#|id)\s*[:.\-]?\s*([A-Z0-9][A-Z0-9/\-]{3,}(?:\s[0-9X]{4}){0,3}))");
}

// The first `max_chars` characters of a text.
std::string_view first_chars(std::string_view text, size_t max_chars) {
    size_t offset = 0;
    for (size_t n = 0; n < max_chars && offset < text.size(); ++n) offset += decode_utf8_at(text, offset).length;
    return text.substr(0, offset);
}

std::string join_words(std::span<const std::string_view> words) {
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string file_name_of(const std::string& path) { return to_valid_utf8(fs::path(path).filename().native()); }

// The word lower-cased, without what is not a letter or digit at either end.
std::string bare_lower(std::string_view word) {
    const auto points = decode_utf8(word);
    size_t first = 0, last = points.size();
    while (first < last && !is_alphanumeric(points[first].value)) ++first;
    while (last > first && !is_alphanumeric(points[last - 1].value)) --last;
    if (first == last) return {};
    const size_t from = points[first].offset;
    const size_t to = points[last - 1].offset + points[last - 1].length;
    return to_lower(word.substr(from, to - from));
}

bool has_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Small words that stand inside a name written in title case ("Bank of Baroda").
constexpr std::string_view NAME_JOINERS[] = {"of", "and", "the", "for", "&", "de", "du", "la", "van", "von"};

bool starts_lower_case(std::string_view word) {
    if (word.empty()) return false;
    const CodePoint first = decode_utf8_at(word, 0);
    return is_letter(first.value) && to_lower(word.substr(0, first.length)) == word.substr(0, first.length) &&
           std::find(std::begin(NAME_JOINERS), std::end(NAME_JOINERS), to_lower(word)) == std::end(NAME_JOINERS);
}

bool title_cased(std::string_view word) {
    if (word.size() < 2) return false;
    const CodePoint first = decode_utf8_at(word, 0);
    const CodePoint second = decode_utf8_at(word, first.length);
    return is_letter(first.value) && !starts_lower_case(word) && is_letter(second.value) &&
           to_lower(word.substr(first.length, second.length)) == word.substr(first.length, second.length);
}

// The stored text of a document is one line, so the head of a bill runs on
// from the sender's name into its title and labels ("FitPoint Studios
// Membership renewal Member: …"). The name ends before a label (a word
// ending in a colon) and before a title written in sentence case: the
// lower-case word and the capitalised word that opens it ("Electricity bill").
std::vector<std::string_view> name_words(std::span<const std::string_view> words) {
    std::vector<std::string_view> kept;
    for (std::string_view word : words) {
        if (word.ends_with(':')) break;
        // "Eastmere Bank plc": a legal form ends the name, not a title.
        if (!kept.empty() && is_legal_form_word(word)) {
            kept.push_back(word);
            break;
        }
        if (!kept.empty() && starts_lower_case(word)) {
            if (kept.size() >= 2 && title_cased(kept.back())) kept.pop_back();
            break;
        }
        kept.push_back(word);
    }
    return kept;
}

// The nouns that end a field's label: "Pay period", "Pay date", "Account
// number", "Employee no.", "Customer ref".
constexpr std::string_view FIELD_NOUNS[] = {"date", "period", "number", "no",       "month",
                                            "year", "ref",    "id",     "reference"};

bool is_field_noun(std::string_view word) {
    return std::find(std::begin(FIELD_NOUNS), std::end(FIELD_NOUNS), bare_lower(word)) != std::end(FIELD_NOUNS);
}

// A field's value: a figure or date ("2,100.00", "30/06/2025"), or what a
// colon opens.
bool is_field_value(std::string_view word) {
    return has_digit(word) && word.find_first_of(".,/-:") != std::string_view::npos;
}

// Whether `words`, read from where a sender's name would begin to the end of
// its line, are a field's label and not a name: a word and a field noun in
// small letters ("Pay period", "Account number"), or in capitals with its
// value or another label after it ("PAY DATE 30/06/2025", "Pay Period:"), or
// a word and up to two small words right before a figure or a date ("Gross
// pay 2,100.00", "Payment due date: 30/06/2025"), or before the end of what
// is read (`cut`: a statement's or payslip's head ends where its first
// amount begins). A name is never a field's label, whatever it reads like.
// After other words (`inside`), only a label in small letters counts: a
// capitalised word before a field noun may end a name ("Korvant Systems AB
// Period: March 2026").
bool begins_with_field_label(std::span<const std::string_view> words, bool cut, bool inside) {
    constexpr size_t MOST_SMALL_WORDS = 2;
    if (words.size() < 2 || words[0].ends_with(':')) return false;
    if (is_field_noun(words[1])) {
        if (starts_lower_case(words[1])) return true;
        if (inside) return false;
        if (words[1].ends_with(':')) return true;
        if (words.size() == 2) return false;
        const std::string_view next = words[2];
        return has_digit(next) || next.starts_with(':') || next.starts_with('|') ||
               (words.size() > 3 && is_field_noun(words[3]));
    }
    for (size_t at = 1; at <= MOST_SMALL_WORDS + 1; ++at) {
        if (at == words.size()) return cut && at > 1;
        const std::string_view word = words[at];
        if (at > 1 && (is_field_value(word) || words[at - 1].ends_with(':'))) return true;
        if (!starts_lower_case(word) || is_document_kind_word(word)) return false;
    }
    return false;
}

}  // namespace

std::vector<std::string> own_business_names(Database& db) {
    std::vector<std::string> names;
    auto row = get_setting(db, "own_businesses");
    if (!row || !*row) return names;
    std::string_view rest = **row;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

std::vector<DeadlineFinding> label_sales_invoices(std::vector<DeadlineFinding> findings, std::string_view text,
                                                  std::span<const std::string> own_names) {
    for (DeadlineFinding& finding : findings) {
        if (finding.kind != DeadlineKind::Due) continue;
        for (const std::string& own : own_names) {
            const auto party = invoice_counterparty(text, own, std::nullopt);
            if (!party || party->side != BusinessSide::Issuer) continue;
            finding.what = party->name ? "Payment from " + *party->name : std::string("Payment from your customer");
            break;
        }
    }
    return findings;
}

Result<bool> deadline_stored(Database& db, const std::string& path, const DeadlineFinding& finding) {
    auto known = VTL_TRY(db.query("SELECT 1 FROM deadlines WHERE path = ?1 AND kind = ?2 AND date = ?3", path,
                                  deadline_kind_key(finding.kind), format_day(finding.date)));
    return VTL_TRY(known.step());
}

Result<void> store_deadline(Database& db, const std::string& path, const DeadlineFinding& finding,
                            const std::optional<Fingerprint>& print) {
    const std::string_view kind = deadline_kind_key(finding.kind);
    const std::string date = format_day(finding.date);
    const auto file = recorded_file_at(path);
    if (file) {
        // The same file under an earlier name: its rows come here, with what
        // the user decided of them.
        std::vector<std::int64_t> earlier;
        {
            auto same = VTL_TRY(db.query(
                "SELECT id, path FROM deadlines WHERE inode = ?1 AND dev = ?2 AND file_size = ?3 AND mtime_ns = ?4 "
                "AND path != ?5",
                static_cast<std::int64_t>(file->inode), static_cast<std::int64_t>(file->device),
                static_cast<std::int64_t>(file->size), file->modified_ns, path));
            while (VTL_TRY(same.step()))
                if (!present_at(same.text(1))) earlier.push_back(same.int64(0));
        }
        for (const std::int64_t id : earlier) VTL_TRY(move_dated_row(db, id, path));
    }
    if (VTL_TRY(deadline_stored(db, path, finding))) {
        // An amount once read is kept; the label follows the latest reading.
        if (finding.amount)
            VTL_TRY(db.execute(
                "UPDATE deadlines SET amount = ?4 WHERE path = ?1 AND kind = ?2 AND date = ?3 AND amount IS NULL", path,
                kind, date, *finding.amount));
        VTL_TRY(db.execute("UPDATE deadlines SET what = ?4 WHERE path = ?1 AND kind = ?2 AND date = ?3 AND what != ?4",
                           path, kind, date, finding.what));
        return {};
    }
    // A reading of a file that is no longer there makes no new record: the
    // file was deleted, or moved where no pass has seen it yet.
    if (!present_at(path)) return {};

    if (print) {
        auto same = VTL_TRY(
            db.query("SELECT id, path FROM deadlines WHERE kind = ?1 AND date = ?2 AND fingerprint = ?3 LIMIT 1", kind,
                     date, print->digest));
        if (VTL_TRY(same.step()) && !same.is_null(1)) {
            const std::int64_t id = same.int64(0);
            const std::string earlier = same.text(1);
            same.reset();
            // Both present: a copy of a document already tracked, unless the
            // one tracked is a copy being set aside and this one stays: its
            // dates then follow this one. Gone: the same document, moved here;
            // its reminders and dismissal carry over.
            if (present_at(earlier)) {
                if (!VTL_TRY(kept_copy_of(db, earlier)) || VTL_TRY(kept_copy_of(db, path))) return {};
                VTL_TRY(db.execute("UPDATE deadlines SET path = ?2, file_name = ?3 WHERE id = ?1", id, path,
                                   file_name_of(path)));
                return {};
            }
            VTL_TRY(move_dated_row(db, id, path));
            return {};
        }
    }
    VTL_TRY(db.execute(
        "INSERT OR IGNORE INTO deadlines (path, kind, date, what, created, fingerprint, size, amount, dev, inode, "
        "file_size, mtime_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        path, kind, date, finding.what, unix_now(), print ? std::optional<std::string>(print->digest) : std::nullopt,
        print ? std::optional<std::int64_t>(print->size) : std::nullopt, finding.amount,
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->device)) : std::nullopt,
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->inode)) : std::nullopt,
        file ? std::optional<std::int64_t>(static_cast<std::int64_t>(file->size)) : std::nullopt,
        file ? std::optional<std::int64_t>(file->modified_ns) : std::nullopt));
    return {};
}

DocumentDetails document_details(const std::string& path, std::string_view text, std::optional<Category> category) {
    DocumentDetails details;
    details.party = document_sender(text, category);
    details.reference = document_reference(text);
    details.details = std::string(first_chars(join_words(whitespace_words(text)), DETAILS_CHARS));
    if (std::string name = file_name_of(path); !name.empty()) details.file_name = std::move(name);
    return details;
}

Result<void> store_details(Database& db, const std::string& path, const DocumentDetails& d) {
    // Rows that already hold all four are not written again.
    VTL_TRY(db.execute(
        "UPDATE deadlines SET party = COALESCE(party, ?2), reference = COALESCE(reference, ?3), "
        "details = COALESCE(details, ?4), file_name = COALESCE(file_name, ?5) WHERE path = ?1 AND "
        "((party IS NULL AND ?2 IS NOT NULL) OR (reference IS NULL AND ?3 IS NOT NULL) OR details IS NULL OR "
        "(file_name IS NULL AND ?5 IS NOT NULL))",
        path, d.party, d.reference, d.details, d.file_name));
    return {};
}

Result<void> store_document_details(Database& db, const std::string& path, std::string_view text) {
    return store_details(db, path, document_details(path, text));
}

DatedReading read_dated_document(const std::string& path, std::string_view text, std::optional<Category> category,
                                 std::span<const std::string> own_names) {
    DocumentDates dates = read_document_dates(path, text, category);
    DatedReading reading{.findings = label_sales_invoices(std::move(dates.findings), text, own_names),
                         .details = std::nullopt,
                         .paid_copy = false,
                         .paid_dues = {},
                         .document_date = dates.document_date};
    if (is_payment_proof(text)) {
        reading.paid_copy = true;
        const auto due = std::ranges::stable_partition(
            reading.findings, [](const DeadlineFinding& f) { return f.kind != DeadlineKind::Due; });
        reading.paid_dues.assign(std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
        reading.findings.erase(due.begin(), due.end());
    }
    if (!reading.findings.empty()) reading.details = document_details(path, text, category);
    return reading;
}

Result<std::size_t> store_dated_reading(Database& db, const std::string& path, const DatedReading& reading,
                                        const std::optional<Fingerprint>& print) {
    // A reading kept of a file that was renamed or moved since is the moved
    // file's: its dates go with it, not back to the name it had.
    const auto moved_to = VTL_TRY(followed_path(db, path));
    const std::string& at = moved_to ? *moved_to : path;
    std::size_t stored = 0;
    for (const DeadlineFinding& finding : reading.findings) {
        VTL_TRY(store_deadline(db, at, finding, moved_to ? std::nullopt : print));
        ++stored;
    }
    if (reading.details) VTL_TRY(store_details(db, at, *reading.details));
    return stored;
}

std::optional<std::string> document_reference(std::string_view text) {
    // A "number" without a digit is a word of a table head ("Invoice number
    // Invoice date"): the reference is the first one that has a digit.
    std::optional<RegexMatch> match = reference_pattern().find(text);
    while (match && !has_digit(match->group_text(2))) match = reference_pattern().find(text, match->start() + 1);
    if (!match) return std::nullopt;
    std::string label = to_lower(match->group_text(1));
    if (label == "a/c")
        label = "Account";
    else if (!label.empty() && label[0] >= 'a' && label[0] <= 'z')
        label[0] = static_cast<char>(label[0] - 'a' + 'A');
    const std::string_view number = trim_whitespace(match->group_text(2));
    return label + " No. " + std::string(number);
}

bool is_heading_word(std::string_view word) {
    const std::string lower = bare_lower(word);
    if (lower.empty()) return true;  // no letter or digit at all
    for (std::string_view heading : HEADING_WORDS)
        if (lower == heading) return true;
    return false;
}

namespace {

bool all_heading_words(std::string_view line) {
    for (std::string_view word : whitespace_words(line))
        if (!is_heading_word(word)) return false;
    return true;
}

// A copy's mark with its date ("Reprinted on 03/09/2025", "Duplicate issued
// 3 Sep 2025"): a line that begins with a copy's word and holds a figure.
bool copy_mark_line(std::string_view line) {
    const std::vector<std::string_view> words = whitespace_words(line);
    if (words.empty() || !has_digit(line)) return false;
    const std::string first = bare_lower(words.front());
    for (std::string_view mark : {"duplicate", "copy", "reprint", "reprinted", "reissued", "printed"})
        if (first == mark) return true;
    return false;
}

// The sender's words in `run`, a piece of `window`: title words ("TAX
// INVOICE", "Electricity bill") begin no name here; a kind of document, a
// date or a copy of the name begin none anywhere.
std::string_view heading_sender(std::string_view window, std::string_view run) {
    return sender_name({.text = window, .run = run, .end = NameEnd::Open, .stop_word = is_heading_word, .keep = 0});
}

}  // namespace

std::optional<std::string> document_party(const BillToSearch& search) {
    if (auto issuer = issuer_name(search, std::nullopt)) return issuer;

    // A name ends where its line ends; only a line that completes it joins it.
    const std::string joined_lines = join_name_lines(bill_to_window(search));
    const std::string_view window = joined_lines;
    std::vector<std::string_view> lines;
    for (std::string_view rest = window; !rest.empty();) {
        const size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        // Title lines ("TAX INVOICE", "ORIGINAL FOR RECIPIENT") are passed over.
        if (!trim_whitespace(line).empty() && !all_heading_words(line) && !copy_mark_line(line)) lines.push_back(line);
    }
    // Line `i` and the next as one piece of the window.
    auto with_next = [&](size_t i) {
        const char* end = lines[i + 1].data() + lines[i + 1].size();
        return std::string_view(lines[i].data(), static_cast<size_t>(end - lines[i].data()));
    };
    std::string_view sender;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A marking, a unit of the sender, an event or a person written above
        // the sender's whole name is not the sender.
        if (i + 1 < lines.size() && heads_the_name_below(lines[i], lines[i + 1])) continue;
        // Under a marking, a line that is no name by itself ("Plumbing Ltd")
        // names no sender.
        if (names_nothing_alone(window, static_cast<size_t>(lines[i].data() - window.data()))) break;
        sender = heading_sender(window, lines[i]);
        if (sender.empty()) {
            // A line of nothing but a date, a kind of document or a copy's
            // mark: the name may be on the next line, where reading both
            // finds it. A field label ("Surname") ends the search.
            if (i + 1 < lines.size() && !heading_sender(window, with_next(i)).empty()) continue;
            break;
        }
        // The name written again, in full, on the next line ("Harrow & Finch"
        // above "Harrow & Finch Architects LLP"): the full one is the name.
        if (i + 1 < lines.size()) {
            const std::string_view again = heading_sender(window, with_next(i));
            if (!again.empty() && again.data() >= lines[i + 1].data()) sender = heading_sender(window, lines[i + 1]);
        }
        break;
    }
    std::vector<std::string_view> words = whitespace_words(sender);
    // The name ends before a field's label, and a label where it would begin
    // names no sender ("Pay period 01/06/2025" under a payslip's title).
    if (!sender.empty()) {
        const size_t from = static_cast<size_t>(sender.data() - window.data());
        const size_t feed = window.find('\n', from);
        const std::vector<std::string_view> line =
            whitespace_words(window.substr(from, feed == std::string_view::npos ? feed : feed - from));
        for (size_t at = 0; at < words.size() && at < line.size(); ++at) {
            if (!begins_with_field_label(std::span(line).subspan(at), feed == std::string_view::npos, at > 0)) continue;
            if (at == 0) return std::nullopt;
            words.resize(at);
            break;
        }
    }
    const std::string joined = join_words(name_words(words));

    auto name = party_after_label(joined);
    if (!name) return std::nullopt;
    // A web shop's domain read with spaces around its dot ("shop . in")
    // becomes one word again.
    std::vector<std::string_view> pieces;
    std::string_view left = *name;
    while (true) {
        const size_t space = left.find(' ');
        pieces.push_back(left.substr(0, space));
        if (space == std::string_view::npos) break;
        left.remove_prefix(space + 1);
    }
    bool has_dot = false, has_short = false;
    for (std::string_view piece : pieces) {
        has_dot = has_dot || piece.find('.') != std::string_view::npos;
        has_short = has_short || count_chars(piece) < 3;
    }
    if (pieces.size() >= 2 && has_dot && has_short) {
        std::string glued;
        for (std::string_view piece : pieces) glued += piece;
        return glued;
    }
    return name;
}

std::optional<std::string> document_sender(std::string_view text, std::optional<Category> category) {
    std::optional<std::string> sender =
        document_party(find_bill_to(category && lists_payments(*category) ? text_before_payments(text) : text));
    // The user, and whoever the document is addressed to, did not send it.
    if (sender) {
        std::vector<std::string> own = user_own_names();
        for (const std::string& addressee : document_addressees(text)) add_own_name_keys(addressee, own);
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        if (names_the_user(*sender, own)) return std::nullopt;
    }
    return sender;
}

Result<std::int64_t> count_open_deadlines(Database& db) {
    auto row = VTL_TRY(db.query("SELECT COUNT(*) FROM deadlines WHERE dismissed = 0"));
    VTL_TRY(row.step());
    return row.int64(0);
}

Result<std::int64_t> read_dated_docs_left(Database& db) {
    const auto value = VTL_TRY(get_setting(db, "dated_docs_left"));
    if (!value) return std::int64_t{0};
    std::string_view text = *value;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::int64_t{0};
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::int64_t{0};
    return number;
}

}  // namespace vantoli
