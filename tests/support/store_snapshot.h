// Every row of every table the store holds, as text: two equal snapshots
// taken around a call mean it wrote nothing (the table of kept changes, which
// counts every write, is one of them).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/database.h"

namespace vantoli::testing {

inline std::string store_snapshot(Database& db) {
    std::vector<std::string> tables;
    {
        auto rows = db.query(
                          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY name")
                        .value();
        while (rows.step().value()) tables.push_back(rows.text(0));
    }
    std::string out;
    for (const std::string& table : tables) {
        std::vector<std::string> lines;
        auto rows = db.query("SELECT * FROM \"" + table + "\"").value();
        while (rows.step().value()) {
            std::string line;
            for (int i = 0; i < rows.column_count(); ++i)
                line += (i ? "|" : "") + (rows.is_null(i) ? std::string("NULL") : rows.text(i));
            lines.push_back(std::move(line));
        }
        std::ranges::sort(lines);
        out += "[" + table + "]\n";
        for (const std::string& line : lines) out += line + "\n";
    }
    return out;
}

}  // namespace vantoli::testing
