// libjpeg's error handling for our decoder and encoder: a fatal error jumps
// back to the caller's setjmp with libjpeg's own message kept.
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <string>

namespace vantoli::images {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::string message;
};

// The `error_exit` of a JpegError's manager.
[[noreturn]] inline void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    error->message = text;
    std::longjmp(error->jump, 1);
}

}  // namespace vantoli::images
