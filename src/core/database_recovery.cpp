#include "core/database_recovery.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/time.h"
#include "base/uuid.h"
#include "core/database_copy.h"
#include "core/log.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::array<const char*, 2> COMPANIONS = {"-wal", "-shm"};

// The tag of a copy that holds none of the program's tables (an empty file
// among them): it is no copy at all, and restoring it would start afresh
// while saying the database was restored.
constexpr std::string_view COPY_WITHOUT_TABLES = "database_copy_without_tables";

enum class FileState { Missing, Empty, Present };

Error errno_error(std::string_view call, const fs::path& path, int code) {
    Error e = Error::from_errno(call, code);
    e.path = path.native();
    return e.context(fmt::format("{} {}", call, path.native()));
}

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    fs::path out = file;
    out += std::string(suffix);
    return out;
}

Result<FileState> file_state(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileState::Missing;
        return fail(errno_error("stat", file, errno));
    }
    // Anything but a regular file (a folder, a link) is not ours to judge:
    // opening it reports what is wrong.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return FileState::Empty;
    return FileState::Present;
}

std::optional<int64_t> regular_file_time(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_mtime);
}

// Opens the file and checks its pages; either failure closes it again.
Result<Database> open_checked(const fs::path& file) {
    Database db = VTL_TRY(open_database(file));
    VTL_TRY(check_database(db));
    return db;
}

void refresh_copy(Database& db) {
    if (auto secured = secure_store(db); !secured)
        write_log("could not keep a copy of the database: " + secured.error().full());
}

// Moves the damaged file and its -wal/-shm, whichever exist, to
// "<name>.damaged-<time>[-n]" (with their suffix), a name none of them takes
// yet; answers where the file went (or would have gone). A -wal left without
// its file goes too: SQLite would lay its pages over the restored file.
Result<fs::path> set_aside(const fs::path& file) {
    const std::string stem =
        fmt::format("{}.damaged-{}", file.filename().native(), format_local(unix_now(), "%Y%m%d-%H%M%S"));
    for (int n = 1; n < 1000; ++n) {
        const fs::path target = file.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
        bool taken = path_taken(target);
        for (const char* suffix : COMPANIONS) taken = taken || path_taken(with_suffix(target, suffix));
        if (taken) continue;
        if (path_taken(file)) {
            if (const int code = rename_file_no_replace(file, target); code != 0) {
                if (code == EEXIST) continue;
                return fail(errno_error("rename", file, code));
            }
        }
        // The -wal may hold the last changes the damaged file had: it stays
        // beside it, under the matching name.
        for (const char* suffix : COMPANIONS) {
            const fs::path companion = with_suffix(file, suffix);
            if (!path_taken(companion)) continue;
            if (const int code = rename_file_no_replace(companion, with_suffix(target, suffix)); code != 0)
                return fail(errno_error("rename", companion, code));
        }
        return target;
    }
    return fail(errno_error("rename", file, EEXIST));
}

// Copies the bytes of `from` into a new file `to`, owner-only, synced.
Result<void> copy_bytes(const fs::path& from, const fs::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return fail(errno_error("open", from, errno));
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return fail(errno_error("open", to, errno));
    if (::fchmod(out.get(), 0600) != 0) return fail(errno_error("fchmod", to, errno));
    std::array<char, 1 << 16> buffer;
    while (true) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_error("read", from, errno));
        if (got == 0) break;
        if (!write_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(got))))
            return fail(errno_error("write", to, errno));
    }
    if (::fsync(out.get()) != 0) return fail(errno_error("fsync", to, errno));
    if (out.close() != 0) return fail(errno_error("close", to, errno));
    return {};
}

void remove_with_companions(const fs::path& file) {
    ::unlink(file.c_str());
    for (const char* suffix : COMPANIONS) ::unlink(with_suffix(file, suffix).c_str());
}

// A name beside `file` that only this program's unfinished work uses:
// ".vantoli.db.<uuid>.<what>". The copy's own (".vantoli.db.backup.<uuid>.partial")
// has the same start.
fs::path scratch_file(const fs::path& file, std::string_view what) {
    return file.parent_path() / fmt::format(".{}.{}.{}", file.filename().native(), new_uuid(), what);
}

