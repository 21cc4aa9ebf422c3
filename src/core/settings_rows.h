// Marker rows: small text values that subsystems keep between runs in table
// `settings`, beside the settings record itself. Values are always text:
// numbers and Unix seconds as decimal text, flags as "1" or "2", lists as JSON
// or names joined with ",". A missing row means the marker was never set.
//
// Keys share one namespace; each has one owner:
//   "settings"            the settings record (written by save_settings_row only)
//   "settings_unreadable" the last stored settings text that could not be read,
//                         kept before the defaults replace it (load_settings)
//   "background_notice"   "1" once the background notice was shown
//   "first_look"          "1" once the install's first cycle with setup done
//                         gathered its notices (watcher/gathered_notices.h)
//   "amounts", "reader"   "2" once the one-time database resets are done
//   "own_businesses"      detected own-business names joined with ","
//   "update_notice"       the version whose update notice was last shown
//   "last_ping"           local day "%Y-%m-%d" of the last usage ping
//   "install_id"          the installation's UUID
//   "dated_docs_left"     documents still to read for dates (missing = 0)
//   "login_item_default"  "1" once start at login was turned on by default
//   "nudge_last", "nudge_review", "nudge_cleanup", "nudge_archive"
//                         Unix seconds of the last nudge (of any kind / of each kind)
//   "nudge_tax"           tax-year label of the last tax-pack nudge
//   "paused_since"        Unix seconds when pausing was first seen
//   "paused_notices"      paused reminders already shown, 0 to 2
//   "folder_notices"      JSON array of watched folders last reported unreachable
//   "failed_notice_last"  Unix seconds of the last failed-move notice
//   "paid_notice_last"    paid time up to which paid-copy notices were shown
//   "last_weekly"         Unix seconds of the last weekly summary
//
// The caller holds AppState's database lock (or owns the connection alone);
// these functions take no lock of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// The marker's value; absent when no row has the key. A stored value that is
// not UTF-8 text is an error.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);

// Inserts the row or replaces its value.
Result<void> set_setting_value(Database& db, std::string_view key, std::string_view value);

// The same, but a row that already holds `value` is left alone: writing it
// again would still count as a change of the store, which makes the next
// organizing pass go through every file.
Result<void> set_setting_value_when_changed(Database& db, std::string_view key, std::string_view value);

// True when the caller should act now: the stored value was absent or
// different and has been replaced by `value`. False when the row already held
// exactly `value`. Never fails: a read error counts as absent, a write error
// is dropped (so the same notice may come again next time).
bool notice_once(Database& db, std::string_view key, std::string_view value);

}  // namespace vantoli
