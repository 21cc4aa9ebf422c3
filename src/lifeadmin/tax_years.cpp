/*
 * Offers the tax years a pack can cover and gathers the financial documents dated within a span of
 * days. Stored file rows are classified, dated and grouped, then tried by opening, so the list
 * already tells what a pack would leave out. A document no longer at its stored path is followed
 * in two steps: through the database while its lock is held, then by a walk of folders with the
 * lock released. Both steps act on items whose `left_out` equals TAX_DOCUMENT_GONE, so that text
 * is a signal as well as a message. The user's exclusions come last, when paths are final.
 */
#include "lifeadmin/tax_years.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "core/categories.h"
#include "core/skip_rules.h"
#include "engine/duplicates.h"
#include "fsops/safe_file_ops.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/followed_files.h"
#include "lifeadmin/relocation.h"
#include "platform/user_dirs.h"
#include "understand/classify.h"
#include "understand/reads.h"

namespace vantoli {
using namespace std::chrono;
namespace fs = std::filesystem;
namespace {

constexpr std::string_view ARCHIVE_FOLDER = "Vantoli Archive";

// A category without a group keeps its file out of the list altogether. The text returned is also
// the folder name inside the zip and the first sort key, so changing one moves documents in both.
std::optional<std::string_view> group_of(Category category) {
    switch (category) {
        case Category::Invoice:
            return "Invoices";
        case Category::Receipt:
            return "Receipts";
        case Category::Payslip:
            return "Salary slips";
        case Category::Statement:
            return "Bank statements";
        case Category::TaxDocument:
            return "Tax documents";
        default:
            return std::nullopt;
    }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Stored paths may carry either separator around the archive's folder name.
bool inside_archive(std::string_view path) {
    // The search resumes one character further after a match that is only part of a folder name:
    // "/a/Old Vantoli Archive/x" fails on the space before it, yet a real archive folder later in
    // the path is still found. A path that ends with the folder's name is not inside it.
    for (size_t at = path.find(ARCHIVE_FOLDER); at != std::string_view::npos; at = path.find(ARCHIVE_FOLDER, at + 1)) {
        const size_t after = at + ARCHIVE_FOLDER.size();
        if (at > 0 && is_separator(path[at - 1]) && after < path.size() && is_separator(path[after])) return true;
    }
    return false;
}

// stat follows links, so a link to a regular file passes here, while open_tax_document refuses
// one.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The day depends on the machine's time zone: a moment near midnight can fall on either side of a
// tax year's edge.
std::optional<year_month_day> local_day_of(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    // A year the calendar type cannot hold gives no date.
    if (local.tm_year > 32767 - 1900 || local.tm_year < -32767 - 1900) return std::nullopt;
    // tm counts years from 1900 and months from 0, so tm_year 126 and tm_mon 3 give April 2026.
    const year_month_day day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    if (!day.ok()) return std::nullopt;
    return day;
}

// Zero padding gives four-digit years a fixed width, so comparing these texts as strings orders
// them by date; the final sort of the documents relies on that.
std::string day_text(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// Reads up to `most` digits at `at`; none read leaves `at` where it was.
std::optional<int> read_digits(std::string_view text, size_t& at, size_t most) {
    // Digits beyond `most` stay unread for the caller to trip over, and the cap also keeps `value`
    // from overflowing: callers ask for six digits at most.
    const size_t start = at;
    int value = 0;
    while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9')
        value = value * 10 + (text[at++] - '0');
    if (at == start) return std::nullopt;
    return value;
}

}  // namespace

std::vector<TaxYear> tax_year_ranges(year_month_day today) {
    const int y = static_cast<int>(today.year());
    // The year starts on 1 April: 2026-03-31 gives start 2025, 2026-04-01 gives 2026.
    const int start = today.month() >= April ? y : y - 1;
    std::vector<TaxYear> years;
    for (const int s : {start, start - 1, start - 2}) {
        // The second year is cut to two digits, so a start of 2025 is labelled "FY 2025-26" and
        // 2099 would be "FY 2099-00".
        years.push_back({.label = fmt::format("FY {}-{:02} (Apr {} – Mar {})", s, (s + 1) % 100, s, s + 1),
                         .from = year{s} / April / 1,
                         .to = year{s + 1} / March / 31});
    }
    for (const int c : {y, y - 1})
        years.push_back(
            {.label = fmt::format("{} (Jan – Dec)", c), .from = year{c} / January / 1, .to = year{c} / December / 31});
    return years;
}

void to_json(OrderedJson& json, const TaxYear& year) {
    json = OrderedJson{{"label", year.label}, {"from", day_text(year.from)}, {"to", day_text(year.to)}};
}

// `part` and `dash` advance the shared position `at`, so their calls must stay in the order of the
// text. One digit is enough for a part: "2026-1-5" parses, while "20266-01-05" fails at the dash,
// since an unsigned year stops after four digits.
Result<year_month_day> parse_ymd_date(std::string_view text) {
    size_t at = 0;
    // Each part: digits, then the dash that ends it.
    auto part = [&](size_t most) -> Result<int> {
        if (at >= text.size()) return fail("premature end of input");
        const auto value = read_digits(text, at, most);
        if (!value) return fail("input contains invalid characters");
        return *value;
    };
    auto dash = [&]() -> Result<void> {
        if (at >= text.size()) return fail("premature end of input");
        if (text[at] != '-') return fail("input contains invalid characters");
        ++at;
        return {};
    };
    // A bare year has at most four digits; a signed one may be longer.
    const bool signed_year = !text.empty() && (text.front() == '+' || text.front() == '-');
    if (signed_year) ++at;
    // The sign was stepped over above, so it is looked up again at the front of the text:
    // "-0044-03-15" reads 44 and becomes year -44.
    const int y = (text.starts_with('-') ? -1 : 1) * VTL_TRY(part(signed_year ? 6 : 4));
    VTL_TRY(dash());
    const int m = VTL_TRY(part(2));
    VTL_TRY(dash());
    const int d = VTL_TRY(part(2));
    if (at != text.size()) return fail("trailing input");
    // Checked before the year is built, because std::chrono::year holds only this range and six
    // digits can reach 999999.
    if (y < -32767 || y > 32767) return fail("input is out of range");
    // A day its month does not have (30 February) is out of range too.
    const year_month_day day{year{y}, month{static_cast<unsigned>(m)}, std::chrono::day{static_cast<unsigned>(d)}};
    if (!day.ok()) return fail("input is out of range");
    return day;
}

void to_json(OrderedJson& json, const TaxPreviewItem& item) {
    json = OrderedJson{{"path", item.path},
                       {"name", item.name},
                       {"group", item.group},
                       {"date", item.date},
                       {"vendor", optional_json(item.vendor)}};
    if (item.left_out) json["reason"] = *item.left_out;
}

// ENOTDIR counts as gone because a folder on the way to the document is no longer a folder. ELOOP
// is what opening with O_NOFOLLOW reports for a link in the last place.
std::string tax_document_reason(int code) {
    if (code == ENOENT || code == ENOTDIR) return std::string(TAX_DOCUMENT_GONE);
    if (code == ELOOP) return std::string(TAX_DOCUMENT_LINK);
    return Error::from_errno("", code).full();
}

std::expected<RegularFile, std::string> open_tax_document(const std::string& path) {
    auto file = RegularFile::open(path);
    if (file) return std::move(*file);
    const std::optional<int> code = file.error().sys_errno;
    if (is_not_a_regular_file(file.error()) || code == EISDIR)
        return std::unexpected(std::string(TAX_DOCUMENT_NOT_REGULAR));
    // An error that carries no errno is reported as a plain input/output error.
    return std::unexpected(tax_document_reason(code.value_or(EIO)));
}

// Works in stages: choose rows by category and date, try to open each, follow the gone ones, drop
// repeated contents, sort. Following must precede the content check, since a document found at its
// new place may become the readable one of its content.
Result<std::vector<TaxPreviewItem>> collect_tax_documents(Database& db, year_month_day from, year_month_day to) {
    // A copy on its way to the archive gives way to the copy that stays,
    // whichever of them the table holds first.
    const auto set_aside = VTL_TRY(set_aside_copies(db));
    // The span cannot be part of the query, because a document's date is known only after its name
    // and text are classified.
    auto rows = VTL_TRY(db.query("SELECT path, text, modified, hash FROM files WHERE kind != 'folder'"));
    struct Found {
        TaxPreviewItem item;
        std::optional<std::string> hash;
    };
    std::vector<Found> found;
    // The year of today bounds the dates a classification accepts.
    Reads today(unix_now());
    while (VTL_TRY(rows.step())) {
        std::string path = rows.text(0);
        if (inside_archive(path)) continue;
        // A copy is passed over only while the file that stays is really there; otherwise the copy
        // is kept as a candidate.
        if (const auto copy = set_aside.find(path); copy != set_aside.end() && is_regular_file(copy->second)) continue;
        // `name` is made valid UTF-8 for showing, while `path` keeps the stored bytes, which
        // opening the file needs.
        const std::string name = to_valid_utf8(fs::path(path).filename().native());
        const NameParts parts = split_file_name(fs::path(path).filename().native());
        const std::string ext = parts.extension.empty() ? std::string() : to_lower(parts.extension.substr(1));
        const std::optional<std::string> text = rows.optional_text(1);
        const Classification classified = classify_file(
            parts.stem, ext, text ? std::optional<std::string_view>(*text) : std::nullopt, std::nullopt, today);
        const auto group = group_of(classified.category);
        if (!group) continue;
        std::optional<year_month_day> day = classified.date;
        // The modification time stands in only when neither name nor text gave a date; a row with
        // no usable date at all is dropped.
        if (!day) day = local_day_of(rows.int64(2));
        if (!day) continue;
        if (*day < from || *day > to) continue;
        // The classifier names only the shops it knows; any other sender is
        // read from the head of the document as Bills reads it, from a
        // statement's or payslip's heading, not the payments it lists.
        std::optional<std::string> vendor = classified.vendor;
        if (!vendor && text) vendor = document_sender(*text, classified.category);
        found.push_back({.item = {.path = std::move(path),
                                  .name = name,
                                  .group = std::string(*group),
                                  .date = day_text(*day),
                                  .vendor = std::move(vendor),
                                  .left_out = std::nullopt},
                         .hash = rows.optional_text(3)});
    }

    // The year's documents as a pack would take them, with the pack's own
    // reasons, so that the preview names what the pack will leave out.
    for (Found& document : found)
        if (auto opened = open_tax_document(document.item.path); !opened)
            document.item.left_out = std::move(opened).error();
    // A document renamed or moved since a pass recorded it is the file at its
    // new place: taken from there under its new name, and once.
    std::set<std::string, std::less<>> paths;
    for (const Found& document : found) paths.insert(document.item.path);
    std::vector<bool> keep(found.size(), true);
    for (std::size_t i = 0; i < found.size(); ++i) {
        TaxPreviewItem& item = found[i].item;
        if (item.left_out != TAX_DOCUMENT_GONE) continue;
        auto now_at = VTL_TRY(followed_path(db, item.path));
        // With no new place known, the document stays listed as gone, and
        // collect_followed_tax_documents may still find it on disk.
        if (!now_at) continue;
        const auto copy = set_aside.find(*now_at);
        // The new place is already listed, archived or about to be, so this row would only repeat
        // a document or bring in one meant to stay out.
        if (paths.contains(*now_at) || inside_archive(*now_at) ||
            (copy != set_aside.end() && is_regular_file(copy->second))) {
            keep[i] = false;
            continue;
        }
        item.path = std::move(*now_at);
        item.name = to_valid_utf8(fs::path(item.path).filename().native());
        item.left_out = std::nullopt;
        if (auto opened = open_tax_document(item.path); !opened) item.left_out = std::move(opened).error();
        // Recording the new path makes a second stale row that leads to the same file drop out
        // above.
        paths.insert(item.path);
    }
    // The first readable file of each content wins. A document left out is
    // named only when no readable copy of its content goes into the pack
    // (a file moved by hand is no loss), and once per content.
    std::set<std::string, std::less<>> hashes;
    // Readable documents claim their hashes first, then the left-out ones try. If a gone A and a
    // readable B share a hash, B inserts it in the first round and A is dropped in the second.
    // Documents without a hash are never compared and stay.
    for (const bool readable : {true, false})
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Found& document = found[i];
            if (!keep[i] || document.item.left_out.has_value() == readable || !document.hash) continue;
            keep[i] = hashes.insert(*document.hash).second;
        }
    std::vector<TaxPreviewItem> items;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (keep[i]) items.push_back(std::move(found[i].item));
    // Documents of the same group and day keep the order in which the rows came.
    std::stable_sort(items.begin(), items.end(), [](const TaxPreviewItem& a, const TaxPreviewItem& b) {
        if (a.group != b.group) return a.group < b.group;
        return a.date < b.date;
    });
    return items;
}

// Paths alone would miss a document renamed since the preview, so files are also compared by
// identity. If a.pdf was excluded and is now b.pdf, the identity stored for a.pdf matches the file
// at b.pdf.
Result<void> leave_out_excluded(Database& db, std::vector<TaxPreviewItem>& items,
                                std::span<const std::string> excluded) {
    if (excluded.empty()) return {};
    const std::set<std::string, std::less<>> paths(excluded.begin(), excluded.end());
    std::vector<RecordedFile> files;
    for (const std::string& path : excluded) {
        if (auto file = recorded_file_at(path)) files.push_back(*file);
        if (auto stored = VTL_TRY(stored_file_identity(db, path))) files.push_back(*stored);
    }
    std::erase_if(items, [&](const TaxPreviewItem& item) {
        // The path is tried first, which also removes an excluded document that has no file left
        // to identify.
        if (paths.contains(item.path)) return true;
        const auto file = recorded_file_at(item.path);
        return file && std::ranges::find(files, *file) != files.end();
    });
    return {};
}

Result<std::vector<TaxPreviewItem>> collect_followed_tax_documents(AppState& state, year_month_day from,
                                                                   year_month_day to,
                                                                   std::span<const std::string> excluded) {
    std::vector<TaxPreviewItem> items;
    std::vector<MissingDocument> gone;
    {
        // The lock lasts for this block only, so the folder walk below does not hold up other
        // users of the database.
        auto db = state.lock_db();
        items = VTL_TRY(collect_tax_documents(*db, from, to));
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].left_out != TAX_DOCUMENT_GONE) continue;
            // The id is the item's index in `items`, used to find it again after the walk. Nothing
            // may be erased or reordered until then, hence the `keep` flags below. A gone document
            // with no stored identity cannot be searched for and stays listed as gone.
            if (auto file = VTL_TRY(stored_file_identity(*db, items[i].path)))
                gone.push_back({.id = static_cast<std::int64_t>(i),
                                .path = items[i].path,
                                .fingerprint = std::nullopt,
                                .size = std::nullopt,
                                .file = file});
        }
    }
    if (!gone.empty()) {
        const auto roots = deadline_search_roots(home_dir(), watched_folders(current_settings(state)), gone);
        std::vector<bool> keep(items.size(), true);
        for (const MovedDocument& move : find_moved_deadline_docs(gone, roots)) {
            TaxPreviewItem& item = items[static_cast<std::size_t>(move.id)];
            // Looks at the paths as already updated by earlier moves, so two gone items found at
            // one file leave a single entry.
            const bool listed =
                std::ranges::any_of(items, [&](const TaxPreviewItem& other) { return other.path == move.new_path; });
            if (listed || inside_archive(move.new_path)) {
                keep[static_cast<std::size_t>(move.id)] = false;
                continue;
            }
            item.path = move.new_path;
            item.name = to_valid_utf8(fs::path(item.path).filename().native());
            item.left_out = std::nullopt;
            if (auto opened = open_tax_document(item.path); !opened) item.left_out = std::move(opened).error();
        }
        std::vector<TaxPreviewItem> kept;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (keep[i]) kept.push_back(std::move(items[i]));
        items = std::move(kept);
    }
    // Takes the lock anew, and runs after the moves so that exclusions are matched against the
    // places where the documents are now.
    VTL_TRY(leave_out_excluded(*state.lock_db(), items, excluded));
    return items;
}

}  // namespace vantoli
