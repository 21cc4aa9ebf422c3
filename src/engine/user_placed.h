// The files whose place the user decided, as the store records it: a move the
// user made or approved (a session of kind "review": review, a correction, the
// first tidy-up, a request, a gathering the user asked for), a file an undo put
// back (at its place, or the file itself wherever it went since), a file the
// program wrote at the user's request (a saved report, a tax pack: at its
// place, or unchanged wherever it went since), and the
// folders the user named for a kind of file (a rule, a correction, a
// confirmed destination). Automatic steps leave such a file where it is and
// offer a move instead.
//
// Usage (once per step, under the database lock):
//     const UserPlacedFiles placed = VTL_TRY(load_user_placed_files(*db));
//     if (placed.contains(path)) ... propose, never move ...
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>

#include "base/error.h"
#include "core/database.h"
#include "engine/sessions.h"

namespace vantoli {

class UserPlacedFiles {
public:
    // Whether the file lies where a move the user made or approved put it,
    // where an undo put it back or the program wrote it for the user, or
    // directly inside a folder the user chose for such files; or is,
    // unchanged, a file an undo put back or the program wrote, under whatever
    // name (then its state is read once more).
    bool contains(const std::filesystem::path& file) const;

    void add_file(const std::string& path) { m_files.insert(path); }
    void add_folder(const std::filesystem::path& folder);
    void add_put_back(const PutBackFile& file) { m_put_back.insert(file); }

private:
    std::unordered_set<std::string> m_files;
    std::unordered_set<std::string> m_folders;
    std::set<PutBackFile> m_put_back;
};

// One read of each table concerned; the caller holds the database lock.
Result<UserPlacedFiles> load_user_placed_files(Database& db);

}  // namespace vantoli
