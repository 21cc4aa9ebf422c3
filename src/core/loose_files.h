// How many files lie loose in a folder, as the status shows each watched
// folder: its visible regular files directly inside it, links followed.
// A folder's count is kept under the stamp it was listed under: a name made,
// removed or renamed in the folder changes its stamp, so while the stamp is
// the same (and was old enough to trust at the listing) the folder holds the
// same entries and is not listed again. A link's target can change without
// its folder changing, so each link kept is looked at again every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file_identity.h"

namespace vantoli {

// Shared between threads: the lock is held only to read or keep a count,
// never while a folder is listed.
class LooseFileCounts {
public:
    // The visible regular files directly in `folder` (names not starting with
    // "."), links followed; 0 for a folder that cannot be opened. `now` (Unix
    // seconds) is the moment of the look, by which its stamp is trusted
    // (FileIdentity::too_recent_at). Always the count a fresh listing gives.
    uint64_t count(const std::filesystem::path& folder, int64_t now);
    // Lets go of the counts of every folder but `folders`.
    void keep_only(const std::vector<std::filesystem::path>& folders);
    // How many times a folder was listed, for tests.
    uint64_t listings() const { return m_listings.load(); }

private:
    struct Kept {
        FileIdentity stamp;
        uint64_t files = 0;                // regular files found as such in the listing
        std::vector<std::string> links{};  // links (and names whose target is looked at): looked at every time
    };

    std::mutex m_mutex;
    std::unordered_map<std::string, Kept> m_kept;
    std::atomic<uint64_t> m_listings{0};
};

}  // namespace vantoli
