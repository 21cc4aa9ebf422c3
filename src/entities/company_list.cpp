/*
 * Builds the Companies view's list and handles the commands that list, remove and dismiss
 * companies. For the list, the settings and the folder walk come first, one hold of the database
 * lock then copies out rows, kinds, answers and invoice texts, and the entries are built and
 * sorted from those copies after its release. Removing deletes the row and records the name's key
 * as dismissed in a single transaction, while dismissing records the key alone. Undoing a
 * gathering session finds its company by the session's label and goes through the same removal.
 * The Database functions expect their caller to hold the lock, which the commands take only once
 * the folder walk is done.
 */
#include "entities/company_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "core/events.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "entities/own_businesses.h"
#include "platform/user_dirs.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Rolls back unless committed, so a failure between two statements that must
// stand together leaves neither.
class WriteTransaction {
public:
    // IMMEDIATE takes SQLite's write lock up front, so a busy database fails here, before any
    // statement of the pair has run. SQLite does not nest BEGIN, so the connection must have no
    // transaction open.
    static Result<WriteTransaction> begin(Database& db) {
        VTL_TRY(db.exec("BEGIN IMMEDIATE"));
        return WriteTransaction(db);
    }
    // The moved-from object is left with a null pointer, so its destructor does not roll back the
    // transaction its successor now owns.
    WriteTransaction(WriteTransaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    ~WriteTransaction() {
        // A destructor has no way to report a failure, so the result is dropped; the error that
        // led here is already on its way to the caller.
        if (m_db) (void)m_db->exec("ROLLBACK");
    }
    Result<void> commit() {
        // Cleared before COMMIT runs, so the destructor does nothing afterwards whichever way the
        // commit ends.
        Database* db = std::exchange(m_db, nullptr);
        auto done = db->exec("COMMIT");
        // SQLite can leave the transaction open when COMMIT fails, as when the database is busy.
        // Rolling back frees the connection for the next BEGIN, and the caller still gets the
        // commit's own error.
        if (!done) (void)db->exec("ROLLBACK");
        return done;
    }

private:
    explicit WriteTransaction(Database& db) : m_db(&db) {}
    Database* m_db;
};

// Name -> kind of the rows the watcher loop added by itself.
Result<std::map<std::string, std::string>> load_auto_kinds(Database& db) {
    // A row without a kind counts as "company", so it is later shown with the source
    // "auto:company".
    auto rows = VTL_TRY(db.query("SELECT name, COALESCE(kind, 'company') FROM companies WHERE auto = '1'"));
    std::map<std::string, std::string> kinds;
    while (VTL_TRY(rows.step())) {
        std::string name = VTL_TRY(rows.checked_text(0));
        kinds[std::move(name)] = VTL_TRY(rows.checked_text(1));
    }
    return kinds;
}

}  // namespace

std::optional<std::string> no_name_refusal(std::string_view name) {
    if (trim_whitespace(name).empty()) return std::string(COMPANY_NAME_EMPTY);
    // Text such as "!!!" is not blank but leaves an empty key. Letting it through would record an
    // empty key as dismissed, one shared by every such name.
    if (name_key(name).empty()) return fmt::format("“{}” isn't a name.", trim_whitespace(name));
    return std::nullopt;
}

std::string unknown_company_text(std::string_view name) {
    return fmt::format("Vantoli knows no company or person named “{}”.", trim_whitespace(name));
}

Result<std::vector<Company>> listed_companies(AppState& state, const InventorySource& inventory) {
    const Settings settings = current_settings(state);
    // The walk over the disk comes before the lock, so other users of the database do not wait for
    // it.
    const FolderInventory folders = inventory(state, home_dir(), expand_home(settings.archive_dir.native()));
    auto db = state.lock_db();
    return load_companies(*db, folders.work_folders);
}

