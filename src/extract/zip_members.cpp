/*
 * Opens a zip archive through libzip and lists, finds and reads its members. open checks the file
 * first and then hands its descriptor to libzip; the resulting archive lives in a Handle for as
 * long as the ZipArchive that owns it. members and find supply the index that read expects.
 */
#include "extract/zip_members.h"

#include <zip.h>

#include <algorithm>
#include <array>

#include "base/fd_io.h"

namespace vantoli {

// Owns the libzip archive. zip_discard frees it without writing anything back, which suits an
// archive opened read-only.
struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
// Defaulted here, where Handle is complete, because unique_ptr needs its destructor. A moved-from
// archive has a null m_handle, so it may only be assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(const std::filesystem::path& path, uint64_t max_file_size) {
    OpenedRegularFile file = open_regular_file(path, FinalLink::Refuse);
    // A file of exactly max_file_size bytes still passes.
    if (!file.fd || static_cast<uint64_t>(file.status.st_size) > max_file_size) return std::nullopt;
    UniqueFd fd = std::move(file.fd);
    int error = 0;
    zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &error);
    // zip_fdopen takes the descriptor only when it succeeds.
    if (!archive) return std::nullopt;
    // The archive owns the descriptor now; keeping it in `fd` as well would close it twice.
    fd.release();
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    return ZipArchive(std::move(handle));
}

std::vector<ZipMember> ZipArchive::members() const {
    std::vector<ZipMember> out;
    zip_int64_t count = zip_get_num_entries(m_handle->archive, 0);
    if (count <= 0) return out;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(m_handle->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // A skipped entry makes positions in `out` differ from archive indexes, so callers must
        // pass ZipMember::index to read, not the position.
        if (!name) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        uint64_t size = 0;
        if (zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            size = st.size;
        out.push_back({name, static_cast<uint64_t>(i), size});
    }
    return out;
}

std::optional<uint64_t> ZipArchive::find(const std::string& name) const {
    // The same raw-name flag as in members, so a name listed there is compared here in the same
    // form.
    zip_int64_t index = zip_name_locate(m_handle->archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return static_cast<uint64_t>(index);
}

MemberRead ZipArchive::read(uint64_t index, size_t limit) const {
    MemberRead result;
    zip_stat_t st;
    zip_stat_init(&st);
    // Returning early leaves the status at its default, NotOpened.
    if (zip_stat_index(m_handle->archive, index, 0, &st) != 0) return result;
    zip_file_t* file = zip_fopen_index(m_handle->archive, index, 0);
    if (!file) return result;

    // The declared size only narrows the buffer; the loop below is what
    // enforces the limit, whatever the member really inflates to.
    size_t expected = limit;
    if ((st.valid & ZIP_STAT_SIZE) && st.size < expected) expected = static_cast<size_t>(st.size);
    result.bytes.reserve(expected);

    std::array<char, 65536> chunk;
    result.status = MemberReadStatus::Complete;
    while (result.bytes.size() < limit) {
        // Never asks for more than still fits: with a limit of 100000 and full reads, the first
        // asks for 65536 bytes and the second for 34464.
        size_t want = std::min(chunk.size(), limit - result.bytes.size());
        zip_int64_t got = zip_fread(file, chunk.data(), want);
        if (got < 0) {
            result.status = MemberReadStatus::ReadError;
            break;
        }
        if (got == 0) break;
        // A reader never hands back more than asked; trust nothing anyway.
        size_t take = std::min(static_cast<size_t>(got), want);
        result.bytes.append(chunk.data(), take);
        // A member exactly `limit` bytes long also ends as LimitHit, because the loop stops before
        // a further read could report the end.
        if (result.bytes.size() >= limit) result.status = MemberReadStatus::LimitHit;
    }
    zip_fclose(file);
    return result;
}

}  // namespace vantoli
