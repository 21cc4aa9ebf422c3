// Moving files and folders without ever replacing anything.
//
// The no-replace primitives are rename_file_no_replace (base/atomic_file.h)
// and open(O_CREAT | O_EXCL): each refuses a name that is taken, so a name
// taken by another program between free_path() and the move costs an attempt
// and never overwrites anything.
#include "fsops/safe_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/hashing.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/uuid.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view VERIFICATION_FAILED = "Copy verification failed — original kept";
constexpr std::string_view FOLDER_ON_OTHER_DRIVE =
    "This folder is on a different drive — Vantoli only moves folders within the same drive";
constexpr std::string_view FILE_GONE = "File no longer exists at its original location";

// The system's own message and error number, with no call name: callers put
// their own context ("Could not move to …") around it.
Error os_error(int code) { return Error::from_errno("", code); }
std::unexpected<Error> fail_os(int code) { return fail(os_error(code)); }

// Deletes a temporary copy unless it was put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    fs::path m_path;
};

bool same_file_unchanged(const struct stat& before, const struct stat& now) {
    return before.st_dev == now.st_dev && before.st_ino == now.st_ino && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// copy_file_range lets the kernel (or the server) copy without a round trip
// through user space; where it is refused, or stops short of the size the
// file had, a plain read/write loop carries on from the same offsets.
Result<void> copy_contents(int in, int out, off_t expected_size) {
    off_t copied = 0;
    while (true) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0 && copied >= expected_size) return {};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_os(errno);
        break;
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(HASH_BLOCK_BYTES);
    while (true) {
        const ssize_t n = ::read(in, buffer.get(), HASH_BLOCK_BYTES);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        if (n == 0) return {};
        if (!write_all(out, std::string_view(buffer.get(), static_cast<size_t>(n)))) return fail_os(errno);
    }
}

// Makes a new name in the folder durable before the source is removed.
// File systems that cannot sync a folder say so with EINVAL; that is no
// reason to keep the file in two places.
Result<void> sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return {};
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != EOPNOTSUPP) return fail_os(errno);
    return {};
}

// Copies the source beside the candidate, verifies the copy, puts it in place
// under the candidate's name and removes the source. False when the candidate
// was taken (the caller tries the next name).
Result<bool> copy_verify_and_place(const fs::path& source, const fs::path& candidate) {
    RegularFile in = VTL_TRY(RegularFile::open(source));
    const struct stat& before = in.status();

    const fs::path folder = candidate.has_parent_path() ? candidate.parent_path() : fs::path(".");
    // The name a recorded move's settling looks for; should it be taken (a
    // copy an unrecorded move left, or one to the same name right now), a
    // name of its own.
    fs::path temporary = partial_copy_path(candidate);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd out(::open(temporary.c_str(), flags, before.st_mode & 0777));
    if (!out && errno == EEXIST) {
        temporary = folder / fmt::format("{}{}{}", PARTIAL_COPY_PREFIX, new_uuid(), PARTIAL_COPY_SUFFIX);
        out = UniqueFd(::open(temporary.c_str(), flags, before.st_mode & 0777));
    }
    if (!out) return errno == EEXIST ? Result<bool>(false) : fail_os(errno);
    TemporaryFile copy(temporary);

    VTL_TRY(copy_contents(in.fd(), out.get(), before.st_size));
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    (void)::futimens(out.get(), times);  // the modification time is kept when the file system allows
    if (::fsync(out.get()) != 0) return fail_os(errno);
    if (out.close() != 0) return fail_os(errno);
    in.close();

    const auto source_digest = hash_file(source);
    const auto copy_digest = hash_file(temporary);
    if (!source_digest || !copy_digest || *source_digest != *copy_digest) return fail(std::string(VERIFICATION_FAILED));

    if (const int code = rename_file_no_replace(temporary, candidate); code != 0)
        return code == EEXIST ? Result<bool>(false) : fail_os(code);
    copy.release();

    // From here the copy sits under its final name; any failure removes it
    // again and leaves the source as it was.
    auto remove_candidate = [&](Error e) -> Result<bool> {
        ::unlink(candidate.c_str());
        return fail(std::move(e));
    };
    if (auto synced = sync_folder(folder); !synced) return remove_candidate(std::move(synced).error());
    // A program that replaced or rewrote the source since it was verified
    // would lose that new version if the source were removed now.
    struct stat now;
    if (::lstat(source.c_str(), &now) != 0 || !same_file_unchanged(before, now))
        return remove_candidate(Error::message(std::string(VERIFICATION_FAILED)));
    if (::unlink(source.c_str()) != 0) return remove_candidate(os_error(errno));
    return true;
}

