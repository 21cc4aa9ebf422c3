/*
 * Builds real repositories with libgit2 in temporary folders, alters them, and checks whether
 * has_uncommitted_changes reports work that a commit does not hold. A test writes its files, lets
 * GitRepo commit them, makes one change and then asks by path alone, so only what has reached the
 * disk can count. A state that cannot be read in full is reported as changed, while a folder
 * without its own ".git" is reported as unchanged. One test also follows a linked work tree into
 * walk_folder, whose last change must include commits.
 */
#include "understand/project_markers.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_home.h"
#include "understand/analysis.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Makes the libgit2 calls of a fixture fail the test loudly.
void check(int code, const char* what) {
    // libgit2 reports errors as negative codes. FAIL returns from this helper only, so the calling
    // fixture carries on after a failure has been noted.
    if (code < 0) {
        const git_error* error = git_error_last();
        FAIL() << what << ": " << (error != nullptr ? error->message : "unknown error");
    }
}

// Owns one repository handle and one count of the library's initialisation. Each constructor takes
// both and the destructor gives both back.
class GitRepo {
public:
    explicit GitRepo(const fs::path& dir) {
        // The library counts these calls, so several GitRepo objects can live in one test, and
        // each needs its own matching shutdown.
        git_libgit2_init();
        check(git_repository_init(&m_repo, dir.c_str(), 0), "init");
    }
    // The repository already at `dir` (a linked work tree's folder too).
    struct Existing {};
    GitRepo(const fs::path& dir, Existing) {
        git_libgit2_init();
        check(git_repository_open(&m_repo, dir.c_str()), "open");
    }
    ~GitRepo() {
        // The handle goes first, since the shutdown after it may be the last one and tear the
        // library down.
        git_repository_free(m_repo);
        git_libgit2_shutdown();
    }
    // A copy would free the same handle twice.
    GitRepo(const GitRepo&) = delete;
    GitRepo& operator=(const GitRepo&) = delete;

    // Stages every file of the work tree that is not ignored.
    void add_all() {
        git_index* index = nullptr;
        check(git_repository_index(&index, m_repo), "index");
        // A null list of patterns matches every path, and flags of 0 keep the ignore rules in
        // force.
        check(git_index_add_all(index, nullptr, 0, nullptr, nullptr), "add");
        // Staging changes the index in memory only. Without this write, a reader that opens the
        // repository by its path would not see the staged files.
        check(git_index_write(index), "write index");
        git_index_free(index);
    }

    // Stages the work tree, stores the index as a tree object and commits that tree on HEAD. Files
    // must be written before the call, and a later call adds a commit on top of the earlier one.
    void commit_all() {
        add_all();
        git_index* index = nullptr;
        check(git_repository_index(&index, m_repo), "index");
        git_oid tree_id;
        check(git_index_write_tree(&tree_id, index), "write tree");
        git_index_free(index);
        git_tree* tree = nullptr;
        check(git_tree_lookup(&tree, m_repo, &tree_id), "tree");
        git_signature* signature = nullptr;
        // A fixed identity, so the commit does not depend on a name or address in the user's git
        // configuration.
        check(git_signature_now(&signature, "Test", "test@example.invalid"), "signature");
        // On the commit HEAD names, when there is one.
        git_oid head_id;
        // Stays null for the first commit: HEAD then names a branch that does not exist yet and
        // the lookup fails.
        git_commit* parent = nullptr;
        if (git_reference_name_to_id(&head_id, m_repo, "HEAD") == 0)
            check(git_commit_lookup(&parent, m_repo, &head_id), "parent");
        // Holds a null pointer for a first commit, which is never read because the parent count
        // passed below is then 0.
        const git_commit* parents[] = {parent};
        git_oid commit_id;
        // Naming "HEAD" moves the current branch to the new commit. libgit2 refuses this unless
        // the first parent is the branch's present tip, which is why the parent was looked up.
        check(git_commit_create(&commit_id, m_repo, "HEAD", signature, signature, nullptr, "a commit", tree,
                                parent != nullptr ? 1 : 0, parents),
              "commit");
        git_commit_free(parent);
        git_signature_free(signature);
        git_tree_free(tree);
    }

    // A linked work tree at `path`, on a new branch of its name.
    void add_work_tree(const char* name, const fs::path& path) {
        git_worktree* tree = nullptr;
        check(git_worktree_add(&tree, m_repo, name, path.c_str(), nullptr), "add work tree");
        git_worktree_free(tree);
    }

    // Writes to the repository's own configuration, the most specific level, so the user's
    // settings stay untouched.
    void set_config(const char* key, const std::string& value) {
        git_config* config = nullptr;
        check(git_repository_config(&config, m_repo), "config");
        check(git_config_set_string(config, key, value.c_str()), "set config");
        git_config_free(config);
    }

private:
    git_repository* m_repo = nullptr;
};

// Makes the file's time differ from the one stored in the index without sleeping and without
// touching its content. The shift starts from the file's own time, not from the clock.
void move_mtime_forward(const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(100));
}

