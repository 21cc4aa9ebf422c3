/*
 * Tells what a file is from its leading bytes and gathers the facts that go with it. A table pairs
 * each extension with a test over those bytes, and the first test that passes names the type;
 * containers shared by several formats (ISO media, EBML, zip, compound files) have small parsers
 * that the tests call. That type is weighed against the file's own extension to decide whether the
 * two disagree, and the disagreement picks the kind the file is treated as. Reading the facts runs
 * this chain, then looks for a secret and, for images, their details, with a memo by path and
 * version sparing a second reading.
 */
#include "understand/real_type.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/regular_file.h"
#include "base/text.h"
#include "understand/byte_view.h"
#include "understand/file_facts.h"
#include "understand/kinds_by_extension.h"
#include "understand/path_memo.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::literals;
namespace {

using Head = ByteView;

// Takes built-in arrays and initializer lists alike, which is why it goes through std::begin and
// std::end.
template <class T, class List>
bool one_of(const T& value, const List& list) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// ---- ISO base media files (MP4, QuickTime, HEIF): the leading ftyp box.

struct FileTypeBox {
    // Views into the bytes the box was read from, so a box must not outlive them.
    std::string_view major;
    std::vector<std::string_view> compatible;
};

// Reads the box at offset 0: four bytes of big-endian size, "ftyp", the major brand at 8, a minor
// version at 12 that is skipped, then compatible brands of four bytes each. None when the box is
// not there or has no room for the fixed part.
std::optional<FileTypeBox> file_type_box(const Head& h) {
    if (!h.at(4, "ftyp")) return std::nullopt;
    // The special sizes 0 and 1 fall under this limit too, so such a box counts as none.
    const auto box_size = h.be(0, 4);
    if (!box_size || *box_size < 16 || h.size() < 16) return std::nullopt;
    FileTypeBox box{h.slice(8, 4), {}};
    // The box may claim more than was read, so the brands stop at whichever ends first. A size of
    // 24 gives the two brands at 16 and 20; a size of 16 gives none.
    const size_t end = std::min<size_t>(*box_size, h.size());
    for (size_t at = 16; at + 4 <= end; at += 4) box.compatible.push_back(h.slice(at, 4));
    return box;
}

// Looks at the compatible brands only; the major brand is compared separately by the callers.
template <class List>
bool has_brand(const FileTypeBox& box, const List& brands) {
    return std::ranges::any_of(box.compatible, [&](std::string_view b) { return one_of(b, brands); });
}

constexpr std::string_view HEIC_BRANDS[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"};
constexpr std::string_view AVIF_BRANDS[] = {"avif", "avis"};
// Brands that name the HEIF container and not the codec inside, so the compatible brands have to
// settle between HEIF and AVIF.
constexpr std::string_view HEIF_IMAGE_BRANDS[] = {"mif1", "msf1"};

// Together with is_avif this splits the generic brands without overlap: major "mif1" with "avif"
// among the compatible brands is AVIF, and "mif1" without an AVIF brand is HEIF.
bool is_heif(const Head& h) {
    const auto box = file_type_box(h);
    if (!box) return false;
    if (one_of(box->major, HEIC_BRANDS)) return true;
    // A generic HEIF image, unless its brands say AVIF.
    return one_of(box->major, HEIF_IMAGE_BRANDS) && !has_brand(*box, AVIF_BRANDS);
}

bool is_avif(const Head& h) {
    const auto box = file_type_box(h);
    if (!box) return false;
    return one_of(box->major, AVIF_BRANDS) || (one_of(box->major, HEIF_IMAGE_BRANDS) && has_brand(*box, AVIF_BRANDS));
}

// Brands are compared as whole four-byte values, so short ones must be written with their padding
// spaces, as "qt  " is.
bool has_major_brand(const Head& h, std::initializer_list<std::string_view> brands) {
    const auto box = file_type_box(h);
    return box && one_of(box->major, brands);
}

// The "M4V " and "M4A " families are left out on purpose of the major brand alone: they have their
// own rows in the table, and adding them here would make "mp4" win, its row coming first.
bool is_mp4(const Head& h) {
    return has_major_brand(
        h, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41", "mp42", "mp4v", "mp71",
            "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ",
            "F4P ", "3gp4", "3gp5", "3gp6", "3gp7", "3gs7", "3ge6", "3ge7", "3gg6", "3g2a", "3g2b", "3g2c"});
}

bool is_mov(const Head& h) {
    // The size check keeps the four-byte type at offset 4 wholly within the bytes.
    if (has_major_brand(h, {"qt  "})) return true;
    // Old QuickTime files begin with an atom rather than a file-type box.
    return h.size() >= 8 && one_of(h.slice(4, 4), std::initializer_list<std::string_view>{"moov", "mdat", "wide",
                                                                                          "free", "skip", "pnot"});
}

// ---- Matroska and WebM: an EBML header naming its document type.

std::optional<std::string_view> ebml_doc_type(const Head& h) {
    if (!h.starts("\x1A\x45\xDF\xA3"sv)) return std::nullopt;
    // The header's elements are not parsed one by one: the two-byte ID of the document type is
    // searched for near the start, and a hit that fails the length test below is passed over for
    // the next.
    const std::string_view head = h.slice(0, 4096);
    for (size_t at = head.find("\x42\x82"sv); at != std::string_view::npos; at = head.find("\x42\x82"sv, at + 1)) {
        const auto size_byte = h.u8(at + 2);
        // A set top bit marks a length held in one byte, its other seven bits the value: 0x88
        // gives 8, as "matroska" needs, and 0x84 gives 4, for "webm".
        if (!size_byte || !(*size_byte & 0x80)) continue;
        return h.slice(at + 3, *size_byte & 0x7F);
    }
    return std::nullopt;
}

// ---- Zip-based formats.

bool is_zip_start(const Head& h) { return h.starts("PK\x03\x04"sv); }

// The media type stored uncompressed as the first member "mimetype", as
// OpenDocument, EPUB and OpenRaster files begin.
std::string_view zip_mimetype(const Head& h) {
    // In a zip local header the name's length is at 26, the extra field's at 28 and the name at
    // 30. The name must be exactly eight bytes long, so that a longer one beginning with
    // "mimetype" is not taken.
    if (!is_zip_start(h) || h.le(26, 2) != 8u || !h.at(30, "mimetype")) return {};
    const auto extra = h.le(28, 2);
    if (!extra) return {};
    // The content follows the name and the extra field, at 38 when there is no extra field. The 80
    // bytes may run on past the media type into the next member, so the result is fit for a prefix
    // comparison only.
    return h.slice(30 + 8 + *extra, 80);
}

// Being a prefix match, it also accepts longer types that begin alike:
// "application/vnd.oasis.opendocument.text-template" passes for the text type.
bool mimetype_is(const Head& h, std::string_view media_type) { return zip_mimetype(h).starts_with(media_type); }

enum class OfficeZip { None, Word, Excel, PowerPoint };

// An Office Open XML package names its parts under "word/", "xl/" or
// "ppt/"; the local headers at the start of the zip show the first names.
OfficeZip office_zip_type(const Head& h) {
    // None stands both for a file that is no zip and for a zip whose visible members name no
    // Office part; the latter can still match the plain "zip" row later in the table.
    if (!is_zip_start(h)) return OfficeZip::None;
    size_t at = 0;
    // The walk ends at the first place that is not a local header, such as the central directory,
    // and after 64 members at the latest.
    for (int members = 0; members < 64 && h.at(at, "PK\x03\x04"sv); ++members) {
        const auto flags = h.le(at + 6, 2);
        const auto packed = h.le(at + 18, 4);
        const auto name_length = h.le(at + 26, 2);
        const auto extra_length = h.le(at + 28, 2);
        // A header cut off by the end of the leading bytes ends the walk, since nothing after it
        // can be located.
        if (!flags || !packed || !name_length || !extra_length) break;
        const std::string_view name = h.slice(at + 30, *name_length);
        if (name.starts_with("word/")) return OfficeZip::Word;
        if (name.starts_with("xl/")) return OfficeZip::Excel;
        if (name.starts_with("ppt/")) return OfficeZip::PowerPoint;
        // With "[Content_Types].xml" first (19 bytes) and no extra field, the data starts at 49;
        // 400 packed bytes put the next header at 449.
        const size_t data = at + 30 + *name_length + *extra_length;
        // Bit 3 of the flags says the sizes were written after the data, so a packed size of 0 is
        // not a real length here. Stepping by it would land inside the data and end the walk too
        // early.
        if ((*flags & 0x08) && *packed == 0) {
            // The size follows the data: find the next member's header.
            const size_t next = h.bytes().find("PK\x03\x04"sv, data);
            if (next == std::string_view::npos) break;
            at = next;
        } else {
            at = data + *packed;
        }
    }
    return OfficeZip::None;
}

// ---- Compound files (legacy Office, installer databases).

enum class CompoundType { None, Word, Excel, PowerPoint, Installer };

// The sv suffix matters in these byte strings: it takes the length from the literal, where a
// conversion from a plain pointer would stop at the first zero byte.
constexpr std::string_view COMPOUND_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;
// {000C1084-0000-0000-C000-000000000046}, the class of an installer database.
constexpr std::string_view INSTALLER_CLASS = "\x84\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;

// Looks at the directory entries that lie within the leading bytes: the
// root's class and the stream names tell the application.
CompoundType compound_type(const Head& h) {
    if (!h.starts(COMPOUND_SIGNATURE)) return CompoundType::None;
    // The sector size is stored as a power of two: 9 for 512 bytes, 12 for 4096. Refusing other
    // values keeps the shift and the steps of the loops below within sensible bounds.
    const auto shift = h.le(0x1E, 2);
    if (!shift || (*shift != 9 && *shift != 12)) return CompoundType::None;
    const size_t sector_size = size_t{1} << *shift;
    constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;

    // The next sector of a chain, from the first allocation-table sectors
    // when they lie within the leading bytes.
    auto next_sector = [&](uint32_t sector) -> std::optional<uint32_t> {
        // Each table entry takes four bytes, so a 512-byte table sector covers 128 sectors. Sector
        // 300 is then entry 44 of the table sector with index 2.
        const size_t per_table_sector = sector_size / 4;
        const size_t table_index = sector / per_table_sector;
        // The header lists the first 109 table sectors from 0x4C on; a sector covered by a later
        // one is not followed.
        if (table_index >= 109) return std::nullopt;
        const auto table_sector = h.le(0x4C + 4 * table_index, 4);
        // Values from 0xFFFFFFFA up are marks, not sector numbers, and must not be turned into an
        // offset.
        if (!table_sector || *table_sector >= 0xFFFFFFFA) return std::nullopt;
        return h.le((size_t{*table_sector} + 1) * sector_size + (sector % per_table_sector) * 4, 4);
    };

    bool word = false, excel = false, powerpoint = false, installer = false;
    // The header names the first sector of the directory at 0x30.
    auto sector = h.le(0x30, 4);
    // The limit of 64 sectors also ends a damaged chain that leads back to itself.
    for (int visited = 0; sector && *sector < 0xFFFFFFFA && visited < 64; ++visited) {
        // Sector numbers start after the header, which fills the first sector's place: with
        // 512-byte sectors, sector 0 is at 512 and sector 2 at 1536.
        const size_t start = (size_t{*sector} + 1) * sector_size;
        if (start >= h.size()) break;
        // Directory entries are 128 bytes long; one cut off by the end of the leading bytes is
        // left out.
        for (size_t entry = start; entry + 128 <= std::min(start + sector_size, h.size()); entry += 128) {
            const auto name_bytes = h.le(entry + 0x40, 2);
            const auto object_type = h.u8(entry + 0x42);
            if (!name_bytes || !object_type) continue;
            std::string name;
            // The name is UTF-16 in a field of 64 bytes. The recorded length is capped to that, or
            // a wrong one would read the entry's other fields as letters.
            for (size_t i = 0; i + 2 <= std::min<size_t>(*name_bytes, 64); i += 2) {
                const auto c = h.le(entry + i, 2);
                if (!c || *c == 0) break;
                // The names looked for are plain ASCII, so any other character only has to spoil
                // the match.
                name += *c < 0x80 ? static_cast<char>(*c) : '?';
            }
            // Type 5 is the root entry, which carries the class at 0x50; type 2 is a stream, and
            // only streams are compared by name below.
            if (*object_type == 5 && h.slice(entry + 0x50, 16) == INSTALLER_CLASS) installer = true;
            if (*object_type != 2) continue;
            word |= name == "WordDocument";
            excel |= name == "Workbook" || name == "Book";
            powerpoint |= name == "PowerPoint Document";
        }
        // When the chain cannot be followed within the leading bytes, what was found so far still
        // counts.
        auto next = next_sector(*sector);
        if (!next || *next == END_OF_CHAIN) break;
        sector = next;
    }
    // Decided only after the whole walk, so the order of the entries does not matter. When streams
    // of several applications are present, Word goes before Excel and Excel before PowerPoint, and
    // the installer class counts only without any of them.
    if (word) return CompoundType::Word;
    if (excel) return CompoundType::Excel;
    if (powerpoint) return CompoundType::PowerPoint;
    if (installer) return CompoundType::Installer;

    // The directory lies beyond the leading bytes (writers often put it at
    // the end): a stream that starts within them starts at a sector with
    // its application's own header: Word's file information block, Excel's
    // BIFF8 beginning-of-file record, PowerPoint's document container.
    for (size_t at = sector_size; at < h.size(); at += sector_size) {
        if (h.at(at, "\xEC\xA5"sv)) return CompoundType::Word;
        // The two forms differ in the record's length field alone, 16 or 8 bytes.
        if (h.at(at, "\x09\x08\x10\x00\x00\x06\x05\x00"sv) || h.at(at, "\x09\x08\x08\x00\x00\x06\x05\x00"sv))
            return CompoundType::Excel;
        if (h.at(at, "\x0F\x00\xE8\x03"sv)) return CompoundType::PowerPoint;
    }
    return CompoundType::None;
}

// ---- Individual signatures.

bool is_coff_object(const Head& h) {
    // Machine i386, AMD64, ARM64 or ARM Thumb-2, at least one section and no
    // optional header (which only images have).
    const auto machine = h.le(0, 2);
    const auto sections = h.le(2, 2);
    const auto optional_header = h.le(16, 2);
    // The format has no magic number, so the fields have to agree together; 20 bytes is the size
    // of the whole file header.
    if (!machine || !sections || !optional_header || h.size() < 20) return false;
    return (*machine == 0x014C || *machine == 0x8664 || *machine == 0xAA64 || *machine == 0x01C4) && *sections > 0 &&
           *sections < 0x1000 && *optional_header == 0;
}

bool is_java_class(const Head& h) {
    // A fat Mach-O binary shares the magic; its architecture count stands
    // where a class file has its major version (45 or later).
    const auto major = h.be(6, 2);
    // A fat binary for two architectures reads as 2 here and is refused, leaving it to the "mach"
    // row further down; Java 8 classes read as 52.
    return h.starts("\xCA\xFE\xBA\xBE"sv) && major && *major >= 45;
}

// Two letters are too weak a signature, as any text may begin with "BM", so the reserved field
// must be zero and the info header's size one of the known ones.
bool is_bmp(const Head& h) {
    const auto reserved = h.le(6, 4);
    const auto info_size = h.le(14, 4);
    return h.starts("BM") && reserved == 0u && info_size &&
           one_of(*info_size, std::initializer_list<uint32_t>{12, 40, 52, 56, 64, 108, 124});
}

bool is_mp3(const Head& h) {
    if (h.starts("ID3")) return true;
    // MPEG audio layer III frame sync (MPEG 1, 2 and 2.5, with or without CRC).
    const auto b0 = h.u8(0), b1 = h.u8(1);
    // A missing byte compares unequal, so a file of one byte is no match.
    return b0 == 0xFF && b1 && one_of(*b1, std::initializer_list<uint8_t>{0xFB, 0xFA, 0xF3, 0xF2, 0xE3, 0xE2});
}

bool is_eot(const Head& h) {
    return h.at(34, "LP") && (h.at(8, "\x02\x00\x01"sv) || h.at(8, "\x01\x00\x00"sv) || h.at(8, "\x02\x00\x02"sv));
}

bool is_zst(const Head& h) {
    if (h.starts("\x28\xB5\x2F\xFD"sv)) return true;
    // A skippable frame may come first.
    const auto magic = h.le(0, 4);
    // The low four bits are free in a skippable frame, so 0x184D2A50 to 0x184D2A5F all pass.
    return magic && (*magic & 0xFFFFFFF0) == 0x184D2A50;
}

// HTML by the signatures of the WHATWG sniffing rules: after white space,
// one of these tags (any letter case) followed by a space or ">".
bool is_html(const Head& h) {
    std::string_view text = h.bytes();
    if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);
    // With nothing but white space the search gives npos, and the minimum turns that into removing
    // everything instead of running past the end.
    text.remove_prefix(std::min(text.find_first_not_of("\t\n\f\r "sv), text.size()));
    static constexpr std::string_view TAGS[] = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    for (std::string_view tag : TAGS) {
        // The character after the tag is read below, so the text must be longer than the tag.
        if (text.size() <= tag.size()) continue;
        bool same = true;
        for (size_t i = 0; i < tag.size() && same; ++i) {
            const char c = text[i];
            // Only the file's letters are raised to upper case, so the entries of TAGS must be
            // written in upper case.
            same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == tag[i];
        }
        // The character after the tag keeps "<B" from matching "<body>", which goes on to match
        // "<BODY" instead.
        if (same && (text[tag.size()] == ' ' || text[tag.size()] == '>')) return true;
    }
    return false;
}

