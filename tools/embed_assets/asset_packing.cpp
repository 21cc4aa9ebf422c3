#include "embed_assets/asset_packing.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace vantoli::embed {
namespace fs = std::filesystem;
namespace {

constexpr int BROTLI_QUALITY = 11;

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr MimeEntry MIME_TYPES[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Attribute names of a start tag's text (what lies between "<script" and ">"), lower-cased.
std::vector<std::string> attribute_names(std::string_view tag) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
        size_t start = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        if (i > start) names.push_back(ascii_lower(tag.substr(start, i - start)));
        while (i < tag.size() && is_space(tag[i])) ++i;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && is_space(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                while (i < tag.size() && tag[i] != quote) ++i;
                ++i;
            } else {
                while (i < tag.size() && !is_space(tag[i])) ++i;
            }
        }
    }
    return names;
}

// The end of a start tag that begins at `from`: the '>' outside quotes.
size_t end_of_start_tag(std::string_view html, size_t from) {
    char quote = 0;
    for (size_t i = from; i < html.size(); ++i) {
        if (quote) {
            if (html[i] == quote) quote = 0;
        } else if (html[i] == '"' || html[i] == '\'') {
            quote = html[i];
        } else if (html[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool plain_url_path(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return false;
    return std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_' ||
               c == '~' || c == '@' || c == '+';
    });
}

Result<std::string> read_whole_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return fail("cannot read " + file.string());
    return bytes.str();
}

}  // namespace

std::string mime_type_for(std::string_view file_name) {
    const std::string lower = ascii_lower(file_name);
    for (const auto& entry : MIME_TYPES) {
        if (lower.ends_with(entry.extension)) return std::string(entry.type);
    }
    return "application/octet-stream";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    const std::string lower = ascii_lower(html);
    std::vector<std::string> scripts;
    size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        const size_t after_name = pos + 7;
        if (after_name < lower.size() && !is_space(lower[after_name]) && lower[after_name] != '>' &&
            lower[after_name] != '/') {
            pos = after_name;  // "<scripts>" or the like
            continue;
        }
        const size_t tag_end = end_of_start_tag(html, after_name);
        if (tag_end == std::string::npos) break;
        const size_t close = lower.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        const auto names = attribute_names(html.substr(after_name, tag_end - after_name));
        if (std::find(names.begin(), names.end(), "src") == names.end())
            scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

std::string csp_hash_source(std::string_view script) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()), script.size());
    std::string base64(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.find('\0'));
    return "'sha256-" + base64 + "'";
}

std::string compress_brotli(std::string_view bytes) {
    size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
    if (capacity == 0) capacity = bytes.size() + 1024;
    std::string out(capacity, '\0');
    size_t written = out.size();
    if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &written,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(written);
    return out;
}

Result<std::vector<PackedAsset>> pack_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail("no built front end in " + folder.string());
    std::vector<PackedAsset> assets;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string path = "/" + fs::relative(it->path(), folder).generic_string();
        if (!plain_url_path(path)) return fail("unsupported characters in the asset name " + path);
        std::string bytes = VTL_TRY(read_whole_file(it->path()));
        std::string compressed = compress_brotli(bytes);
        if (compressed.empty()) return fail("Brotli could not compress " + path);
        assets.push_back({path, mime_type_for(path), std::move(compressed), bytes.size()});
    }
    if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
    std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    if (std::none_of(assets.begin(), assets.end(), [](const auto& a) { return a.path == "/index.html"; }))
        return fail("no index.html in " + folder.string());
    return assets;
}

Result<std::string> index_script_hashes(const fs::path& folder) {
    const std::string html = VTL_TRY(read_whole_file(folder / "index.html"));
    std::string hashes;
    for (const auto& script : inline_scripts(html)) {
        if (!hashes.empty()) hashes += ' ';
        hashes += csp_hash_source(script);
    }
    return hashes;
}

std::string generated_source(const std::vector<PackedAsset>& assets, std::string_view script_hashes) {
    std::ostringstream out;
    out << "// Generated from the built front end by embed_assets. Do not edit.\n"
           "#include \"bridge/assets.h\"\n\n"
           "namespace vantoli {\nnamespace {\n\n";
    static constexpr char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].path << "\nconstexpr unsigned char ASSET_" << i << "[] = {";
        const std::string& bytes = assets[i].compressed;
        for (size_t b = 0; b < bytes.size(); ++b) {
            const auto byte = static_cast<unsigned char>(bytes[b]);
            out << (b % 20 == 0 ? "\n    " : " ") << "0x" << HEX[byte >> 4] << HEX[byte & 15] << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr EmbeddedAsset FILES[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i) {
        out << "    {\"" << assets[i].path << "\", \"" << assets[i].mime_type << "\", ASSET_" << i << ", "
            << assets[i].original_size << "},\n";
    }
    // Hash sources hold base64 letters, quotes and blanks only.
    out << "};\n\nconstexpr EmbeddedAssets ASSETS{FILES, \"" << script_hashes
        << "\"};\n\n}  // namespace\n\n"
           "const EmbeddedAssets& embedded_ui_assets() { return ASSETS; }\n\n}  // namespace vantoli\n";
    return out.str();
}

}  // namespace vantoli::embed
