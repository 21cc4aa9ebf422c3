// Helpers for the document reader's tests: the real documents of the shared
// test data, scanned PDFs made from them, and environment changes that are
// undone at the end of a test.
#pragma once

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantoli::testing {

inline std::filesystem::path testdata_document(const std::string& relative) {
    return std::filesystem::path(VANTOLI_TESTDATA) / "documents" / relative;
}

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// One page of a scanned PDF: a grey picture and, optionally, a few characters
// of real text (the stray layer some scanners leave behind).
struct ScannedPage {
    int width = 0, height = 0;  // pixels
    std::string pixels;         // width × height bytes, 8-bit grey
    double points_wide = 612, points_high = 792;
    std::string stray_text;
};

// The pages of a real PDF rendered to grey pictures, as a scanner would see them.
inline std::vector<ScannedPage> scan_pages(const std::filesystem::path& pdf, double dpi = 150) {
    std::vector<ScannedPage> pages;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
    if (!doc) return pages;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        ScannedPage scanned;
        scanned.width = image.width();
        scanned.height = image.height();
        scanned.points_wide = page->page_rect().width();
        scanned.points_high = page->page_rect().height();
        for (int row = 0; row < image.height(); ++row)
            scanned.pixels.append(image.const_data() + static_cast<size_t>(row) * image.bytes_per_row(),
                                  static_cast<size_t>(image.width()));
        pages.push_back(std::move(scanned));
    }
    return pages;
}

// A PDF whose pages are pictures only (plus any stray text), written by hand.
inline std::string image_only_pdf(const std::vector<ScannedPage>& pages) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n", offsets.size());
        pdf += body;
        pdf += "\nendobj\n";
    };
    const size_t n = pages.size();
    // 1 catalog, 2 page tree, 3 font, then per page: page, contents, image.
    std::string kids;
    for (size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 3 * i);
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < n; ++i) {
        const ScannedPage& p = pages[i];
        const size_t page_obj = 4 + 3 * i;
        object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R >> "
                           "/Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                           p.points_wide, p.points_high, page_obj + 2, page_obj + 1));
        std::string content = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q\n", p.points_wide, p.points_high);
        if (!p.stray_text.empty()) content += fmt::format("BT /F1 8 Tf 20 20 Td ({}) Tj ET\n", p.stray_text);
        object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
        object(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 /Length {} >>\nstream\n",
                           p.width, p.height, p.pixels.size()) +
               p.pixels + "\nendstream");
    }
    const size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
    return pdf;
}

}  // namespace vantoli::testing
