/*
 * zelImage: recognise, decode and encode raster images through host streams.
 *
 * The host owns every record declared here, the stream object behind
 * zelStream.user and every pixel and palette buffer. The library owns the
 * decoder object and the details records it hangs on a zelDecoder, from
 * zelReadImageInfo until zelDestroyDecoder. Functions return 1 for success and
 * 0 for failure; every function accepts null pointers, null stream callbacks
 * included, and then does nothing.
 *
 * Colours: a palette entry or 32-bit pixel is four bytes B, G, R, A in memory
 * (the little-endian value 0xAARRGGBB); 24-bit pixels are B, G, R; alpha is
 * straight and 255 is opaque.
 */
#ifndef ZEL_IMAGE_H
#define ZEL_IMAGE_H

#include <stdint.h>

/* The version of this header; the library's ABI changes only with the major. */
#define ZEL_VERSION_MAJOR 1
#define ZEL_VERSION_MINOR 0
#define ZEL_VERSION_PATCH 0
#define ZEL_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZEL_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZEL_API __attribute__((visibility("default")))
#else
#define ZEL_API
#endif

typedef uint32_t zelImageType;
enum {
    zelImageTypeUnknown = 0,
    zelImageTypeJpeg = 1,
    zelImageTypePng = 2,
    zelImageTypeBmp = 3,
    zelImageTypeApng = 4,
    zelImageTypeGif = 5,
    zelImageTypeKvb = 6,
    zelImageTypeIco = 7
};

typedef uint32_t zelDecoderState;
enum {
    zelDecoderStateInitial = 0,
    zelDecoderStateReady = 1,
    zelDecoderStateFailed = 2
};

typedef uint32_t zelEncodeFormat;
enum {
    zelEncodeRaw = 0,
    zelEncodeJpeg = 1,
    zelEncodePng = 2,
    zelEncodeBmp = 3
};

enum {
    zelSeekSet = 0,
    zelSeekCur = 1
};

/*
 * The host's I/O. read and write return the number of bytes moved; the
 * library takes the low 32 bits of that count, and any count other than the
 * one asked for is a short read or write. Counts are never above 2^31 - 1.
 * Positions are 32-bit: streams longer than 4 GiB are not supported.
 */
typedef uint64_t (*zelReadFunction)(void *user, void *buffer, uint64_t count);
typedef uint64_t (*zelWriteFunction)(void *user, const void *data, uint64_t count);
typedef uint32_t (*zelTellFunction)(void *user);
typedef int32_t (*zelSeekFunction)(void *user, int32_t offset, int32_t whence);
typedef int64_t (*zelReservedFunction)(void *user, void *data, uint64_t count);

typedef struct zelStream {
    zelReadFunction read;
    zelWriteFunction write;
    zelTellFunction tell;
    zelSeekFunction seek;
    zelReservedFunction reserved1; /* never called; passed through by adapters */
    zelReservedFunction reserved2;
    void *user;
} zelStream;

/* One sub-rectangle of a KVB container's image: two corners. */
typedef struct zelKvbRect {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} zelKvbRect;

/* A KVB container's skin data. A zero or null field means absent. */
typedef struct zelKvbDetails {
    uint16_t headerWord1;
    uint16_t headerWord2;
    int32_t insetLeft;
    int32_t insetTop;
    int32_t insetRight;
    int32_t insetBottom;
    uint32_t colorKey;
    uint16_t uvCount;
    zelKvbRect *uvRects;
    uint8_t *extraChunks; /* chunks of other tags, whole, in file order */
    int32_t extraChunksSize;
    uint16_t animationValue;
    uint8_t clrz;
} zelKvbDetails;

/* Orientation found in a JPEG's EXIF data; the pixels are not turned. */
typedef struct zelJpegDetails {
    uint32_t orientation; /* 1 to 8 */
    uint32_t orientedWidth;
    uint32_t orientedHeight;
} zelJpegDetails;

