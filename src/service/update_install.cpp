#include "service/update_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/uuid.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// No installation of ours comes near these.
constexpr zip_int64_t MAX_ENTRIES = 1000;
constexpr zip_uint64_t MAX_INSTALLED_BYTES = zip_uint64_t{2} << 30;

// Letters, digits and ". _ - +", not starting with a dot: no "..", no hidden
// file, nothing a shell or a path could read twice.
bool plain_component(std::string_view part) {
    if (part.empty() || part.size() > 128 || part.front() == '.') return false;
    for (const char c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// "name" or "folder/name"; a folder entry is "folder/".
bool allowed_name(std::string_view name, bool folder_entry) {
    if (folder_entry) return plain_component(name);
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos) return plain_component(name);
    return plain_component(name.substr(0, slash)) && plain_component(name.substr(slash + 1));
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

fs::path sibling_name(const fs::path& target, std::string_view suffix) {
    return target.parent_path() / fmt::format(".{}.{}.{}", target.filename().native(), new_uuid(), suffix);
}

// What has been done to the installation so far, undone unless committed.
class Staging {
public:
    explicit Staging(fs::path folder) : m_folder(std::move(folder)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        if (!m_committed) roll_back();
    }

    // Makes `name`'s folder inside the installation when it is missing; a
    // link or file in its place is refused.
    Result<void> prepare_folder(const fs::path& folder) {
        if (folder == m_folder) return {};
        struct stat st;
        if (::lstat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return {};
            return fail(fmt::format("{} in the installation is not a folder", folder.filename().native()));
        }
        if (errno != ENOENT) return fail(Error::from_errno("lstat", errno));
        if (::mkdir(folder.c_str(), 0755) != 0) return fail(Error::from_errno("mkdir", errno));
        m_created_folders.push_back(folder);
        if (::chmod(folder.c_str(), 0755) != 0) return fail(Error::from_errno("chmod", errno));
        return {};
    }

    // Writes one file to a synced temporary beside its target.
    Result<void> stage(zip_t* archive, const PackageFile& file) {
        struct stat st;
        if (::lstat(file.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return fail(fmt::format("{} in the installation is not a plain file", file.name));
        const mode_t mode = file.executable ? 0755 : 0644;
        const fs::path temporary = sibling_name(file.target, "partial");
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd) return fail(Error::from_errno("open", errno));
        m_staged.push_back({.temporary = temporary, .target = file.target, .backup = {}, .placed = false});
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
        if (fd.close() != 0) return fail(Error::from_errno("close", errno));
        return {};
    }

    // Renames every staged file over its target, in the order staged. The
    // file it replaces is kept under a second name (a hard link) until all
    // are in place, so a failure half-way can put it back.
    Result<void> place_all(const BeforePlacing& before_placing) {
        for (Staged& staged : m_staged) {
            if (before_placing) VTL_TRY(before_placing(staged.target));
            if (::access(staged.target.c_str(), F_OK) == 0) {
                fs::path backup = sibling_name(staged.target, "previous");
                if (::link(staged.target.c_str(), backup.c_str()) != 0) return fail(Error::from_errno("link", errno));
                staged.backup = std::move(backup);
            }
            if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0)
                return fail(Error::from_errno("rename", errno));
            staged.placed = true;
        }
        return {};
    }

    void commit() {
        m_committed = true;
        std::set<fs::path> folders{m_folder};
        for (const Staged& staged : m_staged) {
            if (staged.backup) ::unlink(staged.backup->c_str());
            folders.insert(staged.target.parent_path());
        }
        // The renames last through a power cut only once their folders are synced.
        for (const fs::path& folder : folders) {
            UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd) ::fsync(fd.get());
        }
    }

private:
    struct Staged {
        fs::path temporary, target;
        std::optional<fs::path> backup;
        bool placed;
    };

    void roll_back() {
        for (auto it = m_staged.rbegin(); it != m_staged.rend(); ++it) {
            if (it->placed) {
                if (it->backup)
                    ::rename(it->backup->c_str(), it->target.c_str());
                else
                    ::unlink(it->target.c_str());
            } else {
                ::unlink(it->temporary.c_str());
                if (it->backup) ::unlink(it->backup->c_str());
            }
        }
        for (auto it = m_created_folders.rbegin(); it != m_created_folders.rend(); ++it) ::rmdir(it->c_str());
    }

    fs::path m_folder;
    std::vector<Staged> m_staged;
    std::vector<fs::path> m_created_folders;
    bool m_committed = false;
};

}  // namespace

Result<void> install_package(std::string_view package, const fs::path& executable,
                             const BeforePlacing& before_placing) {
    const ZipReader reader = VTL_TRY(ZipReader::open(package));
    std::vector<PackageFile> files = VTL_TRY(list_package(reader.get(), executable));
    // The program goes in last: until then a restart still finds a whole old one.
    std::stable_partition(files.begin(), files.end(),
                          [](const PackageFile& file) { return file.name != PACKAGE_EXECUTABLE; });

    Staging staging(executable.parent_path());
    for (const PackageFile& file : files) {
        VTL_TRY(with_context(staging.prepare_folder(file.target.parent_path()),
                             fmt::format("could not write the new version's {}", file.name)));
        VTL_TRY(with_context(staging.stage(reader.get(), file),
                             fmt::format("could not write the new version's {}", file.name)));
    }
    VTL_TRY(with_context(staging.place_all(before_placing), "could not put the new version in place"));
    staging.commit();
    return {};
}

}  // namespace vantoli
