// vantoli-image-bench: the image tools as a command, so that a whole-process
// timer can set them beside other programs on the same files.
//   vantoli-image-bench resize OUT WIDTH QUALITY FILE...    resize to WIDTH, re-encode in the same format
//   vantoli-image-bench png-lossless OUT FILE...            lossless PNG optimisation
//   vantoli-image-bench png-small OUT FILE...               at most 256 colours, then optimised
// Images run on min(cores, 4) threads as the batch runs them; the totals of
// input and output bytes go to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "images/tools.h"

using namespace vantoli::images;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s resize|png-lossless|png-small OUT [WIDTH QUALITY] FILE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Job job;
    job.output = OutputFolder{argv[2]};
    job.only_smaller = false;
    int first = 3;
    if (mode == "resize") {
        if (argc < 6) return 2;
        job.format = TargetFormat::Keep;
        job.resize = ResizeWidth{static_cast<std::uint32_t>(std::atoi(argv[3]))};
        job.quality = static_cast<std::uint8_t>(std::atoi(argv[4]));
        first = 5;
    } else if (mode == "png-lossless" || mode == "png-small") {
        job.format = TargetFormat::Keep;
        job.optimize = true;
        job.png_small = mode == "png-small";
    } else {
        return 2;
    }
    for (int i = first; i < argc; ++i) job.paths.emplace_back(argv[i]);
    const unsigned workers = image_pool_size();
    std::vector<ImageOutcome> outcomes(job.paths.size());
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < workers; ++k)
        threads.emplace_back([&, k] {
            for (size_t p = k; p < job.paths.size(); p += workers)
                outcomes[p] = process_image(p, job.paths[p], job, "");
        });
    for (auto& t : threads) t.join();
    std::uint64_t before = 0, after = 0;
    int failed = 0;
    for (const auto& o : outcomes) {
        if (o.result.error) {
            std::fprintf(stderr, "%s: %s\n", o.result.src.c_str(), o.result.error->c_str());
            ++failed;
        }
        before += o.result.before_bytes;
        after += o.result.after_bytes;
    }
    std::fprintf(stderr, "in %llu bytes, out %llu bytes, ratio %.3f\n", static_cast<unsigned long long>(before),
                 static_cast<unsigned long long>(after), before ? double(after) / double(before) : 0.0);
    return failed ? 1 : 0;
}
