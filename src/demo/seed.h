// The sandbox's sample files: a messy Downloads folder and Desktop (invoices,
// disguised documents, screenshots, photos, a copy, drafts, an archive beside
// its unpacked folder, installers, an unfinished download, a project folder)
// each dated a fixed number of days back, plus the empty folders the pass can
// file into.
//
// Usage: VTL_TRY(seed_demo(demo_paths().root));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "demo/sample_writers.h"

namespace vantoli {

inline constexpr std::string_view DEMO_ROOT_NAME = "demo-sandbox";
inline constexpr std::string_view DEMO_REFUSAL = "Refusing to reset a non-demo folder";

// One sample: where it goes under the root, what it holds, how old it is.
struct DemoSample {
    std::string rel;  // "Downloads/scan00034.pdf"
    Bytes contents;
    int age_days = 0;
};

// The 33 samples in the order they are written.
std::vector<DemoSample> demo_samples();

// The folders made after the samples, in order: "Work/Dalmoro/Proposals",
// "Documents", "Pictures", "Videos".
std::vector<std::string_view> demo_destination_folders();

// Clears `root` and writes the samples and folders afresh. Only what the
// demo wrote is removed: a file holding exactly what a sample holds, and the
// folders once empty. Anything else in the sandbox (a file put there from
// elsewhere, a link, another disk mounted there) goes to the Trash, and when
// it cannot, the reset stops with that failure, removing nothing more.
// Refuses (DEMO_REFUSAL), touching nothing, a root whose last component is
// not exactly "demo-sandbox" or that is a symbolic link, so that a wrong
// path can never have a user's folder removed. The first failure ends it.
Result<void> seed_demo(const std::filesystem::path& root);

// Writes `bytes` at root/rel (creating its folders, never following a link
// on the way from the root or at the file's place) and dates its last modification `age_days` days and
// one hour back.
Result<void> write_aged_file(const std::filesystem::path& root, std::string_view rel, const Bytes& bytes, int age_days);

// Creates the folder and its missing parents.
Result<void> make_folder(const std::filesystem::path& folder);

// "No such file or directory (os error 2)".
Error os_error(int code);

}  // namespace vantoli
