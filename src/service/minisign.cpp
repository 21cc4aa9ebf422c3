/*
 * Decodes minisign public keys and signature files with libsodium and checks their Ed25519
 * signatures. Both readers first unwrap the text, split it into lines and decode base64 into a
 * fixed layout: two algorithm bytes, eight bytes of key id, then the key or signature. Callers
 * parse the key, pass it to read_minisign_signature, and hand the result with the downloaded bytes
 * to verify_minisign; only that last call checks the data itself. The functions share no state,
 * and those that use libsodium start it first.
 */
#include "service/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <optional>
#include <vector>

#include "base/text.h"

namespace vantoli {
namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Base64 decodes four characters to at most three bytes, so a buffer as long as the text is
    // large enough; it is cut to the real length afterwards.
    std::vector<std::uint8_t> out(text.size());
    size_t length = 0;
    // With no end pointer passed, libsodium fails when characters remain undecoded, so trailing
    // junk gives nullopt instead of a shortened result.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A key or signature file given in base64 as a whole (as some release
// documents carry it) is unwrapped to its text.
std::string unwrap(std::string_view text) {
    text = trim_whitespace(text);
    if (text.starts_with("untrusted comment:")) return std::string(text);
    // A bare key line is valid base64 too, but its bytes don't begin with the comment prefix, so
    // it falls through and comes back trimmed.
    if (auto decoded = from_base64(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (inner.starts_with("untrusted comment:")) return inner;
    }
    return std::string(text);
}

}  // namespace

// The last byte is printed first: the bytes 01 02 03 04 05 06 07 08 read "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string text;
    for (size_t i = id.size(); i-- > 0;) text += fmt::format("{:02X}", id[i]);
    return text;
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    if (sodium_init() < 0) return fail("libsodium could not start");
    const std::string whole = unwrap(text);
    std::string_view line = whole;
    if (line.starts_with("untrusted comment:")) {
        const auto lines = lines_of(whole);
        if (lines.size() < 2) return fail("the update key is not a minisign public key");
        line = lines[1];
    }
    const auto bytes = from_base64(trim_whitespace(line));
    // 2 algorithm bytes + 8 id bytes + 32 key bytes = 42.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("the update key is not a minisign public key");
    MinisignKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view text) {
    if (sodium_init() < 0) return fail("libsodium could not start");
    const std::string whole = unwrap(text);
    const auto lines = lines_of(whole);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED))
        return fail("the update's signature is not a minisign signature");
    const auto sig = from_base64(lines[1]);
    const auto global = from_base64(lines[3]);
    // 2 algorithm bytes + 8 id bytes + 64 signature bytes = 74.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return fail("the update's signature is not a minisign signature");
    MinisignSignature read;
    read.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!read.prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return fail("the update's signature uses an unknown algorithm");

    std::array<std::uint8_t, 8> id{};
    std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
    if (id != key.id)
        return fail(fmt::format("the update was signed with another key ({}, expected {})", key_id_text(id),
                                key_id_text(key.id)));
    std::copy(sig->begin() + 10, sig->end(), read.signature.begin());
    // Kept byte for byte, without trimming, because the global signature below is computed over
    // exactly these characters.
    read.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));

    // The trusted comment is signed together with the signature.
    std::string covered(reinterpret_cast<const char*>(read.signature.data()), read.signature.size());
    covered += read.trusted_comment;
    if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const std::uint8_t*>(covered.data()),
                                    covered.size(), key.key.data()) != 0)
        return fail("the update's signature comment does not verify");
    return read;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data) {
    if (sodium_init() < 0) return fail("libsodium could not start");
    int verified;
    if (signature.prehashed) {
        // The hash must be unkeyed and have the full 64 bytes: the signature covers that digest,
        // and another length would give a different one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                           data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified =
            crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const std::uint8_t*>(data.data()),
                                        data.size(), key.key.data());
    }
    if (verified != 0) return fail("the update's signature does not match the downloaded file");
    return {};
}

}  // namespace vantoli
