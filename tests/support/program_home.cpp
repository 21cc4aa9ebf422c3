/*
 * Runs the program's registered commands over a store, beside files whose times a test chooses.
 * The constructor opens the database, settles which settings apply and moves both into one shared
 * state. Commands reach that state through the dispatcher and row queries use its own connection,
 * so a test can call a command and then look at the rows it left. Failures to open, load or query
 * are reported as gtest expectations.
 */
#include "support/program_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>

#include "app/program_commands.h"
#include "core/database.h"
#include "support/database_home.h"
#include "support/temp_home.h"
#include "watcher/follow_ups.h"

namespace vantoli::testing {
namespace fs = std::filesystem;

int64_t at_day(int year, unsigned month, unsigned day, int hour) {
    using namespace std::chrono;
    const sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    // at_day(2025, 3, 1) with the default hour 10 gives 20,148 days, or 1,740,787,200 seconds,
    // plus 36,000: 1,740,823,200.
    return duration_cast<seconds>(days.time_since_epoch()).count() + hour * 3'600;
}

void set_modified(const fs::path& path, int64_t unix_seconds) {
    const timespec times[2] = {{.tv_sec = unix_seconds, .tv_nsec = 0}, {.tv_sec = unix_seconds, .tv_nsec = 0}};
    // A symbolic link is dated itself, its target left alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void write_home(const fs::path& root, const std::vector<HomeFile>& files) {
    for (const HomeFile& file : files) {
        const fs::path path = root / file.rel;
        write_file(path, file.bytes);
        // Dated after the write, which would otherwise stamp the current time.
        set_modified(path, file.modified);
    }
}

ProgramOverStore::ProgramOverStore(const fs::path& database, const std::optional<Settings>& settings) {
    auto db = open_database_in_private_folder(database);
    EXPECT_TRUE(db) << db.error().full();
    // m_state stays null and m_dispatcher empty here, so no other member may be used after a
    // failed open.
    if (!db) return;
    Settings held;
    if (settings) {
        auto saved = save_settings_row(*db, *settings);
        EXPECT_TRUE(saved) << saved.error().full();
        held = *settings;
    } else {
        auto stored = load_settings(*db);
        EXPECT_TRUE(stored) << stored.error().full();
        held = stored.value_or(default_settings());
    }
    m_state = std::make_shared<AppState>(std::move(*db), std::move(held));
    CommandTable table;
    app::register_program_commands(table);
    m_dispatcher.emplace(std::move(table), m_state);
}

ProgramOverStore::~ProgramOverStore() {
    join_follow_ups();
    m_dispatcher.reset();
    m_state.reset();
}

CommandAnswer ProgramOverStore::call(std::string_view name, const OrderedJson& args) {
    return call_json(*m_dispatcher, name, args);
}

std::vector<std::vector<std::string>> ProgramOverStore::rows(std::string_view sql) {
    // Declared before `query`, so the statement is destroyed before the connection is given back.
    auto db = m_state->lock_db();
    auto query = db->query(sql);
    EXPECT_TRUE(query) << sql << ": " << query.error().full();
    std::vector<std::vector<std::string>> out;
    while (query && query->step().value_or(false)) {
        std::vector<std::string> row;
        for (int c = 0; c < query->column_count(); ++c)
            row.push_back(query->is_null(c) ? std::string("-") : query->text(c));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace vantoli::testing
