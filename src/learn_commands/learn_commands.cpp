/*
 * Registers the learning commands by name and carries them out. A handler reads its arguments,
 * obtains the app state, does its database work through with_db or a lock of its own, and answers
 * JSON; the first failure ends it and becomes the answer. Plain reads and writes go straight to
 * the learning functions, while folder choices and new rules have helpers because slow work must
 * happen outside the lock. Handlers that need the engine share one immutable copy and check that
 * the part they call is present before writing. Where a change is announced, the event follows the
 * released lock.
 */
#include "learn_commands/learn_commands.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/refusal.h"
#include "base/text.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "engine/scan_commands.h"
#include "learn/folder_choices.h"
#include "learn/habits.h"
#include "learn/inventory.h"
#include "learn/patterns.h"
#include "learn/preferences.h"
#include "learn/rule_sentence.h"
#include "learn/store.h"
#include "learn_commands/learning_engine.h"
#include "platform/user_dirs.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

using Engine = std::shared_ptr<const LearningEngine>;

// Beginning with an array makes an empty list answer [] and not null. Elements are converted by
// the to_json of their own type, and their order is kept.
template <class T>
OrderedJson json_list(const std::vector<T>& values) {
    OrderedJson list = OrderedJson::array();
    for (const T& value : values) list.push_back(value);
    return list;
}

fs::path archive_folder(const Settings& settings) { return expand_home(settings.archive_dir.native()); }

// Runs `work` on the locked connection. The lock is released on return, so
// the caller may emit "vantoli://updated" after it: the tray refresh that
// the event sets off takes the same lock.
template <class Work>
auto with_db(AppState& state, Work&& work) {
    // The guard lives until the result has been built. The return type is a plain auto, so the
    // result comes back by value, and it must not hold on to the connection, which is unlocked by
    // then.
    auto db = state.lock_db();
    return std::forward<Work>(work)(*db);
}

// Stores, replaces or, with no choice given, clears what the user decided for one folder, then
// runs a pass over that folder and answers its statistics. The checks come before the write, so a
// refused request leaves the store as it was. The pass may apply moves only once the user is
// onboarded.
Result<OrderedJson> set_folder_choice(AppState& state, const LearningEngine& engine, std::string_view path,
                                      const std::optional<std::string>& choice) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    // An absent choice means clearing, so only a value that was given is compared with the two
    // known ones.
    if (choice && *choice != FOLDER_CHOICE_SORT && *choice != FOLDER_CHOICE_KEEP)
        return refuse(std::string(FOLDER_CHOICE_UNKNOWN));
    const fs::path folder = VTL_TRY(folder_for_choice(path, home));
    // A choice is for a folder that is there; clearing one is allowed for a
    // folder that has gone since, as long as there is one to clear.
    const auto absent = folder_presence_refusal(folder);
    // The conditions are tried from left to right, and the database is asked only when a choice is
    // being cleared for a missing folder. Setting "keep" on a missing folder is refused at once;
    // clearing it there passes if a choice is stored; any other reason for absence is refused
    // either way.
    if (absent && (choice || *absent != FOLDER_MISSING_MESSAGE ||
                   !VTL_TRY(with_db(state, [&](Database& db) { return has_folder_choice(db, folder); }))))
        return refuse(std::string(*absent));
    // Checked ahead of the write, so that no choice is stored without the pass that should follow
    // it. Calling an empty std::function would throw.
    if (!engine.organize_paths) return fail(std::string(ENGINE_PART_MISSING));

    // The pass looks at the chosen folder alone, under its new choice; a
    // folder that is gone gives it nothing to look at.
    std::vector<fs::path> paths;
    if (!absent) paths.push_back(folder);

    // The choice has to be stored before the pass starts, because the pass reads it from the
    // database. The lock is free again when this statement ends, as the engine requires.
    VTL_TRY(with_db(state, [&](Database& db) { return store_folder_choice(db, folder, choice); }));
    // The pass reads and analyses the folder without the database lock, so
    // other commands are answered while a big folder is looked at.
    Result<OrderedJson> stats = engine.organize_paths(state, settings, home, paths, settings.onboarded);
    // Sent even when the pass failed: the choice is stored by now, so views showing it are out of
    // date in both cases.
    emit_updated();
    return stats;
}

