// vantoli-extract: the helper process that reads PDFs' text layers, one
// document after another, so that a crash or a runaway file ends this process
// and not the app.
#include "extract/worker.h"

int main(int argc, char** argv) { return vantoli::extract_worker_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside system libraries are theirs to fix; ours are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";  // fontconfig keeps its configuration for the life of the process
}
#endif