// Scratch files a killed run left beside `file` (an unfinished copy, restore
// or first creation, and SQLite's companions of them); nobody else makes
// such names, and a copy of tens of megabytes must not pile up.
void remove_scratch_files(const fs::path& file) {
    const std::string start = "." + file.filename().native() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string whole = it->path().filename().native();
        std::string_view name = whole;
        if (!name.starts_with(start)) continue;
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            if (name.ends_with(suffix)) name.remove_suffix(std::string_view(suffix).size());
        if (name.ends_with(".partial") || name.ends_with(".restoring") || name.ends_with(".creating"))
            ::unlink(it->path().c_str());
    }
}

// A first start builds the new database under a scratch name and gives it
// its name once it holds its tables: a kill in between never leaves an empty
// file that the next start would take for a damaged one.
Result<Database> create_database(const fs::path& file) {
    const fs::path temporary = scratch_file(file, "creating");
    {
        auto created = open_database(temporary);
        if (!created) {
            remove_with_companions(temporary);
            return fail(std::move(created).error());
        }
    }
    for (const char* suffix : COMPANIONS) ::unlink(with_suffix(temporary, suffix).c_str());
    if (const int code = rename_file_no_replace(temporary, file); code != 0) {
        remove_with_companions(temporary);
        return fail(errno_error("rename", temporary, code));
    }
    return open_database(file);
}

// A fresh file holding the copy, proven to open and check sound, beside
// `file`; the copy itself stays as it is until the restored file is in use.
Result<fs::path> prepared_restore(const fs::path& file, const fs::path& copy) {
    const fs::path temporary = scratch_file(file, "restoring");
    if (auto made = copy_bytes(copy, temporary); !made) {
        remove_with_companions(temporary);
        return fail(std::move(made).error());
    }
    // Checked before opening: opening creates every missing table.
    if (auto tables = holds_program_tables(temporary); !tables || !*tables) {
        remove_with_companions(temporary);
        if (!tables) return fail(std::move(tables).error());
        return fail(Error::tagged(std::string(COPY_WITHOUT_TABLES), "the copy holds no database"));
    }
    {
        // Closed at the end of the block, which folds its -wal back in.
        auto checked = open_checked(temporary);
        if (!checked) {
            remove_with_companions(temporary);
            return fail(std::move(checked).error());
        }
    }
    // Only SQLite's scratch files of our own temporary can remain.
    for (const char* suffix : COMPANIONS) ::unlink(with_suffix(temporary, suffix).c_str());
    return temporary;
}

Result<OpenedDatabase> restore_from_copy(const fs::path& file, const fs::path& copy, std::string reason) {
    RestoredDatabase restored{
        .reason = std::move(reason), .set_aside = {}, .copy_time = regular_file_time(copy).value_or(0)};
    auto prepared = prepared_restore(file, copy);
    if (!prepared && prepared.error().has_tag(COPY_WITHOUT_TABLES)) return fail(std::move(prepared).error());
    if (!prepared) {
        write_log(fmt::format("database {} can't be read ({}), and neither can its copy: {}", file.native(),
                              restored.reason, prepared.error().full()));
        return fail(Error::tagged(
            std::string(DATABASE_UNREADABLE),
            fmt::format("Vantoli's database at {} can't be read, and its copy at {} can't be read either; move both "
                        "aside to start afresh.",
                        file.native(), copy.native())));
    }
    const bool file_there = path_taken(file);
    bool left_over = false;
    for (const char* suffix : COMPANIONS) left_over = left_over || path_taken(with_suffix(file, suffix));
    if (file_there || left_over) {
        auto moved = set_aside(file);
        if (!moved) {
            remove_with_companions(*prepared);
            return fail(std::move(moved).error().context("Could not set the damaged database aside"));
        }
        if (file_there) restored.set_aside = std::move(*moved);
    }
    if (const int code = rename_file_no_replace(*prepared, file); code != 0) {
        remove_with_companions(*prepared);
        return fail(errno_error("rename", *prepared, code).context("Could not restore the database from its copy"));
    }
    Database db = VTL_TRY(open_checked(file));
    refresh_copy(db);
    return OpenedDatabase{.db = std::move(db), .restored = std::move(restored)};
}

}  // namespace

