/*
 * Finds embedded files by a linear search on their path, decompressing each on its first lookup
 * and keeping the result at the same index for later requests.
 */
#include "bridge/assets.h"

#include <brotli/decode.h>

namespace vantoli {

std::string content_security_policy(std::string_view script_hashes) {
    std::string policy(BASE_CONTENT_SECURITY_POLICY);
    // The base policy ends in its script-src directive, so sources appended after a blank extend
    // that one.
    if (!script_hashes.empty()) {
        policy += ' ';
        policy += script_hashes;
    }
    return policy;
}

AssetStore::AssetStore(EmbeddedAssets assets)
    : m_assets(assets),
      m_policy(vantoli::content_security_policy(assets.script_hashes)),
      m_decoded(assets.files.size()) {}

Result<std::optional<ServedAsset>> AssetStore::find(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < m_assets.files.size(); ++i) {
        const EmbeddedAsset& asset = m_assets.files[i];
        if (asset.path != path) continue;
        std::lock_guard lock(m_mutex);
        if (!m_decoded[i]) {
            auto body = std::make_unique<std::string>(asset.size, '\0');
            size_t decoded_size = body->size();
            const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                                        reinterpret_cast<uint8_t*>(body->data()));
            if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size)
                return fail("the embedded asset " + std::string(path) + " is damaged");
            // Stored only once both checks pass, so a failed decode is tried again next time; a
            // filled slot is never replaced, which keeps returned views valid after the lock is
            // released.
            m_decoded[i] = std::move(body);
        }
        return ServedAsset{asset.mime_type, *m_decoded[i]};
    }
    return std::nullopt;
}

}  // namespace vantoli
