/*
 * Sets up libjpeg error handling that turns a fatal error into a long jump to the caller's setjmp
 * point and drops message output.
 */
#include "JpegErrorManager.h"

#include <type_traits>

namespace zel {

namespace {

// The host never sees libjpeg's messages, warnings included.
void DiscardMessage(j_common_ptr) {}

} // namespace

static_assert(std::is_standard_layout<JpegErrorManager>::value,
              "ErrorExit reaches the jump buffer through the manager's address");

jpeg_error_mgr *UseJpegErrorManager(JpegErrorManager *errors)
{
    jpeg_error_mgr *manager = jpeg_std_error(&errors->manager);
    // Overrides come after jpeg_std_error, which would otherwise overwrite them.
    manager->error_exit = ErrorExit;
    manager->output_message = DiscardMessage;
    return manager;
}

void ErrorExit(j_common_ptr library)
{
    auto *errors = reinterpret_cast<JpegErrorManager *>(library->err);
    std::longjmp(errors->jump, 1);
}

} // namespace zel
