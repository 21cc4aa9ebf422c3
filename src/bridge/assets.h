// The front end as the executable carries it: each built file stored
// Brotli-compressed, decompressed once on its first request and then served
// from memory. Nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli {

struct EmbeddedAsset {
    std::string_view path;       // "/index.html", "/assets/index.js"
    std::string_view mime_type;  // the Content-Type it is served with
    std::span<const unsigned char> brotli;
    std::size_t size = 0;  // decompressed
};

struct EmbeddedAssets {
    std::span<const EmbeddedAsset> files;
    // "'sha256-…'" sources for the inline scripts of /index.html, blank-separated.
    std::string_view script_hashes;
};

// The page built from ui/. Defined by the source that the build generates
// from Vite's output; only the executable links it, so tests bring their own.
const EmbeddedAssets& embedded_ui_assets();

// The policy of every page we serve, before the inline scripts' hashes.
inline constexpr std::string_view BASE_CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
    "script-src 'self'";

// BASE_CONTENT_SECURITY_POLICY with the hash sources added to script-src.
std::string content_security_policy(std::string_view script_hashes);

struct ServedAsset {
    std::string_view mime_type;
    std::string_view body;  // decompressed; lives as long as the store
};

class AssetStore {
public:
    explicit AssetStore(EmbeddedAssets assets);
    AssetStore(const AssetStore&) = delete;
    AssetStore& operator=(const AssetStore&) = delete;

    // The asset at a request path ("/" is "/index.html"); none when there is no
    // such asset; an error when its stored bytes do not decompress to its size.
    // Safe to call from several threads.
    Result<std::optional<ServedAsset>> find(std::string_view path);

    const std::string& content_security_policy() const { return m_policy; }

private:
    EmbeddedAssets m_assets;
    std::string m_policy;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<const std::string>> m_decoded;  // by index in m_assets.files
};

}  // namespace vantoli
