#include "watcher/institutions.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "base/time.h"
#include "core/events.h"
#include "core/files_log.h"
#include "core/log.h"
#include "core/skip_rules.h"
#include "engine/home_paths.h"
#include "entities/companies.h"
#include "entities/company_aliases.h"
#include "fsops/safe_file_ops.h"
#include "learn/inventory.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

struct KindWords {
    std::string_view label;  // in the log; lower-cased, the stored kind
    std::string_view stored;
    std::string_view noun;   // in the notice
    std::string_view where;  // where the files went
};

KindWords words(InstitutionKind kind) {
    switch (kind) {
        case InstitutionKind::Company:
            return {"Company", "company", "company", "it"};
        case InstitutionKind::School:
            return {"School", "school", "school", "it"};
        case InstitutionKind::Bank:
            return {"Bank", "bank", "bank", "it"};
        case InstitutionKind::Hospital:
            return {"Hospital", "hospital", "hospital", "it"};
        case InstitutionKind::Government:
            return {"Government", "government", "office", "it"};
        case InstitutionKind::Organization:
            return {"Organization", "organization", "organization", "it"};
        case InstitutionKind::Person:
            return {"Person", "person", "person", "their folder"};
    }
    return {"Company", "company", "company", "it"};
}

struct Sources {
    std::mutex mutex;
    InstitutionSources sources;
};

Sources& installed() {
    static Sources slot;
    return slot;
}

InstitutionSources current_sources() {
    std::lock_guard lock(installed().mutex);
    return installed().sources;
}

// The inputs of the last extraction that went through without a failure,
// by database file, so that unchanged inputs are not read again.
struct ExtractionMemo {
    std::mutex mutex;
    fs::path database;
    std::uint64_t signature = 0;
};

ExtractionMemo& memo() {
    static ExtractionMemo slot;
    return slot;
}

class Fnv {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) m_hash = (m_hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        m_hash = (m_hash ^ 0xff) * 0x100000001b3ULL;  // ends the field
    }
    void add(std::int64_t value) { add(std::string_view(reinterpret_cast<const char*>(&value), sizeof value)); }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

// What the extractor reads: the stored files, which any write to a files row
// moves the store's log of that table on for (core/files_log.h), so its
// count and the highest row id stand for them without reading the rows; the
// known companies and the dismissed names.
Result<std::uint64_t> inputs_signature(Database& db, std::span<const Company> companies) {
    Fnv fnv;
    fnv.add(VTL_TRY(files_log_count(db)));
    auto files = VTL_TRY(db.query("SELECT COALESCE(MAX(id), 0) FROM files"));
    if (VTL_TRY(files.step())) fnv.add(files.int64(0));
    fnv.add(std::string_view("companies"));
    for (const Company& company : companies) {
        fnv.add(company.name);
        fnv.add(company.path.native());
        for (const std::string& alias : company.aliases) fnv.add(alias);
    }
    fnv.add(std::string_view("dismissed"));
    auto dismissed = VTL_TRY(db.query("SELECT key FROM company_dismissed ORDER BY key"));
    while (VTL_TRY(dismissed.step())) fnv.add(dismissed.text(0));
    return fnv.value();
}

fs::path documents_folder(const fs::path& home) {
    if (auto documents = user_dir(UserDir::Documents)) return *documents;
    return home / "Documents";
}

struct Adoption {
    std::vector<InstitutionFolder> adopted;
    bool complete = true;  // nothing failed on the way
};

// The rows of the institutions to adopt, under the database lock; the
// extraction is the sources' to lock as it reads.
Result<Adoption> store_adopted(AppState& state, const InstitutionSources& sources, const fs::path& home,
                               const FolderInventory& inventory, std::uint64_t& signature) {
    std::vector<Company> companies;
    {
        auto db = state.lock_db();
        companies = VTL_TRY(load_companies(*db, inventory.work_folders));
        signature = VTL_TRY(inputs_signature(*db, companies));
        std::lock_guard lock(memo().mutex);
        if (memo().database == db->path() && memo().signature == signature) return Adoption{};
    }
    const auto suggestions = VTL_TRY(sources.suggest(state, companies));

    const fs::path documents = documents_folder(home);
    const fs::path company_parent =
        sources.company_parent_folder ? sources.company_parent_folder(inventory, home) : documents;
    Adoption result;
    auto db = state.lock_db();
    for (const InstitutionSuggestion& suggestion : suggestions) {
        if (!suggestion.auto_adopt) continue;
        const fs::path folder = institution_folder(suggestion.kind, suggestion.name, company_parent, documents);
        // One institution that cannot be stored leaves the others adopted.
        std::string aliases;
        for (const std::string& alias : acceptable_aliases(suggestion.aliases, suggestion.name))
            aliases += (aliases.empty() ? "" : "\n") + alias;
        // Aliases the row has already (the user's) stay.
        if (!upsert_company(*db, suggestion.name, folder.native()) ||
            !db->execute("UPDATE companies SET auto = '1', kind = ?2 WHERE name = ?1", suggestion.name,
                         words(suggestion.kind).stored) ||
            !db->execute(
                "UPDATE companies SET aliases = ?2 WHERE name = ?1 AND ?2 != '' AND COALESCE(aliases, '') = ''",
                suggestion.name, aliases)) {
            result.complete = false;
            continue;
        }
        result.adopted.push_back({.name = suggestion.name, .folder = folder, .kind = suggestion.kind, .moved = 0});
    }
    return result;
}

