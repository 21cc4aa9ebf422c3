// The encoders and the quantiser. They see only pixels we decoded ourselves,
// so they run in the app's own process.
#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <omp.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <optional>

#include "images/codecs.h"
#include "images/jpeg_error.h"

namespace vantoli::images {
namespace {

// Shifting and masking gives little-endian bytes whatever the host's own order: 0x0128 is appended
// as 28 then 01.
void put_le16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
// The low half goes first, so 54 becomes 36 00 00 00 in hex.
void put_le32(std::string& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

// ---- PNG ------------------------------------------------------------------

void png_append(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the output string that encode_png registers. libpng hands over its pieces
    // in file order, so appending is enough.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// An explicit no-op is needed because libpng replaces a null flush callback with its stdio one,
// which would treat the string as a FILE.
void png_flush_nothing(png_structp) {}
// libpng requires that an error handler never return. The message is stored first, so the setjmp
// branch in encode_png can report it after the jump.
void png_fail(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// ---- GIF ------------------------------------------------------------------

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
    // UserData is the string given to EGifOpen. giflib compares the returned count with the one it
    // asked for and treats a difference as a write error.
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

// ---- TIFF -----------------------------------------------------------------

struct TiffOut {
    // Together these fields act as a seekable file in memory. The position may lie past the end of
    // the bytes after a seek; a read there gives nothing and a write there grows the string.
    std::string bytes;
    toff_t at = 0;
};
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<TiffOut*>(h);
    if (m->at >= m->bytes.size()) return 0;
    // A read near the end is shortened: with 100 bytes held and the position at 90, a request for
    // 20 copies 10 and leaves the position at 100.
    const size_t take = std::min<size_t>(static_cast<size_t>(n), m->bytes.size() - m->at);
    std::memcpy(out, m->bytes.data() + m->at, take);
    m->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t tiff_write(thandle_t h, void* data, tmsize_t n) {
    auto* m = static_cast<TiffOut*>(h);
    // libtiff goes back to patch offsets it has already written, so a write overwrites in place
    // and grows the string only when it runs past the end. Writing 4 bytes at position 4 of 8
    // keeps the size at 8; any gap left by a seek is filled with zeros.
    if (m->at + static_cast<size_t>(n) > m->bytes.size()) m->bytes.resize(m->at + static_cast<size_t>(n));
    std::memcpy(m->bytes.data() + m->at, data, static_cast<size_t>(n));
    m->at += static_cast<toff_t>(n);
    return n;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffOut*>(h);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    // The offset type is unsigned, so a backward seek arrives as a wrapped value, and the addition
    // wraps back to the right position.
    m->at = base + off;
    return m->at;
}
// There is nothing to release here: encode_tiff owns the TiffOut, and its bytes must outlive
// TIFFClose.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffOut*>(h)->bytes.size(); }
// Returning 0 says that mapping is unavailable, so libtiff uses the read and seek callbacks
// instead.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// ---- quantiser --------------------------------------------------------------

struct LiqFree {
    // One deleter serves all three handle types; the pointer's type picks the matching destroy
    // function.
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// The indices hold one byte per pixel in row order, each pointing into a palette of at most 256
// RGBA colours.
struct Quantized {
    std::vector<liq_color> palette;
    std::vector<unsigned char> indices;
};

// libimagequant parallelises with OpenMP. On a small image a team's start
// and its spinning barriers cost more than they save, and the batch's four
// workers each leading a team of every core oversubscribe the machine; so a
// small image is quantized on the calling thread alone.
constexpr std::uint64_t QUANTIZE_PARALLEL_PIXELS = 1'000'000;

// Sets the calling thread's OpenMP team size for a scope.
class OpenMpTeam {
public:
    // The old size is read before the new one is set, so the destructor can put it back on every
    // way out of the scope, early returns included.
    explicit OpenMpTeam(int threads) : m_saved(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~OpenMpTeam() { omp_set_num_threads(m_saved); }
    OpenMpTeam(const OpenMpTeam&) = delete;
    OpenMpTeam& operator=(const OpenMpTeam&) = delete;

private:
    int m_saved;
};

// Expands the pixels to RGBA, builds a palette, then maps each pixel to an index. Declaration
// order matters: locals are destroyed in reverse, so the libimagequant handles go before the
// pixels that the input image points at, and the OpenMP team size is restored after the handles
// are gone.
Result<Quantized> quantize_indices(const Image& image, float dithering) {
    const Image rgba = with_channels(image, 4);
    if (rgba.pixel_count() > 0xffffffffULL) return fail("the image is too large to quantize");
    // Left empty for large images, which keep the thread's current team size. 999 by 1000 pixels
    // runs on one thread, while 1000 by 1000 reaches the threshold and does not.
    std::optional<OpenMpTeam> team;
    if (rgba.pixel_count() < QUANTIZE_PARALLEL_PIXELS) team.emplace(1);
    std::unique_ptr<liq_attr, LiqFree> attr(liq_attr_create());
    if (!attr) return fail("the quantiser could not start");
    // 256 colours is the most that a one-byte index can address.
    liq_set_max_colors(attr.get(), 256);
    liq_set_speed(attr.get(), 4);
    std::unique_ptr<liq_image, LiqFree> input(liq_image_create_rgba(
        attr.get(), rgba.pixels.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height), 0));
    if (!input) return fail("the quantiser refused the image");
    liq_result* raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK || !raw)
        return fail("the image could not be quantized");
    std::unique_ptr<liq_result, LiqFree> result(raw);
    // Dithering is applied during remapping, so the level has to be set before
    // liq_write_remapped_image.
    liq_set_dithering_level(result.get(), dithering);
    Quantized out;
    out.indices.resize(rgba.pixel_count());
    if (liq_write_remapped_image(result.get(), input.get(), out.indices.data(), out.indices.size()) != LIQ_OK)
        return fail("the image could not be remapped");
    // The palette is fetched after remapping, which may still refine its colours. It belongs to
    // the result handle, so the entries are copied out before that handle is destroyed.
    const liq_palette* palette = liq_get_palette(result.get());
    out.palette.assign(palette->entries, palette->entries + palette->count);
    return out;
}

}  // namespace

// Converts between 1 (grey), 2 (grey and alpha), 3 (RGB) and 4 (RGBA) channels by way of a full r,
// g, b, a value per pixel. A matching count returns a plain copy. Removing alpha just discards it;
// colours are not blended with a background.
Image with_channels(const Image& image, std::uint8_t channels) {
    if (image.channels == channels) return image;
    Image out = Image::blank(image.width, image.height, channels);
    const size_t n = image.pixel_count();
    const unsigned from = image.channels;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* s = &image.pixels[i * from];
        unsigned char* d = &out.pixels[i * channels];
        unsigned char r, g, b, a;
        if (from <= 2) {
            r = g = b = s[0];
            // A source without alpha counts as fully opaque.
            a = from == 2 ? s[1] : 255;
        } else {
            r = s[0], g = s[1], b = s[2];
            a = from == 4 ? s[3] : 255;
        }
        switch (channels) {
            case 1:
            case 2:
                // The weights add up to 1000 and the 500 rounds to nearest. Pure red gives (76245
                // + 500) / 1000 = 76, and white gives 255500 / 1000 = 255, so the result always
                // fits a byte.
                d[0] = from <= 2 ? r : static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
                if (channels == 2) d[1] = a;
                break;
            default:
                d[0] = r, d[1] = g, d[2] = b;
                if (channels == 4) d[3] = a;
        }
    }
    return out;
}

// Copies row by row and does no bounds check, so the caller must keep x + width and y + height
// within the image. The size_t casts stop the source offset from wrapping in 32 bits. With 30-byte
// RGB rows, x = 2 and y = 1 start the copy at byte 36.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    Image out = Image::blank(width, height, image.channels);
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(out.pixels.data() + row * out.row_bytes(),
                    image.pixels.data() + (size_t{y} + row) * image.row_bytes() + size_t{x} * image.channels,
                    out.row_bytes());
    return out;
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
    if (image.channels != 1 && image.channels != 3) return fail("JPEG takes grey or RGB pixels");
    jpeg_compress_struct info{};
    JpegError error{};
    // jpeg_std_error fills in every handler, so error_exit must be replaced after it; the
    // library's default one ends the process.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The jump target is set before jpeg_create_compress because that call can already report an
    // error. Zeroing info at its declaration lets jpeg_destroy_compress run even if creation never
    // got far.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return fail(error.message);
    }
    jpeg_create_compress(&info);
    // With a null buffer libjpeg allocates and grows the memory itself using malloc, hence
    // std::free below. The pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // quantisation tables, so the quality must come afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row[1] = {const_cast<unsigned char*>(image.pixels.data() + info.next_scanline * image.row_bytes())};
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

Result<std::string> encode_png(const Image& image) {
    std::string out, message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
    if (!png) return fail("out of memory");
    png_infop info = png_create_info_struct(png);
    // Frees both libpng structs on every later return, including the one reached by longjmp.
    // libpng accepts a null info here, so a failed png_create_info_struct is covered too.
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_write_struct(png, info); }
    } release{&png, &info};
    if (!info) return fail("out of memory");
    // Allocated before setjmp so that a jump out of libpng does not skip over the vector's
    // construction and destruction.
    std::vector<png_bytep> rows(image.height);
    if (setjmp(png_jmpbuf(png))) return fail(message);
    png_set_write_fn(png, &out, png_append, png_flush_nothing);
    // Indexed by channel count, with slot 0 as filler: 3 channels picks PNG_COLOR_TYPE_RGB.
    constexpr int TYPES[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                             PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image.width, image.height, 8, TYPES[image.channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.pixels.data() + size_t{y} * image.row_bytes());
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return out;
}

Result<std::string> encode_webp(const Image& image, int quality) {
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return fail(fmt::format("WebP images can be at most {} pixels a side", WEBP_MAX_DIMENSION));
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75)) return fail("the WebP encoder could not start");
    // Qualities up to 99 are lossy; 100 and above switch to lossless.
    if (quality <= 99) {
        config.lossless = 0;
        config.quality = static_cast<float>(quality);
        config.alpha_compression = 1;
    } else {
        config.lossless = 1;
        // In lossless mode this value sets the compression effort, not how much detail is lost.
        config.quality = 75;
        config.alpha_compression = 0;
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("the WebP encoder could not start");
    // Keeps the imported samples as ARGB instead of converting them to YUV at import, which would
    // already lose colour in lossless mode.
    picture.use_argb = 1;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    // The picture itself lives on the stack; this frees only the pixel memory that libwebp
    // attaches to it, on every return.
    std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> owned(&picture, WebPPictureFree);
    // The importers used here take RGB or RGBA, so grey images are widened first.
    const Image source = with_channels(image, image.has_alpha() ? 4 : 3);
    const int stride = static_cast<int>(source.row_bytes());
    const int imported = source.channels == 4 ? WebPPictureImportRGBA(&picture, source.pixels.data(), stride)
                                              : WebPPictureImportRGB(&picture, source.pixels.data(), stride);
    if (!imported) return fail("the WebP encoder ran out of memory");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &picture);
    // The bytes are copied before the writer is cleared, and the result is checked only
    // afterwards, so the writer's memory is released on success and failure alike.
    std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok) return fail(fmt::format("WebP encoding failed (error {})", static_cast<int>(picture.error_code)));
    return out;
}

