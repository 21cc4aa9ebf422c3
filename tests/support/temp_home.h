// A fresh temporary home for a test: HOME and the XDG variables point inside
// it, so nothing a test does reaches the real user's folders, and OLLAMA_HOST
// at a port where no model server listens.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantoli::testing {

// A temporary folder removed (recursively) when the object goes away: in
// the system's temporary folder, or in `parent`.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScratchMount;

// Where a test may make folders outside the home folder that are the user's
// own, as another disk mounted under /media or /mnt is, wherever the clone
// lies: such a disk itself, a small tmpfs mounted over /mnt (or /media) in
// the test process's own mount namespace, which nothing outside the process
// sees and which goes with the object, with whatever was left on it. Where
// the process may not mount, a private folder of the system's temporary
// folder or the tests' working folder (the build tree), the first the folder
// rule takes for the user's.
class OwnGround {
public:
    // None when the folder rule takes no such place here; the test is then
    // skipped. Made from the test's main thread, so that the threads it
    // starts later see the mount too.
    static std::unique_ptr<OwnGround> make();
    ~OwnGround();
    OwnGround(const OwnGround&) = delete;
    OwnGround& operator=(const OwnGround&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    OwnGround() = default;
    std::filesystem::path m_path;
    std::unique_ptr<ScratchMount> m_mount;
    std::unique_ptr<TempDir> m_private;
};

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Dates the file's last change `age` back from now.
void set_age(const std::filesystem::path& path, std::chrono::seconds age);

// Changes the status of `scratch` (made when missing) until its status-change
// time is past `ns` (nanoseconds since the epoch), for ten seconds at most:
// whether it got there. The system moves that time in ticks of a few
// milliseconds, so a change within the tick of an earlier one would leave the
// earlier time; once past, every change stamps a later one.
bool status_clock_past(const std::filesystem::path& scratch, int64_t ns);

// A moment (Unix seconds) at which no stamp of anything changed so far is too
// recent to trust (core/file_identity.h), once the file system's clock has
// moved past them all through `scratch` (status_clock_past): handed in as the
// `now` of a decision or a pass, it stands for waiting until what was just
// written has settled, and a change made afterwards still shows in its stamp.
int64_t settled_moment(const std::filesystem::path& scratch);

// Long past any stability wait, so no pass takes a file written this long
// ago for one still being written.
inline constexpr std::chrono::hours SETTLED_AGE{72};

// Writes `bytes` to `path` (creating parent folders) dated `age` back; gives `path`.
std::filesystem::path write_settled_file(const std::filesystem::path& path, const std::string& bytes,
                                         std::chrono::seconds age = SETTLED_AGE);

class TempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& home() const { return m_dir->path(); }
    std::filesystem::path downloads() const { return home() / "Downloads"; }
    std::filesystem::path documents() const { return home() / "Documents"; }

private:
    std::unique_ptr<TempDir> m_dir;
    std::string m_saved_home, m_saved_data, m_saved_config, m_saved_runtime, m_saved_model_host;
};

}  // namespace vantoli::testing
