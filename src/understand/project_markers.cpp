#include "understand/project_markers.h"

#include <git2.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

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

void init_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* object) const { Free(object); }
};
using RepositoryPtr = std::unique_ptr<git_repository, GitFree<git_repository, git_repository_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFree<git_index, git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, GitFree<git_tree, git_tree_free>>;
using DiffPtr = std::unique_ptr<git_diff, GitFree<git_diff, git_diff_free>>;

// Counts what a diff looks at and stops it when the budget is spent.
struct DiffWatch {
    size_t seen = 0;
    size_t max_entries = 0;
    std::chrono::steady_clock::time_point deadline;
};

int on_progress(const git_diff*, const char*, const char*, void* payload) {
    auto* watch = static_cast<DiffWatch*>(payload);
    if (++watch->seen > watch->max_entries || std::chrono::steady_clock::now() > watch->deadline) {
        return -1;
    }
    return 0;
}

// One difference answers the question, so the diff stops at the first. An
// untracked folder is offered before it is looked into, and is dropped again
// when it holds nothing but ignored files, so it cannot answer yet.
int on_delta(const git_diff*, const git_diff_delta* delta, const char*, void*) {
    if (delta->status == GIT_DELTA_UNTRACKED && delta->new_file.mode == GIT_FILEMODE_TREE) {
        return 0;
    }
    return -1;
}

git_diff_options diff_options(DiffWatch& watch) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // An untracked folder is looked into only until it shows one file that is
    // not ignored, as git does. Submodules count
    // only when their recorded commit moved: work inside them belongs to
    // other repositories and would make the cost unbounded.
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_SKIP_BINARY_CHECK;
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_DIRTY;
    options.notify_cb = on_delta;
    options.progress_cb = on_progress;
    options.payload = &watch;
    return options;
}

// Staged changes (HEAD against the index), then changes in the work tree and
// untracked files (the index against the work tree): what `git status` lists.
// Any answer but a clean one, failures included, is true.
bool repository_changed(const fs::path& folder, const GitStatusBudget& budget) {
    git_repository* raw_repository = nullptr;
    if (git_repository_open_ext(&raw_repository, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        return true;
    }
    RepositoryPtr repository(raw_repository);

    // A configured work tree elsewhere ("core.worktree") is not this folder's
    // state. Compared as files, since the library resolves links in the path.
    const char* workdir = git_repository_workdir(repository.get());
    std::error_code error;
    if (workdir == nullptr || !fs::equivalent(fs::path(workdir), folder, error)) {
        return true;
    }

    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository.get()) != 0) {
        return true;
    }
    IndexPtr index(raw_index);

    // A repository without a first commit compares its index with nothing.
    TreePtr head_tree;
    const int unborn = git_repository_head_unborn(repository.get());
    if (unborn < 0) {
        return true;
    }
    if (unborn == 0) {
        git_object* head_object = nullptr;
        if (git_revparse_single(&head_object, repository.get(), "HEAD^{tree}") != 0) {
            return true;
        }
        head_tree.reset(reinterpret_cast<git_tree*>(head_object));
    }

    DiffWatch watch{.max_entries = budget.max_entries, .deadline = std::chrono::steady_clock::now() + budget.max_time};
    git_diff_options options = diff_options(watch);

    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_index(&raw_diff, repository.get(), head_tree.get(), index.get(), &options) != 0) {
        return true;
    }
    DiffPtr staged(raw_diff);
    if (git_diff_num_deltas(staged.get()) > 0) {
        return true;
    }

    raw_diff = nullptr;
    if (git_diff_index_to_workdir(&raw_diff, repository.get(), index.get(), &options) != 0) {
        return true;
    }
    DiffPtr unstaged(raw_diff);
    return git_diff_num_deltas(unstaged.get()) > 0;
}

}  // namespace

bool mentions_quoted(std::string_view text, std::string_view word) {
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '"';
    quoted += word;
    quoted += '"';
    return text.find(quoted) != std::string_view::npos;
}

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
    const fs::file_status git_entry = fs::status(folder / ".git", error);
    if (error || !fs::exists(git_entry)) {
        return false;
    }
    init_libgit2();
    return repository_changed(folder, budget);
}

}  // namespace vantoli