Result<std::string> encode_gif(const Image& image) {
    if (image.width > 0xffff || image.height > 0xffff) return fail("GIF images can be at most 65535 pixels a side");
    const Quantized q = VTL_TRY(quantize_indices(image, 1.0f));
    // A GIF frame can name one transparent index. The first palette entry with alpha below 128
    // takes that role; -1 means there is none.
    int transparent = -1;
    // giflib wants a colour map whose size is a power of two, so the table always has 256 entries
    // and those beyond the palette stay black.
    std::vector<GifColorType> colours(256);
    for (size_t i = 0; i < q.palette.size(); ++i) {
        colours[i] = {q.palette[i].r, q.palette[i].g, q.palette[i].b};
        if (q.palette[i].a < 128 && transparent < 0) transparent = static_cast<int>(i);
    }
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (!gif) return fail(GifErrorString(error));
    // For the failure paths only: the close error is ignored because the earlier failure is the
    // one reported.
    const auto close = [&] {
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
    };
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Selects GIF89a, the version that has the graphics control extension. It must precede
    // EGifPutScreenDesc, which writes the version into the header.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map) == GIF_ERROR) {
        GifFreeMapObject(map);
        close();
        return fail("the GIF header could not be written");
    }
    // giflib keeps its own copy of the map in the screen descriptor, so this one is freed on both
    // paths.
    GifFreeMapObject(map);
    // The extension applies to the image that follows it, so it is written before the image
    // descriptor.
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&gcb, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false, nullptr) ==
        GIF_ERROR) {
        close();
        return fail("the GIF frame could not be written");
    }
    // EGifPutLine takes a mutable pointer and may mask the pixels in place, while q is const, so
    // it gets a copy.
    std::vector<GifPixelType> indices(q.indices.begin(), q.indices.end());
    for (std::uint32_t y = 0; y < image.height; ++y)
        if (EGifPutLine(gif, indices.data() + size_t{y} * image.width, static_cast<int>(image.width)) == GIF_ERROR) {
            close();
            return fail("the GIF pixels could not be written");
        }
    // Closing writes the trailer, so the string is complete only after this call. It also frees
    // the handle, which is why the close lambda is not used here.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) return fail(GifErrorString(error));
    return out;
}

