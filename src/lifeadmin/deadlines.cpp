/*
 * Reads the rows of table `deadlines`, folds copies of one document into one entry, and turns
 * entries into JSON and short phrases. read_deadlines selects a range of days, records which files
 * are gone and folds the rows by same_document_heads. upcoming_deadlines narrows that to open rows
 * around today, and dates_due splits the result into overdue bills and dates of the coming week.
 * same_document_rows applies the same folding to find the ids of a row's copies, so both must give
 * it the rows of a day in the same order.
 */
#include "lifeadmin/deadlines.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "base/text.h"
#include "base/time.h"
#include "lifeadmin/relocation.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

// read_deadlines reads these columns by position, 0 for id to 13 for size, so a new column belongs
// at the end. The text stops after WHERE and needs a condition added.
constexpr std::string_view SELECT_COLUMNS =
    "SELECT id, path, kind, date, what, amount, dismissed, party, reference, details, file_name, paid_by, "
    "fingerprint, size FROM deadlines WHERE ";

// A sender or amount as copies of one document may write it: lower-cased,
// with the spaces that separate words made single (sender) or left out
// (amount, "₹ 1,250" and "₹1,250" alike). Empty when nothing is left.
std::string compared_text(std::string_view text, bool keep_word_breaks) {
    std::string out;
    // A space is only noted here and written when another character follows, which drops spaces at
    // both ends: " Acme  Power " becomes "acme power".
    bool blank = false;
    for (const char c : to_lower(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = true;
            continue;
        }
        if (blank && keep_word_breaks && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// A number that tells one document from another, as a row's reference
// holds it ("Policy No. HX-4471 22"): its label lower-cased ("policy") and
// its letters and digits lower-cased, without the marks between them.
struct DocumentNumber {
    std::string label;
    std::string value;
};

// "Policy No. HX-4471 22" gives the label "policy" and the value "hx447122". Without the mark the
// whole text is the value and the label stays empty.
std::optional<DocumentNumber> document_number(const std::optional<std::string>& reference) {
    if (!reference) return std::nullopt;
    constexpr std::string_view MARK = " No. ";
    const std::string_view text = *reference;
    const std::size_t at = text.find(MARK);
    DocumentNumber number;
    if (at != std::string_view::npos) number.label = to_lower(text.substr(0, at));
    // Makes "Ref No." and "Reference No." one label, so that their values are compared with each
    // other.
    if (number.label == "ref") number.label = "reference";
    // Bytes from 0x80 up are kept, so letters and digits of other scripts still tell two numbers
    // apart.
    for (const char c : to_lower(at == std::string_view::npos ? text : text.substr(at + MARK.size())))
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80)
            number.value += c;
    // A reference made only of marks says nothing about the document and is treated as none.
    if (number.value.empty()) return std::nullopt;
    return number;
}

// One document of a day as its copies were met: the first copy's index, the
// amount read from any of them (empty while none was), and their numbers,
// one of each label.
struct DayDocument {
    // An index into the rows given to same_document_heads, and the value each copy gets there.
    std::size_t head = 0;
    std::string amount;
    std::vector<DocumentNumber> numbers;
    bool has_sender = false;
};

// Whether a row of the document's sender, with this amount (empty when not
// read) and number, may be one more copy of it.
bool may_be_copy(const DayDocument& document, std::string_view amount, const std::optional<DocumentNumber>& number) {
    // Only two amounts that were both read can contradict each other; a missing one fits any
    // document.
    if (!amount.empty() && !document.amount.empty() && amount != document.amount) return false;
    // Numbers are compared under the same label only: an invoice number and an account number may
    // differ and still belong to one document, two different invoice numbers may not.
    if (number)
        for (const DocumentNumber& held : document.numbers)
            if (held.label == number->label && held.value != number->value) return false;
    return true;
}

// Later copies fill gaps and never replace what an earlier copy gave, so each label is held once
// and the tests in may_be_copy stay stable as copies are added.
void add_copy(DayDocument& document, std::string amount, std::optional<DocumentNumber> number) {
    if (document.amount.empty()) document.amount = std::move(amount);
    if (number &&
        std::ranges::none_of(document.numbers, [&](const DocumentNumber& held) { return held.label == number->label; }))
        document.numbers.push_back(std::move(*number));
}

}  // namespace

std::optional<year_month_day> parse_day(std::string_view text) {
    // Exactly "%Y-%m-%d": four, two and two digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    // The length test above keeps these offsets within the text: the year at 0, the month at 5,
    // the day at 8.
    const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < lengths[i]; ++k) {
            const char c = text[starts[i] + k];
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const year_month_day day{year{parts[0]}, month{static_cast<unsigned>(parts[1])},
                             std::chrono::day{static_cast<unsigned>(parts[2])}};
    // Digits in the right places can still name no real day, such as 2025-02-30.
    if (!day.ok()) return std::nullopt;
    return day;
}

namespace {

// Empty for a path that ends in "/", which read_deadlines checks for when it shortens paid_by.
std::string last_component(std::string_view path) {
    const fs::path p{std::string(path)};
    return to_valid_utf8(p.filename().native());
}

// Any failure of stat counts, not just a missing file: a folder that may not be entered or a link
// to nothing also makes the document missing.
bool can_examine(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// parse_deadline_kind must know each key returned here, since it reads an unknown one as an
// expiry.
std::string_view deadline_kind_key(DeadlineKind kind) {
    switch (kind) {
        case DeadlineKind::Expiry:
            return "expiry";
        case DeadlineKind::Renewal:
            return "renewal";
        case DeadlineKind::Warranty:
            return "warranty";
        case DeadlineKind::Due:
            return "due";
    }
    return "expiry";
}

// An unknown word becomes an expiry instead of an error, so a row with an unfamiliar kind is still
// listed.
DeadlineKind parse_deadline_kind(std::string_view text) {
    if (text == "renewal") return DeadlineKind::Renewal;
    if (text == "warranty") return DeadlineKind::Warranty;
    if (text == "due") return DeadlineKind::Due;
    return DeadlineKind::Expiry;
}

// The day depends on the machine's time zone, so one timestamp can give different days on two
// machines. tm counts years from 1900 and months from 0, hence the corrections.
year_month_day local_date(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                          day{static_cast<unsigned>(local.tm_mday)}};
}

// The zero padding makes text order equal to date order, which the range test and ORDER BY in
// read_deadlines depend on, and gives the form parse_day accepts.
std::string format_day(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

OrderedJson to_json(const Deadline& d) {
    OrderedJson json = OrderedJson::object();
    json["id"] = d.id;
    json["path"] = d.path;
    json["name"] = d.name;
    json["kind"] = deadline_kind_key(d.kind);
    json["date"] = d.date;
    json["what"] = d.what;
    json["daysLeft"] = d.days_left;
    json["missing"] = d.missing;
    json["amount"] = optional_json(d.amount);
    json["done"] = d.done;
    json["party"] = optional_json(d.party);
    json["reference"] = optional_json(d.reference);
    json["paidBy"] = optional_json(d.paid_by);
    json["details"] = optional_json(d.details);
    // Worked out from kind, what and party on each call; "what" above stays as stored.
    json["label"] = deadline_label(d);
    return json;
}

OrderedJson deadlines_json(const std::vector<Deadline>& list) {
    OrderedJson array = OrderedJson::array();
    for (const Deadline& d : list) array.push_back(to_json(d));
    return array;
}

// heads[i] is the index of the first row of row i's document, so it is never above i, and a row
// stands for its document when heads[i] == i. Example: row 0 has contents A and sender Acme, row 1
// contents B and sender Acme, row 2 contents B and no sender. Row 1 joins row 0 by sender, row 2
// joins by contents, and all three heads are 0.
std::vector<std::size_t> same_document_heads(const std::vector<DatedRowKeys>& rows) {
    // Under its kind, day and state, each document is known by the contents
    // of its copies and listed under its sender.
    std::vector<DayDocument> documents;
    std::unordered_map<std::string, std::size_t> by_content;
    std::unordered_map<std::string, std::vector<std::size_t>> by_sender;
    std::vector<std::size_t> heads(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DatedRowKeys& row = rows[i];
        // Put before both keys, so rows of another kind, day or state never meet. The control
        // character keeps neighbouring fields from running together.
        const std::string place =
            fmt::format("{}\x1f{}\x1f{}\x1f", deadline_kind_key(row.kind), row.date, row.done ? 1 : 0);
        std::optional<std::string> content;
        // An empty fingerprint would make unrelated unread files look alike, so it counts as none.
        // The size is part of the key: a row with a size and one without do not match by contents.
        if (row.fingerprint && !row.fingerprint->empty())
            content = fmt::format("{}{}\x1f{}", place, *row.fingerprint,
                                  row.size ? std::to_string(*row.size) : std::string());
        std::string sender = row.party ? compared_text(*row.party, true) : std::string();
        if (!sender.empty()) sender = place + sender;
        std::string amount = row.amount ? compared_text(*row.amount, false) : std::string();
        std::optional<DocumentNumber> number = document_number(row.reference);

        std::optional<std::size_t> found;
        // Equal contents decide at once, even when the stored amounts or numbers differ. The
        // sender is tried only after that, and a row with neither key starts a document of its
        // own.
        if (content)
            if (const auto same = by_content.find(*content); same != by_content.end()) found = same->second;
        if (!found && !sender.empty())
            if (const auto of_sender = by_sender.find(sender); of_sender != by_sender.end())
                for (const std::size_t d : of_sender->second)
                    if (may_be_copy(documents[d], amount, number)) {
                        found = d;
                        break;
                    }
        const std::size_t d = found ? *found : documents.size();
        if (!found) documents.push_back({.head = i, .amount = {}, .numbers = {}, .has_sender = false});
        add_copy(documents[d], std::move(amount), std::move(number));
        // A document first met without a sender is listed as soon as a copy names one. It is
        // listed under that first sender only, even if a later copy names another.
        if (!sender.empty() && !documents[d].has_sender) {
            documents[d].has_sender = true;
            by_sender[sender].push_back(d);
        }
        // A copy found by its sender records its own contents here, so a further copy of that file
        // joins even without a sender.
        if (content) by_content.try_emplace(std::move(*content), d);
        heads[i] = documents[d].head;
    }
    return heads;
}

// Gives the ids of all copies, the row itself included, in id order. The list is empty when the
// row does not exist or its date is no valid day.
Result<std::vector<std::int64_t>> same_document_rows(Database& db, std::int64_t id) {
    auto own = VTL_TRY(db.query("SELECT date, dismissed != 0 FROM deadlines WHERE id = ?1", id));
    if (!VTL_TRY(own.step())) return std::vector<std::int64_t>{};
    const std::string date = own.text(0);
    const bool done = own.int64(1) != 0;
    own.reset();
    if (!parse_day(date)) return std::vector<std::int64_t>{};
    // Ordered by id, as read_deadlines orders the rows within a day, because the folding depends
    // on which row comes first. The kind needs no condition here, since same_document_heads keeps
    // kinds apart.
    auto rows = VTL_TRY(
        db.query("SELECT id, kind, fingerprint, size, party, amount, reference FROM deadlines WHERE date = ?1 AND "
                 "(dismissed != 0) = ?2 ORDER BY id",
                 date, done ? 1 : 0));
    std::vector<std::int64_t> ids;
    std::vector<DatedRowKeys> keys;
    while (VTL_TRY(rows.step())) {
        ids.push_back(rows.int64(0));
        keys.push_back({.kind = parse_deadline_kind(rows.text(1)),
                        .date = date,
                        .done = done,
                        .fingerprint = rows.optional_text(2),
                        .size = rows.optional_int64(3),
                        .party = rows.optional_text(4),
                        .amount = rows.optional_text(5),
                        .reference = rows.optional_text(6)});
    }
    const auto own_row = std::ranges::find(ids, id);
    if (own_row == ids.end()) return std::vector<std::int64_t>{};
    const std::vector<std::size_t> heads = same_document_heads(keys);
    const std::size_t head = heads[static_cast<std::size_t>(own_row - ids.begin())];
    std::vector<std::int64_t> copies;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (heads[i] == head) copies.push_back(ids[i]);
    return copies;
}

// Despite its name this also writes, through missing_since, so it needs a connection that may
// change the table. Both ends of the range are included.
Result<std::vector<Deadline>> read_deadlines(Database& db, year_month_day today, year_month_day from, year_month_day to,
                                             bool include_dismissed) {
    // Runs before the SELECT so that the rows read below already hold what it changed.
    VTL_TRY(follow_dated_files(db, from, to));
    const std::string sql = fmt::format("{}{}date >= ?1 AND date <= ?2 ORDER BY date, id", SELECT_COLUMNS,
                                        include_dismissed ? "" : "dismissed = 0 AND ");
    auto rows = VTL_TRY(db.query(sql, format_day(from), format_day(to)));
    std::vector<Deadline> list;
    std::vector<DatedRowKeys> keys;
    std::vector<std::int64_t> gone;
    while (VTL_TRY(rows.step())) {
        Deadline d;
        d.id = rows.int64(0);
        d.path = rows.text(1);
        const std::string kind = rows.text(2);
        d.date = rows.text(3);
        d.what = rows.text(4);
        d.amount = rows.optional_text(5);
        d.done = rows.int64(6) != 0;
        d.party = rows.optional_text(7);
        d.reference = rows.optional_text(8);
        d.details = rows.optional_text(9);
        const auto file_name = rows.optional_text(10);
        d.paid_by = rows.optional_text(11);
        if (d.paid_by) {
            // Only the file name of the paying document is passed on; a path without a last part
            // stays whole.
            if (std::string name = last_component(*d.paid_by); !name.empty()) d.paid_by = std::move(name);
        }
        const auto day = parse_day(d.date);
        // A row with an unreadable date is left out before it reaches any list, which keeps `keys`
        // and `list` the same length with matching indexes.
        if (!day) continue;
        d.missing = !can_examine(d.path);
        if (d.missing) gone.push_back(d.id);
        // The stored name goes first; the path serves rows that have none.
        d.name = file_name ? *file_name : last_component(d.path);
        d.kind = parse_deadline_kind(kind);
        // Negative once the day has passed: with today 2025-03-10, a row dated 2025-03-08 gets -2.
        d.days_left = (sys_days{*day} - sys_days{today}).count();
        // Filled before d is moved into the list, since its fields are still needed here.
        keys.push_back({.kind = d.kind,
                        .date = d.date,
                        .done = d.done,
                        .fingerprint = rows.optional_text(12),
                        .size = rows.optional_int64(13),
                        .party = d.party,
                        .amount = d.amount,
                        .reference = d.reference});
        list.push_back(std::move(d));
    }
    // The first time a document is found gone stays recorded.
    const std::int64_t now = unix_now();
    // The ids were collected so that these updates start only after the SELECT has been read to
    // its end.
    for (const std::int64_t id : gone)
        VTL_TRY(db.execute("UPDATE deadlines SET missing_since = COALESCE(missing_since, ?2) WHERE id = ?1", id, now));

    // Copies of one document at several paths show once, with the amount and
    // reference of the first copy they were read from; a copy marked done
    // beside an open one is shown too, so every view tells which of them is
    // still open.
    const std::vector<std::size_t> heads = same_document_heads(keys);
    // This pass must end before any entry is moved out below, because a head may take its amount
    // or reference from a much later copy.
    for (std::size_t i = 0; i < list.size(); ++i) {
        Deadline& shown = list[heads[i]];
        if (!shown.amount) shown.amount = list[i].amount;
        if (!shown.reference) shown.reference = list[i].reference;
    }
    std::vector<Deadline> folded;
    folded.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (heads[i] == i) folded.push_back(std::move(list[i]));
    return folded;
}

// 366 days ahead take in the same date next year even across a leap day: from 2024-01-15 the
// window ends on 2025-01-15.
Result<std::vector<Deadline>> upcoming_deadlines(Database& db, year_month_day today, int days_back) {
    const year_month_day from{sys_days{today} - days{days_back}};
    const year_month_day to{sys_days{today} + days{366}};
    return read_deadlines(db, today, from, to, false);
}

// Start with a cursor of 0 and pass the same list each time; it is left just past the bill
// returned, so repeated calls walk through them all. Past expiries and warranties are skipped, as
// nothing is payable for them.
std::optional<Deadline> next_overdue_bill(const std::vector<Deadline>& list, std::size_t& cursor) {
    while (cursor < list.size()) {
        const Deadline& d = list[cursor++];
        if (d.days_left < 0 && (d.kind == DeadlineKind::Renewal || d.kind == DeadlineKind::Due)) return d;
    }
    return std::nullopt;
}

Result<DatesDue> dates_due(Database& db, std::chrono::year_month_day today) {
    const std::vector<Deadline> list = VTL_TRY(upcoming_deadlines(db, today, OPEN_DATES_DAYS_BACK));
    DatesDue dates;
    std::size_t cursor = 0;
    while (auto bill = next_overdue_bill(list, cursor)) dates.overdue.push_back(std::move(*bill));
    // Today and the seventh day both count, for every kind. A passport that expired yesterday is
    // in neither list, since overdue holds only renewals and dues.
    for (const Deadline& d : list)
        if (d.days_left >= 0 && d.days_left <= 7) dates.soon.push_back(d);
    return dates;
}

// -1, 0 and 1 have words of their own, which also avoids "in 1 days".
std::string deadline_phrase(const Deadline& d) {
    std::string when;
    if (d.days_left < -1)
        when = fmt::format("{} days ago", -d.days_left);
    else if (d.days_left == -1)
        when = "yesterday";
    else if (d.days_left == 0)
        when = "today";
    else if (d.days_left == 1)
        when = "tomorrow";
    else
        when = fmt::format("in {} days", d.days_left);

    const bool past = d.days_left < 0;
    // The general form would repeat the word, as in "Warranty warranty ends in 5 days".
    if (d.kind == DeadlineKind::Warranty && d.what == "Warranty")
        return fmt::format("Warranty {} {}", past ? "ended" : "ends", when);
    std::string_view verb;
    switch (d.kind) {
        case DeadlineKind::Expiry:
            verb = past ? "expired" : "expires";
            break;
        case DeadlineKind::Renewal:
            verb = past ? "was due for renewal" : "renews";
            break;
        case DeadlineKind::Warranty:
            verb = past ? "warranty ended" : "warranty ends";
            break;
        case DeadlineKind::Due:
            verb = past ? "was due" : "is due";
            break;
    }
    // A due "Electricity bill" of the party Brightwell with -3 days left reads "Electricity bill
    // from Brightwell was due 3 days ago".
    return fmt::format("{} {} {}", deadline_label(d), verb, when);
}

std::string deadline_label(const Deadline& d) {
    const bool payable = d.kind == DeadlineKind::Due || d.kind == DeadlineKind::Renewal;
    // A "Payment from ..." label already names the other side, so adding the party would name it
    // twice.
    if (!payable || !d.party || d.party->empty() || d.what.starts_with("Payment from ")) return d.what;
    const std::string what = to_lower(d.what);
    const std::string party = to_lower(*d.party);
    // "Electricity bill from Brightwell", not "Insurance from Acme Insurance".
    if (what.find(party) != std::string::npos) return d.what;
    // When the party's name contains the label, the name alone says both: "Insurance" and "Acme
    // Insurance" give "Acme Insurance". An empty label is contained in any name and gives the
    // party too.
    if (party.find(what) != std::string::npos) return *d.party;
    return fmt::format("{} from {}", d.what, *d.party);
}

}  // namespace vantoli
