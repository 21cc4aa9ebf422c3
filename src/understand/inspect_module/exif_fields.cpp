// The EXIF fields of an image, read with Exiv2 from headers only (no pixel
// is decoded) and rendered as the EXIF reader shows them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "understand/inspect_module/inspect_parts.h"

namespace vantoli::inspect {
namespace {

struct FieldKey {
    InspectExifField field;
    uint16_t tag;
    const char* group;  // the primary image's directory: "Image" (IFD0) or "Photo" (the EXIF IFD)
};

constexpr std::array<FieldKey, 4> FIELD_KEYS{{
    {INSPECT_EXIF_MAKE, 0x010F, "Image"},
    {INSPECT_EXIF_MODEL, 0x0110, "Image"},
    {INSPECT_EXIF_DATE_TIME_ORIGINAL, 0x9003, "Photo"},
    {INSPECT_EXIF_USER_COMMENT, 0x9286, "Photo"},
}};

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

}  // namespace

int exif_fields(int fd, InspectFieldSink sink, void* context) noexcept {
    if (sink == nullptr) return -1;
    std::array<std::optional<std::string>, FIELD_KEYS.size()> values;
    try {
        prepare_exiv2();
        // The library opens by name; the descriptor's own name keeps it on
        // the file the caller checked even if the path is replaced meanwhile.
        const std::string own_name = fmt::format("/proc/self/fd/{}", fd);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(own_name, false);
        if (!image.get()) return 0;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return 0;
        for (size_t i = 0; i < FIELD_KEYS.size(); ++i) {
            const auto it = exif.findKey(Exiv2::ExifKey(FIELD_KEYS[i].tag, FIELD_KEYS[i].group));
            if (it != exif.end()) values[i] = render_exif_value(*it);
        }
    } catch (...) {
        // Whatever a damaged or hostile file makes the library throw (its own
        // errors, bad_alloc from a forged length) leaves the EXIF facts out.
        return -1;
    }
    for (size_t i = 0; i < FIELD_KEYS.size(); ++i)
        if (values[i]) sink(context, FIELD_KEYS[i].field, values[i]->data(), values[i]->size());
    return 0;
}

}  // namespace vantoli::inspect
