#include "search/search_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "core/categories.h"
#include "platform/user_dirs.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

constexpr int INDEX_LIMIT = 80;
constexpr int MOVED_LIMIT = 40;

// An FTS5 string for each term, matched as a word prefix; quoting keeps the
// user's text from being read as query syntax.
std::string match_expression(const std::vector<std::string>& terms, std::string_view joiner) {
    std::string expression;
    for (const std::string& term : terms) {
        if (!expression.empty()) expression += joiner;
        std::string quoted = "\"";
        for (char c : term) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        expression += quoted + "\"*";
    }
    return expression;
}

// Whether something is at `path` now; fills in its size (files only) and
// modification time when asked.
bool exists_now(const std::string& path, std::int64_t* size, std::int64_t* modified) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (size != nullptr && S_ISREG(st.st_mode)) *size = static_cast<std::int64_t>(st.st_size);
    if (modified != nullptr) *modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return true;
}

Result<std::vector<SearchHit>> query_index(Database& db, const std::vector<std::string>& terms,
                                           std::string_view joiner) {
    constexpr std::string_view COLUMNS = "f.path, f.name, f.category, f.kind, f.vendor, f.project, f.size, f.modified";
    auto rows = terms.empty() ? VTL_TRY(db.query(fmt::format("SELECT {}, NULL FROM files f WHERE f.kind != 'folder' "
                                                             "ORDER BY f.modified DESC LIMIT ?1",
                                                             COLUMNS),
                                                 INDEX_LIMIT))
                              : VTL_TRY(db.query(fmt::format("SELECT {}, snippet(files_fts, 4, '', '', '…', 12) "
                                                             "FROM files_fts JOIN files f ON f.id = files_fts.rowid "
                                                             "WHERE files_fts MATCH ?1 AND f.kind != 'folder' "
                                                             "ORDER BY f.modified DESC LIMIT ?2",
                                                             COLUMNS),
                                                 match_expression(terms, joiner), INDEX_LIMIT));
    std::vector<SearchHit> hits;
    while (VTL_TRY(rows.step())) {
        SearchHit hit{.path = rows.text(0),
                      .name = rows.text(1),
                      .category = rows.text(2),
                      .kind = rows.text(3),
                      .vendor = rows.optional_text(4),
                      .project = rows.optional_text(5),
                      .size = rows.int64(6),
                      .modified = rows.int64(7),
                      .snippet = rows.optional_text(8)};
        if (hit.snippet && hit.snippet->empty()) hit.snippet.reset();
        if (exists_now(hit.path, nullptr, nullptr)) hits.push_back(std::move(hit));
    }
    return hits;
}

std::string lower(std::string_view text) { return to_lower(text); }