Result<bool> named_in_stored_files(Database& db, std::string_view name) {
    // One FTS5 string: the index's own tokenizer splits it into the phrase.
    std::string phrase = "\"";
    // A quote inside an FTS5 string is written twice: Bob "Q" Ltd becomes "Bob ""Q"" Ltd". Inside
    // the string, words such as OR and signs such as * are plain text rather than query operators.
    for (const char c : name) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    auto row = VTL_TRY(db.query("SELECT 1 FROM files_fts WHERE files_fts MATCH ?1 LIMIT 1", phrase));
    return VTL_TRY(row.step());
}

OrderedJson company_entry_json(const CompanyEntry& entry) {
    OrderedJson json = OrderedJson::object();
    json["name"] = entry.name;
    json["path"] = entry.path;
    json["source"] = entry.source;
    json["exists"] = entry.exists;
    json["person"] = entry.person;
    json["business"] = entry.business;
    json["businessSet"] = optional_json(entry.business_set);
    return json;
}

Result<std::vector<CompanyEntry>> list_company_entries(AppState& state, const InventorySource& inventory) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    const FolderInventory folders = inventory(state, home, expand_home(settings.archive_dir.native()));
    // Declared outside the locked block so that the copies outlive the lock.
    std::vector<Company> companies;
    std::map<std::string, bool> answers;
    KeptInvoiceTexts invoices;
    std::map<std::string, std::string> auto_kinds;
    {
        // One hold for the rows and their kinds: a company the watcher adds
        // between two reads would show as the user's own.
        auto db = state.lock_db();
        auto_kinds = VTL_TRY(load_auto_kinds(*db));
        companies = VTL_TRY(load_companies(*db, folders.work_folders));
        answers = VTL_TRY(load_businesses(*db));
        invoices = VTL_TRY(kept_invoice_texts(*db));
    }
    // Detection tests each invoice's file on disk: no lock for that.
    const std::shared_ptr<const OwnBusinesses> own = detect_own_businesses(invoices, companies, answers);

    std::vector<CompanyEntry> entries;
    entries.reserve(companies.size());
    for (const Company& company : companies) {
        CompanyEntry entry;
        entry.name = company.name;
        // A folder name may hold bytes that are not UTF-8, so the entry shows a repaired text. The
        // existence test below uses the company's own path, since the repaired one might name no
        // folder.
        entry.path = to_valid_utf8(company.path.native());
        if (!company.user_added) {
            entry.source = "folder";
        } else if (auto kind = auto_kinds.find(company.name); kind != auto_kinds.end()) {
            // Kind "person" gives "auto:person". Only companies that come from a row get this far,
            // as work folders were answered for above.
            entry.source = "auto:" + kind->second;
        } else {
            entry.source = "user";
        }
        entry.exists = is_folder(company.path);
        entry.person = company.person;
        entry.business = own->keys.contains(company.key);
        // The user's answer stays beside the detected flag instead of replacing it, and is left
        // unset when there is none.
        if (auto answer = answers.find(company.key); answer != answers.end()) entry.business_set = answer->second;
        entries.push_back(std::move(entry));
    }

    std::vector<std::string> lowered;
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        lowered.push_back(to_lower(entries[i].name));
    }
    // Positions are sorted instead of entries, so the lowered names still line up by index. Rows
    // the user added and rows the watcher added form one group: user "beta", folder "Acme" and
    // automatic "Alpha" come out as Alpha, beta, Acme.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool a_folder = entries[a].source == "folder", b_folder = entries[b].source == "folder";
        if (a_folder != b_folder) return b_folder;
        return lowered[a] < lowered[b];
    });
    std::vector<CompanyEntry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once in the order, so no entry is moved from twice.
    for (size_t i : order) sorted.push_back(std::move(entries[i]));
    return sorted;
}

Result<void> record_company_dismissal(Database& db, std::string_view key) {
    VTL_TRY(db.execute("INSERT OR IGNORE INTO company_dismissed (key) VALUES (?1)", key));
    return {};
}

Result<std::set<std::string>> load_dismissed_company_keys(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT key FROM company_dismissed"));
    std::set<std::string> keys;
    while (VTL_TRY(rows.step())) keys.insert(VTL_TRY(rows.checked_text(0)));
    return keys;
}

