// Writes what the -wal of a database file holds back into the file on a
// thread and a connection of its own, while a long writer (a pass recording
// thousands of files in chunks) goes on. Without it the -wal grows until a
// commit on the program's connection writes it back itself, pages and file
// syncs included, while holding the database lock; with it the -wal is
// folded in between the writer's chunks and starts again from its beginning,
// so no commit of the writer has that to do (the program's connection does
// not fold in the -wal itself unless it fell far behind: see open_database).
//
// Usage (the writer's thread):
//     WalFolder folder(db.path());   // no thread for a database without a file
//     ... commit a chunk, let go of the lock ...
//     folder.nudge();                 // returns at once
//     ... take the lock, write the next chunk ...
//     // the destructor folds in what was committed since the last fold and
//     // stops the thread: let go of the database lock before it runs
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantoli {

class WalFolder {
public:
    explicit WalFolder(std::filesystem::path file);
    ~WalFolder();
    WalFolder(const WalFolder&) = delete;
    WalFolder& operator=(const WalFolder&) = delete;

    // Asks for a fold once the one under way, if any, is done; a failed fold
    // is left to the next nudge or to the program's connection.
    void nudge();
    // Asks for a fold and waits, with the database lock let go of, until one
    // that began after this call has ended. While the writer commits chunk
    // after chunk no fold ever catches up with it, and the -wal grows with
    // everything it writes (hundreds of megabytes for 30,000 new files);
    // after a fold that caught up, its next commit writes the -wal again from
    // its beginning.
    void settle();

private:
    void run();

    const std::filesystem::path m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    bool m_due = false;
    uint64_t m_asked = 0;     // folds asked for so far
    uint64_t m_answered = 0;  // the asks that the last fold to end began after
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace vantoli
