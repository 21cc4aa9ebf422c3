// embed_assets <built front-end folder> <output .cpp>: compiles the page into
// the executable, so nothing is read from disk at run time.
#include <sodium.h>

#include <cstdio>
#include <fstream>

#include "embed_assets/asset_packing.h"

namespace {

// The rename comes last, so a failure while packing, hashing or writing leaves an existing output
// as it was. The temporary file lies next to the output, which keeps the rename within one folder.
vantoli::Result<void> run(const std::filesystem::path& folder, const std::filesystem::path& output) {
    const auto assets = VTL_TRY(vantoli::embed::pack_folder(folder));
    const auto hashes = VTL_TRY(vantoli::embed::index_script_hashes(folder));
    const std::string source = vantoli::embed::generated_source(assets, hashes);
    const auto temporary = std::filesystem::path(output).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source;
        // Closing flushes what is still buffered, so the check below also catches a write that
        // fails only at the end, such as on a full disk.
        out.close();
        if (!out) return vantoli::fail("cannot write " + temporary.string());
    }
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec) return vantoli::fail("cannot write " + output.string() + ": " + ec.message());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_assets <built front-end folder> <output .cpp>\n");
        return 2;
    }
    // Must come before run, which hashes the inline scripts with libsodium. A result of 1 only
    // means it was already initialised.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "embed_assets: libsodium failed to start\n");
        return 1;
    }
    if (auto done = run(argv[1], argv[2]); !done) {
        std::fprintf(stderr, "embed_assets: %s\n", done.error().full().c_str());
        return 1;
    }
    return 0;
}
