// Reading members of a zip archive with hard limits. Archives come from the
// user's downloads, so nothing a member header declares is trusted: the
// declared size only sizes a buffer up to the caller's limit, and reading
// counts the bytes that actually come out of the decompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// How reading a member ended.
enum class MemberReadStatus {
    Complete,   // the member's whole content is in `bytes`
    LimitHit,   // `bytes` holds exactly the limit; the member may go on
    ReadError,  // reading failed part-way (corrupt data, bad checksum); `bytes` holds what came before
    NotOpened,  // the member could not be opened (encrypted, unknown method, bad index)
};

struct MemberRead {
    MemberReadStatus status = MemberReadStatus::NotOpened;
    std::string bytes;
};

struct ZipMember {
    std::string name;  // as stored in the archive, without any re-encoding
    uint64_t index = 0;
    uint64_t size = 0;  // uncompressed size as the central directory declares it; 0 when unknown
};

class ZipArchive {
public:
    // Opens `path` as a zip archive. Only a regular file is opened, never
    // through a symbolic link, and only when it is at most `max_file_size`
    // bytes at the moment it is opened. Nothing when any of that fails.
    static std::optional<ZipArchive> open(const std::filesystem::path& path, uint64_t max_file_size);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Every member in archive order.
    std::vector<ZipMember> members() const;
    // The index of the member stored under exactly `name` (case-sensitive).
    std::optional<uint64_t> find(const std::string& name) const;
    // At most `limit` decompressed bytes of the member at `index`.
    MemberRead read(uint64_t index, size_t limit) const;

private:
    struct Handle;
    explicit ZipArchive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

}  // namespace vantoli
