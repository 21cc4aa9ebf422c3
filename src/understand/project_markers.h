// Two questions asked of code projects: which stack a JavaScript package
// manifest names, and whether a git repository has work that is not
// committed (then the user is asked before the folder moves).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "understand/dev_stacks.h"

namespace vantoli {

// The stack a package.json text names through the first dependency found
// (mobile frameworks, Next.js, Angular, desktop shells, Vue, Svelte, React, in
// that order); Node.js when none is, an empty text included.
DevStack package_stack(std::string_view manifest);

// Whether `word` stands between double quotes in the text (case-sensitive):
// "react" is not mentioned by "react-dom".
bool mentions_quoted(std::string_view text, std::string_view word);

// How much a status check may look at before it gives up. Giving up answers
// "changed", which only means the user is asked first.
struct GitStatusBudget {
    size_t max_entries = 100'000;
    std::chrono::milliseconds max_time{5'000};
};

// Whether the git repository in `folder` (one with its own ".git") has
// staged, unstaged or untracked changes. A folder without ".git" gives false.
// The repository is read in-process: nothing of it runs (hooks, filters,
// fsmonitor, aliases) and nothing in it is written. Every failure, a
// repository whose work tree lies elsewhere and an exhausted budget give true.
bool has_uncommitted_changes(const std::filesystem::path& folder, const GitStatusBudget& budget = {});

}  // namespace vantoli
