#pragma once

#include <vector>

#include "SmallImages.h"

namespace zelfuzz {

// The files the API fuzzer starts from, built in code: the small images of
// the hostile-input tests (BMP with RLE, GIF still and animated, PNG, APNG,
// KVB) and JPEG files of every colour layout, progressive and CMYK included.
const std::vector<zeltest::NamedImage> &ApiFixtures();

} // namespace zelfuzz
