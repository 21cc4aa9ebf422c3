// Plain descriptor I/O shared by the program and its worker processes.
#pragma once

#include <string_view>

namespace vantoli {

// Writes every byte, retrying after signals. False on failure with errno set.
// Async-signal-safe: it allocates nothing, so the crash handler may use it.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace vantoli
