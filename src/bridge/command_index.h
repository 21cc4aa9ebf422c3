// The complete list of commands the front end may call: one hundred and one names,
// each synchronous (answered on the thread that delivered the call) or
// asynchronous (answered later from the worker pool). Subsystems register
// bodies only for names of this list.
//
// A few commands never touch the database, nor a lock a database user may hold
// while it waits (the settings lock): they are answered even while the pool is
// full of calls waiting for the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantoli {

enum class CommandKind : std::uint8_t { Sync, Async };

enum class DatabaseNeed : std::uint8_t { NeedsDatabase, NoDatabase };

struct IndexedCommand {
    std::string_view name;
    CommandKind kind;
    DatabaseNeed database = DatabaseNeed::NeedsDatabase;
};

inline constexpr std::size_t COMMAND_COUNT = 101;

std::span<const IndexedCommand> command_index();

// The entry whose name equals `name` byte for byte, or null.
const IndexedCommand* find_indexed_command(std::string_view name);

}  // namespace vantoli
