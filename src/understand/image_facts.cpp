#include "understand/image_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "understand/file_head.h"
#include "understand/image_size.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

enum class ExifDirectory { Image, Exif };

constexpr uint16_t TAG_MAKE = 0x010F;
constexpr uint16_t TAG_MODEL = 0x0110;
constexpr uint16_t TAG_DATE_TIME_ORIGINAL = 0x9003;
constexpr uint16_t TAG_USER_COMMENT = 0x9286;

// 5,669 pixels per metre (144 dpi), big-endian as the pHYs chunk holds it.
constexpr std::string_view RETINA_PIXELS_PER_METRE{"\x00\x00\x16\x25", 4};

void prepare_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library reports every oddity of a damaged file on stderr; a
        // damaged file simply has fewer facts here.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit must be set up once before threads use it.
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

// An EXIF date-time "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS"; nothing
// when the text has another shape.
std::optional<std::string> exif_date_time(std::string_view text) {
    if (text.size() < 19) return std::nullopt;
    for (size_t i = 0; i < 19; ++i) {
        const char c = text[i];
        const bool ok = i == 4 || i == 7     ? c == ':'
                        : i == 10            ? c == ' '
                        : i == 13 || i == 16 ? c == ':'
                                             : (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    std::string out(text.substr(0, 19));
    out[4] = '-';
    out[7] = '-';
    return out;
}

// One text of an ASCII field in double quotes, with quotes and backslashes
// escaped and bytes outside printable ASCII written as \xNN.
std::string quoted_ascii(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    out += '"';
    return out;
}

bool is_date_time_tag(uint16_t tag) { return tag == 0x0132 || tag == 0x9003 || tag == 0x9004; }

// The value as the EXIF reader shows it: texts quoted (a field may hold
// several, separated by NULs), date-times with dashes, undefined bytes in
// hexadecimal, numbers in decimal.
std::string render_exif_value(const Exiv2::Exifdatum& datum) {
    const long size = datum.size();
    std::vector<Exiv2::byte> raw(static_cast<size_t>(std::max(size, 0L)));
    if (size > 0) datum.copy(raw.data(), Exiv2::littleEndian);
    const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());

    switch (datum.typeId()) {
        case Exiv2::asciiString: {
            // Empty pieces are the NUL padding that some cameras write after
            // a name, not texts of their own.
            std::vector<std::string_view> pieces;
            size_t start = 0;
            while (start <= bytes.size()) {
                size_t end = bytes.find('\0', start);
                if (end == std::string_view::npos) end = bytes.size();
                if (end > start) pieces.push_back(bytes.substr(start, end - start));
                start = end + 1;
            }
            if (pieces.empty()) return {};
            if (is_date_time_tag(static_cast<uint16_t>(datum.tag()))) {
                const std::string_view first = pieces.front();
                if (first.find_first_not_of(" :") == std::string_view::npos) return "unknown";
                if (auto date_time = exif_date_time(first)) return *date_time;
            }
            std::string out;
            for (const auto piece : pieces) {
                if (!out.empty()) out += ", ";
                out += quoted_ascii(piece);
            }
            return out;
        }
        case Exiv2::undefined: {
            std::string out = "0x";
            for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
            return out;
        }
        default: {
            std::string out;
            for (long i = 0; i < datum.count(); ++i) {
                if (i > 0) out += ", ";
                out += datum.toString(i);
            }
            return out;
        }
    }
}

// The field `tag` of the primary image's `directory` as trimmed text.
std::optional<std::string> exif_text(const Exiv2::ExifData& exif, uint16_t tag, ExifDirectory directory) {
    const Exiv2::ExifKey key(tag, directory == ExifDirectory::Image ? "Image" : "Photo");
    const auto it = exif.findKey(key);
    if (it == exif.end()) return std::nullopt;
    const std::string rendered = render_exif_value(*it);
    std::string_view text = rendered;
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    text = trim_whitespace(text);
    if (text.empty()) return std::nullopt;
    return to_valid_utf8(text);
}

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

std::optional<std::string> camera_of(const Exiv2::ExifData& exif) {
    auto make = exif_text(exif, TAG_MAKE, ExifDirectory::Image);
    auto model = exif_text(exif, TAG_MODEL, ExifDirectory::Image);
    if (make && model) return model->starts_with(*make) ? *model : *make + " " + *model;
    return make ? make : model;
}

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
    facts.screenshot_mark = find_bytes(*head, "Screenshot").has_value();
    facts.retina = png && retina_png(*head);

    prepare_exiv2();
    try {
        // The library opens by name; the descriptor's own name keeps it on
        // the file checked above even if the path is replaced meanwhile.
        const std::string own_name = fmt::format("/proc/self/fd/{}", file->fd());
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(own_name, false);
        if (!image.get()) return facts;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return facts;
        facts.camera = camera_of(exif);
        if (auto original = exif_text(exif, TAG_DATE_TIME_ORIGINAL, ExifDirectory::Exif))
            facts.taken = parse_day(*original);
        if (auto comment = exif_text(exif, TAG_USER_COMMENT, ExifDirectory::Exif);
            comment && comment->find("Screenshot") != std::string::npos)
            facts.screenshot_mark = true;
    } catch (...) {
        // Whatever a damaged or hostile file makes the library throw (its own
        // errors, bad_alloc from a forged length) leaves the EXIF facts out.
        facts.camera.reset();
        facts.taken.reset();
    }
    return facts;
}

}  // namespace vantoli
