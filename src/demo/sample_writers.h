// The demo's sample files, made in memory by our own small writers: a
// one-page PDF, 1-bit PNG images (a mock application window, lines of dot
// text) with an optional screenshot marking, a camera JPEG and a stored ZIP.
// No image, PDF or compression library is used, so every output depends on
// its inputs alone and the sandbox's sizes never change with a library.
//
// Usage:
//     const Bytes pdf = one_page_pdf("Proposal for Dalmoro ERP");   // 626 bytes
//     const Bytes shot = mock_screenshot_png(1740, 720, {246, 246, 250}, ScreenshotMarks::Add);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoli {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

enum class ScreenshotMarks { None, Add };

// PDF 1.4, five objects, a classic cross-reference table, one line of
// Helvetica. The text goes in unescaped: it must hold no "(", ")" or "\".
Bytes one_page_pdf(std::string_view text);

// A window-like picture: a bar across the top, one down the left, and
// stripes of "text" in the content area. Height at least 12.
Bytes mock_screenshot_png(std::uint32_t width, std::uint32_t height, Rgb background, ScreenshotMarks marks);

// Lines of text ("\n" between them) in a 5x7 dot font, black on white.
Bytes text_image_png(std::string_view text);

// The pHYs (144 dpi) and eXIf ("Screenshot" comment) chunks that screenshot
// tools leave, inserted before the first IDAT chunk.
Bytes add_screenshot_marks(const Bytes& png);

// Our fixed landscape picture behind an Exif segment of the camera: `make`
// of five characters, `taken` as "YYYY:MM:DD HH:MM:SS".
Bytes exif_photo_jpeg(std::string_view make, std::string_view model, std::string_view taken);

// A ZIP archive of (name, text) entries, stored, all dated 1980-01-01 00:00.
Bytes zip_entries(const std::vector<std::pair<std::string, std::string>>& entries);

// Building blocks, shown for the tests.
void png_chunk(Bytes& out, std::string_view type, const Bytes& data);
Bytes screenshot_exif();
void ifd_entry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value);
Bytes zlib_stored(const Bytes& data);
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
// The fixed picture inside every photo.
const Bytes& landscape_jpeg();

}  // namespace vantoli
