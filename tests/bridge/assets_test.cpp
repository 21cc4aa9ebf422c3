/*
 * Covers the way from a folder of web files to the answers of an AssetStore. The embed functions
 * find a page's inline scripts, hash them for the content security policy, choose mime types and
 * compress the files, and each step is first tested alone. One test then runs the whole path,
 * packing a folder, wrapping the result in EmbeddedAsset entries and reading it back through find.
 * The packed data must stay alive meanwhile, since the entries only view its bytes. The remaining
 * tests cover folders that must not be packed and data that does not decompress as declared.
 */
#include "bridge/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "embed_assets/asset_packing.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

using testing::TempDir;
using testing::write_file;

// Gives a view, not a copy: the string must outlive the span and stay unchanged.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Inline means without a src attribute. An attribute that merely ends in src, such as data-src,
// does not count, tag names match in either case, and a > inside a quoted attribute does not close
// the tag. The script text must come back exactly, line breaks included, because a browser hashes
// it exactly as it stands.
TEST(AssetPacking, FindsTheInlineScriptsOfAPage) {
    const std::string html =
        "<!doctype html><html><head>\n"
        "<script>document.documentElement.dataset.theme='dark'</script>\n"
        "<script type=\"module\" crossorigin src=\"/assets/index.js\"></script>\n"
        "<SCRIPT data-x='a>b'>\n  one();\n</SCRIPT>\n"
        "<script data-src=\"x\">two()</script>\n"
        "<scripts>not a script</scripts>\n"
        "</head><body><div id=\"root\"></div></body></html>";
    const std::vector<std::string> expected = {"document.documentElement.dataset.theme='dark'", "\n  one();\n",
                                               "two()"};
    EXPECT_EQ(embed::inline_scripts(html), expected);
    // A src without quotes marks the script as external too.
    EXPECT_TRUE(embed::inline_scripts("<script src=/a.js></script>").empty());
}

TEST(AssetPacking, HashSourcesAreSha256InBase64) {
    // Oracle: Python's hashlib.sha256 with base64.b64encode.
    EXPECT_EQ(embed::csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // The single quotes belong to the result, as the policy syntax demands them around a hash. The
    // 32 bytes of a SHA-256 always make 44 characters of base64, the last one "=".
    EXPECT_EQ(embed::csp_hash_source("document.documentElement.dataset.theme='dark'"),
              "'sha256-4GCtlRIa5/po6BIm3cLw/p4RvTTtjKhicVUkjPlNp/s='");
}

TEST(AssetPacking, MimeTypesFollowTheExtension) {
    struct MimeCase {
        const char* file;
        const char* type;
    };
    // The extension is compared without regard to case, as index.CSS shows, and a name without one
    // falls back to plain bytes.
    const MimeCase cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index.js", "text/javascript; charset=utf-8"},
        {"/assets/index.CSS", "text/css; charset=utf-8"},
        {"/assets/mark.svg", "image/svg+xml"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/blob", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(embed::mime_type_for(c.file), c.type);
    }
}

TEST(AssetPacking, APackedFolderIsServedBackByteForByte) {
    TempDir dist;
    const std::string page = "<!doctype html><script>boot()</script><div id=\"root\"></div>";
    std::string script;
    // 5000 near-identical lines make 93,890 bytes that compress very well, so the size check
    // below, under 9,389 bytes, holds with ease.
    for (int i = 0; i < 5000; ++i) script += "console.log(" + std::to_string(i) + ");\n";
    write_file(dist.path() / "index.html", page);
    write_file(dist.path() / "assets" / "index.js", script);
    write_file(dist.path() / "assets" / "empty.css", "");

    const auto packed = embed::pack_folder(dist.path());
    ASSERT_TRUE(packed) << packed.error().full();
    ASSERT_EQ(packed->size(), 3u);
    // Entries are expected in path order, not in the order written: empty.css comes before
    // index.js although it was created last.
    EXPECT_EQ((*packed)[0].path, "/assets/empty.css");
    EXPECT_EQ((*packed)[1].path, "/assets/index.js");
    EXPECT_LT((*packed)[1].compressed.size(), script.size() / 10);
    const auto hashes = embed::index_script_hashes(dist.path());
    ASSERT_TRUE(hashes);
    EXPECT_EQ(*hashes, embed::csp_hash_source("boot()"));

    std::vector<EmbeddedAsset> files;
    // p must be a reference: bytes_of views the string inside it, and a copy made for the loop
    // would be gone after each turn, leaving the entry pointing at freed memory.
    for (const auto& p : *packed) files.push_back({p.path, p.mime_type, bytes_of(p.compressed), p.original_size});
    AssetStore store({files, *hashes});
    EXPECT_EQ(store.content_security_policy(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
              "script-src 'self' " +
                  embed::csp_hash_source("boot()"));

    // Several threads asking at once all get the one decompressed copy.
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves and each thread writes its own
    // slot without a lock. The slots are read only after every join.
    std::vector<std::string_view> seen(4);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // The outer check is for failure, the inner one for a path that is not there. A thread
            // that finds nothing leaves its view empty, and the comparison below then fails.
            auto found = store.find("/assets/index.js");
            if (found && *found) seen[i] = (*found)->body;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& body : seen) {
        EXPECT_EQ(body, script);
        // Equal text could still be separate copies; the same address proves that there is one.
        EXPECT_EQ(body.data(), seen[0].data());
    }

    const auto root = store.find("/");
    ASSERT_TRUE(root && *root);
    EXPECT_EQ((*root)->body, page);
    EXPECT_EQ((*root)->mime_type, "text/html; charset=utf-8");
    const auto empty = store.find("/assets/empty.css");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->body, "");
    // An unknown path is a successful lookup with nothing in it, which keeps it apart from an
    // asset that can't be read.
    const auto missing = store.find("/assets/other.js");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(AssetPacking, RefusesAFolderWithoutAPageOrWithOddNames) {
    TempDir no_page;
    write_file(no_page.path() / "assets" / "index.js", "x");
    EXPECT_FALSE(embed::pack_folder(no_page.path()));

    TempDir odd;
    // With the page in place, the quote in the script's file name is the only reason left to
    // refuse the folder.
    write_file(odd.path() / "index.html", "<html></html>");
    write_file(odd.path() / "assets" / "a\"b.js", "x");
    EXPECT_FALSE(embed::pack_folder(odd.path()));
}

TEST(AssetStore, ADamagedAssetIsAnErrorNotAPartialPage) {
    const std::string page = "<!doctype html><title>Vantoli</title>";
    const std::string compressed = embed::compress_brotli(page);
    const std::string truncated = compressed.substr(0, compressed.size() / 2);
    // The first entry has half of its compressed stream. The second has all of it but declares 36
    // bytes for a page of 37, so even a clean decompression must fail when the size differs.
    const EmbeddedAsset files[] = {
        {"/index.html", "text/html; charset=utf-8", bytes_of(truncated), page.size()},
        {"/wrong-size.html", "text/html; charset=utf-8", bytes_of(compressed), page.size() - 1},
    };
    AssetStore store({files, ""});
    EXPECT_FALSE(store.find("/index.html"));
    EXPECT_FALSE(store.find("/wrong-size.html"));
    EXPECT_EQ(store.content_security_policy(), BASE_CONTENT_SECURITY_POLICY);
}

}  // namespace
}  // namespace vantoli