Result<std::string> encode_bmp(const Image& image) {
    const Image rgb = with_channels(image, 3);
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15, and (15 + 3) / 4 * 4
    // gives 16.
    const size_t stride = (size_t{rgb.width} * 3 + 3) / 4 * 4;
    const size_t data = stride * rgb.height;
    // The 54 bytes are a 14-byte file header and a 40-byte info header. The total has to fit the
    // 32-bit size field.
    if (data + 54 > 0xffffffffULL) return fail("the image is too large for a BMP file");
    std::string out;
    out.reserve(54 + data);
    out += "BM";
    put_le32(out, static_cast<std::uint32_t>(54 + data));
    put_le32(out, 0);
    put_le32(out, 54);
    put_le32(out, 40);
    put_le32(out, rgb.width);
    // A positive height declares the rows bottom-up, which the loop below must match.
    put_le32(out, rgb.height);
    put_le16(out, 1);
    put_le16(out, 24);
    put_le32(out, 0);
    put_le32(out, static_cast<std::uint32_t>(data));
    put_le32(out, 2835);
    put_le32(out, 2835);
    put_le32(out, 0);
    put_le32(out, 0);
    std::string row(stride, '\0');
    // Testing before the decrement lets the unsigned counter finish at row 0 without wrapping: a
    // height of 2 visits 1, then 0. The row buffer is reused, and its padding bytes stay zero
    // because the inner loop never touches them.
    for (std::uint32_t y = rgb.height; y-- > 0;) {
        const unsigned char* s = rgb.pixels.data() + size_t{y} * rgb.row_bytes();
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            // BMP stores blue, green, red, so the first and third bytes trade places.
            row[x * 3] = static_cast<char>(s[x * 3 + 2]);
            row[x * 3 + 1] = static_cast<char>(s[x * 3 + 1]);
            row[x * 3 + 2] = static_cast<char>(s[x * 3]);
        }
        out += row;
    }
    return out;
}

