// Tesseract, Leptonica and Exiv2, inside the extraction worker only.
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <tesseract/baseapi.h>

#include <exiv2/exiv2.hpp>
#include <memory>

#include "extract/ocr.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

// Takes over the array that GetUTF8Text allocates, which must be released with delete[]. Null
// means recognition failed and stays distinct from an empty text.
std::optional<std::string> take_text(char* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    delete[] text;
    return out;
}

// EXIF orientation 1..8 (1 when absent or unreadable).
int exif_orientation(const std::filesystem::path& path) {
    // Exiv2 reports unknown formats and damaged metadata by throwing; such a picture is still
    // worth reading, just without being turned.
    try {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get()) return 1;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end()) return 1;
        const long value = it->toLong();
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    } catch (...) {
        return 1;
    }
}

// HEIC, HEIF and AVIF photos, which Leptonica can't read: the primary image
// as 8-bit grey, its size checked before anything is decoded. libheif applies
// the file's own rotation while decoding.
PixPtr read_heif_gray(const std::filesystem::path& path) {
    // The owners are declared as context, handle, image, so they are released in the reverse order
    // on every return path.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return nullptr;
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return nullptr;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return nullptr;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                    heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // The sides are widened to 64 bits before multiplying, since 100,000 × 100,000 would overflow
    // an int.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > WORKER_IMAGE_PIXEL_LIMIT)
        return nullptr;
    heif_image* raw_image = nullptr;
    // libheif converts to interleaved RGB only; the grey is taken here.
    if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok)
        return nullptr;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // From here the size of the decoded plane counts, not the one the handle gave. The stride test
    // makes sure that each row really holds three bytes per pixel for the loop below.
    const int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || plane_width <= 0 || plane_height <= 0 || stride < 3 * plane_width) return nullptr;
    PixPtr pix(pixCreate(plane_width, plane_height, 8));
    if (!pix) return nullptr;
    for (int y = 0; y < plane_height; ++y) {
        // Rows may be padded, so they are stepped by stride and not by 3 × width.
        const uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < plane_width; ++x) {
            const uint8_t* rgb = row + 3 * x;
            // The weights add up to 1,000, so the result stays within 8 bits: white gives 255,
            // pure red 76,245 / 1,000 = 76.
            pixSetPixel(pix.get(), x, y, (299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2]) / 1000u);
        }
    }
    return pix;
}

// The image as it is meant to be seen: EXIF orientation applied.
PixPtr upright(PixPtr pix, int orientation) {
    // `quads` counts clockwise quarter turns. Each call makes a new picture and leaves its source
    // to its owner; a failure gives null, which recognition's caller must check.
    auto rotate = [](const PixPtr& p, int quads) { return PixPtr(pixRotateOrth(p.get(), quads)); };
    switch (orientation) {
        case 2:
            return PixPtr(pixFlipLR(nullptr, pix.get()));
        case 3:
            return rotate(pix, 2);
        case 4:
            return PixPtr(pixFlipTB(nullptr, pix.get()));
        // A clockwise turn takes (x, y) to (height - 1 - y, x); the left-right flip then gives (y,
        // x).
        case 5: {  // transpose
            PixPtr turned = rotate(pix, 1);
            return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
        }
        case 6:
            return rotate(pix, 1);
        // The same turn followed by a top-bottom flip gives (height - 1 - y, width - 1 - x).
        case 7: {  // transverse
            PixPtr turned = rotate(pix, 1);
            return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
        }
        case 8:
            return rotate(pix, 3);
        default:
            return pix;
    }
}

}  // namespace

// pixDestroy wants the address of a pointer so that it can null it; here that is only the local
// copy.
void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

