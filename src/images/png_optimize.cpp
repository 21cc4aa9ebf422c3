/*
 * Shrinks a PNG by storing the same pixels in a shorter form. optimize_png drives the work: parse
 * checks the container and joins the image data, inflate_all and unfilter turn it into plain rows,
 * and reduce may rewrite these in a narrower layout. Each strategy then filters and deflates the
 * same rows, and the shortest result goes into a rebuilt file. Raw carries the state between the
 * steps, and its sizes, depth and colour must describe its rows, so a step that changes one
 * updates the others too. Chunk data are views into the input, which has to outlive them.
 */
#include "images/png_optimize.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "images/codecs.h"

namespace vantoli::images {
namespace {

constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// PNG integers have their most significant byte first: 00 00 01 02 reads as 258. The caller makes
// sure that four bytes are there.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
// The length counts the data alone, while the checksum covers type and data but not the length;
// hence `start` is taken after the length is written. `type` has to be exactly four bytes, as
// nothing here pads or cuts it.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const size_t start = out.size();
    out += type;
    out += data;
    const auto* p = reinterpret_cast<const Bytef*>(out.data() + start);
    put_be32(out, static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(out.size() - start))));
}

struct Chunk {
    std::string type;
    std::string_view data;
};

struct Parsed {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    std::vector<Chunk> chunks;  // in file order, IDAT included
    std::string idat;           // every IDAT's data, joined
};

// Walks the chunks from the signature to IEND and gives nothing as soon as a length, checksum or
// position is wrong. A file that stops before IEND fails the size check; bytes after IEND are not
// looked at. Whether colour and depth go together is left to valid_depth.
std::optional<Parsed> parse(std::string_view png) {
    if (png.substr(0, 8) != SIGNATURE) return std::nullopt;
    Parsed parsed;
    size_t at = 8;
    bool ended = false;
    while (!ended) {
        // Twelve bytes are the least a chunk takes: length, type and checksum at four each. `at`
        // never passes the end, so the subtraction cannot wrap.
        if (png.size() - at < 12) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::uint32_t length = be32(p);
        // Compared with what is left rather than added to `at`, so the test cannot overflow
        // whatever the length field says.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, length);
        const auto crc = crc32(0, p + 4, length + 4);
        if (crc != be32(p + 8 + length)) return std::nullopt;
        if (type == "IHDR") {
            // IHDR must come first and only once; the branch below turns away any other chunk in
            // first place.
            if (length != 13 || !parsed.chunks.empty()) return std::nullopt;
            const auto* d = reinterpret_cast<const unsigned char*>(data.data());
            parsed.width = be32(d);
            parsed.height = be32(d + 4);
            parsed.depth = d[8];
            parsed.colour = d[9];
            parsed.interlace = d[12];
        } else if (parsed.chunks.empty()) {
            return std::nullopt;
        }
        // The zlib stream may be split between IDAT chunks at any byte, so it can be inflated only
        // once joined.
        if (type == "IDAT") parsed.idat.append(data);
        if (type == "IEND") ended = true;
        parsed.chunks.push_back({std::string(type), data});
        at += 12 + length;
    }
    if (parsed.width == 0 || parsed.height == 0 || parsed.idat.empty()) return std::nullopt;
    return parsed;
}