Result<std::string> encode_tiff(const Image& image) {
    // These handlers are global to the process; setting them to null stops libtiff printing to
    // stderr. Failures are reported through the return values instead.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TiffOut memory;
    TIFF* tif = TIFFClientOpen("image", "w", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                               tiff_unmap);
    if (!tif) return fail("the TIFF encoder could not start");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the Deflate codec, so it can be set only after the compression
    // has been chosen.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (image.has_alpha()) {
        // Tells readers that the colours are not premultiplied by alpha.
        std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Passing 0 lets libtiff choose the strip height. It works from the row size, so the
    // dimensions and sample fields must be set first.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // The predictor works in place on the row it is given: hand it a copy.
    std::vector<unsigned char> row(image.row_bytes());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.pixels.data() + size_t{y} * image.row_bytes(), row.size());
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            TIFFClose(tif);
            return fail("the TIFF rows could not be written");
        }
    }
    // TIFFClose flushes the last strip and writes the directory through the callbacks, so the
    // bytes may be taken only after it.
    TIFFClose(tif);
    return std::move(memory.bytes);
}

Result<std::string> encode_ico(const Image& image) {
    if (image.width > 256 || image.height > 256) return fail("icons can be at most 256 pixels a side");
    // The icon holds its one image as PNG, which every current reader takes.
    const std::string png = VTL_TRY(encode_png(with_channels(image, 4)));
    std::string out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, 1);
    // Each side has a single byte, in which 0 stands for 256: a 48-pixel icon stores 48, a
    // 256-pixel one stores 0.
    out += static_cast<char>(image.width == 256 ? 0 : image.width);
    out += static_cast<char>(image.height == 256 ? 0 : image.height);
    out += '\0';
    out += '\0';
    put_le16(out, 1);
    put_le16(out, 32);
    put_le32(out, static_cast<std::uint32_t>(png.size()));
    // The PNG starts right after the 6-byte header and the one 16-byte directory entry: 6 + 16 =
    // 22.
    put_le32(out, 22);
    out += png;
    return out;
}

// Looks each index up in the palette again, so the result is an ordinary image with at most 256
// distinct colours. Alpha is kept only if the source had it; otherwise the output is RGB.
Result<Image> quantize_256(const Image& image, float dithering) {
    const Quantized q = VTL_TRY(quantize_indices(image, dithering));
    Image out = Image::blank(image.width, image.height, image.has_alpha() ? 4 : 3);
    for (size_t i = 0; i < q.indices.size(); ++i) {
        const liq_color& c = q.palette[q.indices[i]];
        unsigned char* d = &out.pixels[i * out.channels];
        d[0] = c.r, d[1] = c.g, d[2] = c.b;
        if (out.channels == 4) d[3] = c.a;
    }
    return out;
}

}  // namespace vantoli::images