TEST(ProjectMarkers, UncommittedChangesOfARepository) {
    struct Case {
        const char* name;
        // Runs after the commit, on the repository's root and its open handle.
        std::function<void(const fs::path&, GitRepo&)> change;
        bool changed;
    };
    // A differing time alone is no change, so the content has to be compared. Git does not track
    // empty folders and ignored files do not count, hence the false rows. A core.worktree that
    // points elsewhere counts as changed although no file was altered.
    const Case cases[] = {
        {"clean", [](const fs::path&, GitRepo&) {}, false},
        {"tracked file edited", [](const fs::path& d, GitRepo&) { write_file(d / "README.md", "hello again\n"); },
         true},
        {"same size, other content",
         [](const fs::path& d, GitRepo&) {
             // Six bytes, as in "hello\n", so the size cannot give the edit away.
             write_file(d / "README.md", "HELLO\n");
             move_mtime_forward(d / "README.md");
         },
         true},
        {"touched, same content", [](const fs::path& d, GitRepo&) { move_mtime_forward(d / "README.md"); }, false},
        {"tracked file deleted", [](const fs::path& d, GitRepo&) { fs::remove(d / "src/main.c"); }, true},
        {"untracked file", [](const fs::path& d, GitRepo&) { write_file(d / "notes.txt", "x"); }, true},
        {"untracked folder", [](const fs::path& d, GitRepo&) { write_file(d / "new/deep/file.c", "x"); }, true},
        {"empty folder", [](const fs::path& d, GitRepo&) { fs::create_directories(d / "tmp/cache"); }, false},
        {"folder of ignored files", [](const fs::path& d, GitRepo&) { write_file(d / "logs/a.log", "x"); }, false},
        {"ignored file only", [](const fs::path& d, GitRepo&) { write_file(d / "debug.log", "x"); }, false},
        {"staged new file",
         [](const fs::path& d, GitRepo& repo) {
             write_file(d / "staged.c", "x");
             repo.add_all();
         },
         true},
        {"work tree configured elsewhere",
         [](const fs::path& d, GitRepo& repo) { repo.set_config("core.worktree", (d / "src").string()); }, true},
    };
    TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so no change leaks into the next case.
        const fs::path root = dir.path() / std::to_string(index++);
        write_file(root / "README.md", "hello\n");
        write_file(root / "src/main.c", "int main(void) { return 0; }\n");
        write_file(root / ".gitignore", "*.log\n");
        GitRepo repo(root);
        repo.commit_all();
        c.change(root, repo);
        EXPECT_EQ(has_uncommitted_changes(root), c.changed);
    }
}

TEST(ProjectMarkers, RepositoriesWithoutACommit) {
    TempDir dir;
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    GitRepo empty_repo(empty);
    // HEAD names no commit here. That alone is neither an error nor a change; a file, untracked or
    // staged, is what turns the answer below to true.
    EXPECT_FALSE(has_uncommitted_changes(empty));

    const fs::path untracked = dir.path() / "untracked";
    write_file(untracked / "main.py", "print(1)\n");
    GitRepo untracked_repo(untracked);
    EXPECT_TRUE(has_uncommitted_changes(untracked));

    const fs::path staged = dir.path() / "staged";
    write_file(staged / "main.py", "print(1)\n");
    GitRepo staged_repo(staged);
    staged_repo.add_all();
    EXPECT_TRUE(has_uncommitted_changes(staged));
}

TEST(ProjectMarkers, OnlyAFolderWithItsOwnGitIsAsked) {
    TempDir dir;
    const fs::path root = dir.path() / "repo";
    write_file(root / "app/main.c", "int x;\n");
    GitRepo repo(root);
    repo.commit_all();
    write_file(root / "app/extra.c", "int y;\n");

    EXPECT_TRUE(has_uncommitted_changes(root));
    // The parent repository's changes are not the subfolder's.
    EXPECT_FALSE(has_uncommitted_changes(root / "app"));
    // A path that does not exist gives false rather than an error.
    EXPECT_FALSE(has_uncommitted_changes(dir.path() / "missing"));
}

TEST(ProjectMarkers, ARepositoryReachedThroughALink) {
    TempDir dir;
    const fs::path root = dir.path() / "repo";
    write_file(root / "main.c", "int x;\n");
    GitRepo repo(root);
    repo.commit_all();
    // The link leads to the temporary folder itself, so "link/repo" is the same repository reached
    // through a linked parent.
    fs::create_directory_symlink(dir.path(), dir.path() / "link");

    EXPECT_FALSE(has_uncommitted_changes(dir.path() / "link/repo"));
    write_file(root / "extra.c", "int y;\n");
    EXPECT_TRUE(has_uncommitted_changes(dir.path() / "link/repo"));
}

