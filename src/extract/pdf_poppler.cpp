// Poppler, inside the extraction worker only.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

#include "base/text.h"
#include "extract/ocr.h"
#include "extract/text_decoding.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

void ignore_poppler_message(const std::string&, void*) {}

void quiet_poppler() { poppler::set_debug_error_function(ignore_poppler_message, nullptr); }

std::string utf8_of(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void TextLayerProgress::add(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const CodePoint cp = decode_utf8_at(text, i);
        i += cp.length;
        if (cp.valid && is_whitespace(cp.value)) continue;
        ++m_visible;
        if (cp.valid && is_alphanumeric(cp.value)) ++m_letters_or_digits;
    }
}

bool TextLayerProgress::settled() const {
    return m_visible >= DOCUMENT_TEXT_CHAR_LIMIT && m_letters_or_digits >= ENOUGH_TEXT_LETTERS_OR_DIGITS;
}

std::optional<std::string> poppler_text_layer(std::string_view pdf, size_t limit) {
    quiet_poppler();
    if (pdf.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    if (!doc || doc->is_locked()) return std::nullopt;
    std::string layer;
    TextLayerProgress progress;
    const int pages = doc->pages();
    for (int i = 0; i < pages && !progress.settled() && layer.size() < limit; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        std::string text = utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        progress.add(text);
        layer += text;
        layer += '\n';
    }
    if (layer.size() > limit) layer.resize(truncate_to_bytes(layer, limit).size());
    return layer;
}

bool render_pdf_pages(const std::filesystem::path& path, int pages, double max_dimension,
                      const std::function<bool(const GrayImage&)>& each) {
    quiet_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc || doc->is_locked()) return false;
    poppler::page_renderer renderer;
    if (!poppler::page_renderer::can_render()) return false;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);

    const int count = std::min(doc->pages(), pages);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) return false;
        // The renderer turns the page by its own rotation, so its size is
        // measured the same way.
        const poppler::rectf box = page->page_rect();
        double width = box.width(), height = box.height();
        if (page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape)
            std::swap(width, height);
        const double scale = page_render_scale(width, height, max_dimension);
        const PixelSize size = page_render_size(width, height, max_dimension);
        if (size.width == 0 || size.height == 0 || size.width > INT_MAX || size.height > INT_MAX) return false;
        const double dpi = 72.0 * scale;
        poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, static_cast<int>(size.width),
                                                    static_cast<int>(size.height));
        if (!image.is_valid() || image.format() != poppler::image::format_gray8) return false;
        const GrayImage gray{.pixels = reinterpret_cast<const std::uint8_t*>(image.const_data()),
                             .width = image.width(),
                             .height = image.height(),
                             .bytes_per_row = image.bytes_per_row(),
                             .dots_per_inch = static_cast<int>(dpi + 0.5)};
        if (!each(gray)) return false;
    }
    return true;
}

}  // namespace vantoli
