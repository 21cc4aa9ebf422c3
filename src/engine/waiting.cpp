/*
 * Keeps the waiting table, which holds files and refused watched folders that need the user's
 * attention, each with a kind and a reason, and turns its rows into JSON. Writers go through
 * upsert_waiting and the delete functions; list_waiting reads the rows back and drops those whose
 * files are gone, so listing also writes. Refused watched folders have their own pair:
 * note_refused_watched_folders records them, and forget_refused_watched_folders removes them once
 * the settings no longer lead to a refusal. Rows are keyed by path text, so each writer must form
 * that text alike.
 */
#include "engine/waiting.h"

#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/skip_rules.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// These texts are both stored in the table and sent in the JSON. Changing one makes rows already
// stored read back as unsure, and "failed" is also spelled out in the SQL of
// delete_waiting_unless_failed.
constexpr std::array<std::pair<WaitingKind, std::string_view>, 6> KIND_TEXTS{{
    {WaitingKind::Duplicate, "duplicate"},
    {WaitingKind::Installer, "installer"},
    {WaitingKind::CameBack, "cameBack"},
    {WaitingKind::Unsure, "unsure"},
    {WaitingKind::Never, "never"},
    {WaitingKind::Failed, "failed"},
}};

// A dangling link, or a path we may not examine, counts as gone: there is
// nothing the user could act on there. A relative path names a refused
// watched entry, whose row its own writers keep and drop.
bool has_metadata(const std::string& path) {
    if (!fs::path(path).is_absolute()) return true;
    std::error_code ec;
    // fs::status follows symbolic links, so a link is judged by its target.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

}  // namespace

std::string_view waiting_kind_text(WaitingKind kind) {
    for (const auto& [value, text] : KIND_TEXTS)
        if (value == kind) return text;
    return "unsure";
}

WaitingKind waiting_kind_from_text(std::string_view text) {
    for (const auto& [value, known] : KIND_TEXTS)
        if (known == text) return value;
    return WaitingKind::Unsure;
}

OrderedJson to_json(const WaitingItem& item) {
    OrderedJson j = OrderedJson::object();
    j["path"] = item.path;
    j["name"] = item.name;
    j["kind"] = waiting_kind_text(item.kind);
    j["reason"] = item.reason;
    j["other"] = optional_json(item.other);
    j["until"] = optional_json(item.until);
    j["since"] = item.since;
    return j;
}

OrderedJson to_json(const std::vector<WaitingItem>& items) {
    OrderedJson list = OrderedJson::array();
    for (const WaitingItem& item : items) list.push_back(to_json(item));
    return list;
}

