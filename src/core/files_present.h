// Whether many files in few folders are still there, each folder's answers
// kept while the folder keeps the stamp they were seen under: a name made,
// removed or renamed in a folder changes its stamp, so a file known there in
// an unchanged folder is there without a look of its own. Only regular files
// and names with no entry are kept: a link's target can go without its
// folder changing, so a link is looked at every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/file_identity.h"

namespace vantoli {

// The folder's stamp, when it can be trusted to change with its next change:
// not too recent at `now` (Unix seconds, the moment of the look), as
// FileIdentity::too_recent_at tells.
std::optional<FileIdentity> trusted_folder_stamp(const std::string& folder, int64_t now);

// A folder that changed once this many of its names were known is listed
// again, one listing instead of a look per file: a Downloads of thousands of
// files changes with each file added.
inline constexpr size_t LIST_AGAIN_FROM = 32;

// Not shared between threads.
class KeptPresence {
    struct FolderLook {
        FileIdentity stamp;
        std::unordered_map<std::string, bool> present{};  // by name
        std::unordered_set<std::string> others{};         // listed, no regular file: looked at every time
        bool listed = false;                              // a name in neither is gone
        uint64_t met = 0;                                 // the last round that met the folder
    };

public:
    // One round of questions at `now` (Unix seconds): each folder's stamp is
    // taken once a round.
    class Round {
    public:
        Round(KeptPresence& kept, int64_t now) : m_kept(kept), m_round(++kept.m_rounds), m_now(now) {}

        // Whether `path` is there, links followed.
        bool still_there(const std::string& path);
        // How many files this round looked for on the disk.
        uint64_t looks() const { return m_looks; }
        // The folders looked in, each with its stamp; none when a file was
        // looked for without one.
        std::optional<std::vector<std::pair<std::string, FileIdentity>>> folders_looked_in() const;
        // Lets go of the folders neither this round nor the one before met.
        void let_go_unmet();

    private:
        bool looked_at(const std::string& path);
        bool unstamped(const std::string& path);
        FolderLook* folder_look(const std::string& folder);
        static bool list_into(const std::string& folder, FolderLook& look);

        KeptPresence& m_kept;
        const uint64_t m_round;
        const int64_t m_now;
        std::unordered_map<std::string, FolderLook*> m_seen;       // this round's folders
        std::unordered_map<std::string, FolderLook> m_listed_now;  // for this round alone
        uint64_t m_looks = 0;
        bool m_unstamped = false;
    };

private:
    std::unordered_map<std::string, FolderLook> m_folders;
    uint64_t m_rounds = 0;
};

}  // namespace vantoli
