// The tax pack: a year's financial documents copied into one zip for an
// accountant, each under its group's folder, with Index.csv listing date,
// kind, sender and place in the zip.
//
// The zip is written inside a hidden working folder of its own beside its
// final place (TAX_PACK_WORK_PREFIX) and moved in under a free name only once
// complete, so a failure leaves no file, an existing pack is never replaced,
// and what a kill leaves is found again by its name at the next start
// (remove_tax_pack_leftovers). Documents are streamed into their entries from
// a descriptor opened without following a link and without waiting on a pipe;
// one that is no regular file, or is gone, is left out and named. A stop asked
// for while the pack is made ends it within a block of reading, and the
// half-made pack is removed.
//     const TaxPack pack = VTL_TRY(write_tax_zip(documents, home / "Documents/Tax packs", "Tax pack FY 2025-26"));
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lifeadmin/tax_years.h"

namespace vantoli {

// Where packs are written: Documents/Tax packs in the home folder.
std::filesystem::path tax_pack_folder(const std::filesystem::path& home);

// The label before its first " (": "FY 2025-26 (Apr 2025 – Mar 2026)" gives "FY 2025-26".
std::string tax_pack_short_label(std::string_view label);

// The entry name of a document inside the pack: "{group}/{name}", with "\" and
// control characters of the name replaced by "-" (so no extraction can reach
// outside the pack's folder), and "{stem} (n){ext}" from n = 2 when `used`
// already holds it. The chosen name is added to `used`.
std::string tax_entry_name(std::string_view group, std::string_view name, std::set<std::string>& used);

// Index.csv's line for one entry: the date bare, then group, vendor and entry
// name each quoted with inner quotes doubled.
std::string tax_index_line(const TaxPreviewItem& item, std::string_view entry);

// A document that was left out of the pack, and why.
struct SkippedDocument {
    std::string path;
    std::string name;
    std::string reason;  // TAX_DOCUMENT_GONE, TAX_DOCUMENT_LINK, ... (lifeadmin/tax_years.h)

    bool operator==(const SkippedDocument&) const = default;
};
// {"path", "name", "reason"}.
void to_json(OrderedJson& json, const SkippedDocument& skipped);

struct TaxPack {
    std::filesystem::path path;
    std::size_t packed = 0;                // documents in the zip
    std::vector<SkippedDocument> skipped;  // in the order of the list
};
// {"path", "packed", "skipped"}: the answer of make_tax_pack.
void to_json(OrderedJson& json, const TaxPack& pack);

inline constexpr std::string_view TAX_PACK_NOTHING_READ = "None of the documents could be read";
inline constexpr std::string_view TAX_PACK_STOPPED = "The tax pack was stopped; nothing was written.";

// Asked before each document and between the blocks read of one; true
// stops the pack.
using TaxPackStop = std::function<bool()>;

// Writes the pack into `folder` (created when missing) as safe_file_name of
// `name` + ".zip", or the first free name beside it. Each document is opened
// with O_NOFOLLOW | O_NONBLOCK and read from that descriptor only when it is a
// regular file; a link, a pipe, a folder or a document gone (also one gone
// while the pack is written) is left out and listed in `skipped`, whatever
// its `left_out` said. Fails, leaving nothing behind, when the folder or file
// cannot be made, with TAX_PACK_NOTHING_READ when no document could be read
// (followed by each document's name and why it could not be read), or with
// TAX_PACK_STOPPED once `stop` answers true (also when the zip was
// complete but not yet in place).
Result<TaxPack> write_tax_zip(const std::vector<TaxPreviewItem>& documents, const std::filesystem::path& folder,
                              std::string_view name, const TaxPackStop& stop = {});

// The hidden working folder a pack is written in: TAX_PACK_WORK_PREFIX, a
// UUID, TAX_PACK_WORK_SUFFIX.
inline constexpr std::string_view TAX_PACK_WORK_PREFIX = ".vantoli-pack-";
inline constexpr std::string_view TAX_PACK_WORK_SUFFIX = ".partial";

// Removes from `folder` what packs cut short by a kill left there: working
// folders named as above (with the files in them) and files of the same name
// with or without a dot and a short suffix after it. Nothing else, nothing
// reached through a link, and `folder` itself only when it is no link.
// Answers how many were removed. For the start, before any pack runs.
std::size_t remove_tax_pack_leftovers(const std::filesystem::path& folder);

// Tests only: runs as each document is about to be read into the pack, with
// its path. Returns the hook it replaces.
std::function<void(const std::string&)> set_before_tax_document_read(std::function<void(const std::string&)> hook);

}  // namespace vantoli
