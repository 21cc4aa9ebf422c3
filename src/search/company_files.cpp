#include "search/company_files.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/aho_corasick.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/categories.h"
#include "core/files_log.h"
#include "understand/invoice_parties.h"
#include "understand/name_tokens.h"
#include "understand/text_signals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

bool same_folder(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

// A regular file, not a link to one: a link's target may lie anywhere.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::string stem_words(const fs::path& path) {
    const fs::path stem = path.stem();
    return stem.empty() ? std::string() : tokenize_name(to_valid_utf8(stem.native()));
}

bool mentions(std::span<const Company> one, const Company& company, const fs::path& path,
              std::optional<std::string_view> text) {
    return find_company_mention(one, stem_words(path), text, company.person).has_value();
}

// The rows of table files that may mention each of some companies, as one
// reading of the table found them, kept with the connection.
struct CompanyFilesIndex {
    int64_t count = -1;  // the files log's count before the rows were read
    std::vector<Company> companies;
    std::vector<std::vector<int64_t>> rows;  // by company, ascending
};

// The token text of `text` with its blanks left out: the ASCII letters, in
// lower case, and digits, in order. A company key that a run of whole words
// of a name's or a text's tokens spells (plan_names.h) is part of it.
std::string_view letters_and_digits(std::string_view text, std::string& into) {
    into.clear();
    for (const char c : text) {
        if (c >= 'a' && c <= 'z')
            into.push_back(c);
        else if (c >= 'A' && c <= 'Z')
            into.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (c >= '0' && c <= '9')
            into.push_back(c);
    }
    return into;
}

// The rows to read for `company`: those the connection's index found it in
// and those written since, ascending; nothing when the index does not hold
// the company or the files log no longer tells what changed.
Result<std::optional<std::vector<int64_t>>> indexed_rows(Database& db, const Company& company) {
    if (db.in_transaction()) return std::nullopt;
    const CompanyFilesIndex& index = db.kept<CompanyFilesIndex>();
    const auto held = std::find(index.companies.begin(), index.companies.end(), company);
    if (held == index.companies.end()) return std::nullopt;
    const auto changed = VTL_TRY(files_changed_between(db, index.count, VTL_TRY(files_log_count(db))));
    if (!changed) return std::nullopt;
    std::vector<int64_t> ids;
    std::set_union(index.rows[static_cast<size_t>(held - index.companies.begin())].begin(),
                   index.rows[static_cast<size_t>(held - index.companies.begin())].end(), changed->begin(),
                   changed->end(), std::back_inserter(ids));
    return ids;
}

// "[1,2,3]", for json_each.
std::string id_list(std::span<const int64_t> ids) {
    std::string list = "[";
    for (const int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
    return list + "]";
}

}  // namespace

Result<std::unordered_set<std::string>> load_moved_destinations(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT dst FROM actions WHERE reverted_at IS NULL AND kind != 'trash'"));
    std::unordered_set<std::string> moved;
    while (VTL_TRY(rows.step())) moved.insert(rows.text(0));
    return moved;
}

Result<std::vector<fs::path>> company_file_candidates(Database& db, std::span<const fs::path> watched,
                                                      const Company& company) {
    const std::unordered_set<std::string> moved = VTL_TRY(load_moved_destinations(db));
    // Only this company takes part, so no other can win the mention.
    const std::vector<Company> one{company};
    std::vector<fs::path> found;
    std::unordered_set<std::string> found_places;

    const auto consider = [&](const Statement& rows) {
        const fs::path path(rows.text(0));
        const std::optional<std::string> stored = rows.optional_text(1);
        std::optional<std::string_view> text;
        if (stored) text = *stored;
        // A statement or payslip is the company's when its heading names it,
        // not when it lists a payment to it.
        if (text && rows.int64(2) != 0) text = text_before_payments(*text);
        if (!mentions(one, company, path, text)) return;
        bool placed = moved.contains(rows.text(0));
        for (const fs::path& folder : watched) placed = placed || same_folder(path.parent_path(), folder);
        if (!placed || !is_plain_file(path) || is_inside(company.path, path)) return;
        found_places.insert(place_key(path));
        found.push_back(path);
    };
    const std::string_view payment_lists[] = {category_label(Category::Statement, FileKind::Pdf),
                                              category_label(Category::Payslip, FileKind::Pdf)};
    const std::optional<std::vector<int64_t>> indexed = VTL_TRY(indexed_rows(db, company));
    if (indexed) {
        // The rows are taken in the order a reading of the whole table takes them.
        auto rows = VTL_TRY(db.query(
            "SELECT path, text, category IN (?1, ?2) FROM files WHERE kind != 'folder' AND id IN (SELECT value FROM "
            "json_each(?3)) ORDER BY id",
            payment_lists[0], payment_lists[1], id_list(*indexed)));
        while (VTL_TRY(rows.step())) consider(rows);
    } else {
        auto rows = VTL_TRY(db.query("SELECT path, text, category IN (?1, ?2) FROM files WHERE kind != 'folder'",
                                     payment_lists[0], payment_lists[1]));
        while (VTL_TRY(rows.step())) consider(rows);
    }

    for (const fs::path& folder : watched) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (!is_plain_file(path)) continue;
            if (found_places.contains(place_key(path)) || !mentions(one, company, path, std::nullopt)) continue;
            found_places.insert(place_key(path));
            found.push_back(path);
        }
    }
    return found;
}

Result<void> index_company_files(Database& db, std::span<const Company> companies) {
    // Inside a transaction the rows read may yet be rolled back, and the
    // count with them.
    if (db.in_transaction()) return {};
    db.kept<CompanyFilesIndex>() = {};
    // Every key once; a key of several companies marks each of them.
    std::vector<std::string> keys;
    std::vector<std::vector<uint32_t>> owners;
    std::unordered_map<std::string, size_t> key_at;
    for (uint32_t at = 0; at < companies.size(); ++at) {
        std::vector<std::string_view> all{companies[at].key};
        all.insert(all.end(), companies[at].aliases.begin(), companies[at].aliases.end());
        for (std::string_view key : all) {
            if (key.empty()) continue;
            const auto [where, added] = key_at.try_emplace(std::string(key), keys.size());
            if (added) {
                keys.emplace_back(key);
                owners.emplace_back();
            }
            owners[where->second].push_back(at);
        }
    }
    CompanyFilesIndex index;
    index.count = VTL_TRY(files_log_count(db));
    index.companies.assign(companies.begin(), companies.end());
    index.rows.resize(companies.size());
    const AhoCorasick automaton(keys);
    std::vector<int64_t> marked(companies.size(), 0);
    std::string compact;
    auto rows = VTL_TRY(db.query("SELECT id, path, text FROM files WHERE kind != 'folder'"));
    while (VTL_TRY(rows.step())) {
        const int64_t id = rows.int64(0);
        const auto found = [&](uint32_t key) {
            for (const uint32_t at : owners[key]) {
                if (marked[at] == id) continue;
                marked[at] = id;
                index.rows[at].push_back(id);
            }
        };
        automaton.for_each_match(letters_and_digits(fs::path(rows.text(1)).stem().native(), compact), found);
        if (!rows.is_null(2)) automaton.for_each_match(letters_and_digits(rows.text(2), compact), found);
    }
    for (std::vector<int64_t>& ids : index.rows) std::sort(ids.begin(), ids.end());
    db.kept<CompanyFilesIndex>() = std::move(index);
    return {};
}

}  // namespace vantoli
