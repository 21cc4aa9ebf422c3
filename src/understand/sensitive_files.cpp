/*
 * Two ordered rule chains sort files by name, extension and leading bytes. sniff_secret_file
 * condenses the signs of a secret into a marker, and detect_sensitive_file turns that marker, or
 * failing one the name, into a category with confidence, reason and optional label. The caller
 * carries the marker from one to the other. In both chains the first match returns, so moving a
 * rule changes results. The tables hold lower-case entries compared exactly, so extensions must
 * arrive in lower case without a dot. The first function expects the whole name, the second the
 * name without its extension.
 */
#include "understand/sensitive_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/regex.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "understand/name_tokens.h"
#include "understand/word_match.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The end of every PEM private-key header line (RFC 7468), whatever names
// the algorithm or format before it.
constexpr std::string_view PRIVATE_KEY_HEADER_END = "PRIVATE KEY-----";
// Every PuTTY private-key file opens with this, followed by "-" and the
// format version.
constexpr std::string_view PUTTY_HEADER = "PuTTY-User-Key-File";
// Also the start of the certificate-request line.
constexpr std::string_view CERTIFICATE_BEGIN = "BEGIN CERTIFICATE";
// The trailing space closes the first two key types, while "ecdsa-sha2-" stays open because the
// curve name follows, as in "ecdsa-sha2-nistp256".
constexpr std::string_view SSH_PUBLIC_KEY_PREFIXES[] = {"ssh-rsa ", "ssh-ed25519 ", "ecdsa-sha2-"};
// The quotes make the first two match only a complete string: "private_key_id" alone does not
// count as "private_key". The third has none and matches inside longer text too.
constexpr std::string_view JSON_SECRET_MEMBERS[] = {"\"private_key\"", "\"client_secret\"", "aws_secret_access_key"};
constexpr std::string_view KEYSTORE_EXTENSIONS[] = {"jks", "p12", "pfx", "kdbx", "keystore"};
// Whole names, extension included, which is why "credentials.json" has its own entry.
constexpr std::string_view CREDENTIAL_NAMES[] = {"credentials", "known_hosts", "authorized_keys", "credentials.json"};

// A row of a lookup table. Both views point at string literals, so a name handed out stays valid
// for the life of the program.
struct ExtensionName {
    std::string_view ext;
    std::string_view name;
};

constexpr ExtensionName DESIGN_APPS[] = {
    {"ai", "Illustrator"},      {"eps", "Illustrator"}, {"xd", "Adobe XD"},    {"fig", "Figma"},
    {"psd", "Photoshop"},       {"psb", "Photoshop"},   {"c4d", "Cinema 4D"},  {"aep", "After Effects"},
    {"kra", "Krita"},           {"xcf", "GIMP"},        {"cdr", "CorelDRAW"},  {"drp", "DaVinci Resolve"},
    {"indd", "InDesign"},       {"idml", "InDesign"},   {"afpub", "Affinity"}, {"afphoto", "Affinity"},
    {"afdesign", "Affinity"},   {"blend", "Blender"},   {"sketch", "Sketch"},  {"prproj", "Premiere Pro"},
    {"procreate", "Procreate"},
};

// The extension alone decides, so a C++ header named ".h" is labelled C.
constexpr ExtensionName LANGUAGES[] = {
    {"c", "C"},
    {"h", "C"},
    {"cc", "C++"},
    {"cpp", "C++"},
    {"hpp", "C++"},
    {"cs", "C#"},
    {"py", "Python"},
    {"js", "JavaScript"},
    {"mjs", "JavaScript"},
    {"cjs", "JavaScript"},
    {"jsx", "JavaScript"},
    {"ts", "TypeScript"},
    {"tsx", "TypeScript"},
    {"rs", "Rust"},
    {"go", "Go"},
    {"kt", "Kotlin"},
    {"rb", "Ruby"},
    {"sh", "Shell"},
    {"zsh", "Shell"},
    {"bash", "Shell"},
    {"php", "PHP"},
    {"htm", "HTML"},
    {"html", "HTML"},
    {"css", "CSS"},
    {"scss", "CSS"},
    {"sass", "CSS"},
    {"less", "CSS"},
    {"java", "Java"},
    {"dart", "Dart"},
    {"swift", "Swift"},
};

// Linear search for an exact match. An empty extension finds nothing, since no row has an empty
// key.
std::optional<std::string_view> look_up(std::span<const ExtensionName> table, std::string_view ext) {
    for (const auto& entry : table)
        if (entry.ext == ext) return entry.name;
    return std::nullopt;
}

// Not anchored, so the site may stand anywhere in the name. Group 1 holds the spelling found,
// which stock_site_display_name needs.
const Regex& stock_site_pattern() {
    return VTL_STATIC_REGEX(
        "(?i)(unsplash|pexels|pixabay|shutterstock|freepik|istock|adobestock|adobe[-_ ]stock|vecteezy|pngtree|"
        "depositphotos|dreamstime|rawpixel|envato)");
}

