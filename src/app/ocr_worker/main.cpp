// vantoli-ocr: the short-lived helper process that renders PDF pages and
// recognises text in them and in images, so that a crash or a runaway file
// ends this process and not the app.
#include "extract/worker.h"

int main(int argc, char** argv) { return vantoli::ocr_worker_main(argc, argv); }
