#pragma once

// libjpeg's header needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace zel {

// libjpeg's error manager with the jump buffer right behind it, so that
// ErrorExit finds the buffer from the manager's own address.
struct JpegErrorManager {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Fills `errors` with libjpeg's standard handlers, then makes fatal errors
// jump to `errors.jump` and messages go nowhere; warnings still count and
// decoding or encoding goes on. Returns the manager for the `err` field.
jpeg_error_mgr *UseJpegErrorManager(JpegErrorManager *errors);

// error_exit: jumps back to the operation that armed `jump`, value 1.
[[noreturn]] void ErrorExit(j_common_ptr library);

} // namespace zel