// The default names design tools give exported frames and layers.
const Regex& layer_name_pattern() {
    // Anchored at both ends and ending in a number: "Frame 12", "iPhone 14 Pro - 3" and "Rectangle
    // 5 (2)" match, a plain "Frame" or "Frame 12 final" does not.
    return VTL_STATIC_REGEX(
        "(?i)^(?:frame|group|artboard|rectangle|component|vector|mask group|ellipse|layer|slide|desktop|mobile|"
        "tablet|iphone[\\w ]*|android[\\w ]*|macbook[\\w ]*)\\s*[-–]?\\s*\\d+(?:\\s*\\(\\d+\\))?$");
}

// Dropping separators lets one row serve each spelling the pattern accepts: "Adobe_Stock" becomes
// "adobestock" and then "Adobe Stock".
std::string_view stock_site_display_name(std::string_view matched) {
    std::string site;
    for (char c : to_lower(matched))
        if (c != '-' && c != '_' && c != ' ') site += c;
    static constexpr ExtensionName NAMES[] = {
        {"pngtree", "Pngtree"}, {"vecteezy", "Vecteezy"}, {"adobestock", "Adobe Stock"},
        {"istock", "iStock"},   {"freepik", "Freepik"},   {"shutterstock", "Shutterstock"},
        {"pixabay", "Pixabay"}, {"pexels", "Pexels"},     {"unsplash", "Unsplash"},
    };
    // Reached by sites the pattern knows but the table does not, such as "envato". A site added to
    // the pattern alone shows as "Other".
    return look_up(NAMES, site).value_or("Other");
}

// The braces fill SensitiveFinding in its declared field order, which differs from the parameter
// order here, so reordering that struct's fields means changing this line.
SensitiveFinding finding(Category category, uint8_t confidence, std::string reason,
                         std::optional<std::string> label = std::nullopt) {
    return {std::move(reason), std::move(label), category, confidence};
}

// Several markers share a category, so only the reason and confidence tell a private key from a
// public one afterwards.
SensitiveFinding marker_finding(SecretMarker marker) {
    switch (marker) {
        case SecretMarker::PrivateKey:
            return finding(Category::SshKey, 97, "Contains a private key");
        case SecretMarker::PuttyKey:
            return finding(Category::SshKey, 97, "PuTTY private key");
        case SecretMarker::SshPublicKey:
            return finding(Category::SshKey, 95, "SSH public key");
        case SecretMarker::Certificate:
            return finding(Category::Certificate, 95, "Certificate (by its contents)");
        case SecretMarker::EnvironmentFile:
            return finding(Category::Secret, 96, "Environment file with secrets");
        case SecretMarker::Credentials:
            return finding(Category::Secret, 96, "Credentials or signing keystore");
    }
    // Covers a value outside the enumerators, so that the function returns on every path.
    return finding(Category::Secret, 96, "Credentials or signing keystore");
}

