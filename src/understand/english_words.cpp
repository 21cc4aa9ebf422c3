/*
 * Unpacks a gzip-compressed word list linked into the program and answers membership questions
 * from it. The first call to any of the public functions builds the list through word_list(), and
 * later calls share that one hash set, which is not changed again. Inflected forms are found by
 * cutting an ending and looking up what remains.
 */
#include "understand/english_words.h"

#include <zlib.h>

#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

extern const unsigned char VANTOLI_ENGLISH_WORDS_GZ[];
extern const std::size_t VANTOLI_ENGLISH_WORDS_GZ_SIZE;

namespace vantoli {
namespace {

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct WordList {
    std::string text;  // the unpacked list: one word a line
    // Views into `text`, not copies, so `text` must neither change nor move once this is filled.
    std::unordered_set<std::string_view, TransparentHash, std::equal_to<>> words;
};

// The packed list is part of the program: failing to unpack it is a build
// fault, not a run-time condition.
[[noreturn]] void broken_list(const char* what) {
    std::fprintf(stderr, "vantoli: the built-in English word list is damaged (%s)\n", what);
    std::abort();
}

std::string unpack() {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) broken_list("inflateInit2");
    stream.next_in = const_cast<Bytef*>(VANTOLI_ENGLISH_WORDS_GZ);
    stream.avail_in = static_cast<uInt>(VANTOLI_ENGLISH_WORDS_GZ_SIZE);
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    // Ends only at the end of the stream. Data that stops early makes inflate report a lack of
    // progress, which counts as damage and aborts.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) broken_list("inflate");
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    }
    inflateEnd(&stream);
    return out;
}

const WordList& word_list() {
    // A local static is initialised once even when several threads arrive together; the list is
    // never freed.
    static const WordList* list = [] {
        auto* built = new WordList{unpack(), {}};
        built->words.reserve(240'000);
        std::string_view rest = built->text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view word = rest.substr(0, end);
            if (!word.empty()) built->words.insert(word);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return built;
    }();
    return *list;
}

}  // namespace

bool is_english_word(std::string_view word) { return word_list().words.contains(word); }

bool is_english_word_form(std::string_view word) {
    if (is_english_word(word)) return true;
    constexpr std::array<std::string_view, 5> ENDINGS = {"es", "s", "ed", "d", "ing"};
    // "making" gives "mak", then "make". For "used", "ed" leaves two letters and is passed over,
    // but "d" leaves "use".
    for (std::string_view ending : ENDINGS) {
        if (!word.ends_with(ending)) continue;
        const std::string_view stem = word.substr(0, word.size() - ending.size());
        if (stem.size() < 3) continue;
        if (is_english_word(stem) || is_english_word(std::string(stem) + "e")) return true;
    }
    return false;
}

std::size_t english_word_count() { return word_list().words.size(); }

}  // namespace vantoli
