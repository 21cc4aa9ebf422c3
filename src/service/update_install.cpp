#include "service/update_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "core/log.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// No installation of ours comes near these.
constexpr zip_int64_t MAX_ENTRIES = 1000;
constexpr zip_uint64_t MAX_INSTALLED_BYTES = zip_uint64_t{2} << 30;

// "name" or "folder/name"; a folder entry is "folder/".
bool allowed_name(std::string_view name, bool folder_entry) {
    if (folder_entry) return plain_install_name(name);
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos) return plain_install_name(name);
    return plain_install_name(name.substr(0, slash)) && plain_install_name(name.substr(slash + 1));
}

struct PackageFile {
    zip_uint64_t index;
    std::string name;
    bool executable;
    zip_uint64_t size;
    fs::path target;
};

class ZipReader {
public:
    static Result<ZipReader> open(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
        if (!archive) {
            if (source) zip_source_free(source);
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return fail(fmt::format("the package is not a readable zip archive ({})", text));
        }
        zip_error_fini(&error);
        return ZipReader(archive);
    }
    ZipReader(ZipReader&& other) noexcept : m_archive(std::exchange(other.m_archive, nullptr)) {}
    ZipReader& operator=(ZipReader&&) = delete;
    ~ZipReader() {
        if (m_archive) zip_discard(m_archive);
    }
    zip_t* get() const { return m_archive; }

private:
    explicit ZipReader(zip_t* archive) : m_archive(archive) {}
    zip_t* m_archive;
};

// Lists the package's files with their targets, refusing any entry outside
// the allowed shape; nothing is written.
Result<std::vector<PackageFile>> list_package(zip_t* archive, const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > MAX_ENTRIES) return fail("the package holds more files than any installation");
    std::vector<PackageFile> files;
    std::set<std::string> names;
    zip_uint64_t total = 0;
    bool has_executable = false;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        // The raw bytes: no decoding may turn a refused name into an allowed one.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!raw) return fail("the package has an entry without a name");
        std::string name = raw;
        const bool folder_entry = name.ends_with('/');
        if (folder_entry) name.pop_back();
        if (!allowed_name(name, folder_entry))
            return fail(fmt::format("the package's entry \"{}\" is not a plain name inside the installation", raw));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return fail(fmt::format("the package's entry \"{}\" cannot be read", raw));
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        const mode_t type = mode & S_IFMT;
        if (type == S_IFLNK) return fail(fmt::format("the package's entry \"{}\" is a link", raw));
        if (type != 0 && type != (folder_entry ? S_IFDIR : S_IFREG))
            return fail(fmt::format("the package's entry \"{}\" is not a plain file", raw));
        if (folder_entry) continue;  // folders are made for the files in them

        if (!names.insert(name).second) return fail(fmt::format("the package holds \"{}\" twice", name));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return fail(fmt::format("the package's entry \"{}\" cannot be read", raw));
        total += stat.size;
        if (stat.size > MAX_INSTALLED_BYTES || total > MAX_INSTALLED_BYTES)
            return fail("the package unpacks to more than any installation");
        const bool is_executable = (mode & 0111) != 0;
        const bool is_program = name == PACKAGE_EXECUTABLE;
        if (is_program && !is_executable) return fail("the package's vantoli is not marked executable");
        has_executable = has_executable || is_program;
        files.push_back({.index = index,
                         .name = name,
                         .executable = is_executable,
                         .size = stat.size,
                         .target = is_program ? executable : folder / name});
    }
    if (!has_executable) return fail("the package does not hold the vantoli program");
    // Another entry could carry the running program's own name.
    std::set<fs::path> targets;
    for (const PackageFile& file : files)
        if (!targets.insert(file.target).second)
            return fail(fmt::format("the package holds two files for {}", file.target.filename().native()));
    return files;
}

