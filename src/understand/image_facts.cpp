/*
 * Gathers the facts of an image in two stages. The first bytes of the file give the pixel size,
 * the density of a PNG and a plain-text screenshot mark; without a pixel size there are no facts
 * at all. The inspect module then passes EXIF fields to the keep_field callback, which stores them
 * in an ExifTexts for the camera and the day to be taken from. Both stages use the same open
 * descriptor, so they look at the same file even if the path is replaced.
 */
#include "understand/image_facts.h"

#include <array>
#include <string>

#include "base/regular_file.h"
#include "base/text.h"
#include "understand/image_size.h"
#include "understand/lazy_libs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// 5,669 pixels per metre (144 dpi), big-endian as the pHYs chunk holds it.
constexpr std::string_view RETINA_PIXELS_PER_METRE{"\x00\x00\x16\x25", 4};

// Looks at the first ten characters only, so "2021-03-14 09:26:53" gives 14 March 2021.
// "2021-02-30" has the right shape but is no calendar day, so ok() turns it away.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    const std::string_view day = text.substr(0, 10);
    for (size_t i = 0; i < 10; ++i) {
        const bool ok = i == 4 || i == 7 ? day[i] == '-' : (day[i] >= '0' && day[i] <= '9');
        if (!ok) return std::nullopt;
    }
    auto number = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i) value = value * 10 + (day[i] - '0');
        return value;
    };
    const std::chrono::year_month_day ymd{std::chrono::year(number(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// The EXIF fields the module reported, as trimmed valid UTF-8 without the
// quotes of the rendered text; a field that is empty then is missing.
struct ExifTexts {
    std::array<std::optional<std::string>, 4> fields;
    bool failed = false;  // the sink could not keep a field
};

// The module calls this through a plain C pointer, so no exception may leave it; one thrown here
// is noted in `failed` instead. The value is stored as a string of its own because `text` ends
// with the call.
void keep_field(void* context, int field, const char* text, size_t size) noexcept {
    auto* texts = static_cast<ExifTexts*>(context);
    if (field < 0 || static_cast<size_t>(field) >= texts->fields.size()) return;
    try {
        std::string_view value(text, size);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // Trimming comes after the quotes are gone, so that spaces inside them go too: a quoted
        // "ACME  " is kept as ACME.
        value = trim_whitespace(value);
        if (!value.empty()) texts->fields[static_cast<size_t>(field)] = to_valid_utf8(value);
    } catch (...) {
        texts->failed = true;
    }
}

std::optional<std::string> camera_of(const ExifTexts& texts) {
    const auto& make = texts.fields[INSPECT_EXIF_MAKE];
    const auto& model = texts.fields[INSPECT_EXIF_MODEL];
    // Avoids naming the make twice: "ACME" with "ACME 100" gives "ACME 100", while "ACME" with
    // "X100" gives "ACME X100".
    if (make && model) return model->starts_with(*make) ? *model : *make + " " + *model;
    return make ? make : model;
}

// The position found is that of the chunk's type name; the horizontal density follows 4 bytes
// after it and the vertical one 8 bytes after it.
bool retina_png(std::string_view bytes) {
    const auto p = find_bytes(bytes, "pHYs");
    if (!p || bytes.size() < *p + 8) return false;
    if (bytes.substr(*p + 4, 4) != RETINA_PIXELS_PER_METRE) return false;
    return bytes.size() >= *p + 12 && bytes.substr(*p + 8, 4) == RETINA_PIXELS_PER_METRE;
}

}  // namespace

std::optional<size_t> find_bytes(std::string_view bytes, std::string_view pattern) {
    const size_t at = bytes.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<ImageFacts> read_image_facts(const fs::path& path, bool png) {
    auto file = RegularFile::open(path);
    if (!file) return std::nullopt;
    auto head = file->read_prefix(IMAGE_SCAN_BYTES);
    if (!head) return std::nullopt;
    const auto size = image_pixel_size(*file, *head);
    if (!size) return std::nullopt;

    ImageFacts facts;
    facts.png = png;
    facts.width = size->first;
    facts.height = size->second;
    // A case-sensitive search of the raw bytes, whatever part of the file they belong to.
    facts.screenshot_mark = find_bytes(*head, "Screenshot").has_value();
    facts.retina = png && retina_png(*head);

    // Without the module, or when the library fails on the file, the
    // image keeps the facts of its header and bytes.
    const InspectEntry* inspect = inspect_module();
    if (inspect == nullptr) return facts;
    ExifTexts texts;
    // When one field could not be kept, the others are dropped as well, so the EXIF facts never
    // come from a partial set.
    if (inspect->exif_fields(file->fd(), keep_field, &texts) != 0 || texts.failed) return facts;
    facts.camera = camera_of(texts);
    if (const auto& original = texts.fields[INSPECT_EXIF_DATE_TIME_ORIGINAL]) facts.taken = parse_day(*original);
    if (const auto& comment = texts.fields[INSPECT_EXIF_USER_COMMENT];
        comment && comment->find("Screenshot") != std::string::npos)
        facts.screenshot_mark = true;
    return facts;
}

}  // namespace vantoli
