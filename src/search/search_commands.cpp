#include "search/search_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/categories.h"
#include "platform/user_dirs.h"
#include "search/file_index_query.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

constexpr size_t MOVED_LIMIT = 40;

// The terms without repeats: a word said twice asks nothing more of the index.
std::vector<std::string> distinct_terms(const std::vector<std::string>& terms) {
    std::vector<std::string> distinct;
    for (const std::string& term : terms)
        if (std::find(distinct.begin(), distinct.end(), term) == distinct.end()) distinct.push_back(term);
    return distinct;
}

Result<void> check_query_size(std::string_view query) {
    if (count_chars(query) > SEARCH_QUERY_CHARS) return refuse(std::string(SEARCH_TOO_LONG));
    return {};
}

Result<void> check_terms(const std::vector<std::string>& distinct) {
    if (distinct.size() > SEARCH_DISTINCT_WORDS) return refuse(std::string(SEARCH_TOO_MANY_WORDS));
    for (const std::string& term : distinct)
        if (count_chars(term) > SEARCH_WORD_CHARS) return refuse(std::string(SEARCH_WORD_TOO_LONG));
    return {};
}

// Every term together first; when that finds nothing, any one of them.
Result<std::vector<SearchHit>> index_hits(Database& db, const ParsedQuery& parsed) {
    ParsedQuery lookup = parsed;
    lookup.terms = distinct_terms(parsed.terms);
    VTL_TRY(check_terms(lookup.terms));
    std::vector<SearchHit> hits = VTL_TRY(query_file_index(db, lookup, JOIN_ALL));
    if (hits.empty() && lookup.terms.size() >= 2) hits = VTL_TRY(query_file_index(db, lookup, JOIN_ANY));
    return hits;
}

// Byte offset of the last " before " in any ASCII case.
std::optional<size_t> last_before(std::string_view query) {
    constexpr std::string_view WORD = " before ";
    if (query.size() < WORD.size()) return std::nullopt;
    for (size_t at = query.size() - WORD.size() + 1; at-- > 0;)
        if (equals_ignoring_ascii_case(query.substr(at, WORD.size()), WORD)) return at;
    return std::nullopt;
}

// "05 Mar 2025 14:00" in local time, with English month names whatever the
// locale; empty for a moment the calendar cannot hold.
std::string meeting_time_text(int64_t moment) {
    const std::time_t t = static_cast<std::time_t>(moment);
    if (static_cast<int64_t>(t) != moment) return {};
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {};
    const std::string_view month =
        english_month_name(std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)}).substr(0, 3);
    return fmt::format("{:02} {} {:04} {:02}:{:02}", tm.tm_mday, month, static_cast<int64_t>(tm.tm_year) + 1900,
                       tm.tm_hour, tm.tm_min);
}

// The lower-cased form used on both sides of every moved-file comparison:
// SQLite's lower() folds ASCII only, so "École" would never meet "école".
std::string fold(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    return to_lower(text);
}

bool holds_every(std::string_view text, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return text.find(term) != std::string_view::npos; });
}

// Where the file came from, as the note shows it: "~/Downloads", "~/" for the
// home folder itself, the full path outside it.
std::string from_text(const fs::path& src, const fs::path& home) {
    if (!src.has_parent_path()) return {};
    const fs::path parent = src.parent_path();
    auto inside = parent.begin();
    auto root = home.begin();
    while (root != home.end() && inside != parent.end() && *root == *inside) ++root, ++inside;
    if (root != home.end() || home.empty()) return to_valid_utf8(parent.native());
    fs::path relative;
    for (; inside != parent.end(); ++inside) relative /= *inside;
    return "~/" + to_valid_utf8(relative.native());
}

}  // namespace

namespace {

struct MovedFile {
    fs::path src, dst;
    std::string category;
};

// The newest changes not undone and not to the Trash whose old file name
// holds every term, both sides lower-cased the Unicode way. SQLite's LIKE
// folds ASCII only, so it decides alone just for old paths that are all ASCII
// (as many bytes as characters); any other path is tested here.
Result<std::vector<MovedFile>> read_moved_files(Database& db, const std::vector<std::string>& terms) {
    std::string condition;
    for (size_t i = 0; i < terms.size(); ++i) condition += i == 0 ? "a.src LIKE ?" : " AND a.src LIKE ?";
    auto rows = VTL_TRY(db.prepare(
        fmt::format("SELECT a.src, a.dst, a.category FROM actions a WHERE a.reverted_at IS NULL AND a.kind != "
                    "'trash' AND (({}) OR length(CAST(a.src AS BLOB)) != length(a.src)) ORDER BY a.id DESC",
                    condition)));
    for (size_t i = 0; i < terms.size(); ++i) rows.bind(static_cast<int>(i + 1), "%" + terms[i] + "%");
    std::vector<MovedFile> moved;
    size_t matched = 0;
    while (matched < MOVED_LIMIT && VTL_TRY(rows.step())) {
        const std::optional<std::string_view> src = rows.text_view(0);
        if (!src || !holds_every(fold(*src), terms)) continue;
        ++matched;
        auto dst = rows.checked_text(1);
        auto category = rows.checked_text(2);
        if (!dst || !category) continue;
        MovedFile row{fs::path(std::string(*src)), fs::path(*dst), std::move(*category)};
        // Words that only name a folder of the old path do not count.
        if (holds_every(fold(to_valid_utf8(row.src.filename().native())), terms)) moved.push_back(std::move(row));
    }
    return moved;
}

// Puts the moved files still where they were moved to in front of `hits`,
// with a note saying where they came from; a hit already listed at the new
// path gets the note when it has no snippet. The disk is looked at here, with
// no lock held.
void place_moved_files(const std::vector<MovedFile>& moved, const fs::path& home, std::vector<SearchHit>& hits) {
    for (const MovedFile& row : moved) {
        const std::string from = from_text(row.src, home);
        const std::string old_name = to_valid_utf8(row.src.filename().native());
        const std::string new_name = to_valid_utf8(row.dst.filename().native());
        const std::string note = old_name != new_name ? fmt::format("Moved here from {} (was “{}”)", from, old_name)
                                                      : fmt::format("Moved here from {}", from);
        const std::string& dst = row.dst.native();
        auto listed = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& hit) { return hit.path == dst; });
        if (listed != hits.end()) {
            if (!listed->snippet) listed->snippet = note;
            continue;
        }
        struct stat st {};
        if (::stat(dst.c_str(), &st) != 0) continue;
        const size_t dot = new_name.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : to_lower(new_name.substr(dot + 1));
        hits.insert(hits.begin(), SearchHit{.path = dst,
                                            .name = new_name,
                                            .category = row.category,
                                            .kind = S_ISDIR(st.st_mode) ? FileKind::Folder : kind_for_extension(ext),
                                            .vendor = std::nullopt,
                                            .project = std::nullopt,
                                            .size = static_cast<int64_t>(st.st_size),
                                            .modified = static_cast<int64_t>(st.st_mtim.tv_sec),
                                            .snippet = note,
                                            .exists = true});
    }
}

