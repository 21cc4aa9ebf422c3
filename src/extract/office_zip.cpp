#include "extract/office_zip.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/text.h"
#include "extract/markup.h"
#include "extract/text_decoding.h"
#include "extract/utf8_cut.h"
#include "extract/zip_members.h"

namespace vantoli {

namespace {

constexpr size_t MEMBERS_READ = 20;
constexpr size_t MEMBER_BYTES = 262'144;
constexpr size_t COLLECTED_BYTES_BEFORE_STOP = 1'048'575;

bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// The decimal number at the end of a name once ".xml" is removed
// ("slide12.xml" gives 12); 0 without digits or past 32 bits.
uint32_t trailing_number(std::string_view name) {
    if (name.ends_with(".xml")) name.remove_suffix(4);
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    std::string_view digits = name.substr(start);
    uint32_t value = 0;
    if (digits.empty()) return 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

// The value of attribute `name` inside a tag's text.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) {
    size_t from = 0;
    while (true) {
        size_t at = tag.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        char before = at == 0 ? ' ' : tag[at - 1];
        if (!(before == ' ' || before == '\t' || before == '\r' || before == '\n')) continue;
        size_t i = at + name.size();
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(i + 1, close - i - 1);
    }
}

// A workbook keeps its sheet names in attributes of its <sheet> elements,
// which tag removal would drop whole; they are taken out as text instead.
// Entities in them stay escaped for markup_text to decode.
std::string workbook_sheet_names(std::string_view xml) {
    std::string names;
    size_t pos = 0;
    while (true) {
        size_t open = xml.find('<', pos);
        if (open == std::string_view::npos) break;
        size_t close = xml.find('>', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view tag = xml.substr(open + 1, close - open - 1);
        pos = close + 1;
        std::string_view element = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (size_t colon = element.rfind(':'); colon != std::string_view::npos) element.remove_prefix(colon + 1);
        if (element != "sheet") continue;
        if (auto name = attribute_value(tag, "name")) {
            names.append(*name);
            names.push_back(' ');
        }
    }
    return names;
}

}  // namespace

std::optional<ZipEntryKey> zip_entry_key(std::string_view name, std::string_view ext) {
    auto key = [&](uint8_t group, uint32_t number) {
        return std::optional<ZipEntryKey>(ZipEntryKey{group, number, std::string(name)});
    };
    if (one_of(ext, {"docx", "docm", "dotx"})) {
        if (name.size() > 10 && name.starts_with("word/header") && name.ends_with(".xml"))
            return key(0, trailing_number(name));
        if (name == "word/document.xml") return key(1, 0);
        if (name.size() > 10 && name.starts_with("word/footer") && name.ends_with(".xml"))
            return key(2, trailing_number(name));
        return std::nullopt;
    }
    if (one_of(ext, {"pptx", "pptm", "ppsx"})) {
        if (name.size() > 15 && name.starts_with("ppt/slides/slide") && name.ends_with(".xml"))
            return key(0, trailing_number(name));
        return std::nullopt;
    }
    if (one_of(ext, {"xlsx", "xlsm"})) {
        if (name == "xl/workbook.xml") return key(0, 0);
        if (name == "xl/sharedStrings.xml") return key(1, 0);
        return std::nullopt;
    }
    if (ext == "epub") {
        std::string lower = ascii_lower(name);
        bool page = lower.ends_with(".xhtml") || lower.ends_with(".html") || lower.ends_with(".htm");
        if (page && lower.find("toc") == std::string::npos && lower.find("nav") == std::string::npos) return key(0, 0);
        return std::nullopt;
    }
    // OpenDocument, and the Office extensions with an "x" appended that the
    // compound-file reader passes for a legacy file that is really a zip.
    if (name == "styles.xml") return key(0, 0);
    if (name == "content.xml") return key(1, 0);
    return std::nullopt;
}

std::optional<std::string> office_zip_text(const std::filesystem::path& path, std::string_view ext) {
    auto archive = ZipArchive::open(path, CONTAINER_SIZE_LIMIT);
    if (!archive) return std::nullopt;

    struct Selected {
        ZipEntryKey key;
        uint64_t index;
    };
    std::vector<Selected> selected;
    for (auto& member : archive->members()) {
        if (auto key = zip_entry_key(member.name, ext)) selected.push_back({std::move(*key), member.index});
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Selected& a, const Selected& b) { return a.key < b.key; });

    std::string collected;
    size_t count = std::min(selected.size(), MEMBERS_READ);
    for (size_t i = 0; i < count; ++i) {
        MemberRead read = archive->read(selected[i].index, MEMBER_BYTES);
        if (read.status == MemberReadStatus::NotOpened) continue;
        // A member cut by the limit or by damage keeps the whole characters
        // read before the cut; only bytes that are not UTF-8 at all are dropped.
        if (auto text = utf8_up_to_cut(read.bytes)) {
            bool workbook = selected[i].key.name == "xl/workbook.xml" && one_of(ext, {"xlsx", "xlsm"});
            collected.append(workbook ? workbook_sheet_names(*text) : std::string(*text));
        }
        collected.push_back(' ');
        if (collected.size() - 1 > COLLECTED_BYTES_BEFORE_STOP) break;
    }
    return markup_text(collected);
}

}  // namespace vantoli
