// Tesseract, Leptonica and Exiv2, inside the extraction worker only.
#include <exiv2/exiv2.hpp>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>

#include "extract/ocr.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

std::optional<std::string> take_text(char* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    delete[] text;
    return out;
}

// EXIF orientation 1..8 (1 when absent or unreadable).
int exif_orientation(const std::filesystem::path& path) {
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

// The image as it is meant to be seen: EXIF orientation applied.
PixPtr upright(PixPtr pix, int orientation) {
    auto rotate = [](const PixPtr& p, int quads) { return PixPtr(pixRotateOrth(p.get(), quads)); };
    switch (orientation) {
        case 2: return PixPtr(pixFlipLR(nullptr, pix.get()));
        case 3: return rotate(pix, 2);
        case 4: return PixPtr(pixFlipTB(nullptr, pix.get()));
        case 5: {  // transpose
            PixPtr turned = rotate(pix, 1);
            return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
        }
        case 6: return rotate(pix, 1);
        case 7: {  // transverse
            PixPtr turned = rotate(pix, 1);
            return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
        }
        case 8: return rotate(pix, 3);
        default: return pix;
    }
}

}  // namespace

OcrEngine::OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : m_api(std::move(api)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() {
    if (m_api) m_api->End();
}

std::optional<OcrEngine> OcrEngine::create(const std::filesystem::path& tessdata, const std::string& languages) {
    setMsgSeverity(L_SEVERITY_NONE);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) return std::nullopt;
    // Whole pages with columns and blocks, as a document scan has.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return OcrEngine(std::move(api));
}

std::optional<std::string> OcrEngine::recognise(const GrayImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return std::nullopt;
    m_api->SetImage(image.pixels, image.width, image.height, 1, image.bytes_per_row);
    if (image.dots_per_inch > 0) m_api->SetSourceResolution(image.dots_per_inch);
    auto text = take_text(m_api->GetUTF8Text());
    m_api->Clear();
    return text;
}

std::optional<std::string> OcrEngine::recognise_image_file(const std::filesystem::path& path,
                                                           std::uint32_t max_dimension) {
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bits, &samples, &colormap) != 0) return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > WORKER_IMAGE_PIXEL_LIMIT)
        return std::nullopt;

    PixPtr pix(pixRead(path.c_str()));
    if (!pix) return std::nullopt;
    if (pixGetSpp(pix.get()) == 4) {
        // Transparent parts read as white paper, not black.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!pix) return std::nullopt;
    }
    const l_int32 resolution = pixGetXRes(pix.get());
    pix.reset(pixConvertTo8(pix.get(), 0));
    if (!pix) return std::nullopt;
    pix = upright(std::move(pix), exif_orientation(path));
    if (!pix) return std::nullopt;
    if (auto size = image_scaled_size(static_cast<std::uint32_t>(pixGetWidth(pix.get())),
                                      static_cast<std::uint32_t>(pixGetHeight(pix.get())), max_dimension)) {
        if (size->width == 0 || size->height == 0) return std::nullopt;
        pix.reset(pixScaleToSize(pix.get(), static_cast<l_int32>(size->width), static_cast<l_int32>(size->height)));
        if (!pix) return std::nullopt;
    }

    m_api->SetImage(pix.get());
    if (resolution >= 70 && resolution <= 2400) m_api->SetSourceResolution(resolution);
    auto text = take_text(m_api->GetUTF8Text());
    m_api->Clear();
    return text;
}

}  // namespace vantoli
