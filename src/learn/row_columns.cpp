/*
 * Tests a column's stored type before reading it, because SQLite's own column reads convert
 * between types, giving 0 for a NULL read as an integer; a mismatch becomes an error through
 * wrong_type.
 */
#include "learn/row_columns.h"

namespace vantoli {
namespace {

std::unexpected<Error> wrong_type(const Statement& row, int index, std::string_view name) {
    return fail(wrong_column_type(row.column_type(index), index, name));
}

}  // namespace

Result<std::string> text_column(const Statement& row, int index, std::string_view name) {
    if (row.column_type(index) != ColumnType::Text) return wrong_type(row, index, name);
    return row.text(index);
}

Result<int64_t> integer_column(const Statement& row, int index, std::string_view name) {
    if (row.column_type(index) != ColumnType::Integer) return wrong_type(row, index, name);
    return row.int64(index);
}

}  // namespace vantoli