// Turns a sentence into a stored rule: the grammar tries first, the local model second, and
// whichever succeeds supplies the keyword and destination. The sentence itself is kept with the
// rule, trimmed of surrounding whitespace.
Result<OrderedJson> add_rule(AppState& state, const LearningEngine& engine, std::string_view text) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    // The walk, the reading and the model's answer come without the database lock.
    const FolderInventory inventory = load_folder_inventory(state.folder_cache(), home, archive_folder(settings));
    // The inventory lets a destination name an existing folder without its full path. The same
    // inventory is handed to the model below, so both readers work from one view of the folders.
    Result<ParsedRule> parsed = parse_rule_sentence(text, inventory.folders, home_folders_for(home));
    if (!parsed && engine.read_rule_with_model && !opens_with_negation(text)) {
        // The local model only gets the sentences the grammar refused; when
        // it cannot read one either, the grammar's refusal is the answer.
        // "Never move …" is not offered: a rule read from it would move the
        // very files the user wants left alone.
        if (auto read = engine.read_rule_with_model(state, settings, text, inventory, home)) parsed = std::move(*read);
    }
    // Reached with an error when the model is missing, was not asked or gave no reading. The error
    // is still the grammar's own, since only a successful reading replaces it.
    if (!parsed) return std::unexpected(std::move(parsed).error());
    // Locked only now, after the slow steps. insert_rule checks the destination against the home
    // folder, which covers a rule read by the model as well as one read by the grammar.
    auto db = state.lock_db();
    const Rule rule =
        VTL_TRY(insert_rule(*db, trim_whitespace(text), parsed->keyword, to_valid_utf8(parsed->dest.native()), home));
    return OrderedJson(rule);
}

}  // namespace

void register_learning_commands(CommandTable& table) { register_learning_commands(table, learning_engine()); }

