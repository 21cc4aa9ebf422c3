// The tax pack: a year's financial documents copied into one zip for an
// accountant, each under its group's folder, with Index.csv listing date,
// kind, sender and place in the zip.
//
// The zip is written under a hidden temporary name beside its final place and
// linked in under a free name only once complete, so a failure leaves no file
// and an existing pack is never replaced. Documents are streamed from disk
// into their entries, never read whole into memory.
//     auto zip = VTL_TRY(write_tax_zip(documents, home / "Documents/Tax packs", "Tax pack FY 2025-26"));
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lifeadmin/tax_years.h"

namespace vantoli {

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

// Writes the pack into `folder` (created when missing) as safe_file_name of
// `name` + ".zip", or the first free name beside it; answers the zip's path.
// Fails, leaving nothing behind, when the folder or file cannot be made or a
// document can no longer be read.
Result<std::filesystem::path> write_tax_zip(const std::vector<TaxPreviewItem>& documents,
                                            const std::filesystem::path& folder, std::string_view name);

}  // namespace vantoli
