// The waiting list: files a pass leaves where they are, each with the reason
// the user reads and, for a fresh duplicate or installer, the time the wait
// ends. Table `waiting` is part of the schema open_database creates.
//
// Every operation takes the open connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"

namespace vantoli {

enum class WaitingKind : std::uint8_t { Duplicate, Installer, CameBack, Unsure, Never, Failed };

// "duplicate", "installer", "cameBack", "unsure", "never", "failed": the
// stored text, which is also the JSON text.
std::string_view waiting_kind_text(WaitingKind kind);
// A text that is none of the six reads as Unsure.
WaitingKind waiting_kind_from_text(std::string_view text);

// How long a fresh installer waits, from its arrival. A copy's wait is the
// duplicates' own (engine/copy_decision.h).
inline constexpr std::int64_t INSTALLER_WAIT_SECS = 3'600;

struct WaitingItem {
    std::string path{};  // the key of the row
    std::string name{};
    WaitingKind kind = WaitingKind::Unsure;
    std::string reason{};
    std::optional<std::string> other{};  // a duplicate's other copy
    std::optional<std::int64_t> until{};
    std::int64_t since = 0;  // arrival at the path (a failed item: first seen there)

    bool operator==(const WaitingItem&) const = default;
};

// {"path", "name", "kind", "reason", "other", "until", "since"} in that
// order; absent fields are null.
OrderedJson to_json(const WaitingItem& item);
OrderedJson to_json(const std::vector<WaitingItem>& items);

// Writes the item, replacing the path's row. True when the path had no row
// or its kind or since differ; a new reason, name, other or until alone is
// no change, so a pass that leaves the same file again reports nothing new.
Result<bool> upsert_waiting(Database& db, const WaitingItem& item);

// Deleting a path that has no row is no error.
Result<void> delete_waiting(Database& db, std::string_view path);

// For a file that received a proposal: its waiting row goes, unless it
// records a failed automatic move, which the user should still see.
Result<void> delete_waiting_unless_failed(Database& db, std::string_view path);

// The list, newest `since` first. Rows whose file is gone, or whose other
// copy is gone, are deleted from the table on the way and left out. A row
// under a relative path names a watched entry refused by the folder rule
// (below), not a file: it is kept until the entry goes.
Result<std::vector<WaitingItem>> list_waiting(Database& db);

// The watched entries the folder rule refuses in `home`
// (refused_watched_folders, core/skip_rules.h) wait under the folder each names, kind never, with the
// rule's sentence as the reason and `now` as since; a row already stored so
// is not written again. A pass over the watched folders notes them, as it
// walks none of them.
Result<void> note_refused_watched_folders(Database& db, const Settings& settings, const std::filesystem::path& home,
                                          int64_t now);

// The rows note_refused_watched_folders wrote for the refused entries of
// `before` that `after` no longer holds go.
Result<void> forget_refused_watched_folders(Database& db, const Settings& before, const Settings& after);

// The body of the `waiting` command: list_waiting under the database lock,
// answered as a JSON array. Emits nothing, even when rows were dropped.
Result<OrderedJson> waiting_list(AppState& state);

}  // namespace vantoli