// Opens its own transaction, so it must not be called inside another one.
Result<void> remove_company(Database& db, std::string_view name) {
    // A company gone without its dismissal would come back as a suggestion.
    auto transaction = VTL_TRY(WriteTransaction::begin(db));
    VTL_TRY(db.execute("DELETE FROM companies WHERE name = ?1", name));
    VTL_TRY(record_company_dismissal(db, name_key(name)));
    return transaction.commit();
}

Result<void> dismiss_company(Database& db, std::string_view name) {
    return record_company_dismissal(db, name_key(name));
}

// forget_company_gathered_by compares this text exactly with a session's label, so sessions
// labelled in an older wording would stop matching if it changed.
std::string gather_label(std::string_view name) { return fmt::format("Gathered into “{}”", trim_whitespace(name)); }

Result<std::optional<Company>> forget_company_gathered_by(Database& db, std::string_view session_label) {
    // The label is not parsed: it is rebuilt for each automatic row until one equals the
    // session's. The name and folder are copied out because the row is deleted before the answer
    // is made.
    std::optional<std::pair<std::string, std::string>> gathered;
    {
        auto rows = VTL_TRY(db.query("SELECT name, path FROM companies WHERE auto = '1'"));
        while (!gathered && VTL_TRY(rows.step()))
            if (std::string name = rows.text(0); gather_label(name) == session_label)
                gathered.emplace(std::move(name), rows.text(1));
    }
    // No match is an ordinary outcome, not an error: the session gathered for a company the user
    // added, or was no gathering.
    if (!gathered) return std::optional<Company>();
    VTL_TRY(remove_company(db, gathered->first));
    return std::optional<Company>(make_company(gathered->first, gathered->second, true));
}

// Each handler keeps its own copy of the inventory function, so it can run long after this call
// has returned.
void register_company_list_commands(CommandTable& table, InventorySource inventory) {
    table.add("companies", CommandKind::Async,
              [inventory](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  OrderedJson list = OrderedJson::array();
                  for (const CompanyEntry& entry : VTL_TRY(list_company_entries(state, inventory))) {
                      list.push_back(company_entry_json(entry));
                  }
                  return list;
              });

    table.add("remove_company", CommandKind::Async,
              [inventory](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string name = VTL_TRY(args.text("name"));
                  AppState& state = VTL_TRY(context.state());
                  if (auto refused = no_name_refusal(name)) return refuse(std::move(*refused));
                  const std::vector<Company> companies = VTL_TRY(listed_companies(state, inventory));
                  const std::string key = name_key(name);
                  // A work folder's company is accepted too; it has no row to delete, so its
                  // removal only records the dismissal.
                  if (std::ranges::none_of(companies, [&](const Company& c) { return c.name == name || c.key == key; }))
                      return refuse(unknown_company_text(name));
                  {
                      auto db = state.lock_db();
                      VTL_TRY(remove_company(*db, name));
                  }
                  // The tray's refresh takes the database lock: emit after releasing it.
                  emit_updated();
                  return nullptr;
              });

    table.add(
        "dismiss_company", CommandKind::Async,
        [inventory](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
            const std::string name = VTL_TRY(args.text("name"));
            AppState& state = VTL_TRY(context.state());
            if (auto refused = no_name_refusal(name)) return refuse(std::move(*refused));
            const std::vector<Company> companies = VTL_TRY(listed_companies(state, inventory));
            const std::string key = name_key(name);
            // Held from the checks to the write. listed_companies takes the lock itself, so it has
            // to finish before this line.
            auto db = state.lock_db();
            // A name noticed in the files, or one of the list's: anything else was never offered.
            const bool known = std::ranges::any_of(companies, [&](const Company& c) { return c.key == key; }) ||
                               VTL_TRY(load_dismissed_company_keys(*db)).contains(key) ||
                               VTL_TRY(named_in_stored_files(*db, name));
            if (!known)
                return refuse(fmt::format("Vantoli hasn't come across “{}” in your files.", trim_whitespace(name)));
            // A key dismissed earlier passes the check above, so repeating the command succeeds
            // and changes nothing.
            VTL_TRY(dismiss_company(*db, name));
            return nullptr;
        });
}

}  // namespace vantoli
