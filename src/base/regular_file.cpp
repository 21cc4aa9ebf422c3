#include "base/regular_file.h"

#include <cerrno>
#include <utility>

namespace vantoli {

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, FinalLink link, int dir_fd) {
    OpenedRegularFile opened = open_regular_file(path, link, dir_fd);
    if (opened.not_regular) return fail(Error::tagged(std::string(NOT_A_REGULAR_FILE_TAG), "Not a regular file"));
    if (!opened.fd) return fail(Error::from_errno("", opened.error));
    RegularFile file(opened.fd.release());
    file.m_status = opened.status;
    return file;
}

Result<std::string> RegularFile::read_at(uint64_t offset, size_t max_bytes) const {
    auto bytes = read_file_range(m_fd.get(), size(), offset, max_bytes);
    if (!bytes) return fail(Error::from_errno("read", errno));
    return std::move(*bytes);
}

bool is_not_a_regular_file(const Error& error) { return error.has_tag(NOT_A_REGULAR_FILE_TAG); }

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
    auto file = VTL_TRY(RegularFile::open(path));
    return file.read_prefix(max_bytes);
}

}  // namespace vantoli
