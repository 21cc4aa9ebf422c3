// Whether a git repository has work that is not committed, read in-process
// with libgit2: nothing of the repository runs (hooks, filters, fsmonitor,
// aliases) and nothing in it is written.
#include <git2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "understand/inspect_module/inspect_parts.h"

namespace vantoli::inspect {
namespace fs = std::filesystem;
namespace {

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
    uint64_t seen = 0;
    uint64_t max_entries = 0;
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
bool changed(const fs::path& folder, uint64_t max_entries, std::chrono::milliseconds max_time) {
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

    DiffWatch watch{.max_entries = max_entries, .deadline = std::chrono::steady_clock::now() + max_time};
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

int repository_changed(const char* folder, uint64_t max_entries, int64_t max_milliseconds) noexcept try {
    if (folder == nullptr) return 1;
    init_libgit2();
    return changed(fs::path(folder), max_entries, std::chrono::milliseconds(max_milliseconds)) ? 1 : 0;
} catch (...) {
    return 1;
}

}  // namespace vantoli::inspect
