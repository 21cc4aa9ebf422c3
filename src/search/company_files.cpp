#include "search/company_files.h"

#include <optional>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "core/categories.h"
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

    auto rows = VTL_TRY(db.query("SELECT path, text, category IN (?1, ?2) FROM files WHERE kind != 'folder'",
                                 category_label(Category::Statement, FileKind::Pdf),
                                 category_label(Category::Payslip, FileKind::Pdf)));
    while (VTL_TRY(rows.step())) {
        const fs::path path(rows.text(0));
        const std::optional<std::string> stored = rows.optional_text(1);
        std::optional<std::string_view> text;
        if (stored) text = *stored;
        // A statement or payslip is the company's when its heading names it,
        // not when it lists a payment to it.
        if (text && rows.int64(2) != 0) text = text_before_payments(*text);
        if (!mentions(one, company, path, text)) continue;
        bool placed = moved.contains(rows.text(0));
        for (const fs::path& folder : watched) placed = placed || same_folder(path.parent_path(), folder);
        if (!placed || !is_plain_file(path) || is_inside(company.path, path)) continue;
        found.push_back(path);
    }

    for (const fs::path& folder : watched) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (!is_plain_file(path)) continue;
            bool known = false;
            for (const fs::path& earlier : found) known = known || same_folder(earlier, path);
            if (known || !mentions(one, company, path, std::nullopt)) continue;
            found.push_back(path);
        }
    }
    return found;
}

}  // namespace vantoli
