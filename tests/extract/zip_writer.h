// Builds small zip archives for the document reader's tests, and bends them
// afterwards (declared sizes that lie, cut-off files) the way damaged or
// hostile downloads do.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vantoli::testing {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    bool stored = false;  // no compression, so the bytes are findable in the file
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (!source) throw std::runtime_error("zip_source_buffer failed");
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error("zip_file_add failed");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

namespace detail {
inline void put_u32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
inline uint16_t get_u16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                             << 8);
}
}  // namespace detail

// Rewrites the uncompressed size that both the local and the central header
// declare for member `name`.
inline void set_declared_size(const std::filesystem::path& path, const std::string& name, uint32_t size) {
    std::string bytes = read_file(path);
    int patched = 0;
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04") == 0) {
            uint16_t length = detail::get_u16(bytes, at + 26);
            if (bytes.compare(at + 30, length, name) == 0 && length == name.size()) {
                detail::put_u32(bytes, at + 22, size);
                ++patched;
            }
        } else if (bytes.compare(at, 4, "PK\x01\x02") == 0) {
            uint16_t length = detail::get_u16(bytes, at + 28);
            if (bytes.compare(at + 46, length, name) == 0 && length == name.size()) {
                detail::put_u32(bytes, at + 24, size);
                ++patched;
            }
        }
    }
    if (patched != 2) throw std::runtime_error("member headers not found: " + name);
    write_file(path, bytes);
}

}  // namespace vantoli::testing