void register_learning_commands(CommandTable& table, LearningEngine engine) {
    // The handlers outlive this call, so they hold the engine through a shared pointer and not by
    // reference. It is const, because asynchronous commands may use it at the same time.
    const Engine shared = std::make_shared<const LearningEngine>(std::move(engine));

    table.add("folder_choices", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  // The rows are copied out under the lock; building the JSON happens after
                  // with_db has let it go.
                  return json_list(VTL_TRY(with_db(state, [](Database& db) { return folder_choices(db); })));
              });

    table.add("set_folder_choice", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  // Arguments are read before the state is touched, so a missing or mistyped one
                  // fails without any lock being taken.
                  const std::string path = VTL_TRY(args.text("path"));
                  const std::optional<std::string> choice = VTL_TRY(args.optional_text("choice"));
                  AppState& state = VTL_TRY(context.state());
                  return set_folder_choice(state, *shared, path, choice);
              });

    table.add("folder_suggestions", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string query = VTL_TRY(args.text("query"));
                  AppState& state = VTL_TRY(context.state());
                  const Settings settings = current_settings(state);
                  // Suggestions come from the folder cache, and the archive folder is worked out
                  // from the current settings on each call, so a changed setting takes effect with
                  // the next query.
                  return folder_suggestions(state.folder_cache(), query, home_dir(), archive_folder(settings));
              });

    table.add("preferences", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return json_list(VTL_TRY(with_db(state, [](Database& db) { return load_preferences(db); })));
    });

    table.add("approval_counts", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  const auto counts = VTL_TRY(with_db(state, [](Database& db) { return load_approvals_by_key(db); }));
                  // An explicit object makes the answer {} when there are no approvals. A key
                  // approved three times appears as a field with the value 3.
                  OrderedJson object = OrderedJson::object();
                  for (const auto& [key, count] : counts) object[key] = count;
                  return object;
              });

    table.add("confirm_destination", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string key = VTL_TRY(args.text("key"));
                  const std::string dest = VTL_TRY(args.text("dest"));
                  AppState& state = VTL_TRY(context.state());
                  // A failed write returns from here, so the event below is sent only after the
                  // confirmation was stored.
                  VTL_TRY(with_db(state, [&](Database& db) { return confirm_destination(db, key, dest); }));
                  emit_updated();
                  return nullptr;
              });

    table.add("delete_preference", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const int64_t id = VTL_TRY(args.integer("id"));
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(with_db(state, [&](Database& db) { return delete_preference(db, id); }));
                  return nullptr;
              });

    table.add("reset_learning", CommandKind::Async,
              [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(with_db(state, [](Database& db) { return reset_learning(db); }));
                  return nullptr;
              });

    table.add("forget_ignored", CommandKind::Async,
              [shared](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
                  AppState& state = VTL_TRY(context.state());
                  // Tested before the lock is taken, so a build without the engine answers with a
                  // plain failure and changes nothing.
                  if (!shared->release_held_proposals) return fail(std::string(ENGINE_PART_MISSING));
                  const uint64_t released =
                      VTL_TRY(with_db(state, [&](Database& db) { return shared->release_held_proposals(db); }));
                  emit_updated();
                  return released;
              });

    table.add("rules", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        // load_rules sorts by id, and the array keeps that order, so the oldest rule comes first.
        return json_list(VTL_TRY(with_db(state, [](Database& db) { return load_rules(db); })));
    });

    table.add("add_rule", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string text = VTL_TRY(args.text("text"));
                  AppState& state = VTL_TRY(context.state());
                  return add_rule(state, *shared, text);
              });

    table.add(
        "delete_rule", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
            const int64_t id = VTL_TRY(args.integer("id"));
            AppState& state = VTL_TRY(context.state());
            // The id is bound as a parameter, not written into the SQL. Deleting an id that has no
            // rule matches no row, which SQL does not treat as an error.
            VTL_TRY(with_db(state, [&](Database& db) { return db.execute("DELETE FROM rules WHERE id = ?1", id); }));
            return nullptr;
        });

    table.add("habits", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return json_list(VTL_TRY(with_db(state, [](Database& db) { return habits(db); })));
    });

    table.add("set_habits", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::vector<std::string> keys = VTL_TRY(args.texts("keys"));
                  const bool on = VTL_TRY(args.boolean("on"));
                  AppState& state = VTL_TRY(context.state());
                  // The one flag applies to the whole list of keys; a mixed change takes two
                  // calls, one with it on and one with it off.
                  VTL_TRY(with_db(state, [&](Database& db) { return set_habits(db, keys, on); }));
                  emit_updated();
                  return nullptr;
              });

    table.add("patterns", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        return json_list(VTL_TRY(with_db(state, [](Database& db) { return patterns(db); })));
    });

    table.add("dismiss_pattern", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string key = VTL_TRY(args.text("key"));
                  const std::string dest = VTL_TRY(args.text("dest"));
                  AppState& state = VTL_TRY(context.state());
                  VTL_TRY(with_db(state, [&](Database& db) { return dismiss_pattern(db, key, dest); }));
                  emit_updated();
                  return nullptr;
              });

    table.add("never_list", CommandKind::Async, [](ArgReader&, const CommandContext& context) -> Result<OrderedJson> {
        AppState& state = VTL_TRY(context.state());
        // Keys are plain strings, so the vector converts to a JSON array directly, without
        // json_list.
        return OrderedJson(VTL_TRY(with_db(state, [](Database& db) { return load_never_keys(db); })));
    });

    table.add("set_never", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::vector<std::string> keys = VTL_TRY(args.texts("keys"));
                  const bool on = VTL_TRY(args.boolean("on"));
                  const std::vector<std::string> dismiss = VTL_TRY(args.texts("dismiss"));
                  AppState& state = VTL_TRY(context.state());
                  // This check must precede the write: otherwise the keys would be stored while
                  // the proposals to be set aside stayed as they were.
                  if (!shared->ignore_proposals) return fail(std::string(ENGINE_PART_MISSING));
                  // Both steps run under one hold of the lock, so no other command can see the new
                  // keys while the proposals are still waiting. The proposals named in `dismiss`
                  // are set aside whether the keys are being switched on or off, and an error from
                  // either step skips the event.
                  VTL_TRY(with_db(state, [&](Database& db) -> Result<void> {
                      VTL_TRY(set_never_keys(db, keys, on));
                      return shared->ignore_proposals(db, dismiss);
                  }));
                  emit_updated();
                  return nullptr;
              });
}

}  // namespace vantoli
