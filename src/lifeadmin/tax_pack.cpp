#include "lifeadmin/tax_pack.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <deque>
#include <expected>
#include <optional>

#include "base/fd_io.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "fsops/safe_file_ops.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr int MAX_PLACE_ATTEMPTS = 50;
// Every entry: a regular file readable by all, writable by its owner.
constexpr zip_uint32_t ENTRY_ATTRIBUTES = static_cast<zip_uint32_t>(0100644) << 16;

std::string csv_field(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// A name that stays one entry inside its group's folder when extracted on
// any system: "\" (a separator elsewhere) and control characters become "-".
std::string entry_safe(std::string_view name) {
    std::string out = to_valid_utf8(name);
    for (char& c : out)
        if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '-';
    if (out.empty() || out == "." || out == "..") out = "Untitled";
    return out;
}

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

// The open archive, thrown away unless closed.
class ZipWriter {
public:
    static Result<ZipWriter> create(const fs::path& file) {
        int code = 0;
        zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
        if (archive == nullptr) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return fail(fmt::format("Could not create {}: {}", file.native(), text));
        }
        return ZipWriter(archive);
    }
    ZipWriter(ZipWriter&& other) noexcept : m_archive(std::exchange(other.m_archive, nullptr)) {}
    ~ZipWriter() {
        if (m_archive) zip_discard(m_archive);
    }

    // One DEFLATE entry from `source`, which the archive owns from here on.
    Result<void> add(const std::string& entry, zip_source_t* source, time_t stamp) {
        const zip_int64_t index = zip_file_add(m_archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(fmt::format("Could not add {}: {}", entry, zip_error_text(m_archive)));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(m_archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(m_archive, at, stamp, 0) != 0 ||
            zip_file_set_external_attributes(m_archive, at, 0, ZIP_OPSYS_UNIX, ENTRY_ATTRIBUTES) != 0)
            return fail(fmt::format("Could not add {}: {}", entry, zip_error_text(m_archive)));
        return {};
    }

    zip_t* get() const { return m_archive; }

    // Writes the archive; the documents are read now, one at a time.
    Result<void> close() {
        if (zip_close(m_archive) != 0) return fail(zip_error_text(m_archive));
        m_archive = nullptr;
        return {};
    }

private:
    explicit ZipWriter(zip_t* archive) : m_archive(archive) {}
    zip_t* m_archive;
};

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr std::string_view DOCUMENT_REPLACED = "It was replaced while the pack was made";

std::function<void(const std::string&)>& before_document_read() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// The caller's stop, asked as the pack goes; once it said stop, it stays said.
class StopCheck {
public:
    explicit StopCheck(const TaxPackStop& ask) : m_ask(ask) {}
    bool operator()() {
        if (!m_stopped && m_ask && m_ask()) m_stopped = true;
        return m_stopped;
    }
    bool stopped() const { return m_stopped; }

private:
    const TaxPackStop& m_ask;
    bool m_stopped = false;
};

// A document of the list and why it was left out.
struct Skip {
    std::size_t index;
    std::string reason;
};

// A document that passed the first look, with what it was then.
struct Candidate {
    std::size_t index;
    const TaxPreviewItem* item;
    struct stat status;
};

// One document as libzip reads it while the archive is written: opened
// then, read from that descriptor only, and only when it is still the file
// that passed the first look.
class DocumentReader {
public:
    DocumentReader(const Candidate& candidate, std::optional<Skip>& failure, StopCheck& stop)
        : m_candidate(candidate), m_failure(failure), m_stop(stop) {
        zip_error_init(&m_error);
    }
    ~DocumentReader() { zip_error_fini(&m_error); }
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<DocumentReader*>(self)->run(data, length, command);
    }

private:
    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: {
                if (const auto& hook = before_document_read()) hook(m_candidate.item->path);
                if (m_stop()) return cancel();
                auto opened = open_tax_document(m_candidate.item->path);
                if (!opened) return refuse(std::move(opened).error());
                const struct stat& was = m_candidate.status;
                const struct stat& now = opened->status();
                if (now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size)
                    return refuse(std::string(DOCUMENT_REPLACED));
                m_fd = std::move(*opened).take_fd();
                return 0;
            }
            case ZIP_SOURCE_READ:
                // Asked between blocks: a large document is compressed as it
                // is read, so this is where a pack spends its time.
                if (m_stop()) return cancel();
                while (true) {
                    const ssize_t n = ::read(m_fd.get(), data, length);
                    if (n >= 0) return n;
                    if (errno != EINTR) return refuse(tax_document_reason(errno));
                }
            case ZIP_SOURCE_CLOSE:
                m_fd.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = static_cast<zip_uint64_t>(m_candidate.status.st_size);
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&m_error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    zip_int64_t refuse(std::string reason) {
        zip_error_set(&m_error, ZIP_ER_READ, 0);
        m_failure = Skip{m_candidate.index, std::move(reason)};
        return -1;
    }

    // Ends the whole archive: the writer then throws away what it wrote.
    zip_int64_t cancel() {
        zip_error_set(&m_error, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    const Candidate& m_candidate;
    std::optional<Skip>& m_failure;
    StopCheck& m_stop;
    UniqueFd m_fd;
    zip_error_t m_error;
};

// ".vantoli-pack-{uuid}.partial", alone or with "." and up to 16 letters or
// digits after it (the temporary a zip writer makes beside its file).
bool is_leftover_name(std::string_view name) {
    if (!name.starts_with(TAX_PACK_WORK_PREFIX)) return false;
    name.remove_prefix(TAX_PACK_WORK_PREFIX.size());
    constexpr std::size_t UUID_CHARS = 36;
    if (name.size() < UUID_CHARS) return false;
    for (std::size_t i = 0; i < UUID_CHARS; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    name.remove_prefix(UUID_CHARS);
    if (!name.starts_with(TAX_PACK_WORK_SUFFIX)) return false;
    name.remove_prefix(TAX_PACK_WORK_SUFFIX.size());
    if (name.empty()) return true;
    if (name.front() != '.' || name.size() < 2 || name.size() > 17) return false;
    return std::ranges::all_of(name.substr(1), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes the entry `name` of the folder: a regular file, or a folder (no
// link) with the regular files in it. Anything else stays.
bool remove_leftover(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
    if (!S_ISDIR(st.st_mode)) return false;
    UniqueFd inner(::openat(dir_fd, name.c_str(), FOLDER_FLAGS));
    if (!inner) return false;
    for (const std::string& file : entry_names(inner.get())) {
        struct stat inside {};
        if (::fstatat(inner.get(), file.c_str(), &inside, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(inside.st_mode))
            ::unlinkat(inner.get(), file.c_str(), 0);
    }
    return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// "None of the documents could be read: invoice.pdf (it was moved or
// deleted), …", each document named with why, in the order of the list.
std::string nothing_read(const std::vector<TaxPreviewItem>& documents, std::vector<Skip> skipped) {
    std::ranges::sort(skipped, {}, &Skip::index);
    std::string names;
    for (const Skip& skip : skipped) {
        std::string reason = skip.reason;
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        names += fmt::format("{}{} ({})", names.empty() ? "" : ", ", documents[skip.index].name, reason);
    }
    if (names.empty()) return std::string(TAX_PACK_NOTHING_READ);
    return fmt::format("{}: {}.", TAX_PACK_NOTHING_READ, names);
}

void remove_leftover_at(const fs::path& path) {
    UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) remove_leftover(folder.get(), path.filename().native());
}

// Writes the zip of the candidates into a working folder of its own in
// `folder` and answers its path there. The inner failure is a document that
// could not be read while the archive was written (the working folder is
// then gone); the outer one a stop or any other error.
Result<std::expected<fs::path, Skip>> write_pack_once(const std::vector<Candidate>& candidates, const fs::path& folder,
                                                      StopCheck& stop) {
    const fs::path work = folder / fmt::format("{}{}{}", TAX_PACK_WORK_PREFIX, new_uuid(), TAX_PACK_WORK_SUFFIX);
    // Only the program reads a half-written pack of financial documents.
    if (::mkdir(work.c_str(), 0700) != 0)
        return fail(Error::from_errno("", errno).context("Could not create " + work.native()));
    struct RemoveWork {
        fs::path path;
        ~RemoveWork() {
            if (!path.empty()) remove_leftover_at(path);
        }
    } remove_work{work};

    std::optional<Skip> failure;
    std::deque<DocumentReader> readers;  // outlive the archive, which calls them until it is gone
    ZipWriter zip = VTL_TRY(ZipWriter::create(work / "pack.zip"));
    // One time stamp for every entry: no document's own time or mode is carried over.
    const time_t stamp = static_cast<time_t>(unix_now());
    std::set<std::string> used;
    std::string index = "Date,Kind,From,File\n";
    for (const Candidate& candidate : candidates) {
        const TaxPreviewItem& document = *candidate.item;
        const std::string entry = tax_entry_name(document.group, document.name, used);
        DocumentReader& reader = readers.emplace_back(candidate, failure, stop);
        zip_source_t* source = zip_source_function(zip.get(), &DocumentReader::callback, &reader);
        if (source == nullptr) return fail(zip_error_text(zip.get()));
        VTL_TRY(zip.add(entry, source, stamp));
        index += tax_index_line(document, entry);
    }
    zip_source_t* index_source = zip_source_buffer(zip.get(), index.data(), index.size(), 0);
    if (index_source == nullptr) return fail(zip_error_text(zip.get()));
    VTL_TRY(zip.add("Index.csv", index_source, stamp));
    if (auto closed = zip.close(); !closed) {
        if (stop.stopped()) return fail(std::string(TAX_PACK_STOPPED));
        if (failure) return std::expected<fs::path, Skip>(std::unexpect, std::move(*failure));
        return fail(std::move(closed).error().context("Could not write the tax pack"));
    }
    remove_work.path.clear();
    return std::expected<fs::path, Skip>(work / "pack.zip");
}

}  // namespace

fs::path tax_pack_folder(const fs::path& home) { return home / "Documents" / "Tax packs"; }

std::string tax_pack_short_label(std::string_view label) { return std::string(label.substr(0, label.find(" ("))); }

std::string tax_entry_name(std::string_view group, std::string_view name, std::set<std::string>& used) {
    const std::string safe = entry_safe(name);
    std::string entry = fmt::format("{}/{}", group, safe);
    if (used.contains(entry)) {
        const size_t dot = safe.rfind('.');
        const std::string stem = dot == std::string::npos ? safe : safe.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : safe.substr(dot);
        for (int n = 2; used.contains(entry); ++n) entry = fmt::format("{}/{} ({}){}", group, stem, n, ext);
    }
    used.insert(entry);
    return entry;
}

std::string tax_index_line(const TaxPreviewItem& item, std::string_view entry) {
    return fmt::format("{},{},{},{}\n", item.date, csv_field(item.group), csv_field(item.vendor.value_or("")),
                       csv_field(entry));
}

void to_json(OrderedJson& json, const SkippedDocument& skipped) {
    json = OrderedJson::object();
    json["path"] = skipped.path;
    json["name"] = skipped.name;
    json["reason"] = skipped.reason;
}

void to_json(OrderedJson& json, const TaxPack& pack) {
    json = OrderedJson::object();
    json["path"] = pack.path.native();
    json["packed"] = pack.packed;
    json["skipped"] = pack.skipped;
}

std::function<void(const std::string&)> set_before_tax_document_read(std::function<void(const std::string&)> hook) {
    return std::exchange(before_document_read(), std::move(hook));
}

std::size_t remove_tax_pack_leftovers(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), FOLDER_FLAGS));
    if (!fd) return 0;
    std::size_t removed = 0;
    for (const std::string& name : entry_names(fd.get()))
        if (is_leftover_name(name) && remove_leftover(fd.get(), name)) ++removed;
    return removed;
}

Result<TaxPack> write_tax_zip(const std::vector<TaxPreviewItem>& documents, const fs::path& folder,
                              std::string_view name, const TaxPackStop& stop_asked) {
    StopCheck stop(stop_asked);
    if (stop()) return fail(std::string(TAX_PACK_STOPPED));
    VTL_TRY(with_context(create_missing_folders(folder), "Could not create " + folder.native()));
    const fs::path wanted = folder / safe_file_name(fmt::format("{}.zip", name));

    // A first look at every document, as it will be read: what is no regular
    // file of its own is left out now.
    std::vector<Skip> skipped;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (stop()) return fail(std::string(TAX_PACK_STOPPED));
        auto opened = open_tax_document(documents[i].path);
        if (opened)
            candidates.push_back({i, &documents[i], opened->status()});
        else
            skipped.push_back({i, std::move(opened).error()});
    }

    // A document that goes while the zip is written fails the whole write;
    // it is then left out and the pack written again without it.
    std::optional<fs::path> written;
    while (!written) {
        if (candidates.empty()) return fail(nothing_read(documents, skipped));
        auto attempt = VTL_TRY(write_pack_once(candidates, folder, stop));
        if (attempt) {
            written = std::move(*attempt);
            break;
        }
        const Skip& gone = attempt.error();
        skipped.push_back(gone);
        std::erase_if(candidates, [&](const Candidate& c) { return c.index == gone.index; });
    }
    struct RemoveWritten {
        fs::path path;
        ~RemoveWritten() {
            if (!path.empty()) remove_leftover_at(path);
        }
    } remove_written{written->parent_path()};

    // A pack finished just as the stop came is not put in place either: the
    // caller was told it would not be.
    if (stop()) return fail(std::string(TAX_PACK_STOPPED));

    TaxPack pack;
    pack.packed = candidates.size();
    std::ranges::sort(skipped, {}, &Skip::index);
    for (const Skip& skip : skipped)
        pack.skipped.push_back({documents[skip.index].path, documents[skip.index].name, skip.reason});

    // Into place under a free name; a name taken meanwhile is never replaced.
    for (int attempt = 0; attempt < MAX_PLACE_ATTEMPTS; ++attempt) {
        const fs::path target = free_path(wanted);
        if (VTL_TRY(move_file_to(*written, target))) {
            pack.path = target;
            return pack;
        }
    }
    return fail(no_free_name(wanted));
}

}  // namespace vantoli
