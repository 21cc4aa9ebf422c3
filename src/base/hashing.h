// BLAKE3 digests, as lower-case hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantoli {

class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // 64 lower-case hexadecimal characters of the 32-byte digest.
    std::string finish_hex() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string blake3_hex(std::string_view bytes);

}  // namespace vantoli
