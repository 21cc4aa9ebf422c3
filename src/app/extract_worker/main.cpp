// vantoli-extract: the short-lived helper process that reads a PDF's text
// layer, so that a crash or a runaway file ends this process and not the app.
#include "extract/worker.h"

int main(int argc, char** argv) { return vantoli::extract_worker_main(argc, argv); }