// A linked work tree as git makes it: its ".git" is a file naming the main
// repository's record of it. Its state is read through that file, and a
// commit in it, logged in that record, is a change of the project that its
// walk counts, though no file of the work tree changed.
TEST(ProjectMarkers, ALinkedWorkTreeIsReadThroughItsGitFile) {
    TempDir home;
    const fs::path main = home.path() / "main";
    const fs::path tree = home.path() / "Downloads/fix";
    write_file(main / "README.md", "hello\n");
    write_file(main / "src/main.c", "int main(void) { return 0; }\n");
    GitRepo repo(main);
    repo.commit_all();
    // Only the parent is made here; the folder "fix" is left for libgit2 to create.
    fs::create_directories(tree.parent_path());
    repo.add_work_tree("fix", tree);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(tree / ".git")));
    EXPECT_FALSE(has_uncommitted_changes(tree));

    write_file(tree / "src/main.c", "int main(void) { return 1; }\n");
    EXPECT_TRUE(has_uncommitted_changes(tree));
    // Taken after the edit but before its commit, so it is the time of the files alone.
    const auto files_alone = walk_folder(tree, tree).last_change;  // the record lies outside that home
    // The temporary object closes its handle at the end of this statement. Committing leaves the
    // work tree's files as they were.
    GitRepo(tree, GitRepo::Existing{}).commit_all();
    EXPECT_FALSE(has_uncommitted_changes(tree));

    const FolderStats stats = walk_folder(tree, home.path());
    EXPECT_EQ(stats.marker, ".git");
    ASSERT_TRUE(files_alone && stats.last_change);
    EXPECT_GT(*stats.last_change, *files_alone);
    // With the work tree as home the commit stays out of sight, which shows that the later time
    // above came from the main repository's record.
    EXPECT_EQ(walk_folder(tree, tree).last_change, files_alone);
}

TEST(ProjectMarkers, AnUnreadableRepositoryCountsAsChanged) {
    TempDir dir;
    write_file(dir.path() / "file/.git", "not a repository\n");
    EXPECT_TRUE(has_uncommitted_changes(dir.path() / "file"));

    // An empty ".git" folder is no readable repository either.
    fs::create_directories(dir.path() / "folder/.git");
    EXPECT_TRUE(has_uncommitted_changes(dir.path() / "folder"));
}

TEST(ProjectMarkers, AnExhaustedBudgetCountsAsChanged) {
    TempDir dir;
    const fs::path root = dir.path() / "repo";
    for (int i = 0; i < 20; ++i) {
        write_file(root / ("file" + std::to_string(i) + ".txt"), "x");
    }
    GitRepo repo(root);
    repo.commit_all();
    EXPECT_FALSE(has_uncommitted_changes(root));
    // The same clean repository: the budget of 5 entries ends before its 20 files are seen, and a
    // partial look cannot show that nothing changed.
    EXPECT_TRUE(has_uncommitted_changes(root, GitStatusBudget{.max_entries = 5}));
}

// A downloaded repository may carry configuration that runs programs when git
// looks at it: an fsmonitor hook, index hooks, clean filters. Reading its state
// must run none of them.
TEST(ProjectMarkers, NothingOfTheRepositoryRuns) {
    TempDir dir;
    const fs::path root = dir.path() / "repo";
    const fs::path ran = dir.path() / "ran";
    const fs::path script = dir.path() / "script.sh";
    // Logs each run to the file `ran`, then copies its input to its output, so as a filter it
    // would leave the content unchanged.
    write_file(script, "#!/bin/sh\necho \"$0 $*\" >> '" + ran.string() + "'\ncat\n");
    fs::permissions(script, fs::perms::owner_all);

    write_file(root / "data.txt", "payload\n");
    write_file(root / ".gitattributes", "* filter=evil\n");
    GitRepo repo(root);
    repo.commit_all();
    // Set after the commit, so making the fixture cannot be what starts the script.
    repo.set_config("core.fsmonitor", script.string());
    repo.set_config("filter.evil.clean", script.string());
    repo.set_config("filter.evil.smudge", script.string());
    repo.set_config("alias.status", "!" + script.string());
    for (const char* hook : {"post-index-change", "pre-commit", "post-checkout", "reference-transaction"}) {
        fs::copy_file(script, root / ".git/hooks" / hook);
        // Git runs a hook only when it is executable.
        fs::permissions(root / ".git/hooks" / hook, fs::perms::owner_all);
    }
    // Stat data that no longer matches the index makes a reader hash the
    // file, which is where a clean filter would run.
    move_mtime_forward(root / "data.txt");

    EXPECT_FALSE(has_uncommitted_changes(root));
    // Has to be checked before the git program runs below, since that run creates the file.
    EXPECT_FALSE(fs::exists(ran));

    // The same repository does run them under the git program, so the
    // fixture is live.
    if (fs::exists("/usr/bin/git")) {
        const std::vector<std::string> argv{"git", "-C", root.string(), "status", "--porcelain"};
        // The run must have finished before the log can be looked for.
        ASSERT_TRUE(run_with_limit(argv, std::chrono::seconds(60)).has_value());
        EXPECT_TRUE(fs::exists(ran));
    }
}

}  // namespace
}  // namespace vantoli