// Moves whose old file name holds every term put the file first, with a note
// saying where it came from.
Result<void> add_moved_hits(Database& db, const std::vector<std::string>& terms, const fs::path& home,
                            std::vector<SearchHit>& hits) {
    std::string condition;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (!condition.empty()) condition += " AND ";
        condition += fmt::format("lower(a.src) LIKE ?{}", i + 1);
    }
    auto rows =
        VTL_TRY(db.query(fmt::format("SELECT a.src, a.dst, a.category FROM actions a WHERE a.reverted_at IS "
                                     "NULL AND a.kind != 'trash' AND {} ORDER BY a.id DESC LIMIT {}",
                                     condition, MOVED_LIMIT)));
    for (size_t i = 0; i < terms.size(); ++i) rows.bind(static_cast<int>(i + 1), "%" + terms[i] + "%");
    struct Moved {
        fs::path src, dst;
        std::string category;
    };
    std::vector<Moved> moved;
    while (VTL_TRY(rows.step())) {
        Moved row{fs::path(rows.text(0)), fs::path(rows.text(1)), rows.text(2)};
        const std::string old_name = lower(to_valid_utf8(row.src.filename().native()));
        if (std::all_of(terms.begin(), terms.end(),
                        [&](const std::string& term) { return old_name.find(term) != std::string::npos; }))
            moved.push_back(std::move(row));
    }
    for (const Moved& row : moved) {
        std::string from;
        if (row.src.has_parent_path()) {
            const fs::path parent = row.src.parent_path();
            const fs::path relative = parent.lexically_relative(home);
            const bool inside = !relative.empty() && *relative.begin() != "..";
            from = inside ? (relative == "." ? std::string("~/") : "~/" + to_valid_utf8(relative.native()))
                          : to_valid_utf8(parent.native());
        }
        const std::string old_name = to_valid_utf8(row.src.filename().native());
        const std::string new_name = to_valid_utf8(row.dst.filename().native());
        const std::string note = old_name != new_name ? fmt::format("Moved here from {} (was “{}”)", from, old_name)
                                                      : fmt::format("Moved here from {}", from);
        const std::string dst = row.dst.native();
        auto listed = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& hit) { return hit.path == dst; });
        if (listed != hits.end()) {
            if (!listed->snippet) listed->snippet = note;
            continue;
        }
        SearchHit hit{.path = dst,
                      .name = new_name,
                      .category = row.category,
                      .kind = {},
                      .vendor = std::nullopt,
                      .project = std::nullopt,
                      .size = 0,
                      .modified = 0,
                      .snippet = note};
        if (!exists_now(dst, &hit.size, &hit.modified)) continue;
        std::error_code ec;
        const std::string ext = row.dst.has_extension() ? lower(row.dst.extension().native().substr(1)) : "";
        hit.kind = fs::is_directory(row.dst, ec) ? "folder" : std::string(file_kind_key(kind_for_extension(ext)));
        hits.insert(hits.begin(), std::move(hit));
    }
    return {};
}

}  // namespace

std::vector<std::string> search_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string current;
    for (char c : query) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!current.empty()) terms.push_back(lower(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) terms.push_back(lower(current));
    return terms;
}

Result<SearchResult> search_files(Database& db, std::string_view query, const fs::path& home) {
    const std::vector<std::string> terms = search_terms(query);
    SearchResult result;
    if (!terms.empty()) {
        std::string quoted;
        for (const std::string& term : terms) quoted += (quoted.empty() ? "" : " ") + term;
        result.interpreted.push_back(fmt::format("“{}”", quoted));
    }
    result.hits = VTL_TRY(query_index(db, terms, " AND "));
    if (result.hits.empty() && terms.size() >= 2) result.hits = VTL_TRY(query_index(db, terms, " OR "));
    if (!terms.empty()) VTL_TRY(add_moved_hits(db, terms, home, result.hits));
    return result;
}

OrderedJson search_result_json(const SearchResult& result) {
    OrderedJson hits = OrderedJson::array();
    for (const SearchHit& hit : result.hits) {
        OrderedJson entry = OrderedJson::object();
        entry["path"] = hit.path;
        entry["name"] = hit.name;
        entry["category"] = hit.category;
        entry["kind"] = hit.kind;
        entry["vendor"] = hit.vendor ? OrderedJson(*hit.vendor) : OrderedJson(nullptr);
        entry["project"] = hit.project ? OrderedJson(*hit.project) : OrderedJson(nullptr);
        entry["size"] = hit.size;
        entry["modified"] = hit.modified;
        entry["snippet"] = hit.snippet ? OrderedJson(*hit.snippet) : OrderedJson(nullptr);
        entry["exists"] = true;
        hits.push_back(std::move(entry));
    }
    OrderedJson answer = OrderedJson::object();
    answer["interpreted"] = result.interpreted;
    answer["hits"] = std::move(hits);
    return answer;
}

void register_search_commands(CommandTable& table) {
    table.add("search_files", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string query = VTL_TRY(args.text("query"));
                  AppState& state = VTL_TRY(context.state());
                  auto db = state.lock_db();
                  return search_result_json(VTL_TRY(search_files(*db, query, home_dir())));
              });
}

}  // namespace vantoli
