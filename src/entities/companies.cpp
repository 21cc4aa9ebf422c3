#include "entities/companies.h"

#include <algorithm>

#include "base/text.h"
#include "base/time.h"
#include "entities/company_aliases.h"
#include "understand/name_tokens.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PEOPLE_FOLDER = "people";

// The column as stored text; any other type fails the read. The bytes are
// kept as they are, since a folder name need not be valid UTF-8.
Result<std::string> stored_text(const Statement& row, int index) {
    if (row.column_type(index) == ColumnType::Text) return row.text(index);
    return row.checked_text(index);  // its error names the column and its type
}

bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

Company make_company(std::string_view name, const fs::path& path, bool user_added) {
    const std::string& written = path.native();
    const bool absolute = written.starts_with('/');
    std::vector<std::string_view> parts;
    std::string_view rest = written;
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('/'), rest.size());
        std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // "." says nothing after the first part; ".." stays, since resolving it
        // without the disk could change which folder is meant.
        if (part.empty() || (part == "." && (absolute || !parts.empty()))) continue;
        parts.push_back(part);
    }

    std::string normal = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) normal += '/';
        normal += parts[i];
    }

    Company company;
    company.name = std::string(trim_whitespace(name));
    company.key = name_key(name);
    company.path = fs::path(std::move(normal));
    company.user_added = user_added;
    company.person = parts.size() >= 2 && equals_ascii_nocase(parts[parts.size() - 2], PEOPLE_FOLDER);
    return company;
}

Result<std::vector<std::pair<std::string, std::string>>> list_company_rows(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT name, path FROM companies ORDER BY name COLLATE NOCASE"));
    std::vector<std::pair<std::string, std::string>> out;
    while (VTL_TRY(rows.step())) {
        std::string name = VTL_TRY(stored_text(rows, 0));
        std::string path = VTL_TRY(stored_text(rows, 1));
        out.emplace_back(std::move(name), std::move(path));
    }
    return out;
}

Result<std::map<std::string, std::vector<std::string>>> load_company_aliases(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT name, aliases FROM companies WHERE aliases IS NOT NULL AND aliases != ''"));
    std::map<std::string, std::vector<std::string>> out;
    while (VTL_TRY(rows.step())) {
        std::string name = VTL_TRY(stored_text(rows, 0));
        const std::string text = VTL_TRY(stored_text(rows, 1));
        std::vector<std::string> lines;
        std::string_view rest = text;
        while (true) {
            const size_t end = rest.find('\n');
            std::string_view line = trim_whitespace(rest.substr(0, end));
            if (!line.empty()) lines.emplace_back(line);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        out[std::move(name)] = std::move(lines);
    }
    return out;
}

std::vector<std::string> alias_keys(std::span<const std::string> lines, std::string_view company_key) {
    std::vector<std::string> keys;
    for (const std::string& line : lines) {
        // A stored line no way in would take now (a kind of document, a
        // path, a line written before the check) stands for nothing.
        if (keys.size() == MAX_ALIASES) break;
        if (alias_refusal(line, company_key)) continue;
        std::string key = name_key(line);
        if (key == company_key) continue;
        keys.push_back(std::move(key));
    }
    return keys;
}

Result<std::vector<Company>> load_companies(Database& db, std::span<const WorkFolder> work_folders) {
    std::vector<Company> companies;
    for (const auto& [name, path] : VTL_TRY(list_company_rows(db))) {
        companies.push_back(make_company(name, path, true));
    }
    for (const WorkFolder& folder : work_folders) {
        const std::string key = name_key(folder.name);
        const bool known =
            std::any_of(companies.begin(), companies.end(), [&](const Company& company) { return company.key == key; });
        if (!known) companies.push_back(make_company(folder.name, folder.path, false));
    }
    // Callers that take the first company matching a name must meet
    // "Acme Labs" before "Acme".
    std::stable_sort(companies.begin(), companies.end(),
                     [](const Company& a, const Company& b) { return a.key.size() > b.key.size(); });

    auto adopted = VTL_TRY(db.query("SELECT name FROM companies WHERE auto = '1'"));
    while (VTL_TRY(adopted.step())) {
        const std::string name = VTL_TRY(stored_text(adopted, 0));
        for (Company& company : companies)
            if (company.user_added && company.name == trim_whitespace(name)) company.automatic = true;
    }

    const auto aliases = VTL_TRY(load_company_aliases(db));
    for (Company& company : companies) {
        auto found = aliases.find(company.name);
        if (found != aliases.end()) company.aliases = alias_keys(found->second, company.key);
    }
    return companies;
}

Result<void> upsert_company(Database& db, std::string_view name, std::string_view folder) {
    // One key is one company: "Acme" typed again as "ACME" re-points the
    // company already kept instead of making a second one.
    const std::string key = name_key(name);
    std::string stored(name);
    for (const auto& [known, path] : VTL_TRY(list_company_rows(db))) {
        if (!key.empty() && name_key(known) == key) {
            stored = known;
            break;
        }
    }
    VTL_TRY(
        db.execute("INSERT INTO companies (name, path, created_at) VALUES (?1, ?2, ?3)\n"
                   "         ON CONFLICT(name) DO UPDATE SET path = excluded.path",
                   stored, folder, unix_now()));
    return {};
}

}  // namespace vantoli