// One attempt of safe_move. False when the candidate was taken.
Result<bool> move_to_candidate(const fs::path& source, const fs::path& candidate) {
    const int code = rename_file_no_replace(source, candidate);
    if (code == 0) return true;
    if (code == EEXIST) return false;
    if (code == EXDEV) return copy_verify_and_place(source, candidate);
    return fail_os(code);
}

std::unexpected<Error> could_not_move(Error e, const fs::path& candidate) {
    return fail(std::move(e).context(fmt::format("Could not move to {}", candidate.string())));
}

}  // namespace

Error identical_exists(const fs::path& existing) {
    Error e = Error::tagged(std::string(IDENTICAL_EXISTS_TAG),
                            fmt::format("An identical file already exists at {}", existing.string()));
    e.path = existing.string();
    return e;
}

bool is_identical_exists(const Error& error) { return error.has_tag(IDENTICAL_EXISTS_TAG); }

Error disk_full(const fs::path& stayed, int code) {
    const fs::path folder = stayed.has_parent_path() ? stayed.parent_path() : fs::path(".");
    Error e = Error::tagged(std::string(DISK_FULL_TAG),
                            fmt::format("The disk is full, so “{}” stayed in {} — nothing was lost.",
                                        stayed.filename().string(), folder.string()));
    e.sys_errno = code;
    e.path = stayed.string();
    return e;
}

bool is_disk_full(const Error& error) {
    return error.has_tag(DISK_FULL_TAG) || error.sys_errno == ENOSPC || error.sys_errno == EDQUOT;
}

Error unless_disk_full(Error error, const fs::path& stayed) {
    if (!is_disk_full(error) || error.has_tag(DISK_FULL_TAG)) return error;
    return disk_full(stayed, *error.sys_errno);
}

Result<std::string> hash_file(const fs::path& path) {
    const RegularFile file = VTL_TRY(RegularFile::open(path, FinalLink::Follow));
    return hash_file(file);
}

Result<std::string> hash_file(const RegularFile& file) {
    Blake3Hasher hasher;
    auto buffer = std::make_unique_for_overwrite<char[]>(HASH_BLOCK_BYTES);
    while (true) {
        const ssize_t n = ::read(file.fd(), buffer.get(), HASH_BLOCK_BYTES);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        if (n == 0) break;
        hasher.update(buffer.get(), static_cast<size_t>(n));
    }
    return hasher.finish_hex();
}

Result<std::vector<fs::path>> create_missing_folders(const fs::path& wanted_folder) {
    const fs::path folder =
        wanted_folder.has_filename() || !wanted_folder.has_parent_path() ? wanted_folder : wanted_folder.parent_path();
    auto could_not_create = [&](int code) {
        return fail(os_error(code).context(fmt::format("Could not create {}", folder.string())));
    };
    if (is_folder(folder)) return std::vector<fs::path>{};
    if (path_taken(folder)) {
        // A folder another thread made since the first look is no failure.
        if (is_folder(folder)) return std::vector<fs::path>{};
        // Say which: something is there, or why the path cannot be checked.
        struct stat st;
        return could_not_create(::lstat(folder.c_str(), &st) == 0 ? EEXIST : errno);
    }

    // An ancestor that cannot be checked ends the walk; making the folder
    // below it then fails with the reason.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !is_folder(p) && !path_taken(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());

    std::vector<fs::path> created;
    for (const auto& p : missing) {
        if (::mkdir(p.c_str(), 0777) == 0) {
            created.push_back(p);
            continue;
        }
        const int code = errno;
        if (code == EEXIST && is_folder(p)) continue;  // made by someone else meanwhile: not ours to remove
        for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
        return could_not_create(code);
    }
    return created;
}

fs::path partial_copy_path(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Fixed length whatever the target's name; 128 bits keep two targets of
    // one folder apart.
    const std::string digest = blake3_hex(target.filename().native()).substr(0, 32);
    return folder / fmt::format("{}{}{}", PARTIAL_COPY_PREFIX, digest, PARTIAL_COPY_SUFFIX);
}