// Samples per pixel for a PNG colour type, a palette index counting as one. An unknown type gives
// 0, which would make rows of no bytes, so optimize_png calls valid_depth before it works out any
// size.
int channels_of(int colour) {
    switch (colour) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

bool valid_depth(int colour, int depth) {
    switch (colour) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Rows without their filter bytes.
struct Raw {
    std::uint32_t width = 0, height = 0;
    int depth = 8, colour = 0;
    size_t row_bytes = 0;
    size_t pixel_bytes = 1;  // filter distance
    std::vector<unsigned char> rows;
};

// Rows end on a whole byte, so the bits are rounded up: ten pixels at 1 bit take (10 + 7) / 8 = 2
// bytes. Starting from size_t keeps the product out of int.
size_t row_bytes_of(std::uint32_t width, int colour, int depth) {
    return (size_t{width} * channels_of(colour) * depth + 7) / 8;
}

// `expected` is the size the header calls for, and the buffer never grows past it, however much
// the stream would unpack to.
std::optional<std::vector<unsigned char>> inflate_all(std::string_view data, size_t expected) {
    std::vector<unsigned char> out(expected);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    const size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    // Z_BUF_ERROR passes as well, because a full output buffer can stop inflate before it reports
    // the end; the byte count then decides whether the rows are complete.
    if ((status != Z_STREAM_END && status != Z_BUF_ERROR) || produced != expected) return std::nullopt;
    return out;
}

// Picks the neighbour (left, up, up-left) nearest to a + b - c. With a = 10, b = 20, c = 15 the
// estimate is 15, the distances are 5, 5 and 0, and c wins. Ties go to a, then b; reader and
// writer of a PNG must agree on this order.
unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Predictions read bytes already restored in `out` and in the row above, so rows and bytes must be
// handled in ascending order. Neighbours outside the image count as 0. Sums wrap at 256: 10 stored
// on a prediction of 250 gives 260, kept as 4.
bool unfilter(const std::vector<unsigned char>& filtered, Raw& raw) {
    raw.rows.assign(raw.row_bytes * raw.height, 0);
    const size_t bpp = raw.pixel_bytes;
    for (std::uint32_t y = 0; y < raw.height; ++y) {
        const unsigned char* in = &filtered[y * (raw.row_bytes + 1)];
        unsigned char* out = &raw.rows[y * raw.row_bytes];
        const unsigned char* up = y ? out - raw.row_bytes : nullptr;
        const int type = in[0];
        ++in;
        for (size_t i = 0; i < raw.row_bytes; ++i) {
            const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0, c = (up && i >= bpp) ? up[i - bpp] : 0;
            int value = in[i];
            switch (type) {
                case 0:
                    break;
                case 1:
                    value += a;
                    break;
                case 2:
                    value += b;
                    break;
                case 3:
                    value += (a + b) / 2;
                    break;
                case 4:
                    value += paeth(a, b, c);
                    break;
                default:
                    // An unknown filter type fails the whole image, since later rows may build on
                    // this one.
                    return false;
            }
            out[i] = static_cast<unsigned char>(value);
        }
    }
    return true;
}

// The inverse of unfilter: the same neighbours, subtracted instead of added, so 4 on a prediction
// of 250 becomes -246, stored as 10. It reads only the plain rows, so a row can be tried with
// several types in any order. `out` needs row_bytes + 1 bytes.
void filter_row(const Raw& raw, std::uint32_t y, int type, unsigned char* out) {
    const unsigned char* row = &raw.rows[y * raw.row_bytes];
    const unsigned char* up = y ? row - raw.row_bytes : nullptr;
    const size_t bpp = raw.pixel_bytes;
    out[0] = static_cast<unsigned char>(type);
    for (size_t i = 0; i < raw.row_bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = (up && i >= bpp) ? up[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
        }
        out[i + 1] = static_cast<unsigned char>(row[i] - predicted);
    }
}

// None and Sub use one filter type for the whole image; MinSum and Bigrams choose a type for each
// row by a score, the lowest winning.
enum class Strategy { None, Sub, MinSum, Bigrams };

// Bytes are read as signed, so a small step down costs as little as a small step up: 255 counts as
// 1, 200 as 56. Index 0 is the filter byte and is left out.
size_t sum_abs(const unsigned char* row, size_t n) {
    size_t sum = 0;
    for (size_t i = 1; i <= n; ++i)
        sum += static_cast<size_t>(std::abs(static_cast<int>(static_cast<signed char>(row[i]))));
    return sum;
}
// Counts the different pairs of adjacent bytes, as repeated pairs suggest a row that deflates
// well. `seen` has a slot for each of the 65536 pairs and holds the stamp of the last row that had
// it; a new stamp for each call saves clearing the table. Stamps start at 1 because 0 means
// unseen.
size_t distinct_bigrams(const unsigned char* row, size_t n, std::vector<std::uint32_t>& seen, std::uint32_t stamp) {
    size_t count = 0;
    for (size_t i = 1; i < n; ++i) {
        const size_t key = (size_t{row[i]} << 8) | row[i + 1];
        if (seen[key] != stamp) seen[key] = stamp, ++count;
    }
    return count;
}

std::vector<unsigned char> filtered(const Raw& raw, Strategy strategy) {
    const size_t line = raw.row_bytes + 1;
    std::vector<unsigned char> out(line * raw.height);
    std::vector<unsigned char> candidate(line);
    std::vector<std::uint32_t> seen(65536, 0);
    std::uint32_t stamp = 0;
    for (std::uint32_t y = 0; y < raw.height; ++y) {
        unsigned char* target = &out[y * line];
        if (strategy == Strategy::None || strategy == Strategy::Sub) {
            filter_row(raw, y, strategy == Strategy::None ? 0 : 1, target);
            continue;
        }
        size_t best = SIZE_MAX;
        for (int type = 0; type <= 4; ++type) {
            filter_row(raw, y, type, candidate.data());
            const size_t score = strategy == Strategy::MinSum
                                     ? sum_abs(candidate.data(), raw.row_bytes)
                                     : distinct_bigrams(candidate.data(), raw.row_bytes, seen, ++stamp);
            // Strictly less, so a tie keeps the lower filter type. A row of one byte has no pairs,
            // scores 0 throughout under Bigrams and stays at type 0.
            if (score < best) {
                best = score;
                std::memcpy(target, candidate.data(), line);
            }
        }
    }
    return out;
}

// Reductions that change no pixel. `palette` and `transparency` receive a
// new palette when one is made.
void reduce(Raw& raw, std::string& palette, std::string& transparency) {
    const size_t pixels = size_t{raw.width} * raw.height;
    // A 16-bit sample fits in 8 bits without loss only if its two bytes are equal, as 0xAB widens
    // to 0xABAB. A single sample that differs ends reduce here with the image untouched.
    if (raw.depth == 16) {
        bool fits = true;
        for (size_t i = 0; i + 1 < raw.rows.size() && fits; i += 2) fits = raw.rows[i] == raw.rows[i + 1];
        if (!fits) return;
        // Works in place because the read at i * 2 is never behind the write at i.
        for (size_t i = 0; i < raw.rows.size() / 2; ++i) raw.rows[i] = raw.rows[i * 2];
        raw.rows.resize(raw.rows.size() / 2);
        raw.depth = 8;
        raw.row_bytes /= 2;
        raw.pixel_bytes /= 2;
    }
    // From here on a sample is one byte and rows have no padding, so pixel i starts at i * ch.
    if (raw.depth != 8 || raw.colour == 0 || raw.colour == 3) return;
    int ch = channels_of(raw.colour);
    const bool alpha = raw.colour == 4 || raw.colour == 6;
    // Both start as what the colour type makes possible, and a single pixel can disprove either;
    // the scan stops once neither is left.
    bool opaque = alpha, grey = raw.colour == 2 || raw.colour == 6;
    for (size_t i = 0; i < pixels && (opaque || grey); ++i) {
        const unsigned char* p = &raw.rows[i * ch];
        if (alpha && p[ch - 1] != 255) opaque = false;
        if (ch >= 3 && (p[0] != p[1] || p[1] != p[2])) grey = false;
    }
    const int colour_channels = alpha ? ch - 1 : ch;
    const int new_colour_channels = grey ? 1 : colour_channels;
    const bool keep_alpha = alpha && !opaque;
    // RGBA that is all grey and all opaque goes from 4 channels to 1 + 0 = 1; with one translucent
    // pixel it goes to 1 + 1 = 2.
    const int new_ch = new_colour_channels + (keep_alpha ? 1 : 0);
    if (new_ch != ch) {
        std::vector<unsigned char> rows(pixels * new_ch);
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned char* p = &raw.rows[i * ch];
            unsigned char* d = &rows[i * new_ch];
            for (int c = 0; c < new_colour_channels; ++c) d[c] = p[c];
            if (keep_alpha) d[new_colour_channels] = p[ch - 1];
        }
        raw.rows = std::move(rows);
        raw.colour = new_colour_channels == 1 ? (keep_alpha ? 4 : 0) : (keep_alpha ? 6 : 2);
        ch = new_ch;
        raw.row_bytes = size_t{raw.width} * ch;
        raw.pixel_bytes = static_cast<size_t>(ch);
    }
    if (raw.colour == 0) return;
    // A palette when at most 256 colours are used; translucent entries first
    // so that tRNS stays short.
    std::map<std::uint32_t, int> colours;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = &raw.rows[i * ch];
        std::uint32_t key = 0;
        // The key is red, green, blue, alpha from the top byte down, with 255 for a missing alpha.
        // Two channels are grey and alpha, so the key is rebuilt with grey three times: grey 0x10
        // at alpha 0x80 gives 0x10101080.
        for (int c = 0; c < 4; ++c) key = (key << 8) | (c < ch ? p[c] : 255);
        if (ch == 2)
            key = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[0]} << 8) | p[1];
        // The 257th colour ends the attempt. The channel reduction above stands, and `palette`
        // stays empty, which tells optimize_png that no palette was made.
        if (colours.emplace(key, 0).second && colours.size() > 256) return;
    }
    std::vector<std::uint32_t> order;
    for (const auto& [key, index] : colours) order.push_back(key);
    std::stable_partition(order.begin(), order.end(), [](std::uint32_t key) { return (key & 0xff) != 255; });
    palette.clear();
    transparency.clear();
    for (size_t i = 0; i < order.size(); ++i) {
        colours[order[i]] = static_cast<int>(i);
        palette += static_cast<char>(order[i] >> 24);
        palette += static_cast<char>((order[i] >> 16) & 0xff);
        palette += static_cast<char>((order[i] >> 8) & 0xff);
        // tRNS holds one alpha per entry from the first on, and entries past its end are opaque.
        // This matches only because the translucent ones were moved to the front.
        if ((order[i] & 0xff) != 255) transparency += static_cast<char>(order[i] & 0xff);
    }
    const int depth = order.size() <= 2 ? 1 : order.size() <= 4 ? 2 : order.size() <= 16 ? 4 : 8;
    Raw indexed;
    indexed.width = raw.width;
    indexed.height = raw.height;
    indexed.depth = depth;
    indexed.colour = 3;
    indexed.row_bytes = row_bytes_of(raw.width, 3, depth);
    indexed.pixel_bytes = 1;
    indexed.rows.assign(indexed.row_bytes * raw.height, 0);
    for (std::uint32_t y = 0; y < raw.height; ++y)
        for (std::uint32_t x = 0; x < raw.width; ++x) {
            const unsigned char* p = &raw.rows[(size_t{y} * raw.width + x) * ch];
            // Must be built exactly as in the counting loop: operator[] would quietly insert an
            // unknown key with index 0.
            std::uint32_t key = 0;
            for (int c = 0; c < 4; ++c) key = (key << 8) | (c < ch ? p[c] : 255);
            if (ch == 2)
                key = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[0]} << 8) | p[1];
            const unsigned index = static_cast<unsigned>(colours[key]);
            // Pixels fill a byte from its high bits down. At depth 4, x = 2 starts at bit 8 and is
            // shifted by 4, x = 3 at bit 12 and is shifted by 0, both in byte 1. The OR relies on
            // the rows starting as zeros.
            const size_t bit = size_t{x} * depth;
            indexed.rows[y * indexed.row_bytes + bit / 8] |= static_cast<unsigned char>(index << (8 - depth - bit % 8));
        }
    raw = std::move(indexed);
}

