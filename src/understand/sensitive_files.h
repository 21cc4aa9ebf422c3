// Files recognised by fixed rules on their name, extension and first bytes:
// secrets (private keys, certificates, environment and credential files),
// connection files, developer artefacts and design material. A file whose
// name or head marks it as a secret is never read for its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/categories.h"

namespace vantoli {

// What a file's name or first bytes say about secrets.
enum class SecretMarker : uint8_t {
    PrivateKey,
    PuttyKey,
    SshPublicKey,
    Certificate,
    EnvironmentFile,
    Credentials,
};

// Files larger than this are not opened for a secret mark.
inline constexpr uint64_t SECRET_SNIFF_MAX_SIZE = 262'144;
inline constexpr size_t SECRET_HEAD_BYTES = 600;

// The secret mark of a file from its lower-case whole name, its lower-case
// extension without the dot (empty when none) and its size (0 when unknown),
// reading at most the first 600 bytes of a regular file of up to 256 KiB.
// Never fails: a file that cannot be read simply has no mark.
std::optional<SecretMarker> sniff_secret_file(const std::filesystem::path& path, std::string_view lower_name,
                                              std::string_view ext, uint64_t size);

// What the name, extension or secret mark of a file says it is.
struct SensitiveFinding {
    std::string reason;
    // The application, stock site, language or sub-kind behind the finding.
    std::optional<std::string> label;
    Category category = Category::General;
    uint8_t confidence = 0;

    bool operator==(const SensitiveFinding&) const = default;
};

// The finding for a file from its name without the extension (own case),
// the extension the classifier settled on (lower case, no dot, may be empty)
// and its secret mark. A mark decides before any name or extension rule;
// then fixed rules on the name and extension, first match wins.
std::optional<SensitiveFinding> detect_sensitive_file(std::string_view name, std::string_view ext,
                                                      std::optional<SecretMarker> marker);

// "Photoshop" for "psd", "Figma" for "fig", ...; exact lower-case extensions.
std::optional<std::string_view> design_app_for_extension(std::string_view ext);
// "Python" for "py", "C++" for "cpp", ...; exact lower-case extensions.
std::optional<std::string_view> language_for_extension(std::string_view ext);

}  // namespace vantoli
