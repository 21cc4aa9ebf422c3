/*
 * Builds one SELECT from a parsed query, binds its values and turns the rows into SearchHit
 * records. The pieces of the WHERE clause and the bind calls are two parallel sequences: both must
 * test the same fields in the same order, or a value lands on the wrong "?". Each row then has to
 * pass a check of its column types and a look at the disk before it counts as a hit.
 */
#include "search/file_index_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "base/text.h"

namespace vantoli {

namespace {

// Sizes the reservation below; the SQL carries its own literal 80 in both ORDER BY pieces, so a
// new limit has to be set there too.
constexpr int INDEX_LIMIT = 80;

// "?,?,?" for `count` parameters.
std::string placeholders(size_t count) {
    // A count of 0 gives an empty list; both callers test for an empty vector first.
    std::string list;
    for (size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
    return list;
}

// Asks only whether stat succeeds. It follows symbolic links, so a link whose target is gone
// counts as gone.
bool readable_now(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A null snippet, unlike a blank one, leaves room for the "Moved here from" note that
// place_moved_files adds.
std::optional<std::string> non_blank_snippet(std::optional<std::string> snippet) {
    if (snippet && trim_whitespace(*snippet).empty()) return std::nullopt;
    return snippet;
}

// A row whose columns do not hold what they should is no hit.
std::optional<SearchHit> row_to_search_hit(const Statement& row) {
    auto text_or_null = [&](int index) {
        const ColumnType type = row.column_type(index);
        return type == ColumnType::Text || type == ColumnType::Null;
    };
    // These three may be NULL; column 8 is the literal NULL when the query has no terms.
    if (!text_or_null(4) || !text_or_null(5) || !text_or_null(8)) return std::nullopt;
    if (row.column_type(6) != ColumnType::Integer || row.column_type(7) != ColumnType::Integer) return std::nullopt;
    auto path = row.checked_text(0);
    auto name = row.checked_text(1);
    auto category = row.checked_text(2);
    auto kind = row.checked_text(3);
    if (!path || !name || !category || !kind) return std::nullopt;
    return SearchHit{.path = std::move(*path),
                     .name = std::move(*name),
                     .category = std::move(*category),
                     .kind = parse_file_kind(*kind),
                     .vendor = row.optional_text(4),
                     .project = row.optional_text(5),
                     .size = row.int64(6),
                     .modified = row.int64(7),
                     .snippet = non_blank_snippet(row.optional_text(8)),
                     .exists = false};
}

}  // namespace

// {"tax", "2024"} with JOIN_ALL gives "tax"* AND "2024"*. Inside the quotes FTS5 reads words such
// as "or" and "not" as text, not as operators.
std::string fts_match_expression(const std::vector<std::string>& terms, std::string_view joiner) {
    std::string expression;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) expression += joiner;
        expression += '"';
        for (char c : terms[i])
            if (c != '"') expression += c;
        expression += "\"*";
    }
    return expression;
}

Result<std::vector<SearchHit>> query_file_index(Database& db, const ParsedQuery& query, std::string_view joiner) {
    // Only fixed pieces and "?" go into the statement; every value is bound.
    std::string sql = "SELECT f.path, f.name, f.category, f.kind, f.vendor, f.project, f.size, f.modified, ";
    // Both branches end inside a WHERE clause, so every later filter can start with " AND "; that
    // is what "1 = 1" is for.
    if (!query.terms.empty())
        sql +=
            "snippet(files_fts, 4, '', '', '…', 12) FROM files_fts JOIN files f ON f.id = files_fts.rowid\n"
            "             WHERE files_fts MATCH ?";
    else
        sql += "NULL FROM files f WHERE 1 = 1";
    std::vector<std::string> conditions;
    if (!query.categories.empty())
        conditions.push_back(fmt::format("f.category IN ({})", placeholders(query.categories.size())));
    if (!query.kinds.empty()) conditions.push_back(fmt::format("f.kind IN ({})", placeholders(query.kinds.size())));
    // Categories and kinds widen each other: a file passes if it matches either list. The
    // parentheses are needed because AND binds tighter than OR in SQL.
    if (!conditions.empty()) sql += fmt::format(" AND ({})", fmt::join(conditions, " OR "));
    if (query.start) sql += " AND f.modified >= ?";
    if (query.end) sql += " AND f.modified < ?";
    // FTS5 gives better matches a lower rank, so ascending order puts the best first.
    sql += query.terms.empty() ? " ORDER BY f.modified DESC LIMIT 80" : " ORDER BY rank LIMIT 80";

    Statement rows = VTL_TRY(db.prepare(sql));
    // SQLite numbers parameters from 1, hence the increment before each bind.
    int index = 0;
    if (!query.terms.empty()) rows.bind(++index, fts_match_expression(query.terms, joiner));
    for (const std::string& label : query.categories) rows.bind(++index, label);
    for (FileKind kind : query.kinds) rows.bind(++index, std::string(file_kind_key(kind)));
    if (query.start) rows.bind(++index, *query.start);
    if (query.end) rows.bind(++index, *query.end);

    std::vector<SearchHit> hits;
    hits.reserve(INDEX_LIMIT);
    while (VTL_TRY(rows.step())) {
        std::optional<SearchHit> hit = row_to_search_hit(rows);
        // LIMIT has already been applied, so a row dropped here is not replaced by a further
        // match.
        if (!hit || !readable_now(hit->path)) continue;
        hit->exists = true;
        hits.push_back(std::move(*hit));
    }
    return hits;
}

}  // namespace vantoli
