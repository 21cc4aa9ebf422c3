// Starting other programs: always with an argument vector, never through a
// shell, so that no character of a path or a name can become a command.
//
// The child gets stdin and stdout on /dev/null and shares our stderr (except
// under run_with_limit); every other descriptor is closed in it; its signal
// mask is empty and SIGINT,
// SIGTERM, SIGPIPE and SIGCHLD have their default handling (the executable
// blocks SIGINT and SIGTERM on all its threads, and a blocked mask would
// otherwise be inherited). A thread of ours reaps every child, so none is
// left a zombie.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "base/error.h"

namespace vantoli {

enum class ChildSession {
    Ours,  // stays in our session and process group
    New,   // a session of its own: a program opened for the user outlives a Ctrl-C of ours
};

// Starts `argv[0]` (looked up in PATH) with `argv` and does not wait for it.
// Fails with "Could not start {program}: {system message} (os error {n})"
// when the program cannot be started (not found, not executable).
Result<void> start_detached(std::span<const std::string> argv, ChildSession session = ChildSession::New);

// Starts the program and waits at most `limit` for it to end; answers its
// exit code. A program still running at the limit is sent SIGTERM and the
// call fails; so does one ended by a signal, and one that cannot be started.
// The caller judges the outcome by the exit code alone, so the program's
// stderr goes to /dev/null: a refusal the caller handles (a D-Bus service
// that isn't there) is no message for our log or terminal.
Result<int> run_with_limit(std::span<const std::string> argv, std::chrono::milliseconds limit);

}  // namespace vantoli
