// Which learning commands tell the windows that stored data changed: those
// whose change the front end does not apply to its own lists, and only after
// a success.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "bridge/dispatcher.h"
#include "core/child_process.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "learn_commands/learn_commands.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// The event sink is set once per process, so this runs in a child.
TEST(LearnEvents, UpdatedFollowsTheCommandsThatChangeWhatViewsShowAndOnlyWhenTheySucceed) {
    // The parent reads the child's results from this directory once the child has ended, so it has
    // to outlive the child.
    testing::TempDir dir;
    const fs::path out = dir.path() / "events.txt";
    // The child passes on a setup failure through its exit status, 10 or 11, and its results
    // through a file that the parent compares afterwards.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        // Set before the state and the dispatcher exist, so that the commands meet the temporary
        // directory as home from the start.
        setenv("HOME", dir.path().c_str(), 1);
        fs::create_directories(dir.path() / "Documents/Chosen");
        // The emitter and the loop below both touch `events`, and nothing here promises that the
        // emitter is called on the loop's thread.
        std::mutex mutex;
        std::string events;
        set_event_emitter([&](std::string_view name, const OrderedJson&) {
            std::lock_guard lock(mutex);
            // The space after the name is why the expected lines for commands that emit end in
            // "updated \n".
            events += std::string(name) + " ";
        });
        auto db = open_database(dir.path() / "vantoli.db");
        if (!db) return 10;
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
            // Three different names under one key and folder, because confirm_destination below
            // refuses a folder with fewer. The name is bound once and serves as both src and name.
            if (!db->execute("INSERT INTO learning_examples(key,dest,src,name) VALUES ('k|',?1,?2,?2)",
                             dir.path() / "Documents", name))
                return 11;
        }
        auto state = std::make_shared<AppState>(std::move(*db), default_settings());
        CommandTable table;
        // These engine parts succeed at once and emit nothing, so an event recorded below does not
        // come from them.
        register_learning_commands(
            table, {.organize_paths = [](AppState&, const Settings&, const fs::path&, const std::vector<fs::path>&,
                                         bool) -> Result<OrderedJson> { return OrderedJson::object(); },
                    .ignore_proposals = [](Database&, const std::vector<std::string>&) -> Result<void> { return {}; },
                    .release_held_proposals = [](Database&) -> Result<uint64_t> { return 0; }});
        Dispatcher dispatcher(std::move(table), state);

        // The calls share one database, so their order matters: confirm_destination needs the
        // three examples and must run before reset_learning deletes them. Where a command is
        // listed twice or more, the rows differ in their arguments, so that success and failure
        // are both seen: "Documents/Missing" is never created, and the last set_never lacks
        // "dismiss".
        const std::vector<std::pair<const char*, OrderedJson>> calls{
            {"folder_choices", {}},
            {"set_folder_choice", {{"path", (dir.path() / "Documents/Chosen").string()}, {"choice", "keep"}}},
            {"set_folder_choice", {{"path", "/etc"}, {"choice", "keep"}}},
            {"folder_suggestions", {{"query", "chosen"}}},
            {"preferences", {}},
            {"approval_counts", {}},
            {"dismiss_pattern", {{"key", "k|"}, {"dest", (dir.path() / "Documents").string()}}},
            {"confirm_destination", {{"key", "k|"}, {"dest", (dir.path() / "Documents").string()}}},
            {"confirm_destination", {{"key", "k|"}, {"dest", (dir.path() / "Missing").string()}}},
            {"delete_preference", {{"id", 1}}},
            {"reset_learning", {}},
            {"forget_ignored", {}},
            {"rules", {}},
            {"add_rule", {{"text", "Invoices go into Finance"}}},
            {"delete_rule", {{"id", 1}}},
            {"habits", {}},
            {"set_habits", {{"keys", OrderedJson::array()}, {"on", true}}},
            {"patterns", {}},
            {"dismiss_pattern", {{"key", "k|"}, {"dest", "/d"}}},
            {"never_list", {}},
            {"set_never", {{"keys", OrderedJson::array()}, {"on", true}, {"dismiss", OrderedJson::array()}}},
            {"set_never", {{"keys", OrderedJson::array()}, {"on", true}}},
        };
        std::string lines;
        for (const auto& [name, args] : calls) {
            std::promise<Reply> reply;
            // An entry written as {} holds JSON null, which is sent as an empty object.
            dispatcher.invoke(name, dump_json(args.is_null() ? OrderedJson::object() : args),
                              [&](Reply r) { reply.set_value(std::move(r)); });
            // Waiting here runs the calls strictly one after another and keeps `reply` alive until
            // its callback has set it. An event has to be emitted before its reply, or it could
            // land in the next command's line.
            const bool succeeded = reply.get_future().get().kind == Reply::Kind::Ok;
            std::lock_guard lock(mutex);
            lines += fmt::format("{} {} {}\n", name, succeeded ? "ok" : "failed", events);
            // Cleared under the same lock that covered the copy, so no event slips between the two
            // and gets lost.
            events.clear();
        }
        testing::write_file(out, lines);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << testing::read_file(dir.path() / "stderr.txt");
    // Comparing the whole text catches a missing event, an extra one and one sent twice. A command
    // without events still leaves the space that the format puts before the empty list.
    EXPECT_EQ(testing::read_file(out),
              "folder_choices ok \n"
              "set_folder_choice ok vantoli://updated \n"
              "set_folder_choice failed \n"
              "folder_suggestions ok \n"
              "preferences ok \n"
              "approval_counts ok \n"
              "dismiss_pattern ok vantoli://updated \n"
              "confirm_destination ok vantoli://updated \n"
              "confirm_destination failed \n"
              "delete_preference ok \n"
              "reset_learning ok \n"
              "forget_ignored ok vantoli://updated \n"
              "rules ok \n"
              "add_rule ok \n"
              "delete_rule ok \n"
              "habits ok \n"
              "set_habits ok vantoli://updated \n"
              "patterns ok \n"
              "dismiss_pattern failed \n"
              "never_list ok \n"
              "set_never ok vantoli://updated \n"
              "set_never failed \n");
}

}  // namespace
}  // namespace vantoli
