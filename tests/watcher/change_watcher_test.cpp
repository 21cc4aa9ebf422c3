/*
 * Runs the change watcher on real folders in a temporary directory and checks which events it
 * delivers and what it releases when dropped. The watcher hands events to a recorder, which the
 * tests poll with wait_for because delivery is not immediate. The recorder is declared before the
 * watcher in each test, so it is destroyed after it and the handler never outlives its target.
 */
#include "platform/change_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::wait_for;
using testing::write_file;

// Every event the watcher delivered, in order.
class Recorder {
public:
    // The handler holds a bare pointer to this recorder. Failed results are not recorded, so a
    // watcher error shows up only as an expected event that never arrives.
    ChangeHandler handler() {
        return [this](const Result<ChangeEvent>& event) {
            std::lock_guard lock(m_mutex);
            if (event) m_events.push_back(*event);
        };
    }
    bool saw(ChangeKind kind, const fs::path& path) const {
        std::lock_guard lock(m_mutex);
        return std::ranges::any_of(m_events, [&](const ChangeEvent& e) {
            return e.kind == kind && std::ranges::find(e.paths, path) != e.paths.end();
        });
    }
    // Ignores the kind, which suits checks that a path was not reported at all.
    bool saw_any(const fs::path& path) const {
        std::lock_guard lock(m_mutex);
        return std::ranges::any_of(
            m_events, [&](const ChangeEvent& e) { return std::ranges::find(e.paths, path) != e.paths.end(); });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ChangeEvent> m_events;
};

// The descriptor that reads the folder is counted too, but equally in each call, so it cancels out
// when two counts are compared.
size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ChangeWatcher, ReportsEachKindOfChangeInTheFolderItself) {
    TempDir dir;
    const fs::path folder = dir.path() / "Downloads";
    fs::create_directories(folder / "project");
    // Both files exist before the watch starts, so their events can come only from the rename and
    // the deletion below.
    write_file(folder / "old.txt", "x");
    write_file(folder / "gone.txt", "x");
    Recorder recorder;
    auto watcher = ChangeWatcher::create(recorder.handler());
    ASSERT_TRUE(watcher) << watcher.error().full();
    ASSERT_TRUE((*watcher)->watch(folder));

    write_file(folder / "new.pdf", "one");
    fs::rename(folder / "old.txt", folder / "renamed.txt");
    fs::remove(folder / "gone.txt");
    write_file(folder / "project" / "inner.c", "int x;");
    // The marker comes last: once it is seen, everything before it was delivered.
    write_file(folder / "marker", "");
    ASSERT_TRUE(wait_for([&] { return recorder.saw(ChangeKind::Create, folder / "marker"); }));

    struct Case {
        const char* name;
        ChangeKind kind;
        fs::path path;
    };
    const Case cases[] = {
        {"a new file", ChangeKind::Create, folder / "new.pdf"},
        {"its contents", ChangeKind::Modify, folder / "new.pdf"},
        {"a rename's new name", ChangeKind::Create, folder / "renamed.txt"},
        {"a rename's old name", ChangeKind::Modify, folder / "old.txt"},
        {"a deletion", ChangeKind::Remove, folder / "gone.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(recorder.saw(c.kind, c.path));
    }
    // Absence means something only after the wait for the marker: inner.c was written earlier, so
    // its event would have arrived by now.
    EXPECT_FALSE(recorder.saw_any(folder / "project" / "inner.c")) << "watches are not recursive";
}

TEST(ChangeWatcher, SkipsFoldersThatCannotBeWatchedAndClosesEverythingWhenDropped) {
    TempDir dir;
    const size_t before = open_descriptors();
    {
        Recorder recorder;
        auto watcher = ChangeWatcher::create(recorder.handler());
        ASSERT_TRUE(watcher);
        // A folder that cannot be watched fails this one call and is not listed, while the watcher
        // stays usable for the next.
        EXPECT_FALSE((*watcher)->watch(dir.path() / "missing"));
        ASSERT_TRUE((*watcher)->watch(dir.path()));
        EXPECT_THAT((*watcher)->watched(), ::testing::ElementsAre(dir.path()));
        write_file(dir.path() / "a", "x");
        // Seeing an event proves the watcher was really running before the scope ends and drops
        // it.
        ASSERT_TRUE(wait_for([&] { return recorder.saw_any(dir.path() / "a"); }));
    }
    EXPECT_EQ(open_descriptors(), before) << "the inotify and wake descriptors are closed";
}

}  // namespace
}  // namespace vantoli