std::string unreadable_database_text(const fs::path& file) {
    return fmt::format(
        "Vantoli's database at {} can't be read, and there is no copy to restore it from; move it aside to start "
        "afresh.",
        file.native());
}

std::string restored_database_text(const RestoredDatabase& restored) {
    std::string text = fmt::format(
        "Vantoli's database could not be read ({}), so it was restored from its copy of {}. Changes made after that "
        "are not in it.",
        restored.reason, local_timestamp(restored.copy_time));
    if (!restored.set_aside.empty())
        text += fmt::format(" The damaged file was kept as {}.", restored.set_aside.native());
    return text;
}

fs::path database_check_marker(const fs::path& file) { return with_suffix(file, ".check"); }

Result<void> ask_check_at_next_start(const fs::path& file) {
    UniqueFd fd(::open(database_check_marker(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(errno_error("open", database_check_marker(file), errno));
    if (::fsync(fd.get()) != 0) return fail(errno_error("fsync", database_check_marker(file), errno));
    UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

Result<OpenedDatabase> open_database_with_recovery(const fs::path& file) {
    const fs::path copy = database_copy_path(file);
    remove_scratch_files(file);
    const bool has_copy = regular_file_time(copy).has_value();
    const auto first_start = [&]() -> Result<OpenedDatabase> {
        Database db = VTL_TRY(create_database(file));
        refresh_copy(db);
        return OpenedDatabase{.db = std::move(db), .restored = std::nullopt};
    };
    const FileState state = VTL_TRY(file_state(file));
    std::string reason;
    switch (state) {
        case FileState::Missing:
            if (!has_copy) return first_start();
            reason = "the file is missing";
            break;
        case FileState::Empty:
            reason = "the file is empty";
            break;
        case FileState::Present: {
            // The check of every page grows with the file (seconds for a large
            // home): it runs after start, beside the running program, unless
            // the last run found damage and asked for it here (the store keeper,
            // core/database_keeper.h). Either way no copy is written before the
            // check passed.
            const bool check_now = path_taken(database_check_marker(file));
            auto opened = check_now ? open_checked(file) : open_database(file);
            if (opened) {
                if (check_now) ::unlink(database_check_marker(file).c_str());
                CopyState& state = copy_state(file);
                state.check = check_now ? CopyState::Check::Sound : CopyState::Check::Pending;
                // Whether the copy lacks changes of an earlier run is told by
                // the count of kept changes, not by the files' times: every
                // pass writes the time of the last scan and the files' rows,
                // none of which the copy is for.
                state.copy_holds = copy_kept_count(copy);
                const auto count = kept_change_count(*opened);
                if (!count || state.copy_holds != *count) {
                    // Due at once.
                    state.changes = 1;
                    state.first_unsaved = 1;
                }
                return OpenedDatabase{.db = std::move(*opened), .restored = std::nullopt};
            }
            // Busy, write-protected, a full disk: nothing a copy would mend.
            if (!opened.error().has_tag(DATABASE_DAMAGED)) return fail(std::move(opened).error());
            reason = opened.error().full();
            break;
        }
    }
    if (has_copy) {
        auto restored = restore_from_copy(file, copy, reason);
        if (restored) ::unlink(database_check_marker(file).c_str());
        if (restored || !restored.error().has_tag(COPY_WITHOUT_TABLES)) return restored;
        // An empty copy, or one without the tables, is no copy.
        if (state == FileState::Missing) {
            write_log(fmt::format("database {} is missing and its copy holds none; starting afresh", file.native()));
            return first_start();
        }
    }
    write_log(fmt::format("database {} can't be read: {}; there is no copy", file.native(), reason));
    return fail(Error::tagged(std::string(DATABASE_UNREADABLE), unreadable_database_text(file)));
}

}  // namespace vantoli
