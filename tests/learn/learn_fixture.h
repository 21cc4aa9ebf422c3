// A temporary home with a real database held by an AppState, and the
// learning commands registered with a dispatcher over it. The engine parts
// the commands set off are recording fakes unless a test puts in its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings_rows.h"
#include "learn_commands/learn_commands.h"
#include "support/app_state_home.h"

namespace vantoli::testing {

// What the fake engine was asked to do.
struct EngineCalls {
    std::mutex mutex;
    std::vector<std::vector<std::filesystem::path>> passes;
    std::vector<bool> pass_allowed_to_apply;
    std::vector<std::vector<std::string>> ignored;
    int releases = 0;
};

class LearnCommands : public AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", default_settings());
        start(recording_engine());
    }

    // Replaces the dispatcher with one over `engine`; the database stays.
    void start(LearningEngine engine) {
        CommandTable table;
        register_learning_commands(table, std::move(engine));
        AppStateHome::start(std::move(table));
    }

    LearningEngine recording_engine() {
        return {.organize_paths = [this](AppState&, const Settings&, const std::filesystem::path&,
                                         const std::vector<std::filesystem::path>& paths,
                                         bool allow) -> Result<OrderedJson> {
                    std::lock_guard lock(m_calls.mutex);
                    m_calls.passes.push_back(paths);
                    m_calls.pass_allowed_to_apply.push_back(allow);
                    return OrderedJson{{"scanned", paths.size()}};
                },
                .ignore_proposals = [this](Database&, const std::vector<std::string>& ids) -> Result<void> {
                    std::lock_guard lock(m_calls.mutex);
                    m_calls.ignored.push_back(ids);
                    return {};
                },
                .release_held_proposals = [this](Database&) -> Result<uint64_t> {
                    std::lock_guard lock(m_calls.mutex);
                    ++m_calls.releases;
                    return 0;
                }};
    }

    // The answer of one call: the JSON value, or the error text.
    using Answer = CommandAnswer;
    Answer call(std::string_view name, const OrderedJson& args = OrderedJson::object()) {
        return call_json(*m_dispatcher, name, args, std::chrono::seconds(30));
    }
    // The value of a call that must succeed.
    OrderedJson ok(std::string_view name, const OrderedJson& args = OrderedJson::object()) {
        Answer answer = call(name, args);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.error;
        return answer.value;
    }

    // `count` different files of `key` filed in `dest`, named "{prefix}1.pdf", ...
    void file_examples(const std::string& key, const std::string& dest, int count, const std::string& prefix = "f") {
        auto db = m_state->lock_db();
        for (int i = 1; i <= count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".pdf";
            auto done = db->execute("INSERT INTO learning_examples(key,dest,src,name) VALUES (?1,?2,?3,?4)", key, dest,
                                    "/src/" + dest + "/" + name, name);
            ASSERT_TRUE(done) << done.error().full();
        }
    }

    EngineCalls m_calls;
};

}  // namespace vantoli::testing