// Answers whether the row is new or its kind or since changed. A different reason, name, other or
// until is written too but answers false: an unsure row with since 100 rewritten as unsure with
// since 100 and a new reason gives false.
Result<bool> upsert_waiting(Database& db, const WaitingItem& item) {
    std::optional<std::pair<std::string, std::int64_t>> old;
    {
        // The old values must be read before the replace below overwrites them.
        auto row = VTL_TRY(db.query("SELECT kind, since FROM waiting WHERE path = ?1", item.path));
        if (VTL_TRY(row.step())) old.emplace(row.text(0), row.int64(1));
    }
    VTL_TRY(db.execute(
        "INSERT OR REPLACE INTO waiting (path, name, kind, reason, other, until, since) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        item.path, item.name, waiting_kind_text(item.kind), item.reason, item.other, item.until, item.since));
    // Compared as stored texts: a row read back as unsure from an unknown
    // kind text still counts as changed when it is written as unsure.
    return !old || old->first != waiting_kind_text(item.kind) || old->second != item.since;
}

// Deleting a path that has no row succeeds as well.
Result<void> delete_waiting(Database& db, std::string_view path) {
    VTL_TRY(db.execute("DELETE FROM waiting WHERE path = ?1", path));
    return {};
}

// A row that records a failure outlives this call, and the caller is not told whether anything was
// deleted.
Result<void> delete_waiting_unless_failed(Database& db, std::string_view path) {
    VTL_TRY(db.execute("DELETE FROM waiting WHERE path = ?1 AND kind != 'failed'", path));
    return {};
}

// Lists the newest since first. A deletion that fails ends the listing with an error, though rows
// deleted before it may already be gone.
Result<std::vector<WaitingItem>> list_waiting(Database& db) {
    std::vector<WaitingItem> stored;
    {
        // All rows are collected and the statement is closed before any is deleted, so the table
        // is not changed while it is being stepped through.
        auto rows =
            VTL_TRY(db.query("SELECT path, name, kind, reason, other, until, since FROM waiting ORDER BY since DESC"));
        while (VTL_TRY(rows.step())) {
            stored.push_back({.path = rows.text(0),
                              .name = rows.text(1),
                              .kind = waiting_kind_from_text(rows.text(2)),
                              .reason = rows.text(3),
                              .other = rows.optional_text(4),
                              .until = rows.optional_int64(5),
                              .since = rows.int64(6)});
        }
    }
    std::vector<WaitingItem> kept;
    kept.reserve(stored.size());
    for (WaitingItem& item : stored) {
        // An item that names a second path needs both: if either is gone, the row goes.
        const bool gone = !has_metadata(item.path) || (item.other && !has_metadata(*item.other));
        if (gone) {
            VTL_TRY(db.execute("DELETE FROM waiting WHERE path = ?1", item.path));
            continue;
        }
        kept.push_back(std::move(item));
    }
    return kept;
}

Result<void> note_refused_watched_folders(Database& db, const Settings& settings, const fs::path& home, int64_t now) {
    for (const RefusedWatchedFolder& refused : refused_watched_folders(settings, home)) {
        const std::string path = to_valid_utf8(refused.folder.native());
        {
            auto row = VTL_TRY(db.query("SELECT kind, reason FROM waiting WHERE path = ?1", path));
            // An unchanged refusal is left alone so that its since stays at the first sighting.
            // Noted at 100 and met again at 200 with the same reason, it keeps 100; with a new
            // reason it is rewritten with 200.
            if (VTL_TRY(row.step()) && row.text(0) == waiting_kind_text(WaitingKind::Never) &&
                row.text(1) == refused.reason)
                continue;
        }
        std::string name = entry_name(refused.folder);
        // A folder without an entry name of its own is shown by its whole path.
        if (name.empty()) name = path;
        VTL_TRY(upsert_waiting(db, WaitingItem{.path = path,
                                               .name = std::move(name),
                                               .kind = WaitingKind::Never,
                                               .reason = refused.reason,
                                               .since = now}));
    }
    return {};
}

// Removes the rows of folders refused under the old settings but not the new ones. If A and B were
// refused before and only B is now, A's row goes and B's stays.
Result<void> forget_refused_watched_folders(Database& db, const Settings& before, const Settings& after) {
    std::set<std::string> still;
    for (const RefusedWatchedFolder& refused : refused_watched_folders(after))
        still.insert(to_valid_utf8(refused.folder.native()));
    for (const RefusedWatchedFolder& refused : refused_watched_folders(before)) {
        const std::string path = to_valid_utf8(refused.folder.native());
        // The kind condition spares a row of another kind that has since taken the same path.
        if (!still.contains(path))
            VTL_TRY(db.execute("DELETE FROM waiting WHERE path = ?1 AND kind = ?2", path,
                               waiting_kind_text(WaitingKind::Never)));
    }
    return {};
}

// The database lock is held for the whole listing, since list_waiting may delete rows as well as
// read them.
Result<OrderedJson> waiting_list(AppState& state) {
    auto db = state.lock_db();
    auto items = VTL_TRY(list_waiting(*db));
    return to_json(items);
}

}  // namespace vantoli
