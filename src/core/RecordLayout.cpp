// The public records are the interface with the host down to their memory
// layout: these checks pin every field of the 64-bit layout.
#include <cstddef>

#include "zelImage.h"

#define ZEL_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " moved")

// Comes first so that a build with other pointer sizes gets this plain message besides the many
// offset failures it would cause.
static_assert(sizeof(void *) == 8, "the records are laid out for a 64-bit target");

// Seven pointers of 8 bytes give 56. The size checks catch a field appended at the end, which
// would leave the offsets before it unchanged.
static_assert(sizeof(zelStream) == 56, "zelStream size");
ZEL_FIELD(zelStream, read, 0);
ZEL_FIELD(zelStream, write, 8);
ZEL_FIELD(zelStream, tell, 16);
ZEL_FIELD(zelStream, seek, 24);
ZEL_FIELD(zelStream, reserved1, 32);
ZEL_FIELD(zelStream, reserved2, 40);
ZEL_FIELD(zelStream, user, 48);

// Swapping two fields of equal size would keep this total, so the offsets below are needed as
// well. A small field added in a padding gap can pass both kinds of check, so a new field needs
// its own line.
static_assert(sizeof(zelDecoder) == 112, "zelDecoder size");
ZEL_FIELD(zelDecoder, outputBgra32, 0);
ZEL_FIELD(zelDecoder, scaleEnabled, 1);
// Offset 4 rather than 2: the field is aligned to four bytes after the two flags.
ZEL_FIELD(zelDecoder, scaleNum, 4);
ZEL_FIELD(zelDecoder, scaleDenom, 8);
ZEL_FIELD(zelDecoder, maxColors, 12);
ZEL_FIELD(zelDecoder, quantizeSpeed, 16);
ZEL_FIELD(zelDecoder, minQuality, 20);
ZEL_FIELD(zelDecoder, maxQuality, 24);
ZEL_FIELD(zelDecoder, ditheringLevel, 28);
ZEL_FIELD(zelDecoder, kvbDetails, 32);
ZEL_FIELD(zelDecoder, jpegDetails, 40);
ZEL_FIELD(zelDecoder, pngDetails, 48);
ZEL_FIELD(zelDecoder, width, 56);
ZEL_FIELD(zelDecoder, height, 60);
ZEL_FIELD(zelDecoder, bitsPerPixel, 64);
ZEL_FIELD(zelDecoder, paletteSize, 68);
ZEL_FIELD(zelDecoder, frameCount, 72);
ZEL_FIELD(zelDecoder, loopCount, 76);
ZEL_FIELD(zelDecoder, imageType, 80);
ZEL_FIELD(zelDecoder, stream, 88);
ZEL_FIELD(zelDecoder, decoder, 96);
ZEL_FIELD(zelDecoder, state, 104);

static_assert(sizeof(zelImageFrame) == 56, "zelImageFrame size");
ZEL_FIELD(zelImageFrame, x, 0);
ZEL_FIELD(zelImageFrame, y, 4);
ZEL_FIELD(zelImageFrame, width, 8);
ZEL_FIELD(zelImageFrame, height, 12);
ZEL_FIELD(zelImageFrame, delay, 16);
ZEL_FIELD(zelImageFrame, alphaKind, 20);
// Six 4-byte fields fill bytes 0 to 23, so the pointer follows without a gap.
ZEL_FIELD(zelImageFrame, pixels, 24);
ZEL_FIELD(zelImageFrame, stride, 32);
ZEL_FIELD(zelImageFrame, bufferSize, 36);
ZEL_FIELD(zelImageFrame, palette, 40);
ZEL_FIELD(zelImageFrame, paletteCapacity, 48);
ZEL_FIELD(zelImageFrame, transparentColor, 52);

static_assert(sizeof(zelEncoder) == 88, "zelEncoder size");
ZEL_FIELD(zelEncoder, compressionLevel, 0);
// The pointer needs 8-byte alignment, which leaves bytes 4 to 7 unused after compressionLevel.
ZEL_FIELD(zelEncoder, stream, 8);
ZEL_FIELD(zelEncoder, format, 16);
ZEL_FIELD(zelEncoder, width, 20);
ZEL_FIELD(zelEncoder, height, 24);
ZEL_FIELD(zelEncoder, bitsPerPixel, 28);
ZEL_FIELD(zelEncoder, paletteSize, 32);
ZEL_FIELD(zelEncoder, palette, 40);
ZEL_FIELD(zelEncoder, pixels, 48);
ZEL_FIELD(zelEncoder, stride, 56);
ZEL_FIELD(zelEncoder, data, 64);
ZEL_FIELD(zelEncoder, dataSize, 72);
ZEL_FIELD(zelEncoder, kvbDetails, 80);

static_assert(sizeof(zelPngDetails) == 16, "zelPngDetails size");
ZEL_FIELD(zelPngDetails, hasAlphaChannel, 0);
ZEL_FIELD(zelPngDetails, hasTransparency, 1);
ZEL_FIELD(zelPngDetails, hasPalette, 2);
// Aligned to 8, so a gap follows the flags at 0, 1 and 2.
ZEL_FIELD(zelPngDetails, gamma, 8);

static_assert(sizeof(zelJpegDetails) == 12, "zelJpegDetails size");
ZEL_FIELD(zelJpegDetails, orientation, 0);
ZEL_FIELD(zelJpegDetails, orientedWidth, 4);
ZEL_FIELD(zelJpegDetails, orientedHeight, 8);

static_assert(sizeof(zelKvbRect) == 16, "zelKvbRect size");
ZEL_FIELD(zelKvbRect, x1, 0);
ZEL_FIELD(zelKvbRect, y1, 4);
ZEL_FIELD(zelKvbRect, x2, 8);
ZEL_FIELD(zelKvbRect, y2, 12);

static_assert(sizeof(zelKvbDetails) == 56, "zelKvbDetails size");
ZEL_FIELD(zelKvbDetails, headerWord1, 0);
ZEL_FIELD(zelKvbDetails, headerWord2, 2);
ZEL_FIELD(zelKvbDetails, insetLeft, 4);
ZEL_FIELD(zelKvbDetails, insetTop, 8);
ZEL_FIELD(zelKvbDetails, insetRight, 12);
ZEL_FIELD(zelKvbDetails, insetBottom, 16);
ZEL_FIELD(zelKvbDetails, colorKey, 20);
ZEL_FIELD(zelKvbDetails, uvCount, 24);
// Moved up from 28 to 32 by pointer alignment, since uvCount ends at 28.
ZEL_FIELD(zelKvbDetails, uvRects, 32);
ZEL_FIELD(zelKvbDetails, extraChunks, 40);
ZEL_FIELD(zelKvbDetails, extraChunksSize, 48);
ZEL_FIELD(zelKvbDetails, animationValue, 52);
ZEL_FIELD(zelKvbDetails, clrz, 54);
