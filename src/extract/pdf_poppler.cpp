// Poppler, inside the extraction worker only.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

#include "extract/ocr.h"
#include "extract/text_decoding.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

// Takes the place of Poppler's default handler, which prints each message to standard error.
void ignore_poppler_message(const std::string&, void*) {}

// Has to run before a document is loaded, since a damaged file can raise messages during loading.
void quiet_poppler() { poppler::set_debug_error_function(ignore_poppler_message, nullptr); }

// The byte array has no terminating zero, so the string is built from its range.
std::string utf8_of(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

namespace {

// The White_Space characters that finish_text splits on. Written out rather
// than asked of ICU, which the worker does not load.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Adds one page's text to the running counts. A character must lie whole within one call, as
// nothing but the counts is carried over.
void TextLayerProgress::add(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = b[i];
        if (lead < 0x80) {
            if (!is_white_space(lead)) ++m_visible;
            // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '['
            // (0x5B) becomes 0x7B, just past 'z'.
            if ((lead >= '0' && lead <= '9') || ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z')) ++m_letters_or_digits;
            ++i;
            continue;
        }
        // A continuation byte in lead position gets length 1, which marks it as malformed below.
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        bool whole = length > 1 && i + length <= n;
        // Keeps the payload bits of the lead byte. For E2 80 89 the length is 3 and the mask 0x0F,
        // giving 2; the loop then makes 0x80 and 0x2009, a thin space, which is not counted as
        // visible.
        char32_t c = lead & (0x7F >> length);
        for (size_t k = 1; whole && k < length; ++k) {
            whole = (b[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (b[i + k] & 0x3F);
        }
        // Only well-formed characters count, and only ASCII letters and
        // digits: both counts stay at or below what finish_text and
        // has_enough_text will see, so stopping early never changes them.
        if (whole && !is_white_space(c)) ++m_visible;
        // After a malformed sequence only one byte is passed over, so a valid character starting
        // right behind it is still found.
        i += whole ? length : 1;
    }
}

// Both counts must be reached. A long text in a non-Latin script with few ASCII letters or digits
// does not settle, and its reading goes on to the last page or the byte limit.
bool TextLayerProgress::settled() const {
    return m_visible >= DOCUMENT_TEXT_CHAR_LIMIT && m_letters_or_digits >= ENOUGH_TEXT_LETTERS_OR_DIGITS;
}

std::optional<std::string> poppler_text_layer(std::string_view pdf, size_t limit) {
    quiet_poppler();
    // Poppler takes the length as an int, so a larger buffer is refused before the cast. The
    // document reads from the caller's buffer without copying it, so `pdf` must stay alive as long
    // as `doc`.
    if (pdf.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    // A locked document needs a password and counts as unreadable. One that opens but has no text
    // gives a string, not an empty optional.
    if (!doc || doc->is_locked()) return std::nullopt;
    std::string layer;
    TextLayerProgress progress;
    const int pages = doc->pages();
    for (int i = 0; i < pages && !progress.settled() && layer.size() < limit; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // A page that cannot be opened is left out and the rest are still read; render_pdf_pages
        // gives up in the same case.
        if (!page) continue;
        // An empty rectangle stands for the whole page.
        std::string text = utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        progress.add(text);
        layer += text;
        layer += '\n';
    }
    // The size is tested only between pages, so the last page may have carried the text past the
    // limit.
    if (layer.size() > limit) layer.resize(cut_at_character(layer, limit).size());
    return layer;
}

// Hands the first `pages` pages to `each` in order, or all of them when the document is shorter. A
// false result can follow pages already delivered, so the caller must not take it to mean that
// none were.
bool render_pdf_pages(const std::filesystem::path& path, int pages, double max_dimension,
                      const std::function<bool(const GrayImage&)>& each) {
    quiet_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc || doc->is_locked()) return false;
    poppler::page_renderer renderer;
    // Poppler can be built without its rendering backend.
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
        // For a page of 612 by 792 points turned sideways, the target is 792 by 612.
        if (page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape)
            std::swap(width, height);
        const double scale = page_render_scale(width, height, max_dimension);
        const PixelSize size = page_render_size(width, height, max_dimension);
        // The sizes are cast to int below, and an empty image is of no use to the callback.
        if (size.width == 0 || size.height == 0 || size.width > INT_MAX || size.height > INT_MAX) return false;
        // PDF lengths are in points of 1/72 inch, so a scale of 2 means 144 dots per inch.
        const double dpi = 72.0 * scale;
        poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, static_cast<int>(size.width),
                                                    static_cast<int>(size.height));
        if (!image.is_valid() || image.format() != poppler::image::format_gray8) return false;
        // The pixels belong to `image`, which dies at the end of this round: `each` must not keep
        // the pointer.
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
