// E-mail reader: headers, encoded words, transfer encodings and the MIME tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/markup.h"
#include "extract/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)vantoli::email_text(bytes);
    (void)vantoli::decode_encoded_words(bytes);
    return 0;
}
