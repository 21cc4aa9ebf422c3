/*
 * Feeds bytes to the BLAKE3 library and writes the digest as hexadecimal text. The library's state
 * stays behind a pointer, so the header needs no BLAKE3 include; blake3_hex runs the whole
 * sequence for one buffer.
 */
#include "base/hashing.h"

#include <blake3.h>

namespace vantoli {

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : m_state(std::make_unique<State>()) { blake3_hasher_init(&m_state->hasher); }

Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(const void* data, size_t size) { blake3_hasher_update(&m_state->hasher, data, size); }

std::string Blake3Hasher::finish_hex() const {
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&m_state->hasher, out, BLAKE3_OUT_LEN);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * BLAKE3_OUT_LEN);
    for (uint8_t b : out) {
        // High half first: the byte 0xA7 gives a, then 7.
        hex.push_back(DIGITS[b >> 4]);
        hex.push_back(DIGITS[b & 15]);
    }
    return hex;
}

std::string blake3_hex(std::string_view bytes) {
    Blake3Hasher h;
    h.update(bytes);
    return h.finish_hex();
}

}  // namespace vantoli