/* Header facts of a PNG. */
typedef struct zelPngDetails {
    uint8_t hasAlphaChannel;
    uint8_t hasTransparency;
    uint8_t hasPalette;
    double gamma; /* 0.0 with an sRGB chunk or without gAMA */
} zelPngDetails;

typedef struct zelDecoder {
    /* Options: set by zelCreateDecoder, may be changed before zelReadImageInfo. */
    uint8_t outputBgra32;
    uint8_t scaleEnabled;
    uint32_t scaleNum;
    uint32_t scaleDenom;
    int32_t maxColors;
    int32_t quantizeSpeed;
    int32_t minQuality;
    int32_t maxQuality;
    float ditheringLevel;

    /* Owned by the decoder until zelDestroyDecoder. */
    zelKvbDetails *kvbDetails;
    zelJpegDetails *jpegDetails;
    zelPngDetails *pngDetails;

    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t paletteSize;
    uint32_t frameCount; /* a GIF reports 0 until its end has been reached */
    uint32_t loopCount;
    zelImageType imageType;
    zelStream *stream;
    void *decoder;
    zelDecoderState state;
} zelDecoder;

/*
 * A frame buffer: row r starts at pixels + r * stride, top row first. A GIF
 * reads back the buffer of its last drawing request during the next frame
 * read, so keep that buffer valid and unchanged until the next read returns.
 * An animated PNG frame arrives as one block of width * height * 4 bytes at
 * pixels, whatever the stride.
 */
typedef struct zelImageFrame {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    uint32_t delay; /* milliseconds */
    uint32_t alphaKind; /* 0 opaque, 1 colour key or transparent index, 2 alpha channel */
    uint8_t *pixels;
    int32_t stride;
    uint32_t bufferSize;
    uint32_t *palette;
    uint32_t paletteCapacity;
    uint32_t transparentColor;
} zelImageFrame;

/*
 * An image to write. Row r is the (width * bitsPerPixel + 7) / 8 bytes at
 * pixels + r * stride, and a writer reads nothing else of the pixel buffer:
 * (height - 1) * |stride| bytes plus one row. BMP takes a positive stride
 * and stores each row padded with zeros to a multiple of 4 bytes; PNG (8, 24
 * or 32 bits) and JPEG (24 or 32) also take a negative one, rows running up
 * from the top row. BMP and PNG read paletteSize entries at palette; raw
 * output is the dataSize bytes at data. A KVB container also reads uvCount
 * rectangles at uvRects and extraChunksSize bytes at extraChunks; when its
 * chunks would take more than 16,383 bytes, nothing is written and the
 * result is 0.
 */
typedef struct zelEncoder {
    int32_t compressionLevel;
    zelStream *stream;
    zelEncodeFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t paletteSize;
    const uint32_t *palette;
    const uint8_t *pixels; /* the top row; row r is at pixels + r * stride */
    int32_t stride;
    const uint8_t *data;
    int32_t dataSize;
    const zelKvbDetails *kvbDetails; /* when set, the image is wrapped in a KVB container */
} zelEncoder;

ZEL_API uint32_t zelCreateDecoder(zelDecoder *record);
ZEL_API zelImageType zelGetImageType(zelStream *stream);
ZEL_API uint32_t zelReadImageInfo(zelDecoder *record);
ZEL_API uint32_t zelReadAnimatedImageInfo(zelDecoder *record);
ZEL_API uint32_t zelHasAlphaChannel(zelDecoder *record);
ZEL_API uint32_t zelSetActiveFrame(zelDecoder *record, uint32_t index);
ZEL_API uint32_t zelReadImageFrame(zelDecoder *record, zelImageFrame *frame);
ZEL_API void zelDestroyDecoder(zelDecoder *record);

ZEL_API uint32_t zelCreateEncoder(zelEncoder *record);
ZEL_API uint32_t zelWriteImageFrame(zelEncoder *record);
ZEL_API void zelDestroyEncoder(zelEncoder *record);

ZEL_API uint32_t zelQuantizeImage(zelDecoder *decoder, zelEncoder *encoder);

#ifdef __cplusplus
}
#endif

#endif
