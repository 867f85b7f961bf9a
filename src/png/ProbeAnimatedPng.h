#pragma once

#include "zelImage.h"

namespace zel {

// True when the PNG at the stream's position carries an acTL chunk before its
// first IDAT. The stream is put back where it was.
bool ProbeAnimatedPng(zelStream *stream);

} // namespace zel