// Names every file of the install before anything is written, refusing a
// target that is not a plain file or a folder on the way that is not a folder.
Result<InstallRecord> plan_install(const fs::path& folder, const std::vector<PackageFile>& files) {
    InstallRecord record;
    for (const PackageFile& file : files) {
        auto planned = [&]() -> Result<InstallFile> {
            const fs::path beside = file.target.parent_path();
            struct stat st;
            if (beside != folder) {
                if (::lstat(beside.c_str(), &st) == 0) {
                    if (!S_ISDIR(st.st_mode))
                        return fail(fmt::format("{} in the installation is not a folder", beside.filename().native()));
                } else if (errno == ENOENT) {
                    const fs::path created = beside.lexically_relative(folder);
                    if (std::find(record.created_folders.begin(), record.created_folders.end(), created) ==
                        record.created_folders.end())
                        record.created_folders.push_back(created);
                } else {
                    return fail(Error::from_errno("lstat", errno));
                }
            }
            std::optional<fs::path> backup;
            if (::lstat(file.target.c_str(), &st) == 0) {
                if (!S_ISREG(st.st_mode))
                    return fail(fmt::format("{} in the installation is not a plain file", file.name));
                backup = install_sibling(file.target, "previous").lexically_relative(folder);
            } else if (errno != ENOENT) {
                return fail(Error::from_errno("lstat", errno));
            }
            return InstallFile{.target = file.target.lexically_relative(folder),
                               .temporary = install_sibling(file.target, "partial").lexically_relative(folder),
                               .backup = std::move(backup),
                               .written = std::nullopt};
        }();
        if (!planned)
            return fail(with_context(std::move(planned), fmt::format("could not write the new version's {}", file.name))
                            .error());
        record.files.push_back(std::move(*planned));
    }
    return record;
}

// Renames `from` to a `to` that must not exist.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (const int code = rename_file_no_replace(from, to); code != 0) return fail(Error::from_errno("rename", code));
    return {};
}

// An install under way: the record is on disk from begin() on, and until
// the last rename a failure (or this going out of scope) rolls back from it.
class Installing {
public:
    Installing(fs::path folder, InstallRecord record, const InstallCheckpoint& checkpoint)
        : m_folder(std::move(folder)), m_record(std::move(record)), m_checkpoint(checkpoint) {}
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;
    ~Installing() {
        // A rollback that fails part way keeps the record: the next start carries on.
        if (m_begun && !m_placed) (void)roll_back_install(m_folder, m_record, m_checkpoint);
    }

    Result<void> begin() {
        VTL_TRY(write_install_record(m_folder, m_record));
        m_begun = true;
        for (const fs::path& created : m_record.created_folders) {
            const fs::path path = m_folder / created;
            // Missing when planned: anything there now is not ours to write into.
            if (::mkdir(path.c_str(), 0755) != 0) return fail(Error::from_errno("mkdir", errno));
            if (::chmod(path.c_str(), 0755) != 0) return fail(Error::from_errno("chmod", errno));
        }
        return {};
    }

    // Writes one file to its synced temporary and notes the file's identity.
    Result<void> stage(zip_t* archive, const PackageFile& file, size_t at) {
        InstallFile& planned = m_record.files[at];
        if (m_checkpoint) VTL_TRY(m_checkpoint(InstallStep::Stage, file.target));
        const mode_t mode = file.executable ? 0755 : 0644;
        const fs::path temporary = m_folder / planned.temporary;
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd) return fail(Error::from_errno("open", errno));
        // The umask may have taken bits the file must have.
        if (::fchmod(fd.get(), mode) != 0) return fail(Error::from_errno("fchmod", errno));

