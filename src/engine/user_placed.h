// The files whose place the user decided, as the store records it: a move the
// user made or approved (a session of kind "review": review, a correction, the
// first tidy-up, a request, a gathering the user asked for), a file an undo put
// back (at its place, or the file itself wherever it went since), a file the
// program wrote at the user's request (a saved report, a tax pack: unchanged,
// at its place or wherever it went since), and the
// folders the user named for a kind of file (a rule, a correction, a
// confirmed destination). Automatic steps leave such a file where it is and
// offer a move instead.
//
// Usage (once per step, under the database lock):
//     const UserPlacedFiles placed = VTL_TRY(load_user_placed_files(*db));
//     if (placed.contains(path)) ... propose, never move ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "engine/sessions.h"

namespace vantoli {

// The files the program wrote at the user's request (core/written_files.h),
// each known while it is unchanged: at the path it was written to by all of
// its stamp, the status change included, so that a rewrite that put the last
// write back is seen; anywhere else by device, inode, size and last write,
// since a rename or a move within the drive changes its status but nothing
// else. A row kept before the status change was is judged by the rest at its
// path too.
class WrittenFiles {
public:
    static Result<WrittenFiles> load(Database& db);

    void add(std::string path, const PutBackFile& file, std::optional<int64_t> changed_ns);
    bool empty() const { return m_files.empty(); }
    // Whether the regular file at `path`, as `identity` tells it, is one.
    bool holds(std::string_view path, const FileIdentity& identity) const;
    // Whether a regular file whose path is not told may be one: by device,
    // inode, size and last write.
    bool may_hold(const FileIdentity& identity) const { return m_files.contains(PutBackFile::of(identity)); }

    bool operator==(const WrittenFiles&) const = default;

private:
    struct WrittenAt {
        std::string path;
        std::optional<int64_t> changed_ns;
        bool operator==(const WrittenAt&) const = default;
    };
    std::map<PutBackFile, std::vector<WrittenAt>> m_files;
};

class UserPlacedFiles {
public:
    // Whether the file lies where a move the user made or approved put it,
    // where an undo put it back, or directly inside a folder the user chose
    // for such files; or is, unchanged, a file an undo put back or the
    // program wrote, under whatever name (then its state is read once more).
    bool contains(const std::filesystem::path& file) const;

    void add_file(const std::string& path) { m_files.insert(path); }
    void add_folder(const std::filesystem::path& folder);
    void add_put_back(const PutBackFile& file) { m_put_back.insert(file); }
    void set_written(WrittenFiles written) { m_written = std::move(written); }

private:
    std::unordered_set<std::string> m_files;
    std::unordered_set<std::string> m_folders;
    std::set<PutBackFile> m_put_back;
    WrittenFiles m_written;
};

// One read of each table concerned; the caller holds the database lock.
Result<UserPlacedFiles> load_user_placed_files(Database& db);

// Of `paths`, those whose place the user named: a correction gave the file
// its folder, the user approved the move, and the file lies there as the
// move left it (still_as_placed: the same file, size and last write; a
// change of its permissions alone leaves it so, a rewrite or a last write
// set to another time does not). What no one asked about stays there: the
// watcher's adoption of a company offers such a file no other place. The
// caller holds the database lock; each such file is looked at once.
Result<std::unordered_set<std::string>> placed_where_the_user_said(Database& db,
                                                                   const std::unordered_set<std::string>& paths);

}  // namespace vantoli
