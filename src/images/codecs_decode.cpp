// The decoders. Each checks the size its header declares against
// DECODE_PIXEL_LIMIT before it allocates pixels, and turns a library's
// failure into a DecodeError instead of a jump past our frames.
#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <type_traits>

#include "base/loadable_module.h"
#include "images/codecs.h"
#include "images/jpeg_error.h"

namespace vantoli::images {
namespace {

using Decoded = std::expected<Image, DecodeError>;

// DecodeError's size fields mean something only for TooLarge, so this helper zeroes them and
// carries the cause instead. It returns std::unexpected, which converts to Decoded, so a decoder
// can write "return failure(...)" at the point where it gives up.
std::unexpected<DecodeError> failure(DecodeFailure kind, std::string cause) {
    return std::unexpected(DecodeError{kind, std::move(cause), 0, 0});
}
std::unexpected<DecodeError> unsupported(std::string cause) {
    return failure(DecodeFailure::Unsupported, std::move(cause));
}
std::unexpected<DecodeError> undecodable(std::string cause) {
    return failure(DecodeFailure::CouldNotDecode, std::move(cause));
}
// The cause stays empty here, since width and height tell the whole story. The 64-bit parameters
// accept what over_limit was given. The callers pass values that started as 32-bit or int sizes,
// so narrowing them back loses nothing.
std::unexpected<DecodeError> too_large(std::uint64_t width, std::uint64_t height) {
    return std::unexpected(DecodeError{
        DecodeFailure::TooLarge, {}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
}
// The product is formed in 64 bits, so two 32-bit sides cannot wrap round to a small number. The
// limit itself still passes: 12000 x 10000 is exactly 120,000,000 and is decoded. Signed sizes
// must be checked for being positive before they come here, as a negative one would turn into a
// huge unsigned value.
bool over_limit(std::uint64_t width, std::uint64_t height) { return width * height > DECODE_PIXEL_LIMIT; }

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift. Left as int, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit. The caller must have checked that four bytes are
// there.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

enum class Format { Png, Jpeg, Gif, Webp, Bmp, Ico, Tiff, Unknown };

// Input shorter than a signature is no special case: substr then gives a shorter view, which
// compares unequal. Only the leading bytes count, so a match says which decoder to try and not
// that the file is whole.
Format by_signature(std::string_view b) {
    const auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
    if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts("\xff\xd8\xff")) return Format::Jpeg;
    if (starts("GIF8")) return Format::Gif;
    // RIFF is a container that other kinds of file use too, so the form name at offset 8 has to
    // match as well.
    if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return Format::Webp;
    if (starts("BM")) return Format::Bmp;
    // The length is given by hand because the signature holds NUL bytes. Built from the bare
    // literal, the view would end at the first NUL, have no length and match whatever the file
    // starts with. The big-endian TIFF mark below needs its length for the same reason.
    if (starts(std::string_view("\0\0\1\0", 4))) return Format::Ico;
    if (starts("II*") || starts(std::string_view("MM\0*", 4))) return Format::Tiff;
    return Format::Unknown;
}

// The comparison is exact, so the caller has to pass the extension in lower case and without its
// dot. This is consulted only when the signature is unknown, so a wrong extension cannot override
// recognised bytes.
Format by_extension(std::string_view ext) {
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif" || ext == "jpe") return Format::Jpeg;
    if (ext == "gif") return Format::Gif;
    if (ext == "webp") return Format::Webp;
    if (ext == "bmp") return Format::Bmp;
    if (ext == "ico") return Format::Ico;
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    return Format::Unknown;
}

// ---- orientation ----------------------------------------------------------

// The EXIF orientation (1 ... 8) of an APP1 payload starting "Exif\0\0"; 1 when absent.
int exif_orientation(std::string_view app1) {
    // Fourteen bytes are the six of the Exif mark plus the eight of the TIFF header after it. That
    // makes the byte-order mark and the offset at 4, read below, lie inside the payload.
    if (app1.size() < 14 || app1.substr(0, 6) != std::string_view("Exif\0\0", 6)) return 1;
    // Offsets within EXIF count from the TIFF header and not from the start of the marker, so all
    // reading from here on is relative to this view.
    const std::string_view tiff = app1.substr(6);
    const auto* p = bytes_of(tiff);
    const bool little = tiff.substr(0, 2) == "II";
    if (!little && tiff.substr(0, 2) != "MM") return 1;
    const auto u16 = [&](size_t at) -> std::uint32_t {
        return little ? le16(p + at) : static_cast<std::uint32_t>((p[at] << 8) | p[at + 1]);
    };
    const auto u32 = [&](size_t at) -> std::uint32_t { return little ? le32(p + at) : (u16(at) << 16) | u16(at + 2); };
    // In 64 bits: an offset near 2^32 must not wrap past the bounds check.
    const std::uint64_t ifd = u32(4);
    // Two bytes for the entry count must fit before it is read. The count itself needs no check,
    // as the loop tests each 12-byte entry against the end of the payload before it touches it.
    if (ifd + 2 > tiff.size()) return 1;
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = ifd + 2 + std::uint64_t{i} * 12;
        if (at + 12 > tiff.size()) return 1;
        if (u16(at) == 0x0112) {
            // An entry is tag (2 bytes), type (2), count (4) and value (4). A 16-bit value sits at
            // the front of the value field in either byte order, so reading two bytes at offset 8
            // works for both. A value outside 1 to 8 is treated as no orientation.
            const std::uint32_t value = u16(at + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// Rotates and mirrors so that the picture is upright (EXIF orientation 1 ... 8).
Image upright(Image image, int orientation) {
    // Orientation 1 and values out of range hand the picture back without allocating a second one.
    if (orientation <= 1 || orientation > 8) return image;
    // Orientations 5 to 8 include a quarter turn, so width and height change places in the result.
    const bool swap = orientation >= 5;
    Image out = Image::blank(swap ? image.height : image.width, swap ? image.width : image.height, image.channels);
    const std::uint32_t w = image.width, h = image.height;
    const unsigned ch = image.channels;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // (x, y) is the pixel's place in the source and (nx, ny) its place in the result. With
            // orientation 6 and a source 4 wide and 2 high, the result is 2 wide and 4 high, and
            // source pixel (0, 0) goes to nx = 2 - 1 - 0 = 1, ny = 0, the top right corner. Each
            // mapping is one to one, so the loops fill the whole result.
            std::uint32_t nx = x, ny = y;
            switch (orientation) {
                case 2:
                    nx = w - 1 - x;
                    break;
                case 3:
                    nx = w - 1 - x;
                    ny = h - 1 - y;
                    break;
                case 4:
                    ny = h - 1 - y;
                    break;
                case 5:
                    nx = y;
                    ny = x;
                    break;
                case 6:
                    nx = h - 1 - y;
                    ny = x;
                    break;
                case 7:
                    nx = h - 1 - y;
                    ny = w - 1 - x;
                    break;
                case 8:
                    nx = y;
                    ny = w - 1 - x;
                    break;
            }
            // The destination index uses the result's width and the source index the source's.
            // They differ after a quarter turn, and mixing them up would shear the picture.
            std::memcpy(&out.pixels[(size_t{ny} * out.width + nx) * ch], &image.pixels[(size_t{y} * w + x) * ch], ch);
        }
    }
    return out;
}

// ---- PNG ------------------------------------------------------------------

struct PngReader {
    std::string_view bytes;
    size_t at = 0;
    std::string error;
};

void png_read_from(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // The position never passes the end, because it moves only by lengths that passed this check,
    // so the subtraction cannot wrap. png_error does not return: it goes through png_fail to the
    // setjmp in decode_png, and the copy below is not reached.
    if (reader->bytes.size() - reader->at < length) png_error(png, "the data ends early");
    std::memcpy(out, reader->bytes.data() + reader->at, length);
    reader->at += length;
}
// libpng requires that an error handler does not return. The message is copied into the reader
// first, because the branch after setjmp reads it from there.
void png_fail(png_structp png, png_const_charp message) {
    static_cast<PngReader*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
// Warnings are dropped, which also keeps libpng from printing them to stderr. A PNG that only
// causes warnings still decodes.
void png_quiet(png_structp, png_const_charp) {}

Decoded decode_png(std::string_view bytes) {
    PngReader reader{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_quiet);
    if (!png) return unsupported("out of memory");
    png_infop info = png_create_info_struct(png);
    // Holding the addresses of both pointers lets one destructor serve each way out: the early
    // return with no info struct, the return after an error jump, and the normal end.
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info) return unsupported("out of memory");
    // Read again after a longjmp: volatile, so it is not kept in a register.
    volatile bool header_read = false;
    Image image;
    std::vector<png_bytep> rows;
    // setjmp gives 0 on the direct call, and control comes back here with 1 when png_fail jumps.
    // Whether the header had been read decides the kind of failure: before that point the data
    // counts as unsupported, after it as a picture that could not be decoded.
    if (setjmp(png_jmpbuf(png))) {
        if (!header_read) return unsupported(reader.error);
        return undecodable(reader.error);
    }
    png_set_read_fn(png, &reader, png_read_from);
    // Our own limit is the one that counts; libpng's own would refuse first.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    header_read = true;
    if (over_limit(width, height)) return too_large(width, height);
    // Expanding turns palette entries into RGB, grey of fewer than 8 bits into 8, and a
    // transparency chunk into an alpha channel. With 16-bit samples cut to 8 on the next line,
    // each channel takes one byte, which is the layout the rows below rely on.
    png_set_expand(png);
    png_set_strip_16(png);
    // Interlace handling has to be requested before the info is updated. The pass count is not
    // needed, since png_read_image runs through the passes by itself.
    const int passes = png_set_interlace_handling(png);
    (void)passes;
    png_read_update_info(png, info);
    // The channel count is read after the update because the transformations change it: a palette
    // image has one channel in the file and three or four here. The result is 1 for grey, 2 for
    // grey with alpha, 3 for RGB and 4 for RGBA.
    const auto channels = static_cast<std::uint8_t>(png_get_channels(png, info));
    if (channels < 1 || channels > 4) return undecodable("unexpected channel count");
    image = Image::blank(width, height, channels);
    rows.resize(height);
    // libpng writes straight into the image through these row pointers, so the pixel buffer must
    // not be resized or moved until png_read_image is done.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + size_t{y} * image.row_bytes();
    png_read_image(png, rows.data());
    return image;
}

// ---- JPEG -----------------------------------------------------------------

// A warning on damaged data (a premature end, a bad Huffman code) is the
// failure a viewer would paper over; here it is the decode's failure.
void jpeg_warn(j_common_ptr info, int level) {
    if (level < 0) jpeg_fail(info);
}

Decoded decode_jpeg(std::string_view bytes, ShrinkRequest* shrink) {
    jpeg_decompress_struct info{};
    JpegError error{};
    // jpeg_std_error fills in the whole table of handlers, so our two replacements have to be set
    // after it or they would be overwritten.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_warn;
    // Read again after a longjmp: volatile, so it is not kept in a register.
    volatile bool header_read = false;
    Image image;
    // Control returns here when one of the handlers gives up. The decompressor has no owner to
    // clean up after it, so each way out of this function, this one included, has to destroy it by
    // hand.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        if (!header_read) return unsupported(error.message);
        return undecodable(error.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes_of(bytes), static_cast<unsigned long>(bytes.size()));
    // libjpeg throws APP1 markers away unless told to keep them before the header is read. The
    // limit 0xffff is large enough for the longest marker, so EXIF data is not truncated.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    header_read = true;
    if (over_limit(info.image_width, info.image_height)) {
        const auto w = info.image_width, h = info.image_height;
        jpeg_destroy_decompress(&info);
        return too_large(w, h);
    }
    int orientation = 1;
    // A file can hold several APP1 markers, and one that is not EXIF, such as XMP, yields 1.
    // Taking the maximum keeps a real orientation whatever the order: 6 followed by 1 stays 6.
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            orientation =
                std::max(orientation,
                         exif_orientation(std::string_view(reinterpret_cast<const char*>(m->data), m->data_length)));
    // The scale must be set between reading the header and jpeg_start_decompress, which works out
    // the output size from it.
    if (shrink) {
        // The rule is for the upright picture; a quarter turn swaps the sides.
        const bool swap = orientation >= 5 && orientation <= 8;
        const std::uint32_t w = swap ? info.image_height : info.image_width;
        const std::uint32_t h = swap ? info.image_width : info.image_height;
        const auto [tw, th] = shrink->rule.apply(w, h);
        const unsigned denominator = jpeg_shrink_denominator(w, h, tw, th, shrink->gap);
        // The full size is reported only when the picture really is shrunk. Otherwise the request
        // keeps the zeros it started with, which is how the caller can tell the two cases apart.
        if (denominator > 1) {
            info.scale_num = 1;
            info.scale_denom = denominator;
            shrink->full_width = w;
            shrink->full_height = h;
        }
    }
    // libjpeg turns YCCK into CMYK but does not convert CMYK to RGB, so both are requested as CMYK
    // and converted row by row below. A single component stays grey, and the rest come out as RGB.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : (info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    jpeg_start_decompress(&info);
    // output_components, output_width and output_height are valid only once decompression has
    // started. The sizes already include any shrinking, so they and not image_width and
    // image_height set the size of the buffer.
    const unsigned in_channels = static_cast<unsigned>(info.output_components);
    image = Image::blank(info.output_width, info.output_height, cmyk ? 3 : static_cast<std::uint8_t>(in_channels));
    std::vector<unsigned char> row(size_t{info.output_width} * in_channels);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row number is taken before the call
        // and used for the CMYK conversion after it.
        const auto y = info.output_scanline;
        // Grey and RGB rows are decoded straight into the image. CMYK rows have four bytes a pixel
        // where the image has three, so they pass through a row buffer.
        unsigned char* target = cmyk ? row.data() : image.pixels.data() + size_t{y} * image.row_bytes();
        JSAMPROW rows[1] = {target};
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted: each channel times K gives RGB.
            unsigned char* out = image.pixels.data() + size_t{y} * image.row_bytes();
            for (size_t x = 0; x < info.output_width; ++x) {
                const unsigned k = row[x * 4 + 3];
                // With inverted values 255 means no ink, so 255 * 255 / 255 stays 255, white. A
                // channel of 200 with K at 128 gives 200 * 128 / 255 = 100.
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<unsigned char>(row[x * 4 + c] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Turning comes last and works on the picture as decoded, shrunk or not. The full size put in
    // the request was already that of the upright picture, so both agree on which side is the
    // width.
    return upright(std::move(image), orientation);
}

// ---- GIF ------------------------------------------------------------------

struct GifReader {
    std::string_view bytes;
    size_t at = 0;
};
// Near the end this hands over fewer bytes than asked, and 0 once nothing is left. giflib takes a
// short read as an error, so a truncated file ends in GIF_ERROR and not in a read past the buffer.
int gif_read_from(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<GifReader*>(gif->UserData);
    const size_t n = std::min<size_t>(static_cast<size_t>(length), reader->bytes.size() - reader->at);
    std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib keeps the reader's address for all later reads, so the reader must outlive the returned
// pointer. Both callers declare it first, which makes it the last to be destroyed.
GifPtr open_gif(GifReader& reader, int& error) { return GifPtr(DGifOpen(&reader, gif_read_from, &error)); }

// Skips the image data of the current frame.
bool skip_frame_data(GifFileType* gif) {
    int code_size = 0;
    GifByteType* block = nullptr;
    // The compressed blocks are fetched raw and not decompressed, so skipping a frame needs no
    // pixel buffer. A null block marks the end of the frame's data. Stopping before it would leave
    // the next record to be read from the middle of this one.
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

Decoded decode_gif(std::string_view bytes) {
    GifReader reader{bytes, 0};
    int error = 0;
    GifPtr gif = open_gif(reader, error);
    if (!gif) return unsupported(GifErrorString(error) ? GifErrorString(error) : "not a GIF");
    // This is the size of the canvas, on which the frame is placed. It can differ from the frame's
    // own size, which is checked separately once its descriptor has been read.
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const std::uint32_t height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (over_limit(width, height)) return too_large(width, height);
    // Colour indexes are unsigned bytes, so -1 matches none of them and stands for a frame without
    // a transparent colour.
    int transparent = -1;
    // The loop walks the records up to the first image. A graphics control extension comes before
    // the image it applies to, so the transparent index is known by the time pixels are written.
    for (;;) {
        GifRecordType type{};
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return undecodable(GifErrorString(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return undecodable("the file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return undecodable(GifErrorString(gif->Error));
            // block[0] is the length of the block and the data starts at block[1]: the flags, two
            // bytes of delay, then the transparent index in block[4]. Bit 0 of the flags says
            // whether that index is in use, and a length of at least 4 makes sure it is there.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
            // The remaining sub-blocks have to be read through, wanted or not, because the next
            // record begins only after the last of them.
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    return undecodable(GifErrorString(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return undecodable(GifErrorString(gif->Error));
        const GifImageDesc& desc = gif->Image;
        // A frame's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return undecodable("no colour table");
        // The signs are tested first, as over_limit would take a negative size for a huge one. The
        // frame needs its own check because the line buffer is sized by the frame and not by the
        // canvas.
        if (desc.Width <= 0 || desc.Height <= 0 || over_limit(desc.Width, desc.Height))
            return undecodable("bad frame size");
        // The result is the whole canvas, with at least one pixel a side even when the file
        // declares zero. Pixels that the frame does not cover stay as Image::blank made them.
        Image image = Image::blank(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), 4);
        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        // Writes one decoded frame row at its place on the canvas and clips what falls outside.
        // With a canvas 100 wide, Left = 90 and a frame 20 wide, x = 0 to 9 are written and 10 to
        // 19 dropped. The row still had to be decoded in full, as giflib delivers the data in
        // sequence.
        const auto put_row = [&](int row) {
            const int y = desc.Top + row;
            if (y < 0 || static_cast<std::uint32_t>(y) >= image.height) return;
            for (int x = 0; x < desc.Width; ++x) {
                const int px = desc.Left + x;
                if (px < 0 || static_cast<std::uint32_t>(px) >= image.width) continue;
                const int index = line[static_cast<size_t>(x)];
                // Transparent pixels and indexes beyond the colour table are left untouched. The
                // second test also keeps the lookups below inside the table.
                if (index == transparent || index >= map->ColorCount) continue;
                unsigned char* out = &image.pixels[(size_t(y) * image.width + px) * 4];
                out[0] = map->Colors[index].Red;
                out[1] = map->Colors[index].Green;
                out[2] = map->Colors[index].Blue;
                out[3] = 255;
            }
        };
        if (desc.Interlace) {
            // Interlaced rows are stored in four passes. For a frame of 10 rows these are 0, 8;
            // then 4; then 2, 6; then 1, 3, 5, 7, 9, so each row turns up once. The lines are read
            // in stored order, and only the place they are written to jumps about.
            constexpr int START[] = {0, 4, 2, 1}, STEP[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = START[pass]; row < desc.Height; row += STEP[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
                        return undecodable(GifErrorString(gif->Error));
                    put_row(row);
                }
        } else {
            for (int row = 0; row < desc.Height; ++row) {
                if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
                    return undecodable(GifErrorString(gif->Error));
                put_row(row);
            }
        }
        // Returning inside the loop is what limits the result to the first frame. Whatever follows
        // in the file is not looked at.
        return image;
    }
}

// ---- WebP -----------------------------------------------------------------

Decoded decode_webp(std::string_view bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes_of(bytes), bytes.size(), &features) != VP8_STATUS_OK)
        return unsupported("not a WebP image");
    if (over_limit(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
        return too_large(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height));
    // The plain decoding calls further down handle still images only, so an animated file goes
    // through the animation decoder, which composes its first frame on the full canvas as RGBA.
    if (features.has_animation) {
        WebPData data{bytes_of(bytes), bytes.size()};
        WebPAnimDecoderOptions options;
        // The initialiser fills in every option, so the colour mode has to be set after it.
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                                   WebPAnimDecoderDelete);
        if (!decoder) return unsupported("the animation could not be opened");
        WebPAnimInfo info{};
        WebPAnimDecoderGetInfo(decoder.get(), &info);
        if (over_limit(info.canvas_width, info.canvas_height)) return too_large(info.canvas_width, info.canvas_height);
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
            return undecodable("the first frame is damaged");
        Image image = Image::blank(info.canvas_width, info.canvas_height, 4);
        // The frame buffer belongs to the decoder and goes away with it, so the pixels are copied
        // before returning. Both sides are canvas width x height x 4 bytes with no padding between
        // rows, so one copy is enough.
        std::memcpy(image.pixels.data(), frame, image.pixels.size());
        return image;
    }
    const std::uint8_t channels = features.has_alpha ? 4 : 3;
    Image image =
        Image::blank(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), channels);
    const int stride = static_cast<int>(image.row_bytes());
    // Both calls write into our buffer and return null on failure. They are given the buffer's
    // size and row length, so the channel count chosen above must match the call: four for RGBA,
    // three for RGB.
    const auto* ok =
        channels == 4
            ? WebPDecodeRGBAInto(bytes_of(bytes), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes_of(bytes), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
    if (!ok) return undecodable("the image data is damaged");
    return image;
}

// ---- BMP and ICO ----------------------------------------------------------

int mask_shift(std::uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
// Cuts one channel out of a pixel and stretches it to 0 ... 255. With mask 0x7c00 the shift is 10
// and the largest value 31, so 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. A missing mask
// gives 0 and avoids dividing by zero.
std::uint8_t masked(std::uint32_t value, std::uint32_t mask) {
    if (!mask) return 0;
    const int shift = mask_shift(mask);
    const std::uint32_t most = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / most);
}

// A device-independent bitmap: `dib` starts at its header; `pixels_at` is
// the offset of the pixel rows within `whole` (0: right after the palette).
// In an icon the height counts the AND mask as well.
Decoded decode_dib(std::string_view whole, size_t dib_at, size_t pixels_at, bool icon) {
    const std::string_view dib = whole.substr(dib_at);
    if (dib.size() < 12) return unsupported("the bitmap header is cut short");
    const auto* p = bytes_of(dib);
    const std::uint32_t header = le32(p);
    // The sizes are held in 64 bits so that negating the lowest 32-bit height cannot overflow.
    std::int64_t width = 0, height = 0;
    unsigned bpp = 0, compression = 0, colours = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // The oldest header has 12 bytes, with 16-bit sizes and neither a compression nor a colour
    // count field. Those two keep their zeros, meaning uncompressed and a full palette.
    if (header == 12) {
        width = le16(p + 4);
        height = static_cast<std::int16_t>(le16(p + 6));
        bpp = le16(p + 10);
    } else if (header >= 40 && dib.size() >= header) {
        width = static_cast<std::int32_t>(le32(p + 4));
        height = static_cast<std::int32_t>(le32(p + 8));
        bpp = le16(p + 14);
        compression = le32(p + 16);
        colours = le32(p + 32);
        // Longer headers carry all four masks inside, at offset 40. With the 40-byte header and
        // compression 3, three masks follow the header instead, with none for alpha, and
        // palette_at below steps over those 12 bytes.
        if (header >= 56) {
            for (int i = 0; i < 4; ++i) masks[i] = le32(p + 40 + 4 * i);
        } else if (compression == 3 && dib.size() >= header + 12) {
            for (int i = 0; i < 3; ++i) masks[i] = le32(p + header + 4 * i);
        }
    } else {
        return unsupported("unknown bitmap header");
    }
    // A negative height means that the rows are stored from top to bottom. The sign has to be
    // noted and removed before an icon's height is halved and before the size checks.
    const bool top_down = height < 0;
    if (top_down) height = -height;
    // An icon of 32 x 32 declares a height of 64, colours and mask together.
    if (icon) height /= 2;
    if (width <= 0 || height <= 0) return unsupported("bad bitmap size");
    if (over_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return too_large(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    if (compression != 0 && compression != 3) return unsupported("compressed bitmaps are not supported");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return unsupported(fmt::format("{} bits a pixel is not supported", bpp));
    // Palette entries have three bytes after the 12-byte header and four after the others. The
    // colours come as blue, green, red in both.
    const size_t entry = header == 12 ? 3 : 4;
    size_t palette_at = header + (compression == 3 && header < 56 ? 12 : 0);
    // A count of 0 stands for the full table, so 4 bits a pixel gives 16 colours.
    if (bpp <= 8 && colours == 0) colours = 1u << bpp;
    const size_t palette_bytes = bpp <= 8 ? colours * entry : 0;
    // The whole palette is checked against the data once, so the pixel loop needs only to compare
    // an index with the number of colours.
    if (bpp <= 8 && (colours > 256 || palette_at + palette_bytes > dib.size())) return unsupported("bad palette");
    const size_t data_at = pixels_at ? pixels_at : dib_at + palette_at + palette_bytes;
    // Rows are padded to a multiple of four bytes. A row of 5 pixels at 24 bits has 120 bits: (120
    // + 31) / 32 = 4 words, so 16 bytes, of which 15 are used.
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // Dividing the space left by the row length avoids a product that could overflow. The stride
    // is at least 4, since width and depth were checked above. After this test each row the loop
    // reads lies inside the file.
    if (data_at > whole.size() || (whole.size() - data_at) / stride < static_cast<size_t>(height))
        return undecodable("the pixel data ends early");
    // Without masks of its own, a 16-bit pixel is five bits each of red, green and blue with the
    // top bit unused.
    if (compression == 0 && bpp == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    // This must be decided before the next line fills in an alpha mask for plain 32-bit pixels.
    // With a 40-byte header and no masks, masks[3] is still 0 here, so such a bitmap becomes RGB
    // and its fourth byte is ignored. In an icon the same byte is taken as alpha.
    const bool alpha = (bpp == 32 && (icon || masks[3] != 0)) || (bpp == 16 && masks[3] != 0);
    if (bpp == 32 && compression == 0) masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff, masks[3] = 0xff000000;
    Image image = Image::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), alpha ? 4 : 3);
    const auto* data = bytes_of(whole) + data_at;
    const auto* palette = p + palette_at;
    for (std::int64_t row = 0; row < height; ++row) {
        const auto* src = data + static_cast<size_t>(row) * stride;
        // Rows are stored from the bottom up unless the height was negative, so with height 10 the
        // stored row 0 becomes row 9.
        const std::int64_t y = top_down ? row : height - 1 - row;
        unsigned char* out = image.pixels.data() + static_cast<size_t>(y) * image.row_bytes();
        for (std::int64_t x = 0; x < width; ++x) {
            unsigned char* px = out + static_cast<size_t>(x) * image.channels;
            if (bpp <= 8) {
                const size_t bit = static_cast<size_t>(x) * bpp;
                // Pixels are packed from the high bits down. At 4 bits a pixel, x = 3 starts at
                // bit 12, which is byte 1 with a shift of 8 - 4 - 4 = 0, its low half.
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past the palette leaves the pixel as Image::blank made it, where a
                // lookup would read beyond the table.
                if (index >= colours) continue;
                const auto* c = palette + index * entry;
                px[0] = c[2], px[1] = c[1], px[2] = c[0];
            } else if (bpp == 24) {
                const auto* c = src + x * 3;
                px[0] = c[2], px[1] = c[1], px[2] = c[0];
            } else {
                const std::uint32_t v = bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
                px[0] = masked(v, masks[0]), px[1] = masked(v, masks[1]), px[2] = masked(v, masks[2]);
                if (alpha) px[3] = masked(v, masks[3]);
            }
            if (alpha && bpp < 32) px[3] = 255;
        }
    }
    // Icons of fewer than 32 bits have their transparency in a separate one-bit mask, so the
    // colours are copied into a new RGBA image together with it. At 32 bits the mask is not
    // consulted, as alpha was read with the pixels.
    if (icon && bpp < 32) {
        // The AND mask after the colours: a set bit is transparent.
        Image with_mask = Image::blank(image.width, image.height, 4);
        // The mask's rows are padded to four bytes on their own terms: for a width of 32 a mask
        // row has 4 bytes, whatever the depth of the colours.
        const size_t mask_stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
        const size_t mask_at = data_at + stride * static_cast<size_t>(height);
        // A mask that is absent or cut short does not fail the icon. It is ignored as a whole, and
        // the picture comes out opaque.
        const bool has_mask = mask_at <= whole.size() && (whole.size() - mask_at) / mask_stride >= size_t(height);
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const auto* s = &image.pixels[(size_t{y} * image.width + x) * image.channels];
                auto* d = &with_mask.pixels[(size_t{y} * image.width + x) * 4];
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                bool clear = false;
                if (has_mask) {
                    const size_t row = top_down ? y : image.height - 1 - y;
                    const auto* m = bytes_of(whole) + mask_at + row * mask_stride;
                    // The leftmost pixel is the highest bit: x = 10 is read from byte 1 with a
                    // shift of 7 - 2 = 5.
                    clear = (m[x / 8] >> (7 - x % 8)) & 1;
                }
                d[3] = clear ? 0 : 255;
            }
        return with_mask;
    }
    return image;
}

Decoded decode_bmp(std::string_view bytes) {
    // 26 bytes are the 14 of the file header plus the 12 of the shortest bitmap header. The offset
    // of the pixel data, read from byte 10 below, counts from the start of the file, which is why
    // decode_dib is given the whole file and not just the bitmap.
    if (bytes.size() < 26) return unsupported("the bitmap header is cut short");
    return decode_dib(bytes, 14, le32(bytes_of(bytes) + 10), false);
}

Decoded decode_ico(std::string_view bytes) {
    if (bytes.size() < 6) return unsupported("the icon header is cut short");
    const auto* p = bytes_of(bytes);
    const unsigned count = le16(p + 4);
    // The directory follows the 6-byte header with 16 bytes for each image. Checking all of it at
    // once lets the loop read the entries without further tests.
    if (count == 0 || bytes.size() < 6 + size_t{count} * 16) return unsupported("the icon directory is damaged");
    // The largest image of the icon.
    size_t best = 0;
    std::uint32_t best_area = 0;
    for (unsigned i = 0; i < count; ++i) {
        const auto* e = p + 6 + i * 16;
        // The directory has one byte for each side, so 256 is written as 0.
        const std::uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        // Of images with the same area the first is kept, as only a larger one replaces it. Colour
        // depth plays no part in the choice.
        if (w * h > best_area) best_area = w * h, best = i;
    }
    const auto* e = p + 6 + best * 16;
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // The offset is tested first, so that the subtraction cannot wrap. The size is then compared
    // with what is left instead of being added to the offset, where a 32-bit sum could overflow.
    if (offset >= bytes.size() || size > bytes.size() - offset)
        return undecodable("an icon image lies outside the file");
    const std::string_view data = bytes.substr(offset, size);
    // An icon entry holds either a complete PNG file or a bare bitmap without the file header. A
    // bitmap's pixels then follow its palette directly, which the 0 passed for their offset says.
    if (by_signature(data) == Format::Png) return decode_png(data);
    return decode_dib(data, 0, 0, true);
}

// ---- TIFF -----------------------------------------------------------------

struct TiffMemory {
    std::string_view bytes;
    toff_t at = 0;
};
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // A seek may have put the position beyond the end, so this has to be tested before the
    // subtraction below, which would otherwise wrap.
    if (m->at >= m->bytes.size()) return 0;
    const size_t take = std::min<size_t>(static_cast<size_t>(n), m->bytes.size() - m->at);
    std::memcpy(out, m->bytes.data() + m->at, take);
    m->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t tiff_no_write(thandle_t, void*, tmsize_t) { return -1; }
// The offset type is unsigned, so a step backwards arrives as a huge number and comes out right
// through wrapping addition. The position is not limited here. tiff_read answers 0 for one past
// the end.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    m->at = base + off;
    return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Answering 0 says that the file cannot be mapped, so libtiff reads everything through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

Decoded decode_tiff(std::string_view bytes) {
    // The handlers belong to the library and not to one file, so this silences libtiff for the
    // whole process. Without it, messages about damaged files would go to stderr.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TiffMemory memory{bytes, 0};
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
        TIFFClientOpen("image", "rm", &memory, tiff_read, tiff_no_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                       tiff_unmap),
        TIFFClose);
    if (!tif) return unsupported("not a readable TIFF");
    // TIFFGetField leaves the variables alone when a tag is missing, so the zeros set here are
    // what the size check below detects.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) return unsupported("the TIFF has no size");
    if (over_limit(width, height)) return too_large(width, height);
    char message[1024] = "";
    // Asks whether libtiff can convert this kind of image to RGBA at all, before memory is taken
    // for it. When it cannot, the reason is written to message.
    if (!TIFFRGBAImageOK(tif.get(), message)) return unsupported(message);
    std::uint16_t extra = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    // libtiff's conversion delivers one 32-bit word a pixel whatever the layout in the file, so
    // this buffer is needed next to the final image. Asking for the top left origin gives the rows
    // in the order that Image uses.
    std::vector<std::uint32_t> raster(size_t{width} * height);
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return undecodable("the image data is damaged");
    // Extra samples beyond the colours are taken as a sign of alpha. Without them the alpha byte
    // that libtiff supplies is dropped.
    const std::uint8_t channels = extra > 0 ? 4 : 3;
    Image image = Image::blank(width, height, channels);
    for (size_t i = 0; i < raster.size(); ++i) {
        const std::uint32_t v = raster[i];
        auto* out = &image.pixels[i * channels];
        out[0] = TIFFGetR(v), out[1] = TIFFGetG(v), out[2] = TIFFGetB(v);
        if (channels == 4) out[3] = TIFFGetA(v);
    }
    return image;
}

// ---- HEIF -----------------------------------------------------------------

std::unexpected<DecodeError> heif_failure(const heif_error& error) {
    // libheif's error holds a plain C string. The test for null is needed because a std::string
    // must not be built from a null pointer.
    return failure(DecodeFailure::Heif, error.message ? error.message : "unknown error");
}

// libheif brings the HEVC and AV1 codecs along, whose loading would double
// the start of every worker run; it is loaded only for a HEIC, HEIF or AVIF
// file, and a system without it gets the message that names its packages.
struct HeifApi {
    // decltype takes each pointer's type from the libheif header without using the function
    // itself. The types therefore follow the header, yet the program does not need the library in
    // order to link or start.
    decltype(&::heif_context_alloc) context_alloc = nullptr;
    decltype(&::heif_context_free) context_free = nullptr;
    decltype(&::heif_context_read_from_memory_without_copy) read_from_memory = nullptr;
    decltype(&::heif_context_get_primary_image_handle) primary_image_handle = nullptr;
    decltype(&::heif_image_handle_release) handle_release = nullptr;
    decltype(&::heif_image_handle_get_width) handle_width = nullptr;
    decltype(&::heif_image_handle_get_height) handle_height = nullptr;
    decltype(&::heif_image_handle_has_alpha_channel) handle_has_alpha = nullptr;
    decltype(&::heif_decode_image) decode_image = nullptr;
    decltype(&::heif_image_release) image_release = nullptr;
    decltype(&::heif_image_get_plane_readonly) plane = nullptr;
    decltype(&::heif_image_get_width) image_width = nullptr;
    decltype(&::heif_image_get_height) image_height = nullptr;
};

std::expected<HeifApi, std::string> load_heif() {
    // The name includes the major version of the library's binary interface, the one the header's
    // declarations have to agree with.
    auto library = SystemLibrary::open("libheif.so.1");
    if (!library) return std::unexpected(library.error().full());
    HeifApi api;
    // Each name has to match its member by hand: the pointer's type comes from the header, but
    // nothing ties the string to it. A function added to HeifApi needs a line here too, or it
    // stays null.
    library->bind(api.context_alloc, "heif_context_alloc");
    library->bind(api.context_free, "heif_context_free");
    library->bind(api.read_from_memory, "heif_context_read_from_memory_without_copy");
    library->bind(api.primary_image_handle, "heif_context_get_primary_image_handle");
    library->bind(api.handle_release, "heif_image_handle_release");
    library->bind(api.handle_width, "heif_image_handle_get_width");
    library->bind(api.handle_height, "heif_image_handle_get_height");
    library->bind(api.handle_has_alpha, "heif_image_handle_has_alpha_channel");
    library->bind(api.decode_image, "heif_decode_image");
    library->bind(api.image_release, "heif_image_release");
    library->bind(api.plane, "heif_image_get_plane_readonly");
    library->bind(api.image_width, "heif_image_get_width");
    library->bind(api.image_height, "heif_image_get_height");
    if (!library->complete())
        return std::unexpected(std::string("the installed libheif lacks a function this decoder needs"));
    return api;
}

Decoded decode_heif(std::string_view bytes) {
    // Loading happens on the first call, and its outcome is kept for the life of the process. A
    // failure is kept as well, so installing the library later has no effect until a new process
    // starts.
    static const std::expected<HeifApi, std::string> loaded = load_heif();
    if (!loaded) return failure(DecodeFailure::Heif, loaded.error());
    const HeifApi& heif = *loaded;
    std::unique_ptr<heif_context, decltype(&::heif_context_free)> context(heif.context_alloc(), heif.context_free);
    if (!context) return failure(DecodeFailure::Heif, "out of memory");
    // The context reads from the caller's bytes without copying them, so they must stay in place
    // until it is freed. That holds here, as the context does not outlive this call.
    heif_error error = heif.read_from_memory(context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return heif_failure(error);
    heif_image_handle* raw_handle = nullptr;
    error = heif.primary_image_handle(context.get(), &raw_handle);
    if (error.code != heif_error_Ok) return heif_failure(error);
    // The raw pointer gets its owner only after the error check. Handle, image and context are
    // released in the reverse order of their creation, so the context goes last.
    std::unique_ptr<heif_image_handle, decltype(&::heif_image_handle_release)> handle(raw_handle, heif.handle_release);
    const int w = heif.handle_width(handle.get()), h = heif.handle_height(handle.get());
    if (w <= 0 || h <= 0) return failure(DecodeFailure::Heif, "the image has no size");
    // The size in the handle is known before any pixel is decoded, so an oversized picture is
    // refused before the expensive step.
    if (over_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)))
        return too_large(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    const bool alpha = heif.handle_has_alpha(handle.get());
    heif_image* raw_image = nullptr;
    // Asking for interleaved RGB or RGBA leaves the colour conversion to libheif and gives a
    // single plane with the same byte order as Image.
    error = heif.decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok) return heif_failure(error);
    std::unique_ptr<heif_image, decltype(&::heif_image_release)> decoded(raw_image, heif.image_release);
    int stride = 0;
    const std::uint8_t* plane = heif.plane(decoded.get(), heif_channel_interleaved, &stride);
    // The result is sized by the decoded plane and not by the handle, because these are the rows
    // that are copied below.
    const int iw = heif.image_width(decoded.get(), heif_channel_interleaved);
    const int ih = heif.image_height(decoded.get(), heif_channel_interleaved);
    if (!plane || iw <= 0 || ih <= 0) return failure(DecodeFailure::Heif, "the decoder gave no pixels");
    Image image = Image::blank(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih), alpha ? 4 : 3);
    // libheif may pad its rows, so the stride can exceed the bytes in use, and the rows have to be
    // copied one at a time.
    for (int y = 0; y < ih; ++y)
        std::memcpy(image.pixels.data() + size_t(y) * image.row_bytes(), plane + size_t(y) * size_t(stride),
                    image.row_bytes());
    return image;
}

}  // namespace

bool is_heif_extension(std::string_view ext) { return ext == "heic" || ext == "heif" || ext == "avif"; }

unsigned jpeg_shrink_denominator(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                 std::uint32_t target_height, unsigned gap) {
    const auto keeps = [&](unsigned d) {
        // Rounds up as libjpeg does for scaled output: a side of 4001 at 1/8 gives (4001 + 7) / 8
        // = 501. The 64-bit type keeps the addition, and the products with gap, from wrapping.
        const auto side = [d](std::uint32_t length) { return (std::uint64_t{length} + d - 1) / d; };
        return side(width) >= std::uint64_t{target_width} * gap && side(height) >= std::uint64_t{target_height} * gap;
    };
    // Tries the strongest reduction first. For 4000 x 3000 with a target of 400 x 300 and a gap of
    // 2, each side must keep 800 x 600: 1/8 gives 500 x 375 and fails, 1/4 gives 1000 x 750 and is
    // taken.
    for (unsigned d = 8; d > 1; d /= 2)
        if (keeps(d)) return d;
    return 1;
}

std::expected<Image, DecodeError> decode_bytes(std::string_view bytes, std::string_view extension,
                                               ShrinkRequest* shrink) {
    // The extension decides here before any signature is looked at, so a file with one of these
    // names goes to libheif even if its bytes are those of another format.
    if (is_heif_extension(extension)) return decode_heif(bytes);
    // Sixteen bytes are enough, as the longest test, the one for WebP, looks at the first twelve.
    Format format = by_signature(bytes.substr(0, 16));
    if (format == Format::Unknown) format = by_extension(extension);
    switch (format) {
        case Format::Png:
            return decode_png(bytes);
        case Format::Jpeg:
            // Only the JPEG decoder is given the shrink request. For the other formats it stays
            // untouched, and the caller gets the picture at full size.
            return decode_jpeg(bytes, shrink);
        case Format::Gif:
            return decode_gif(bytes);
        case Format::Webp:
            return decode_webp(bytes);
        case Format::Bmp:
            return decode_bmp(bytes);
        case Format::Ico:
            return decode_ico(bytes);
        case Format::Tiff:
            return decode_tiff(bytes);
        case Format::Unknown:
            break;
    }
    return unsupported("The image format could not be determined");
}

// Walks the records as decode_gif does but decompresses no pixels, so it needs no size limit. An
// error before the second frame is reached gives false.
bool gif_has_second_frame(std::string_view bytes) {
    GifReader reader{bytes, 0};
    int error = 0;
    GifPtr gif = open_gif(reader, error);
    if (!gif) return false;
    int frames = 0;
    for (;;) {
        GifRecordType type{};
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return false;
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return false;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        // The frame is counted before its descriptor is read, so a damaged second frame still
        // answers true. The first one has to be read and skipped completely, or the next record
        // would not be found.
        if (++frames == 2) return true;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR || !skip_frame_data(gif.get())) return false;
    }
}

}  // namespace vantoli::images
