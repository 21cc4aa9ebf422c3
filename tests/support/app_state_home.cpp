/*
 * Calls commands by name through a dispatcher, turns their replies into forms a test can compare,
 * and gives the fixture its database-backed state. The waiting is done in call_command, which
 * run_command and call_json build on, while answer_json unpacks the line run_command makes. A
 * state must be opened before start, which hands the dispatcher whatever m_state holds, and the
 * settings and SQL helpers work on that same state.
 */
#include "support/app_state_home.h"

#include <gmock/gmock.h>

#include <future>

#include "support/database_home.h"
#include "watcher/follow_ups.h"

namespace vantoli::testing {
namespace fs = std::filesystem;

std::expected<Reply, std::string> call_command(Dispatcher& dispatcher, std::string_view name, std::string args,
                                               std::chrono::seconds deadline) {
    // Shared, so that a reply after the deadline still has somewhere to go.
    auto reply = std::make_shared<std::promise<Reply>>();
    // A promise takes one value, so a command may reply only once per call; a second set_value
    // would throw.
    auto answered = reply->get_future();
    if (!dispatcher.invoke(name, std::move(args), [reply](Reply r) { reply->set_value(std::move(r)); }))
        return std::unexpected(std::string("not found"));
    if (answered.wait_for(deadline) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return answered.get();
}

std::string run_command(Dispatcher& dispatcher, std::string_view name, std::string args,
                        std::chrono::seconds deadline) {
    const auto reply = call_command(dispatcher, name, std::move(args), deadline);
    if (!reply) return reply.error();
    return (reply->kind == Reply::Kind::Ok ? "ok " : "error ") + reply->text;
}

OrderedJson answer_json(std::string_view name, const std::string& reply) {
    EXPECT_THAT(reply, ::testing::StartsWith("ok ")) << name;
    if (!reply.starts_with("ok ")) return nullptr;
    // Drops the three characters of "ok ", so "ok null" is parsed as "null". Text that is not JSON
    // makes value() throw.
    return parse_json(reply.substr(3)).value();
}

CommandAnswer call_json(Dispatcher& dispatcher, std::string_view name, const OrderedJson& args,
                        std::chrono::seconds deadline) {
    const auto reply = call_command(dispatcher, name, dump_json(args), deadline);
    if (!reply) return {.ok = false, .value = {}, .error = reply.error()};
    if (reply->kind != Reply::Kind::Ok) return {.ok = false, .value = {}, .error = reply->text};
    auto value = parse_json(reply->text);
    return {.ok = true, .value = value ? *value : OrderedJson(), .error = {}};
}

Settings watching_downloads(const fs::path& home) {
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.watched = {home / "Downloads"};
    return settings;
}

void AppStateHome::TearDown() {
    // The state ends here, not on a follow-up's thread.
    join_follow_ups();
    // The dispatcher shares ownership of the state, so both must go before the database closes,
    // and that comes before the temporary home is taken down.
    m_dispatcher.reset();
    m_state.reset();
    TempHome::TearDown();
}

void AppStateHome::open_state(const fs::path& file, Settings settings) {
    auto db = open_database_in_private_folder(file);
    // A failed assertion only leaves this function, with m_state as it was; the caller's SetUp
    // carries on.
    ASSERT_TRUE(db) << db.error().full();
    m_state = std::make_shared<AppState>(std::move(*db), std::move(settings));
}

void AppStateHome::open_state_with_stored_settings(const fs::path& file) {
    auto db = open_database_in_private_folder(file);
    ASSERT_TRUE(db) << db.error().full();
    // Read before the connection is moved into the state, after which db can no longer be used.
    auto settings = load_settings(*db);
    ASSERT_TRUE(settings) << settings.error().full();
    m_state = std::make_shared<AppState>(std::move(*db), std::move(*settings));
}

void AppStateHome::start(CommandTable table) {
    m_dispatcher.reset();
    m_dispatcher.emplace(std::move(table), m_state);
}

// The change runs with the settings locked, so it must not lock them again. The database is not
// written, so stored() does not see it.
void AppStateHome::change_held(const std::function<void(Settings&)>& change) {
    auto held = m_state->lock_settings();
    change(*held);
}

Settings AppStateHome::stored() {
    auto db = m_state->lock_db();
    return load_settings(*db).value();
}

void AppStateHome::sql(std::string_view batch) {
    auto db = m_state->lock_db();
    auto done = db->exec(batch);
    ASSERT_TRUE(done) << done.error().full();
}

std::vector<std::string> AppStateHome::column(std::string_view query) {
    auto db = m_state->lock_db();
    return column_texts(*db, query);
}

}  // namespace vantoli::testing
