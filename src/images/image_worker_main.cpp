// vantoli-image: decodes one downloaded image under limits, so that a
// decoder's crash or runaway ends this process, not the app.
#include "images/decode.h"

int main(int argc, char** argv) { return vantoli::images::image_worker_main(argc, argv); }