        zip_file_t* entry = zip_fopen_index(archive, file.index, 0);
        if (!entry) return fail(fmt::format("the package's {} cannot be read: {}", file.name, zip_strerror(archive)));
        std::string buffer(std::size_t{1} << 16, '\0');
        zip_uint64_t written = 0;
        Result<void> copied;
        while (true) {
            const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
            if (got < 0) {
                copied = fail(fmt::format("the package's {} cannot be read: {}", file.name, zip_file_strerror(entry)));
                break;
            }
            if (got == 0) break;
            written += static_cast<zip_uint64_t>(got);
            if (written > file.size) {
                copied = fail(fmt::format("the package's {} is longer than it says", file.name));
                break;
            }
            if (!write_all(fd.get(), std::string_view(buffer.data(), static_cast<size_t>(got)))) {
                copied = fail(Error::from_errno("write", errno));
                break;
            }
        }
        zip_fclose(entry);
        VTL_TRY(std::move(copied));
        if (written != file.size) return fail(fmt::format("the package's {} is shorter than it says", file.name));
        if (::fsync(fd.get()) != 0) return fail(Error::from_errno("fsync", errno));
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno("fstat", errno));
        if (fd.close() != 0) return fail(Error::from_errno("close", errno));
        planned.written =
            FileId{.device = static_cast<std::uint64_t>(st.st_dev), .inode = static_cast<std::uint64_t>(st.st_ino)};
        return {};
    }

    // Renames every staged file over its target, in the order planned. The
    // record first learns which files are the new ones, and every file about
    // to be replaced gets its second name (a hard link), synced, before the
    // first rename: whatever instant the process dies, each target can be
    // told new or old and the old one put back.
    Result<void> place_all() {
        VTL_TRY(write_install_record(m_folder, m_record));
        for (const InstallFile& file : m_record.files) {
            if (!file.backup) continue;
            const fs::path target = m_folder / file.target;
            if (m_checkpoint) VTL_TRY(m_checkpoint(InstallStep::Backup, target));
            if (::link(target.c_str(), (m_folder / *file.backup).c_str()) != 0)
                return fail(Error::from_errno("link", errno));
        }
        sync_install_folders(m_folder, m_record);
        for (const InstallFile& file : m_record.files) {
            const fs::path target = m_folder / file.target;
            const fs::path temporary = m_folder / file.temporary;
            if (m_checkpoint) VTL_TRY(m_checkpoint(InstallStep::Rename, target));
            if (file.backup) {
                if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(Error::from_errno("rename", errno));
            } else {
                // The target was not there when planned; whatever came since is not ours to replace.
                VTL_TRY(rename_no_replace(temporary, target));
            }
        }
        m_placed = true;
        return {};
    }

    // The backups and the record go; should that fail, the next start finishes it.
    void finish() { (void)finish_install(m_folder, m_record, m_checkpoint); }

private:
    fs::path m_folder;
    InstallRecord m_record;
    const InstallCheckpoint& m_checkpoint;
    bool m_begun = false;
    bool m_placed = false;
};

}  // namespace

Result<void> install_package(std::string_view package, const fs::path& executable,
                             const InstallCheckpoint& checkpoint) {
    const ZipReader reader = VTL_TRY(ZipReader::open(package));
    std::vector<PackageFile> files = VTL_TRY(list_package(reader.get(), executable));
    // The program goes in last: until then a restart still finds a whole old one.
    std::stable_partition(files.begin(), files.end(),
                          [](const PackageFile& file) { return file.name != PACKAGE_EXECUTABLE; });

    const fs::path folder = executable.parent_path();
    const InstallLock lock = VTL_TRY(InstallLock::acquire(folder));
    // An earlier install a kill broke off is settled first: its record is
    // the only list of what it left.
    const auto settled =
        VTL_TRY(with_context(settle_earlier_install(executable), "could not settle an earlier interrupted update"));
    if (settled) write_log(*settled);

    Installing installing(folder, VTL_TRY(plan_install(folder, files)), checkpoint);
    VTL_TRY(with_context(installing.begin(), "could not start writing the new version"));
    for (size_t at = 0; at < files.size(); ++at)
        VTL_TRY(with_context(installing.stage(reader.get(), files[at], at),
                             fmt::format("could not write the new version's {}", files[at].name)));
    VTL_TRY(with_context(installing.place_all(), "could not put the new version in place"));
    installing.finish();
    return {};
}

}  // namespace vantoli