bool is_xml(const Head& h) {
    std::string_view text = h.bytes();
    if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);
    text.remove_prefix(std::min(text.find_first_not_of("\t\n\f\r "sv), text.size()));
    // Case matters here, unlike in is_html: the XML declaration is written in lower case.
    return text.starts_with("<?xml");
}

// The extension has no dot and is also what the kind is looked up by. The test is a plain function
// pointer, so a lambda in the table must capture nothing.
struct ContentType {
    std::string_view ext;
    bool (*matches)(const Head&);
};

bool is_exe(const Head& h) { return h.starts("MZ"); }

// The order is part of the answer: the first type that matches wins.
constexpr ContentType CONTENT_TYPES[] = {
    {"wasm", [](const Head& h) { return h.starts("\x00\x61\x73\x6D\x01\x00\x00\x00"sv); }},
    {"elf", [](const Head& h) { return h.starts("\x7F\x45\x4C\x46"sv); }},
    {"exe", is_exe},
    {"dll", is_exe},
    {"class", is_java_class},
    {"bc", [](const Head& h) { return h.starts("BC\xC0\xDE"sv) || h.starts("\xDE\xC0\x17\x0B"sv); }},
    {"mach",
     [](const Head& h) {
         // The thin binaries in both widths and byte orders, then the fat one, whose magic reaches
         // this row only when is_java_class has refused it.
         return h.starts("\xFE\xED\xFA\xCE"sv) || h.starts("\xFE\xED\xFA\xCF"sv) || h.starts("\xCE\xFA\xED\xFE"sv) ||
                h.starts("\xCF\xFA\xED\xFE"sv) || h.starts("\xCA\xFE\xBA\xBE"sv);
     }},
    {"dex", [](const Head& h) { return h.starts("dex\n") && h.at(7, "\x00"sv); }},
    {"dey", [](const Head& h) { return h.starts("dey\n") && h.at(7, "\x00"sv); }},
    {"der", [](const Head& h) { return h.starts("\x30\x82"sv) && h.at(4, "\x30"sv); }},
    {"obj", is_coff_object},
    {"pem", [](const Head& h) { return h.starts("-----BEGIN "); }},
    {"qcow2",
     [](const Head& h) { return h.starts("QFI\xFB\x00\x00\x00"sv) && (h.at(7, "\x02"sv) || h.at(7, "\x03"sv)); }},
    {"epub", [](const Head& h) { return mimetype_is(h, "application/epub+zip"); }},
    {"mobi", [](const Head& h) { return h.at(60, "BOOKMOBI") || h.at(60, "TEXtREAd"); }},
    {"jpg", [](const Head& h) { return h.starts("\xFF\xD8\xFF"sv); }},
    {"jp2",
     [](const Head& h) {
         return h.starts("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A"sv) || h.starts("\xFF\x4F\xFF\x51"sv);
     }},
    {"png", [](const Head& h) { return h.starts("\x89PNG\r\n\x1A\n"sv); }},
    {"gif", [](const Head& h) { return h.starts("GIF87a") || h.starts("GIF89a"); }},
    {"webp", [](const Head& h) { return h.starts("RIFF") && h.at(8, "WEBP"); }},
    {"cr2",
     [](const Head& h) {
         // These are TIFF files with a further mark at 8, so this row has to stay ahead of "tif",
         // which would accept them.
         return (h.starts("II*\x00"sv) && h.at(8, "CR\x02"sv)) || (h.starts("MM\x00*"sv) && h.at(8, "CR"));
     }},
    {"tif",
     [](const Head& h) {
         return h.starts("II*\x00"sv) || h.starts("MM\x00*"sv) || h.starts("II+\x00"sv) || h.starts("MM\x00+"sv);
     }},
    {"bmp", is_bmp},
    {"jxr", [](const Head& h) { return h.starts("II\xBC\x01"sv); }},
    {"psd", [](const Head& h) { return h.starts("8BPS\x00\x01"sv) || h.starts("8BPS\x00\x02"sv); }},
    {"ico",
     [](const Head& h) {
         // The first four bytes are common in other binary data, so at least one image must be
         // announced too.
         const auto count = h.le(4, 2);
         return h.starts("\x00\x00\x01\x00"sv) && count && *count > 0;
     }},
    {"heif", is_heif},
    {"avif", is_avif},
    {"jxl", [](const Head& h) { return h.starts("\xFF\x0A"sv) || h.starts("\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A"sv); }},
    {"ora", [](const Head& h) { return mimetype_is(h, "image/openraster"); }},
    {"djvu",
     [](const Head& h) { return h.starts("AT&TFORM") && (h.at(12, "DJVU") || h.at(12, "DJVM") || h.at(12, "DJVI")); }},
    {"dwg", [](const Head& h) { return h.starts("AC10"); }},
    {"mp4", is_mp4},
    {"m4v",
     [](const Head& h) {
         return has_major_brand(h, {"M4V ", "M4VH", "M4VP"});
     }},
    {"mkv", [](const Head& h) { return ebml_doc_type(h) == "matroska"sv; }},
    {"webm", [](const Head& h) { return ebml_doc_type(h) == "webm"sv; }},
    {"mov", is_mov},
    {"avi", [](const Head& h) { return h.starts("RIFF") && h.at(8, "AVI "); }},
    {"wmv",
     [](const Head& h) { return h.starts("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv); }},
    {"mpg", [](const Head& h) { return h.starts("\x00\x00\x01\xBA"sv) || h.starts("\x00\x00\x01\xB3"sv); }},
    {"flv", [](const Head& h) { return h.starts("FLV\x01"sv); }},
    {"midi", [](const Head& h) { return h.starts("MThd"); }},
    {"mp3", is_mp3},
    {"m4a",
     [](const Head& h) {
         return has_major_brand(h, {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "});
     }},
    {"opus", [](const Head& h) { return h.starts("OggS") && h.at(28, "OpusHead"); }},
    {"ogg", [](const Head& h) { return h.starts("OggS"); }},
    {"flac", [](const Head& h) { return h.starts("fLaC"); }},
    {"wav", [](const Head& h) { return h.starts("RIFF") && h.at(8, "WAVE"); }},
    {"amr", [](const Head& h) { return h.starts("#!AMR"); }},
    {"aac", [](const Head& h) { return h.starts("\xFF\xF1"sv) || h.starts("\xFF\xF9"sv); }},
    {"aiff", [](const Head& h) { return h.starts("FORM") && (h.at(8, "AIFF") || h.at(8, "AIFC")); }},
    {"dsf", [](const Head& h) { return h.starts("DSD "); }},
    {"ape", [](const Head& h) { return h.starts("MAC "); }},
    {"woff", [](const Head& h) { return h.starts("wOFF"); }},
    {"woff2", [](const Head& h) { return h.starts("wOF2"); }},
    {"ttf", [](const Head& h) { return h.starts("\x00\x01\x00\x00\x00"sv) || h.starts("true\x00"sv); }},
    {"otf", [](const Head& h) { return h.starts("OTTO\x00"sv); }},
    {"doc", [](const Head& h) { return compound_type(h) == CompoundType::Word; }},
    {"docx", [](const Head& h) { return office_zip_type(h) == OfficeZip::Word; }},
    {"xls", [](const Head& h) { return compound_type(h) == CompoundType::Excel; }},
    {"xlsx", [](const Head& h) { return office_zip_type(h) == OfficeZip::Excel; }},
    {"ppt", [](const Head& h) { return compound_type(h) == CompoundType::PowerPoint; }},
    {"pptx", [](const Head& h) { return office_zip_type(h) == OfficeZip::PowerPoint; }},
    {"odt", [](const Head& h) { return mimetype_is(h, "application/vnd.oasis.opendocument.text"); }},
    {"ods", [](const Head& h) { return mimetype_is(h, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"odp", [](const Head& h) { return mimetype_is(h, "application/vnd.oasis.opendocument.presentation"); }},
    {"epub", [](const Head& h) { return mimetype_is(h, "application/epub+zip"); }},
    {"zip",
     [](const Head& h) { return h.starts("PK\x03\x04"sv) || h.starts("PK\x05\x06"sv) || h.starts("PK\x07\x08"sv); }},
    {"tar", [](const Head& h) { return h.at(257, "ustar"); }},
    {"par2", [](const Head& h) { return h.starts("PAR2\x00PKT"sv); }},
    {"rar", [](const Head& h) { return h.starts("Rar!\x1A\x07\x00"sv) || h.starts("Rar!\x1A\x07\x01\x00"sv); }},
    {"gz", [](const Head& h) { return h.starts("\x1F\x8B\x08"sv); }},
    {"bz2",
     [](const Head& h) {
         // The digit after "BZh" is the block size, '1' to '9'.
         const auto level = h.u8(3);
         return h.starts("BZh") && level && *level >= '1' && *level <= '9';
     }},
    {"bz3", [](const Head& h) { return h.starts("BZ3v1"); }},
    {"7z", [](const Head& h) { return h.starts("7z\xBC\xAF\x27\x1C"sv); }},
    {"xz", [](const Head& h) { return h.starts("\xFD\x37\x7A\x58\x5A\x00"sv); }},
    {"pdf", [](const Head& h) { return h.starts("%PDF-"); }},
    {"swf", [](const Head& h) { return h.starts("FWS") || h.starts("CWS") || h.starts("ZWS"); }},
    {"rtf", [](const Head& h) { return h.starts("{\\rtf"); }},
    {"eot", is_eot},
    {"ps", [](const Head& h) { return h.starts("%!"); }},
    {"sqlite", [](const Head& h) { return h.starts("SQLite format 3\x00"sv); }},
    {"nes", [](const Head& h) { return h.starts("NES\x1A"sv); }},
    {"crx", [](const Head& h) { return h.starts("Cr24"); }},
    {"cab", [](const Head& h) { return h.starts("MSCF\x00\x00\x00\x00"sv) || h.starts("ISc("); }},
    {"deb", [](const Head& h) { return h.starts("!<arch>\ndebian-binary"); }},
    {"ar", [](const Head& h) { return h.starts("!<arch>\n"); }},
    {"Z", [](const Head& h) { return h.starts("\x1F\x9D"sv) || h.starts("\x1F\xA0"sv); }},
    {"lz", [](const Head& h) { return h.starts("LZIP"); }},
    {"rpm", [](const Head& h) { return h.starts("\xED\xAB\xEE\xDB"sv); }},
    {"dcm", [](const Head& h) { return h.at(128, "DICM"); }},
    {"zst", is_zst},
    {"lz4", [](const Head& h) { return h.starts("\x04\x22\x4D\x18"sv); }},
    {"msi", [](const Head& h) { return compound_type(h) == CompoundType::Installer; }},
    {"cpio",
     [](const Head& h) {
         return h.starts("070707") || h.starts("070701") || h.starts("070702") || h.starts("\xC7\x71"sv) ||
                h.starts("\x71\xC7"sv);
     }},
    {"html", is_html},
    {"xml", is_xml},
    {"sh", [](const Head& h) { return h.starts("#!"); }},
};
// Adding or removing a row means changing this number with it, which makes a lost or doubled row
// stop the build.
static_assert(std::size(CONTENT_TYPES) == 98);

// Leans on the order of FileKind: every kind declared up to Audio counts as content, so moving or
// inserting an enumerator changes what content_mismatch reports.
bool is_content_kind(FileKind kind) { return static_cast<uint8_t>(kind) <= static_cast<uint8_t>(FileKind::Audio); }

}  // namespace

// The view returned points at a literal of the table, not into the bytes given, so it stays valid
// after they are gone.
std::optional<std::string_view> sniff_content_type_of(std::string_view leading_bytes) {
    const Head head(leading_bytes.substr(0, CONTENT_SNIFF_BYTES));
    // Narrow formats stand before the general ones they are built on: "opus" before "ogg", "docx"
    // and "odt" before "zip", "deb" before "ar". A new row has to keep to this.
    for (const auto& type : CONTENT_TYPES)
        if (type.matches(head)) return type.ext;
    return std::nullopt;
}

std::optional<std::string_view> sniff_content_type(const fs::path& path) {
    auto bytes = read_file_prefix(path, CONTENT_SNIFF_BYTES);
    // A file that cannot be read gives the same answer as one of unknown type.
    if (!bytes) return std::nullopt;
    return sniff_content_type_of(*bytes);
}

// Compares kinds, not extensions: a file named as one image format and holding another is no
// mismatch while both extensions map to the same kind. Without a recognised type, or with one
// outside the content kinds, nothing is claimed.
bool content_mismatch(std::string_view ext, std::optional<std::string_view> real_ext, FileKind own_kind,
                      std::optional<FileKind> real_kind) {
    if (!real_ext || !real_kind) return false;
    if (!is_content_kind(*real_kind)) return false;
    // With no extension there is no claim to agree with, so any recognised content kind counts as
    // a mismatch and effective_kind takes the real one.
    if (ext.empty()) return true;
    if (own_kind == *real_kind) return false;
    // An extension of a known kind outside the content ones keeps its word even when the bytes
    // look like content; only a content kind or an unknown one is overruled.
    return is_content_kind(own_kind) || own_kind == FileKind::Other;
}

FileKind effective_kind(const ContentFacts& facts) {
    // Without a mismatch the extension decides, even when the bytes told a type.
    if (facts.mismatch && facts.real_kind) return *facts.real_kind;
    return kind_for_extension(facts.ext);
}

namespace {

// `version` only for a regular file; `size` as the status gave it, else 0.
// Without a memo the file is always read.
ContentFacts read_content_facts_of(const fs::path& path, std::string_view name, std::string_view ext, uint64_t size,
                                   const FileIdentity* version, ContentFactsMemo* memo) {
    // The version is taken before anything is read: a write meanwhile
    // leaves a newer change time, so the next pass reads the file again.
    if (version && memo)
        if (auto cached = memo->find(path.native(), *version); cached && cached->ext == ext) return *cached;

    ContentFacts facts;
    facts.ext = std::string(ext);
    // When no type is told, both fields stay empty and the mismatch below comes out false.
    if (auto real = sniff_content_type(path)) {
        facts.real_ext = std::string(*real);
        facts.real_kind = kind_for_extension(*real);
    }
    facts.mismatch = content_mismatch(facts.ext, facts.real_ext, kind_for_extension(facts.ext), facts.real_kind);

    facts.secret_mark = sniff_secret_file(path, to_lower(name), facts.ext, size);

    // Has to come after the mismatch is set, which effective_kind reads. A PNG named with another
    // image extension is still read as PNG, since the type told by the bytes goes before the
    // extension.
    if (effective_kind(facts) == FileKind::Image)
        facts.image = read_image_facts(path, facts.real_ext.value_or(facts.ext) == "png");
    // The facts carry the extension they were made for, which the lookup above compares: the same
    // path and version asked about with another extension is worked out again.
    if (version && memo) memo->keep(path.native(), *version, facts);
    return facts;
}

}  // namespace

ContentFacts read_content_facts(const fs::path& path, std::string_view name, std::string_view ext) {
    struct stat st {};
    // A failed stat does not stop the reading; the size is then 0 for the secret check.
    const uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return read_content_facts_of(path, name, ext, size, nullptr, nullptr);
}

ContentFacts read_content_facts(const fs::path& path, std::string_view name, std::string_view ext,
                                const FileIdentity& version, ContentFactsMemo& memo) {
    // The size comes from the version, sparing a stat. The caller must have taken that version
    // before this call, or facts read from older bytes could be kept under a newer version.
    return read_content_facts_of(path, name, ext, version.size, &version, &memo);
}

}  // namespace vantoli
