/*
 * Gives tests folders of their own, an environment that points into them, and helpers to write,
 * read and date files. A TempDir owns a fresh folder and removes it at the end; OwnGround looks
 * for a place that does not count as a system folder; TempHome turns HOME and related variables
 * towards a TempDir in SetUp and puts them back in TearDown. Those variables belong to the whole
 * process, so two such homes must not be live in it at once.
 */
#include "support/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/paths.h"
#include "base/system_folders.h"
#include "core/file_identity.h"
#include "support/build_paths.h"
#include "support/scratch_mount.h"
#include "watcher/follow_ups.h"

namespace vantoli::testing {
namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
    // mkdtemp writes the generated name over the X's, so it needs a mutable string, which then
    // holds the folder's real name.
    std::string tmpl = (parent / "vantoli-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Symbolic links in the parent are resolved, so the path compares equal to ones that the code
    // under test has resolved.
    m_path = fs::canonical(tmpl);
}

namespace {
// The first of /mnt and /media that holds none of the build's own folders,
// where the process has a mount namespace of its own, so that no mount ever
// covers the machine's.
std::optional<fs::path> mount_point() {
    // Worked out once per process, so later calls get the same answer even if the working folder
    // has changed since.
    static const std::optional<fs::path> point = []() -> std::optional<fs::path> {
        if (!use_private_mount_namespace()) return std::nullopt;
        std::error_code ec;
        // A mount hides whatever lies below it, so the working folder and the build's folders must
        // stay outside the chosen point.
        std::vector<fs::path> needed = {fs::current_path(ec)};
        for (const char* build :
             {build_paths::BINARY, build_paths::WORKER_DIR, build_paths::TESTDATA, build_paths::TEST_FIXTURES})
            needed.push_back(fs::weakly_canonical(build, ec));
        for (const char* at : {"/mnt", "/media"}) {
            const fs::path real = fs::canonical(at, ec);
            if (ec || !fs::is_directory(real, ec)) continue;
            if (std::ranges::none_of(needed, [&](const fs::path& each) { return is_inside(real, each); })) return real;
        }
        return std::nullopt;
    }();
    return point;
}
}  // namespace

// Tries three places in turn: a 64 MB tmpfs, a temporary folder, then the working folder. Each
// must pass `taken`, which turns down system folders judged against the current HOME; null means
// that none did.
std::unique_ptr<OwnGround> OwnGround::make() {
    const char* home = std::getenv("HOME");
    const fs::path home_folder = home ? home : "";
    const auto taken = [&](const fs::path& ground) { return !is_system_folder(ground, home_folder); };
    std::unique_ptr<OwnGround> ground(new OwnGround);
    std::string why;
    // A mount that fails leaves m_mount null and falls through to the next choice; `why` is not
    // passed on.
    if (const auto at = mount_point(); at && taken(*at))
        if ((ground->m_mount = ScratchMount::tmpfs(*at, "64m", why))) {
            ground->m_path = *at;
            return ground;
        }
    ground->m_private = std::make_unique<TempDir>();
    if (taken(ground->m_private->path())) {
        ground->m_path = ground->m_private->path();
        return ground;
    }
    // The rejected temporary folder is removed now. With the working folder as ground, neither
    // m_mount nor m_private is set, so destruction leaves that folder in place.
    ground->m_private.reset();
    std::error_code ec;
    ground->m_path = fs::current_path(ec);
    if (ec || !taken(ground->m_path)) return nullptr;
    return ground;
}

// Defined where ScratchMount is a complete type, which deleting m_mount requires.
OwnGround::~OwnGround() = default;

TempDir::~TempDir() {
    // Every file system call below takes `ec`, because an exception leaving a destructor would end
    // the test process.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory() follows links, so the second check keeps a link from changing the rights
        // of a folder elsewhere. The iterator enters a folder only on the next increment, after
        // its rights were added.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iteration yields only what lies below m_path, so the top folder gets its rights
    // separately.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that is missing or can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void set_age(const fs::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::file_clock::now() - age;
    fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when));
}

// Changes the mode of `scratch` until its status-change time is later than `ns`, in Unix
// nanoseconds. That time can't be set directly, so a real change is needed to get a new stamp.
// False after ten seconds or when stat fails.
bool status_clock_past(const fs::path& scratch, int64_t ns) {
    if (!fs::exists(scratch)) write_file(scratch, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // `add` flips on each pass, so the group-read bit really changes from one pass to the next.
    for (bool add = true; std::chrono::steady_clock::now() < deadline; add = !add) {
        fs::permissions(scratch, fs::perms::group_read, add ? fs::perm_options::add : fs::perm_options::remove);
        struct stat info {};
        if (::stat(scratch.c_str(), &info) != 0) return false;
        // A stamp of 5 s and 20 ns counts as 5,000,000,020, and an equal `ns` is not yet past.
        if (int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec > ns) return true;
    }
    return false;
}

// File stamps can come from a coarser clock that lags CLOCK_REALTIME, so this first waits until
// new stamps are later than `now`. The second it returns may lie in the future; nothing sleeps
// until then.
int64_t settled_moment(const fs::path& scratch) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_TRUE(status_clock_past(scratch, nanoseconds_of(now))) << "the file system's clock stood still";
    // The extra second makes up for the dropped nanoseconds: 100.9 s is cut to 100, and 101 plus
    // the settle time is still at least the full settle time after 100.9.
    return int64_t{now.tv_sec} + STAMP_SETTLE_SECONDS + 1;
}

fs::path write_settled_file(const fs::path& path, const std::string& bytes, std::chrono::seconds age) {
    write_file(path, bytes);
    // The age comes last, since writing sets the time to now.
    set_age(path, age);
    return path;
}

namespace {
std::string getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
// An empty value stands for a variable that was not set, so it is unset again.
void restore(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}
}  // namespace

void TempHome::SetUp() {
    m_saved_home = getenv_or_empty("HOME");
    m_saved_data = getenv_or_empty("XDG_DATA_HOME");
    m_saved_config = getenv_or_empty("XDG_CONFIG_HOME");
    m_saved_runtime = getenv_or_empty("XDG_RUNTIME_DIR");
    m_saved_model_host = getenv_or_empty("OLLAMA_HOST");
    m_dir = std::make_unique<TempDir>();
    setenv("HOME", home().c_str(), 1);
    // Without these two, the XDG defaults apply, which lie below the HOME just set.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    // XDG_RUNTIME_DIR has no default below HOME, so it gets a folder of its own there.
    setenv("XDG_RUNTIME_DIR", (home() / ".run").c_str(), 1);
    fs::create_directories(home() / ".run");
    // No local model unless a test starts one: nothing listens on port 1,
    // so a model server on the machine cannot change what a test sees.
    setenv("OLLAMA_HOST", "127.0.0.1:1", 1);
}

void TempHome::TearDown() {
    // Follow-ups read the home and the environment: they end before either goes.
    join_follow_ups();
    restore("HOME", m_saved_home);
    restore("XDG_DATA_HOME", m_saved_data);
    restore("XDG_CONFIG_HOME", m_saved_config);
    restore("XDG_RUNTIME_DIR", m_saved_runtime);
    restore("OLLAMA_HOST", m_saved_model_host);
    m_dir.reset();
}

}  // namespace vantoli::testing