// Gives an empty string on failure; a real zlib stream is never empty, so the caller can tell the
// two apart.
std::string deflate_zlib(const std::vector<unsigned char>& data, int level) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor) return {};
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
    const size_t n = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

}  // namespace

bool png_uses_large_settings(std::string_view png) {
    // Reads the fixed places of a leading IHDR: type at 12, width at 16, height at 20, hence the
    // 24 bytes. No checksum is looked at.
    if (png.size() < 24 || png.substr(0, 8) != SIGNATURE || png.substr(12, 4) != "IHDR") return false;
    const auto* p = reinterpret_cast<const unsigned char*>(png.data());
    return std::uint64_t{be32(p + 16)} * be32(p + 20) > PNG_LARGE_IMAGE_PIXELS;
}

std::optional<std::string> optimize_png(std::string_view png) {
    auto parsed = parse(png);
    if (!parsed) return std::nullopt;
    if (!valid_depth(parsed->colour, parsed->depth)) return std::nullopt;
    // Checked before any buffer is sized from the header's numbers, and in 64 bits so that the
    // product cannot wrap.
    if (std::uint64_t{parsed->width} * parsed->height > DECODE_PIXEL_LIMIT) return std::nullopt;
    // Interlaced images would have to be rebuilt pass by pass; they keep their bytes.
    if (parsed->interlace != 0) return std::string(png);
    Raw raw;
    raw.width = parsed->width;
    raw.height = parsed->height;
    raw.depth = parsed->depth;
    raw.colour = parsed->colour;
    raw.row_bytes = row_bytes_of(raw.width, raw.colour, raw.depth);
    // Filters look back one whole pixel but at least one byte: 16-bit RGBA gives 4 * 16 / 8 = 8,
    // while 1-bit grey gives 0 and is raised to 1.
    raw.pixel_bytes = std::max<size_t>(1, static_cast<size_t>(channels_of(raw.colour) * raw.depth / 8));
    auto inflated = inflate_all(parsed->idat, (raw.row_bytes + 1) * raw.height);
    if (!inflated || !unfilter(*inflated, raw)) return std::nullopt;
    // Frees the filtered copy before the strategies allocate their own.
    inflated.reset();

    // Chunks whose meaning depends on the colour type keep it unchanged.
    bool colour_bound = false;
    for (const Chunk& chunk : parsed->chunks)
        if (chunk.type == "tRNS" || chunk.type == "bKGD" || chunk.type == "sBIT" || chunk.type == "hIST")
            colour_bound = true;
    std::string palette, transparency;
    if (!colour_bound) reduce(raw, palette, transparency);

    const bool large = png_uses_large_settings(png);
    const std::vector<Strategy> strategies =
        large ? std::vector<Strategy>{Strategy::None, Strategy::Bigrams}
              : std::vector<Strategy>{Strategy::None, Strategy::Sub, Strategy::MinSum, Strategy::Bigrams};
    std::string best_data;
    for (Strategy strategy : strategies) {
        std::string compressed = deflate_zlib(filtered(raw, strategy), large ? 10 : 11);
        if (!compressed.empty() && (best_data.empty() || compressed.size() < best_data.size()))
            best_data = std::move(compressed);
    }
    if (best_data.empty()) return std::string(png);

    std::string out(SIGNATURE);
    bool idat_written = false;
    for (const Chunk& chunk : parsed->chunks) {
        if (chunk.type == "IHDR") {
            // Written from `raw`, not from the source chunk, because reduce may have changed depth
            // and colour. The last three bytes are compression, filter and interlace; interlaced
            // input has already returned.
            std::string header;
            put_be32(header, raw.width);
            put_be32(header, raw.height);
            header += static_cast<char>(raw.depth);
            header += static_cast<char>(raw.colour);
            header += std::string("\0\0\0", 3);
            put_chunk(out, "IHDR", header);
            continue;
        }
        // An RGB source may carry a suggested PLTE, which must not stand beside the new one.
        if (!palette.empty() && (chunk.type == "PLTE" || chunk.type == "tRNS")) continue;
        if (chunk.type == "IDAT") {
            // The whole stream takes the place of the first IDAT, so the later ones are dropped.
            if (idat_written) continue;
            // PLTE, then tRNS, then IDAT is the order PNG asks for.
            if (!palette.empty()) {
                put_chunk(out, "PLTE", palette);
                if (!transparency.empty()) put_chunk(out, "tRNS", transparency);
            }
            put_chunk(out, "IDAT", best_data);
            idat_written = true;
            continue;
        }
        put_chunk(out, chunk.type, chunk.data);
    }
    if (out.size() < png.size()) return out;
    return std::string(png);
}

}  // namespace vantoli::images