// Origin is tested before content words: "unsplash-logo" is a stock photo, not a logo. Nothing
// found lets the caller go on with its later rules.
std::optional<SensitiveFinding> image_finding(std::string_view name, std::string_view lower_name) {
    if (auto site = stock_site_pattern().find(lower_name)) {
        const std::string display(stock_site_display_name(site->group_text(1)));
        return finding(Category::StockPhoto, 92, fmt::format("Stock image from {}", display), display);
    }
    if (layer_name_pattern().is_match(trim_whitespace(name)))
        return finding(Category::DesignExport, 88, "Exported from a design tool (Figma-style layer name)");
    const std::string tokens = tokenize_name(name);
    if (contains_words(tokens, "mockup") || contains_words(tokens, "mock up"))
        return finding(Category::Mockup, 88, "Mockup");
    if (contains_words(tokens, "logo") || contains_words(tokens, "logos") || contains_words(tokens, "favicon"))
        return finding(Category::Logo, 86, "Logo");
    // The prefix is tested on the raw lower-case name because it needs the underscore and the
    // position at the start, as in "ic_launcher".
    if (contains_words(tokens, "icon") || lower_name.starts_with("ic_")) return finding(Category::Icon, 84, "Icon");
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class List>
bool listed(const List& list, std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

std::optional<std::string_view> design_app_for_extension(std::string_view ext) { return look_up(DESIGN_APPS, ext); }

std::optional<std::string_view> language_for_extension(std::string_view ext) { return look_up(LANGUAGES, ext); }

std::optional<SensitiveFinding> detect_sensitive_file(std::string_view name, std::string_view ext,
                                                      std::optional<SecretMarker> marker) {
    // A marker overrides everything below: a file called "logo.png" marked as a private key is
    // reported as a key.
    if (marker) return marker_finding(*marker);
    const std::string lower_name = to_lower(name);
    // Rebuilds the whole name for the two-part suffixes below: "shop.postman_collection" with
    // "json" gives "shop.postman_collection.json".
    const std::string full_lower_name = ext.empty() ? lower_name : fmt::format("{}.{}", lower_name, ext);
    auto ext_is = [&](std::initializer_list<std::string_view> list) { return listed(list, ext); };

    // Compared without the extension and ahead of the extension rules, so an unmarked "id_rsa.bak"
    // counts as an SSH key rather than a database dump.
    if (listed(std::initializer_list<std::string_view>{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}, lower_name))
        return finding(Category::SshKey, 96, "Named like an SSH key");

    if (ext_is({"rdp", "vpn", "ovpn", "tblk"}))
        return finding(Category::ConnectionFile, 92, "Remote desktop / VPN connection file");
    if (ext == "har") return finding(Category::Log, 88, "Browser network log (HAR)", "Network");
    if (ext == "log") return finding(Category::Log, 80, "Log file");
    if (ext_is({"apk", "aab", "ipa", "xapk"})) return finding(Category::AppBuild, 88, "App build");
    if (ext_is({"sql", "bak", "dump", "bson", "sqlite", "sqlite3"}))
        return finding(Category::DatabaseDump, 88, "Database dump");
    if (ext_is({"ico", "icns"})) return finding(Category::Icon, 90, "Icon file");
    if (ext == "ipynb") return finding(Category::Notebook, 90, "Jupyter notebook");

    if (full_lower_name.ends_with(".postman_collection.json") || full_lower_name.ends_with(".postman_environment.json"))
        return finding(Category::ApiCollection, 94, "Postman collection");
    if (contains(lower_name, "postman") && ext == "json")
        return finding(Category::ApiCollection, 94, "Postman collection");
    // Must stay before the configuration rule, which would otherwise claim "openapi.yaml".
    if (ext_is({"yaml", "yml", "json"}) && (contains(lower_name, "openapi") || contains(lower_name, "swagger")))
        return finding(Category::ApiSpec, 92, "OpenAPI / Swagger spec");

    // The extension is ignored here, so "docker-compose.yml" and a bare "Makefile" both match.
    // Extensions handled earlier still win: "nginx.log" is a log.
    if (listed(std::initializer_list<std::string_view>{"nginx", "makefile", "procfile", "dockerfile", "docker-compose"},
               lower_name))
        return finding(Category::ConfigFile, 80, "Configuration file");
    if (ext_is({"conf", "ini", "toml", "yaml", "yml"})) return finding(Category::ConfigFile, 80, "Configuration file");

    if (auto app = design_app_for_extension(ext))
        return finding(Category::DesignFile, 92, fmt::format("{} design file", *app), std::string(*app));
    // An ordinary picture name falls through, and as none of these extensions is in LANGUAGES it
    // ends with no finding.
    if (ext_is({"png", "jpg", "jpeg", "webp", "svg", "gif"})) {
        if (auto image = image_finding(name, lower_name)) return image;
    }
    if (auto language = language_for_extension(ext))
        return finding(Category::Code, 80, fmt::format("{} code", *language), std::string(*language));
    return std::nullopt;
}

std::optional<SecretMarker> sniff_secret_file(const fs::path& path, std::string_view lower_name, std::string_view ext,
                                              uint64_t size) {
    // These two rules need neither size nor contents, so they also mark files that are too large
    // or unreadable. ".env.local" matches by prefix, "prod.env" by extension.
    if (lower_name == ".env" || lower_name.starts_with(".env.") || ext == "env") return SecretMarker::EnvironmentFile;
    if (listed(KEYSTORE_EXTENSIONS, ext)) return SecretMarker::Credentials;
    // A file of exactly 262,144 bytes is still read, and so is one of unknown size, passed as 0.
    if (size > SECRET_SNIFF_MAX_SIZE) return std::nullopt;

    auto bytes = read_file_prefix(path, SECRET_HEAD_BYTES);
    if (!bytes) return std::nullopt;
    const std::string head = to_valid_utf8(*bytes);

    // Comes before the certificate test so that a head holding both is marked as a private key.
    // Matching the line's end covers "BEGIN RSA PRIVATE KEY-----" and "BEGIN OPENSSH PRIVATE
    // KEY-----" alike.
    if (contains(head, PRIVATE_KEY_HEADER_END)) return SecretMarker::PrivateKey;
    if (head.starts_with(PUTTY_HEADER)) return SecretMarker::PuttyKey;
    if (contains(head, CERTIFICATE_BEGIN)) return SecretMarker::Certificate;
    // Trusts the extension only after the private-key tests, so a private key saved as ".pub"
    // keeps its stronger mark.
    if (ext == "pub") return SecretMarker::SshPublicKey;
    // Without a newline, find gives npos and substr takes the whole head.
    const std::string_view first_line = std::string_view(head).substr(0, head.find('\n'));
    if (std::ranges::any_of(SSH_PUBLIC_KEY_PREFIXES, [&](std::string_view p) { return first_line.starts_with(p); }))
        return SecretMarker::SshPublicKey;
    if (ext == "json" &&
        std::ranges::any_of(JSON_SECRET_MEMBERS, [&](std::string_view m) { return contains(head, m); }))
        return SecretMarker::Credentials;
    // Checked last, so contents decide first; these names earn a mark only when the file could be
    // read and was within the size limit.
    if (listed(CREDENTIAL_NAMES, lower_name)) return SecretMarker::Credentials;
    return std::nullopt;
}

}  // namespace vantoli
