/*
 * Answers questions about a code project from its package manifest text and its ".git" entry. The
 * manifest is searched as plain text for quoted package names, row by row through a fixed table,
 * without parsing JSON. The repository check itself is done by a separately loaded module, and
 * this code only decides when to call it and how to read its answer.
 */
#include "understand/project_markers.h"

#include <array>
#include <string>
#include <system_error>

#include "understand/lazy_libs.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NEXT_ALIASES[] = {"nextjs", "next", "next.js"};
constexpr DevStack NEXT_STACK{"Next.js", NEXT_ALIASES};
constexpr std::string_view ANGULAR_ALIASES[] = {"angular"};
constexpr DevStack ANGULAR_STACK{"Angular", ANGULAR_ALIASES};
constexpr std::string_view VUE_ALIASES[] = {"vue", "vuejs", "nuxt"};
constexpr DevStack VUE_STACK{"Vue", VUE_ALIASES};
constexpr std::string_view SVELTE_ALIASES[] = {"svelte", "sveltekit"};
constexpr DevStack SVELTE_STACK{"Svelte", SVELTE_ALIASES};
constexpr std::string_view REACT_ALIASES[] = {"react", "reactjs"};
constexpr DevStack REACT_STACK{"React", REACT_ALIASES};
constexpr std::string_view NODE_ALIASES[] = {"node", "nodejs", "javascript", "js", "projects"};
constexpr DevStack NODE_STACK{"Node.js", NODE_ALIASES};

// Several packages may point at one stack, as "vue" and "nuxt" do.
struct PackageRow {
    std::string_view package;
    const DevStack* stack;
};

// Sought in this order: the more specific framework before the library it is
// built on ("next" before "react", "react-native" before "react").
constexpr std::array<PackageRow, 12> PACKAGE_ROWS{{
    {"react-native", &MOBILE_STACK},
    {"expo", &MOBILE_STACK},
    {"@capacitor/core", &MOBILE_STACK},
    {"@ionic/react", &MOBILE_STACK},
    {"next", &NEXT_STACK},
    {"@angular/core", &ANGULAR_STACK},
    {DESKTOP_SHELL_JS_PACKAGE, &DESKTOP_APP_STACK},
    {"electron", &DESKTOP_APP_STACK},
    {"vue", &VUE_STACK},
    {"nuxt", &VUE_STACK},
    {"svelte", &SVELTE_STACK},
    {"react", &REACT_STACK},
}};

}  // namespace

// The closing quote is what keeps a longer name from matching. A quoted word counts wherever it
// stands, as a key or as a value.
bool mentions_quoted(std::string_view text, std::string_view word) {
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '"';
    quoted += word;
    quoted += '"';
    return text.find(quoted) != std::string_view::npos;
}

// Table order decides, not the order in the text: a manifest listing "react" before "next" still
// gives Next.js.
DevStack package_stack(std::string_view manifest) {
    for (const PackageRow& row : PACKAGE_ROWS) {
        if (mentions_quoted(manifest, row.package)) {
            return *row.stack;
        }
    }
    return NODE_STACK;
}

bool has_uncommitted_changes(const fs::path& folder, const GitStatusBudget& budget) {
    std::error_code error;
    // Only existence matters, so a ".git" that is a file, as in a linked worktree, counts like a
    // directory.
    const fs::file_status git_entry = fs::status(folder / ".git", error);
    if (error || !fs::exists(git_entry)) {
        return false;
    }
    // Without the module the answer is the one a failing status check gives.
    const InspectEntry* inspect = inspect_module();
    if (inspect == nullptr) return true;
    // The time limit is passed as a bare number of milliseconds, 5000 by default. Any result other
    // than 0 counts as changed.
    return inspect->repository_changed(folder.c_str(), budget.max_entries, budget.max_time.count()) != 0;
}

}  // namespace vantoli
