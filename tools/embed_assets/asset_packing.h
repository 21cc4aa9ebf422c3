// Build-time side of the embedded front end: reads the built page, compresses
// every file with Brotli and writes a C++ source holding the asset table that
// src/bridge/assets.h describes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli::embed {

struct PackedAsset {
    std::string path;        // as requested: "/index.html", "/assets/index.js"
    std::string mime_type;   // the Content-Type it is served with
    std::string compressed;  // Brotli, quality 11
    std::size_t original_size = 0;
};

// The Content-Type for a file name, by extension; text types carry charset=utf-8.
std::string mime_type_for(std::string_view file_name);

// The bodies of the inline scripts of an HTML page (script elements without a
// src attribute), exactly as they appear between the tags.
std::vector<std::string> inline_scripts(std::string_view html);

// The content security policy source that admits one inline script: 'sha256-<base64>'.
std::string csp_hash_source(std::string_view script);

std::string compress_brotli(std::string_view bytes);

// Every regular file below `folder`, sorted by path. Refuses names that a URL
// path or a C++ string literal could not carry plainly.
Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder);

// The hash sources of the inline scripts of /index.html, separated by blanks
// (empty when it has none or is missing).
Result<std::string> index_script_hashes(const std::filesystem::path& folder);

// The generated C++ source defining vantoli::embedded_ui_assets().
std::string generated_source(const std::vector<PackedAsset>& assets, std::string_view script_hashes);

}  // namespace vantoli::embed
