/*
 * Points file descriptors 1 and 2 at a temporary file around a library call, which also catches
 * output that bypasses stdio, then restores them from duplicates made once in the constructor.
 */
#include "Silence.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdint>

#include "FuzzDecode.h"

namespace zelfuzz {

Silence &Silence::Instance()
{
    static Silence silence;
    return silence;
}

Silence::Silence() : scratch_(std::tmpfile()), stdout_(dup(STDOUT_FILENO)), stderr_(dup(STDERR_FILENO))
{
    ZEL_FUZZ_CHECK(scratch_ != nullptr && stdout_ >= 0 && stderr_ >= 0);
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(stderr_)));
}

void Silence::Begin()
{
    // Text still buffered from before would otherwise land in the scratch file and be blamed on
    // the call.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(fileno(scratch_), STDOUT_FILENO);
    dup2(fileno(scratch_), STDERR_FILENO);
}

void Silence::End()
{
    // Flushed while the descriptors still point at the scratch file, so that the call's buffered
    // output is counted.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(stdout_, STDOUT_FILENO);
    dup2(stderr_, STDERR_FILENO);
    off_t printed = lseek(fileno(scratch_), 0, SEEK_END);
    if (printed == 0)
        return;
    // Show what was printed before stopping on it.
    char text[4096];
    ssize_t n = pread(fileno(scratch_), text, sizeof text, 0);
    if (n > 0)
        std::fwrite(text, 1, static_cast<size_t>(n), stderr);
    ZEL_FUZZ_CHECK(printed == 0);
}

} // namespace zelfuzz
