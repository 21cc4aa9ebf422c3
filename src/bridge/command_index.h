// The complete list of commands the front end may call: one hundred names,
// each synchronous (answered on the thread that delivered the call) or
// asynchronous (answered later from the worker pool). Subsystems register
// bodies only for names of this list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantoli {

enum class CommandKind : std::uint8_t { Sync, Async };

struct IndexedCommand {
    std::string_view name;
    CommandKind kind;
};

inline constexpr std::size_t COMMAND_COUNT = 100;

std::span<const IndexedCommand> command_index();

// The entry whose name equals `name` byte for byte, or null.
const IndexedCommand* find_indexed_command(std::string_view name);

}  // namespace vantoli
