/*
 * Reads an image job from JSON and reports what is wrong with it in terms of the field concerned.
 * read_job accepts an object with named fields or an array with the values in order, and hands
 * each value to read_field, which picks the reader for its type. Tagged values such as the output
 * and the resize have the same two forms, which tag_of and VariantFields hide from their readers.
 * The text tables at the top tie it together: a position in a table is what the readers switch on
 * or cast to an enum, so order matters there.
 */
#include "images/job.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "bridge/args.h"

namespace vantoli::images {
namespace {

// Must stay in the order of TargetFormat's enumerators: read_format casts a position in this table
// to the enum, and format_text uses the enum as a position.
constexpr std::array<std::string_view, 8> FORMAT_TEXTS = {"keep", "jpeg", "png", "webp", "gif", "bmp", "tiff", "ico"};
// The positions are the case labels of read_output, and those of RESIZE_MODES the ones of
// read_resize; a new text needs its case there, or it falls into the default.
constexpr std::array<std::string_view, 3> OUTPUT_KINDS = {"alongside", "folder", "replace"};
constexpr std::array<std::string_view, 4> RESIZE_MODES = {"width", "height", "fit", "percent"};
// A position here is the case label in read_field, the place of the value in a job's array form
// and the number in read_job's list of required fields. Change all of them together.
constexpr std::array<std::string_view, 9> JOB_FIELDS = {"paths",   "format", "resize",   "noEnlarge",  "optimize",
                                                        "quality", "output", "pngSmall", "onlySmaller"};

template <size_t N>
std::string one_of(const std::array<std::string_view, N>& texts) {
    // For the output kinds this gives "`alongside`, `folder`, `replace`".
    std::string out;
    for (size_t i = 0; i < N; ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", texts[i]);
    return out;
}

std::unexpected<Error> invalid_type(const OrderedJson& value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", unexpected_value_text(value), expected));
}

std::unexpected<Error> missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

Result<bool> read_bool(const OrderedJson& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// A whole number in 0 ... `most`, written without a point or an exponent.
Result<std::uint64_t> read_unsigned(const OrderedJson& value, std::uint64_t most, std::string_view expected) {
    // The JSON library keeps parsed non-negative whole numbers as unsigned. With `most` = 255, 300
    // and -5 therefore end as "invalid value", while 3.0 and "3" are an "invalid type".
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= most) return n;
    } else if (!value.is_number_integer()) {
        return invalid_type(value, expected);
    }
    return fail(fmt::format("invalid value: {}, expected {}", unexpected_value_text(value), expected));
}

Result<std::uint32_t> read_u32(const OrderedJson& value) {
    return static_cast<std::uint32_t>(VTL_TRY(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

// One item that is not a string refuses the whole list. An empty list is accepted here.
Result<std::vector<std::string>> read_paths(const OrderedJson& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <size_t N>
Result<size_t> read_tag(const OrderedJson& value, const std::array<std::string_view, N>& texts) {
    if (!value.is_string()) return invalid_type(value, "a string");
    // The comparison is exact, so "JPEG" is an unknown variant. The result is the position in
    // `texts`.
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
        if (texts[i] == text) return i;
    return fail(fmt::format("unknown variant `{}`, expected one of {}", text, one_of(texts)));
}

Result<TargetFormat> read_format(const OrderedJson& value) {
    // A unit variant may also come as {"jpeg": null}.
    if (value.is_object()) {
        // The size is tested first because an empty object has no first element to look at.
        if (value.size() != 1 || !value.begin().value().is_null())
            return invalid_type(value, "value of enum TargetFormat");
        // The key is wrapped as a JSON string so that an unknown one gets the same error from
        // read_tag as the plain form does.
        return static_cast<TargetFormat>(VTL_TRY(read_tag(OrderedJson(value.begin().key()), FORMAT_TEXTS)));
    }
    return static_cast<TargetFormat>(VTL_TRY(read_tag(value, FORMAT_TEXTS)));
}

// The variant's own values, by key (object form) or by position after the
// tag (array form).
class VariantFields {
public:
    VariantFields(const OrderedJson& value, std::string_view what) : m_value(value), m_what(what) {}
    Result<const OrderedJson*> get(std::string_view key, size_t position) const {
        if (m_value.is_array()) {
            // Element 0 is the tag, hence the shift by one. In ["fit", 800, 600] the height has
            // position 1 and is element 2; with ["fit", 800] the test is 2 >= 2 and the length is
            // refused. Elements beyond those asked for are not looked at.
            if (position + 1 >= m_value.size())
                return fail(fmt::format("invalid length {}, expected {}", m_value.size(), m_what));
            return &m_value[position + 1];
        }
        auto it = m_value.find(std::string(key));
        if (it == m_value.end()) return missing(key);
        return &*it;
    }

private:
    // Borrowed: the JSON value must outlive this object and the pointers that get() returns into
    // it.
    const OrderedJson& m_value;
    std::string_view m_what;
};

// Finds the tag without checking its type, which is left to read_tag. The pointer leads into
// `value` and is good only as long as that is.
Result<const OrderedJson*> tag_of(const OrderedJson& value, std::string_view tag, std::string_view what) {
    if (value.is_array()) {
        if (value.empty()) return fail(fmt::format("invalid length 0, expected {}", what));
        return &value[0];
    }
    if (!value.is_object()) return invalid_type(value, what);
    auto it = value.find(std::string(tag));
    if (it == value.end()) return missing(tag);
    return &*it;
}

Result<Output> read_output(const OrderedJson& value) {
    const OrderedJson* tag = VTL_TRY(tag_of(value, "kind", "internally tagged enum Output"));
    const VariantFields fields(value, "tuple variant Output with 1 element");
    switch (VTL_TRY(read_tag(*tag, OUTPUT_KINDS))) {
        // The folder variant can come as {"kind": "folder", "path": "/a"} or as ["folder", "/a"];
        // the other two consist of the tag alone.
        case 0:
            return OutputAlongside{};
        case 1: {
            const OrderedJson* path = VTL_TRY(fields.get("path", 0));
            if (!path->is_string()) return invalid_type(*path, "a string");
            return OutputFolder{path->get<std::string>()};
        }
        // read_tag returns 0 to 2 here, so the default is "replace" and not a fallback for unknown
        // kinds, which have failed already.
        default:
            return OutputReplace{};
    }
}

Result<Resize> read_resize(const OrderedJson& value) {
    const OrderedJson* tag = VTL_TRY(tag_of(value, "mode", "internally tagged enum Resize"));
    const VariantFields fields(value, "a Resize variant with its values");
    switch (VTL_TRY(read_tag(*tag, RESIZE_MODES))) {
        case 0:
            // The inner VTL_TRY unwraps the pointer to the field and the outer one the number. The
            // sizes are held to the range of 32 bits here and to nothing narrower.
            return ResizeWidth{VTL_TRY(read_u32(*VTL_TRY(fields.get("value", 0))))};
        case 1:
            return ResizeHeight{VTL_TRY(read_u32(*VTL_TRY(fields.get("value", 0))))};
        case 2: {
            const auto width = VTL_TRY(read_u32(*VTL_TRY(fields.get("width", 0))));
            const auto height = VTL_TRY(read_u32(*VTL_TRY(fields.get("height", 1))));
            return ResizeFit{width, height};
        }
        // Position 3, "percent"; unknown modes have failed in read_tag.
        default:
            return ResizePercent{VTL_TRY(read_u32(*VTL_TRY(fields.get("value", 0))))};
    }
}

// One field of the job by its index in JOB_FIELDS.
Result<void> read_field(Job& job, size_t field, const OrderedJson& value) {
    switch (field) {
        case 0:
            job.paths = VTL_TRY(read_paths(value));
            break;
        case 1:
            job.format = VTL_TRY(read_format(value));
            break;
        case 2:
            // An explicit null means no resize, which lets the array form keep this place without
            // giving a size.
            if (value.is_null())
                job.resize.reset();
            else
                job.resize = VTL_TRY(read_resize(value));
            break;
        case 3:
            job.no_enlarge = VTL_TRY(read_bool(value));
            break;
        case 4:
            job.optimize = VTL_TRY(read_bool(value));
            break;
        case 5:
            // The bound is that of the type, which makes the cast lossless; 101 passes here and
            // 256 does not.
            job.quality = static_cast<std::uint8_t>(VTL_TRY(read_unsigned(value, 255, "u8")));
            break;
        case 6:
            job.output = VTL_TRY(read_output(value));
            break;
        case 7:
            job.png_small = VTL_TRY(read_bool(value));
            break;
        case 8:
            job.only_smaller = VTL_TRY(read_bool(value));
            break;
    }
    return {};
}

}  // namespace

std::string_view format_text(TargetFormat format) { return FORMAT_TEXTS[static_cast<size_t>(format)]; }

Result<Job> read_job(const OrderedJson& value) {
    Job job;
    if (value.is_array()) {
        // The last two values may be left off; the rest are required.
        if (value.size() < 7)
            return fail(fmt::format("invalid length {}, expected struct Job with 9 elements", value.size()));
        // Also keeps `i` below within JOB_FIELDS, which is read for the error's context.
        if (value.size() > JOB_FIELDS.size())
            return fail(fmt::format("invalid length {}, expected struct Job with 9 elements", value.size()));
        for (size_t i = 0; i < value.size(); ++i) {
            auto read = read_field(job, i, value[i]);
            if (!read) return fail(std::move(read.error()).context(fmt::format("field `{}`", JOB_FIELDS[i])));
        }
        return job;
    }
    if (!value.is_object()) return invalid_type(value, "struct Job");
    std::array<bool, JOB_FIELDS.size()> seen{};
    // A key that matches no name is passed over here. Values are read in the object's order, so a
    // bad value is reported before a missing field.
    for (const auto& [key, field_value] : value.items()) {
        for (size_t i = 0; i < JOB_FIELDS.size(); ++i) {
            if (JOB_FIELDS[i] != key) continue;
            seen[i] = true;
            auto read = read_field(job, i, field_value);
            if (!read) return fail(std::move(read.error()).context(fmt::format("field `{}`", key)));
        }
    }
    // An object may leave out `resize`, `noEnlarge`, `pngSmall` and `onlySmaller`, which then keep
    // Job's defaults. The array form can drop only the last two, as the others are needed to hold
    // their places.
    for (size_t required : {0, 1, 4, 5, 6})
        if (!seen[required]) return missing(JOB_FIELDS[required]);
    return job;
}

}  // namespace vantoli::images
