#include "lifeadmin/tax_pack.h"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>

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

}  // namespace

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

Result<fs::path> write_tax_zip(const std::vector<TaxPreviewItem>& documents, const fs::path& folder,
                               std::string_view name) {
    VTL_TRY(with_context(create_missing_folders(folder), "Could not create " + folder.native()));
    const fs::path wanted = folder / safe_file_name(fmt::format("{}.zip", name));
    // Hidden, and never a name a pack takes; removed on every failure.
    const fs::path partial = folder / fmt::format(".vantoli-pack-{}.partial", new_uuid());
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } cleanup{partial};

    ZipWriter zip = VTL_TRY(ZipWriter::create(partial));
    // One time stamp for every entry: no document's own time or mode is carried over.
    const time_t stamp = static_cast<time_t>(unix_now());
    std::set<std::string> used;
    std::string index = "Date,Kind,From,File\n";
    for (const TaxPreviewItem& document : documents) {
        const std::string entry = tax_entry_name(document.group, document.name, used);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_file_create(document.path.c_str(), 0, -1, &error);
        if (source == nullptr) {
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return fail(fmt::format("Could not read {}: {}", document.path, text));
        }
        zip_error_fini(&error);
        VTL_TRY(zip.add(entry, source, stamp));
        index += tax_index_line(document, entry);
    }
    zip_source_t* index_source = zip_source_buffer(zip.get(), index.data(), index.size(), 0);
    if (index_source == nullptr) return fail(zip_error_text(zip.get()));
    VTL_TRY(zip.add("Index.csv", index_source, stamp));
    VTL_TRY(with_context(zip.close(), "Could not write the tax pack"));

    // Into place under a free name; a name taken meanwhile is never replaced.
    for (int attempt = 0; attempt < MAX_PLACE_ATTEMPTS; ++attempt) {
        const fs::path target = free_path(wanted);
        if (VTL_TRY(move_file_to(partial, target))) {
            cleanup.path.clear();
            return target;
        }
    }
    return fail(no_free_name(wanted));
}

}  // namespace vantoli