bool remove_partial_copy(const fs::path& target) {
    const fs::path partial = partial_copy_path(target);
    struct stat st;
    if (::lstat(partial.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(partial.c_str()) == 0;
}

Error no_free_name(const fs::path& wanted) {
    return Error::message(fmt::format("Could not find a free name next to {}", wanted.string()));
}

Result<bool> move_file_to(const fs::path& source, const fs::path& target) {
    auto moved = move_to_candidate(source, target);
    if (moved) return *moved;
    if (moved.error().sys_errno == EEXIST) return false;
    if (is_disk_full(moved.error())) return fail(unless_disk_full(std::move(moved).error(), source));
    return could_not_move(std::move(moved).error(), target);
}

Result<bool> move_folder_to(const fs::path& source, const fs::path& target) {
    // Where the no-replace rename is missing, the plain rename it falls back
    // on can replace only an empty folder, and only one that appeared since
    // its check.
    const int code = rename_file_no_replace(source, target);
    if (code == 0) return true;
    if (code == EEXIST || code == ENOTEMPTY) return false;
    if (code == EXDEV) return fail(std::string(FOLDER_ON_OTHER_DRIVE));
    if (code == ENOSPC || code == EDQUOT) return fail(disk_full(source, code));
    return could_not_move(os_error(code), target);
}

Result<fs::path> safe_move(const fs::path& source, const fs::path& wanted) {
    for (int attempt = 0; attempt < MAX_MOVE_ATTEMPTS; ++attempt) {
        const fs::path candidate = free_path(wanted);
        if (VTL_TRY(move_file_to(source, candidate))) return candidate;
    }
    return fail(no_free_name(wanted));
}

Result<fs::path> move_whole_folder(const fs::path& source, const fs::path& wanted) {
    for (int attempt = 0; attempt < MAX_MOVE_ATTEMPTS; ++attempt) {
        const fs::path candidate = free_path(wanted);
        if (VTL_TRY(move_folder_to(source, candidate))) return candidate;
    }
    return fail(no_free_name(wanted));
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
    TemporaryFile temporary(folder / fmt::format("{}{}{}", PARTIAL_COPY_PREFIX, new_uuid(), PARTIAL_COPY_SUFFIX));
    {
        UniqueFd out(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!out) {
            const int code = errno;
            temporary.release();  // never created: a file of that name is someone else's
            return fail_os(code);
        }
        if (!write_all(out.get(), bytes)) return fail_os(errno);
        if (::fsync(out.get()) != 0) return fail_os(errno);
        if (out.close() != 0) return fail_os(errno);
    }
    const fs::path wanted = folder / safe_file_name(name);
    for (int attempt = 0; attempt < MAX_MOVE_ATTEMPTS; ++attempt) {
        // Someone may take the free name before the rename: the next one then.
        const fs::path candidate = free_path(wanted);
        const int code = rename_file_no_replace(temporary.path(), candidate);
        if (code == 0) {
            temporary.release();
            return candidate;
        }
        if (code != EEXIST) return fail_os(code);
    }
    return fail(no_free_name(wanted));
}

Result<MoveOutcome> move_file_into(const fs::path& source, const fs::path& folder, std::string_view name) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(FILE_GONE));
    const std::string clean_name = safe_file_name(name);
    auto made = create_missing_folders(folder);
    if (!made) return fail(unless_disk_full(std::move(made).error(), source));
    auto created = std::move(*made);
    auto moved = safe_move(source, folder / clean_name);
    if (!moved) {
        remove_created_folders(created);
        return fail(std::move(moved).error());
    }
    return MoveOutcome{std::move(*moved), std::move(created), std::nullopt};
}

bool remove_empty_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);

    std::vector<std::string> junk;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (std::find(std::begin(JUNK_FILE_NAMES), std::end(JUNK_FILE_NAMES), name) == std::end(JUNK_FILE_NAMES))
            return false;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) return false;
        junk.emplace_back(name);
    }
    for (const auto& name : junk) ::unlinkat(fd, name.c_str(), 0);
    closer.reset();
    return ::rmdir(folder.c_str()) == 0;
}

void remove_created_folders(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        if (!remove_empty_folder(*it)) break;
}

}  // namespace vantoli