OcrEngine::OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : m_api(std::move(api)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() {
    // An engine that has been moved from holds no API object, so there is nothing to end.
    if (m_api) m_api->End();
}

std::optional<OcrEngine> OcrEngine::create(const std::filesystem::path& tessdata, const std::string& languages) {
    setMsgSeverity(L_SEVERITY_NONE);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Init returns 0 on success. Only an initialised API is wrapped, which is why the recognise
    // methods use m_api without testing it.
    if (api->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) return std::nullopt;
    // Whole pages with columns and blocks, as a document scan has.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return OcrEngine(std::move(api));
}

std::optional<std::string> OcrEngine::recognise(const GrayImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return std::nullopt;
    // The 1 is bytes per pixel: the buffer is 8-bit grey, and bytes_per_row lets its rows carry
    // padding.
    m_api->SetImage(image.pixels, image.width, image.height, 1, image.bytes_per_row);
    // The resolution belongs to the current image, so it has to follow SetImage.
    if (image.dots_per_inch > 0) m_api->SetSourceResolution(image.dots_per_inch);
    auto text = take_text(m_api->GetUTF8Text());
    // Frees this page's image and results but keeps the loaded languages, so the same engine can
    // take the next page.
    m_api->Clear();
    return text;
}

std::optional<std::string> OcrEngine::recognise(Pix* image) {
    if (!image) return std::nullopt;
    m_api->SetImage(image);
    const l_int32 resolution = pixGetXRes(image);
    // A value outside this range, such as the 0 of a file that states none, is not passed on.
    if (resolution >= 70 && resolution <= 2400) m_api->SetSourceResolution(resolution);
    auto text = take_text(m_api->GetUTF8Text());
    m_api->Clear();
    return text;
}

// Gives an upright 8-bit grey picture with no side above `max_dimension`, or null. The header is
// read first so that a picture over the pixel limit is refused before its pixels are decoded.
PixPtr read_image_for_recognition(const std::filesystem::path& path, std::uint32_t max_dimension) {
    setMsgSeverity(L_SEVERITY_NONE);
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
    // Non-zero means that Leptonica can't read the header, so the file is tried as HEIF. That
    // branch skips exif_orientation, because turning the picture again would undo libheif's
    // rotation.
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bits, &samples, &colormap) != 0) {
        PixPtr heif = read_heif_gray(path);
        if (!heif) return nullptr;
        if (auto size = image_scaled_size(static_cast<std::uint32_t>(pixGetWidth(heif.get())),
                                          static_cast<std::uint32_t>(pixGetHeight(heif.get())), max_dimension)) {
            // A very thin picture can lose a side: 30,000 × 2 scaled to 10,000 comes out as 10,000
            // × 0.
            if (size->width == 0 || size->height == 0) return nullptr;
            heif.reset(
                pixScaleToSize(heif.get(), static_cast<l_int32>(size->width), static_cast<l_int32>(size->height)));
        }
        return heif;
    }
    if (width <= 0 || height <= 0) return nullptr;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > WORKER_IMAGE_PIXEL_LIMIT)
        return nullptr;

    PixPtr pix(pixRead(path.c_str()));
    if (!pix) return nullptr;
    // Remembered before the conversions below, each of which replaces the picture.
    const l_int32 resolution = pixGetXRes(pix.get());
    if (pixGetSpp(pix.get()) == 4) {
        // Transparent parts read as white paper, not black.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!pix) return nullptr;
    }
    // The argument is evaluated before reset frees the old picture, so the source stays alive
    // during the conversion.
    pix.reset(pixConvertTo8(pix.get(), 0));
    if (!pix) return nullptr;
    pix = upright(std::move(pix), exif_orientation(path));
    if (!pix) return nullptr;
    // Measured after turning, because orientations 5 to 8 swap the sides. With a limit of 10,000,
    // 20,000 × 5,000 becomes 10,000 × 2,500.
    if (auto size = image_scaled_size(static_cast<std::uint32_t>(pixGetWidth(pix.get())),
                                      static_cast<std::uint32_t>(pixGetHeight(pix.get())), max_dimension)) {
        if (size->width == 0 || size->height == 0) return nullptr;
        pix.reset(pixScaleToSize(pix.get(), static_cast<l_int32>(size->width), static_cast<l_int32>(size->height)));
        if (!pix) return nullptr;
    }
    // Puts the file's horizontal value on both axes of the final picture, where
    // OcrEngine::recognise looks for it.
    pixSetResolution(pix.get(), resolution, resolution);
    return pix;
}

}  // namespace vantoli
