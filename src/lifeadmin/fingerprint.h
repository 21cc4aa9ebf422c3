// The content fingerprint kept with every dated document, so that it can be
// recognised after the user moved or renamed it: the first 32 hexadecimal
// characters of the BLAKE3 digest of the file's first 64 MiB, with the file's
// full size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantoli {

inline constexpr std::uint64_t FINGERPRINT_BYTES = 67'108'864;

struct Fingerprint {
    std::string digest;     // 32 lower-case hexadecimal characters
    std::int64_t size = 0;  // the whole file's size, also past FINGERPRINT_BYTES

    bool operator==(const Fingerprint&) const = default;
};

// Nothing for anything but a readable regular file (links are followed to
// their target). Linux has no cloud placeholders to leave unread.
std::optional<Fingerprint> document_fingerprint(const std::filesystem::path& path);

// What reads a fingerprint: document_fingerprint, or in tests one that looks
// at what else happens while a file is read.
using FingerprintReader = std::function<std::optional<Fingerprint>(const std::filesystem::path&)>;

}  // namespace vantoli
