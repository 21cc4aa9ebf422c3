#include "extract/iwork.h"

#include <algorithm>
#include <vector>

#include "extract/office_zip.h"
#include "extract/pdf.h"
#include "extract/text_decoding.h"
#include "extract/zip_members.h"

namespace vantoli {

namespace {

constexpr size_t MEMBERS_READ = 30;
constexpr size_t MEMBER_BYTES = 16'777'216;
constexpr size_t COLLECTED_BYTES_BEFORE_STOP = 65'536;
constexpr size_t PREVIEW_BYTES = 15'728'640;
// Decompressed object data per package. A real package has well over the
// text it needs long before this; a crafted one of highly compressible
// chunks cannot make a pass decompress gigabytes.
constexpr size_t DECOMPRESSED_BYTES = 134'217'728;

}  // namespace

std::optional<std::string> iwork_text(const std::filesystem::path& path) { return iwork_text(path, pdf_bytes_text); }

std::optional<std::string> iwork_text(const std::filesystem::path& path, const PreviewPdfReader& read_preview) {
    auto archive = ZipArchive::open(path, CONTAINER_SIZE_LIMIT);
    if (!archive) return std::nullopt;

    std::vector<ZipMember> objects;
    for (auto& member : archive->members()) {
        const std::string& name = member.name;
        if (name.size() > 5 && name.starts_with("Index/") && name.ends_with(".iwa"))
            objects.push_back(std::move(member));
    }
    std::stable_sort(objects.begin(), objects.end(),
                     [](const ZipMember& a, const ZipMember& b) { return iwork_entry_order(a.name, b.name); });

    std::string collected;
    size_t budget = DECOMPRESSED_BYTES;
    size_t count = std::min(objects.size(), MEMBERS_READ);
    for (size_t i = 0; i < count && budget > 0; ++i) {
        MemberRead read = archive->read(objects[i].index, MEMBER_BYTES);
        if (read.status == MemberReadStatus::NotOpened) continue;
        // A member that fails part-way still gives the whole chunks read
        // before the failure.
        append_iwa_member_text(read.bytes, collected, &budget);
        if (collected.size() > COLLECTED_BYTES_BEFORE_STOP) break;
    }
    if (has_enough_text(collected)) return collected;

    auto preview = archive->find("QuickLook/Preview.pdf");
    if (!preview) return std::nullopt;
    MemberRead read = archive->read(*preview, PREVIEW_BYTES);
    if (read.status == MemberReadStatus::NotOpened || read.status == MemberReadStatus::ReadError) return std::nullopt;
    return read_preview(read.bytes);
}

}  // namespace vantoli