// Takes back the rows store_adopted() just wrote for `folders`.
void not_adopted(AppState& state, std::span<const InstitutionFolder> folders) {
    auto db = state.lock_db();
    for (const InstitutionFolder& folder : folders)
        (void)db->execute("DELETE FROM companies WHERE name = ?1 AND path = ?2 AND auto = '1'", folder.name,
                          folder.folder.native());
}

Result<Adoption> adopt(AppState& state, const InstitutionSources& sources, const Settings& settings,
                       const fs::path& home, const FolderInventory& inventory) {
    std::uint64_t signature = 0;
    Adoption result = VTL_TRY(store_adopted(state, sources, home, inventory, signature));
    if (sources.prepare_gathering && !result.adopted.empty() && !state.organizing_paused()) {
        std::vector<std::string> names;
        for (const InstitutionFolder& adopted : result.adopted) names.push_back(adopted.name);
        // Without it each gathering reads the stored files itself.
        (void)sources.prepare_gathering(state, settings, home, names);
    }
    for (size_t i = 0; i < result.adopted.size(); ++i) {
        if (state.organizing_paused()) {
            // Paused meanwhile: the institutions not gathered yet are not
            // adopted, so the first adoption after resuming adopts them.
            not_adopted(state, std::span(result.adopted).subspan(i));
            result.adopted.erase(result.adopted.begin() + static_cast<std::ptrdiff_t>(i), result.adopted.end());
            result.complete = false;
            break;
        }
        InstitutionFolder& adopted = result.adopted[i];
        auto gathered = sources.gather ? sources.gather(state, settings, home, adopted.name)
                                       : Result<PassStats>(fail("Unknown company"));
        if (gathered)
            adopted.moved = gathered->auto_applied;
        else
            result.complete = false;
    }
    for (const InstitutionFolder& adopted : result.adopted) {
        for (const fs::path& entry : folder_entries(adopted.folder)) {
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(entry, ec))) remove_empty_folder(entry);
        }
        remove_empty_folder(adopted.folder);
    }
    if (result.complete) {
        // The rows just written change the companies, so the next run reads
        // once more; only then can the inputs stay the same.
        const auto database = state.lock_db()->path();
        std::lock_guard lock(memo().mutex);
        memo().database = database;
        memo().signature = signature;
    }
    return result;
}

}  // namespace

void set_institution_sources(InstitutionSources sources) {
    std::lock_guard lock(installed().mutex);
    installed().sources = std::move(sources);
}

fs::path institution_folder(InstitutionKind kind, std::string_view name, const fs::path& company_parent,
                            const fs::path& documents) {
    const std::string safe = safe_file_name(name);
    switch (kind) {
        case InstitutionKind::Company:
            return company_parent / safe;
        case InstitutionKind::School:
            return documents / "Education" / safe;
        case InstitutionKind::Bank:
            return documents / "Finance" / "Banks" / safe;
        case InstitutionKind::Hospital:
            return documents / "Health" / safe;
        case InstitutionKind::Government:
            return documents / "Government" / safe;
        case InstitutionKind::Organization:
            return documents / "Organizations" / safe;
        case InstitutionKind::Person:
            return documents / "People" / safe;
    }
    return company_parent / safe;
}

std::string_view institution_label(InstitutionKind kind) { return words(kind).label; }

Notice institution_notice(const InstitutionFolder& adopted) {
    const KindWords kind = words(adopted.kind);
    const bool vowel =
        !kind.noun.empty() && std::string_view("aeiou").find(kind.noun.front()) != std::string_view::npos;
    // Nothing moved, nothing made: the folder, left empty, went again (in
    // "Review everything" the files only wait in Review). The notice says what
    // was recognised and shows it where it is listed.
    if (adopted.moved == 0)
        return Notice{
            .title = fmt::format("Recognised {}", adopted.name),
            .body = fmt::format("{} {} — click to see it in People & companies", vowel ? "An" : "A", kind.noun),
            .action = {.kind = NoticeAction::Kind::Navigate, .value = "people"}};
    const std::string tail =
        fmt::format(" and moved {} file{} into {}", adopted.moved, adopted.moved == 1 ? "" : "s", kind.where);
    return Notice{.title = fmt::format("New folder for {}", adopted.name),
                  .body = fmt::format("Recognised {} {}{} — click to show", vowel ? "an" : "a", kind.noun, tail),
                  .action = {.kind = NoticeAction::Kind::Reveal, .value = adopted.folder.native()}};
}

std::vector<InstitutionFolder> adopt_institutions(AppState& state, const Settings& settings, const fs::path& home) {
    // Nothing is adopted while paused; resuming adopts what stands out then.
    if (!settings.auto_institutions || state.organizing_paused()) return {};
    const InstitutionSources sources = current_sources();
    if (!sources.suggest) return {};
    // The walk of the home folder runs before the database is locked.
    const FolderInventory inventory =
        load_folder_inventory(state.folder_cache(), home, expand_home(settings.archive_dir.native()));
    auto adopted = adopt(state, sources, settings, home, inventory);
    if (!adopted) return {};
    return std::move(adopted->adopted);
}

void announce_institutions(AppState& state, const std::vector<InstitutionFolder>& adopted, bool notify) {
    for (const InstitutionFolder& one : adopted) {
        write_log(fmt::format("auto folder for {} ({}): moved {}", one.name, institution_label(one.kind), one.moved));
        if (notify) state.shell()->show_notice(institution_notice(one));
    }
    if (!adopted.empty()) emit_updated();
}

}  // namespace vantoli