// Runs `reads` with the database; the caller decides whether that takes the
// lock (the command) or the lock is already held (a caller with the store).
using WithDatabase = std::function<Result<void>(const std::function<Result<void>(Database&)>& reads)>;

ParsedQuery before_moment(std::string_view query, std::string_view title, int64_t moment, const LocalDateTime& now) {
    ParsedQuery parsed = parse_search_query(query, now);
    parsed.end = parsed.end ? std::min(*parsed.end, moment) : moment;
    parsed.interpreted.push_back(fmt::format("Modified before {} · {} (file modification time, not download time)",
                                             title, meeting_time_text(moment)));
    return parsed;
}

// The search with the store read only inside `with_db`: reading the query,
// building it and looking at the disk happen outside, so a long query never
// keeps other commands waiting.
Result<SearchResult> run_search(const WithDatabase& with_db, std::string_view query, const LocalDateTime& now,
                                const fs::path& home) {
    VTL_TRY(check_query_size(query));
    std::optional<std::pair<std::string, int64_t>> meeting;
    std::string_view rest = query;
    if (const std::optional<size_t> at = last_before(query)) {
        const std::string_view title = trim_whitespace(query.substr(*at + 8));
        if (!title.empty()) {
            size_t count = 0;
            VTL_TRY(with_db([&](Database& db) -> Result<void> {
                auto rows = VTL_TRY(
                    db.query("SELECT title, starts FROM context_events WHERE lower(title)=lower(?1) LIMIT 2", title));
                while (VTL_TRY(rows.step())) {
                    if (++count == 1) meeting.emplace(rows.text(0), rows.int64(1));
                }
                return {};
            }));
            if (count >= 2) return refuse(std::string(MEETING_TITLE_SHARED));
            if (meeting) rest = query.substr(0, *at);
        }
    }
    ParsedQuery parsed =
        meeting ? before_moment(rest, meeting->first, meeting->second, now) : parse_search_query(query, now);
    const std::vector<std::string> terms = distinct_terms(parsed.terms);
    VTL_TRY(check_terms(terms));
    SearchResult result;
    std::vector<MovedFile> moved;
    VTL_TRY(with_db([&](Database& db) -> Result<void> {
        result.hits = VTL_TRY(index_hits(db, parsed));
        if (!meeting && !terms.empty()) moved = VTL_TRY(read_moved_files(db, terms));
        return {};
    }));
    place_moved_files(moved, home, result.hits);
    result.interpreted = std::move(parsed.interpreted);
    return result;
}

WithDatabase held(Database& db) {
    return [&db](const std::function<Result<void>(Database&)>& reads) { return reads(db); };
}

}  // namespace

Result<SearchResult> search_before(Database& db, std::string_view query, std::string_view title, int64_t moment,
                                   const LocalDateTime& now) {
    VTL_TRY(check_query_size(query));
    ParsedQuery parsed = before_moment(query, title, moment, now);
    SearchResult result;
    result.hits = VTL_TRY(index_hits(db, parsed));
    result.interpreted = std::move(parsed.interpreted);
    return result;
}

Result<SearchResult> search_files(Database& db, std::string_view query, const LocalDateTime& now,
                                  const fs::path& home) {
    return run_search(held(db), query, now, home);
}

void register_search_commands(CommandTable& table) {
    table.add("search_files", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string query = VTL_TRY(args.text("query"));
                  AppState& state = VTL_TRY(context.state());
                  const fs::path home = home_dir();
                  const WithDatabase locked = [&state](const std::function<Result<void>(Database&)>& reads) {
                      auto db = state.lock_db();
                      return reads(*db);
                  };
                  return search_result_json(VTL_TRY(run_search(locked, query, local_date_time(unix_now()), home)));
              });
}

}  // namespace vantoli
