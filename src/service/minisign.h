// Checking a download against a minisign signature (Ed25519, libsodium):
// the key id must be ours, the global signature must cover the trusted
// comment, and the signature must cover the bytes (signed whole, "Ed", or
// through their BLAKE2b-512 hash, "ED"). The comment is checked on its own
// first, so what it says can be acted on before the bytes are fetched.
// Nothing that fails here is ever written where it could run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// Accepts the key's base64 line, the key file's text ("untrusted comment:"
// then that line), or the key file's text in base64.
Result<MinisignKey> parse_minisign_key(std::string_view text);

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without "trusted comment: "
};

// Reads a .minisig file's text (or that text in base64) made with `key`;
// refused when it is not one, names another key, or its trusted comment was
// changed after signing.
Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view text);

// Whether `signature` covers `data`.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits, little-endian.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace vantoli
