// The program's database in a temporary home, reached both as the store
// (db(), for arranging and checking rows) and through an AppState with its
// own connection to the same file, as commands reach it; commands are called
// by name through a real dispatcher.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/child_process.h"
#include "core/events.h"
#include "core/settings.h"
#include "store_fixture.h"
#include "support/app_state_home.h"

namespace vantoli::testing {

class CommandTest : public StoreTest {
protected:
    // Registers the commands under test into the table.
    virtual void register_commands(CommandTable& table) = 0;

    void SetUp() override {
        StoreTest::SetUp();
        auto connection = open_database(data_dir() / "vantoli.db");
        ASSERT_TRUE(connection) << connection.error().full();
        Settings settings = default_settings();
        // Fixture files are written moments before they are applied.
        settings.stability_secs = 0;
        m_state = std::make_shared<AppState>(std::move(*connection), std::move(settings));
        CommandTable table;
        register_commands(table);
        m_dispatcher.emplace(std::move(table), m_state);
    }
    void TearDown() override {
        m_dispatcher.reset();
        m_state.reset();
        StoreTest::TearDown();
    }

    AppState& state() { return *m_state; }

    // Puts an inventory in the state's folder cache that no walk gives, as if
    // the folders had changed since the last walk.
    void cache_stale_inventory() {
        FolderInventory stale;
        stale.folders.push_back({.path = STALE_FOLDER, .name = "stale"});
        state().folder_cache().lock()->inventory =
            CachedFolderInventory{.home = home(), .built = std::chrono::steady_clock::now(), .inventory = stale};
    }
    bool stale_inventory_cached() {
        auto slot = state().folder_cache().lock();
        return slot->inventory && !slot->inventory->inventory.folders.empty() &&
               slot->inventory->inventory.folders.front().path == STALE_FOLDER;
    }
    static constexpr const char* STALE_FOLDER = "/nowhere/stale";

    // The reply, as "ok <json>" or "error <text>".
    std::string run(std::string_view name, std::string args) {
        return run_command(*m_dispatcher, name, std::move(args));
    }

    // The JSON a successful reply carries (null after a failure, which is reported).
    OrderedJson answer(std::string_view name, std::string args) {
        return answer_json(name, run(name, std::move(args)));
    }

    // One call of a row given to announced(): what it is called in the record,
    // the command and its arguments.
    struct NamedCall {
        std::string what;
        std::string command;
        std::string args;
    };

    // What the windows are told while the calls run, in order: each event's
    // name on a line, and after each call "<what> ok" or "<what> failed". The
    // event sink lives as long as the process, so the calls run in a child,
    // through a dispatcher of its own over the same database and settings.
    std::string announced(const std::vector<NamedCall>& calls) {
        const std::filesystem::path out = home() / "announced.txt";
        const auto end = run_in_child(home() / "announced-stderr.txt", [&] {
            std::string seen;
            set_event_emitter([&](std::string_view name, const OrderedJson&) { seen += std::string(name) + "\n"; });
            CommandTable table;
            register_commands(table);
            auto connection = open_database(data_dir() / "vantoli.db");
            if (!connection) return 10;
            auto child_state = std::make_shared<AppState>(std::move(*connection), current_settings(state()));
            std::optional<Dispatcher> dispatcher(std::in_place, std::move(table), child_state);
            for (const auto& call : calls) {
                const bool ok = run_command(*dispatcher, call.command, call.args).starts_with("ok");
                seen += call.what + (ok ? " ok\n" : " failed\n");
            }
            dispatcher.reset();
            write_file(out, seen);
            return 0;
        });
        EXPECT_TRUE(end.exited_with(0)) << end.describe() << read_file(home() / "announced-stderr.txt");
        return read_file(out);
    }

private:
    std::shared_ptr<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
};

}  // namespace vantoli::testing
