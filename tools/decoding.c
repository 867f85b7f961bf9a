/* Decoding helpers: frames into host buffers, EXIF orientation, frame counts,
 * and the facts a file states in its own header. */
#include <stdlib.h>
#include <string.h>

#include "tool.h"

/* The table is indexed by the enum value, so its order has to follow zelImageType. A value beyond
   the table gives "unknown". */
const char *TypeName(zelImageType type)
{
    static const char *names[] = {"unknown", "jpeg", "png", "bmp", "apng", "gif", "kvb", "ico"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

/* Judges by type alone, so a GIF with a single frame counts as an animation too. */
int IsAnimationType(zelImageType type)
{
    return type == zelImageTypeGif || type == zelImageTypeApng;
}

/* Sizes the buffer for `bitsPerPixel` and reads the active frame into it. */
int ReadPicture(zelDecoder *record, Picture *picture, uint32_t bitsPerPixel)
{
    /* Rows are rounded up to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 +
       3) & ~3 is 16. The arithmetic is in 64 bits so that a huge width reaches the limit test
       below without wrapping. */
    uint64_t stride = ((uint64_t)record->width * (bitsPerPixel / 8) + 3) & ~(uint64_t)3;
    uint64_t size = stride * record->height;
    /* The frame carries its buffer size in 32 bits and its stride as a signed 32-bit number, so
       larger values are refused before the casts. */
    if (size > UINT32_MAX || stride > INT32_MAX)
        return PictureTooLarge;
    /* A buffer of the right size is reused with its old contents, which spares an allocation when
       frames of equal size are read in turn. The caller starts with a zeroed Picture and frees
       pixels at the end. */
    if (picture->pixels == NULL || picture->size != size) {
        free(picture->pixels);
        picture->pixels = (uint8_t *)calloc(1, size ? size : 1);
        if (picture->pixels == NULL)
            return PictureNoMemory;
        picture->size = size;
    }
    picture->width = record->width;
    picture->height = record->height;
    picture->stride = (int32_t)stride;
    picture->bitsPerPixel = bitsPerPixel;
    memset(&picture->frame, 0, sizeof picture->frame);
    picture->frame.pixels = picture->pixels;
    picture->frame.stride = picture->stride;
    picture->frame.bufferSize = (uint32_t)size;
    picture->frame.palette = picture->palette;
    picture->frame.paletteCapacity = 256;
    if (zelReadImageFrame(record, &picture->frame) != 1)
        return PictureUnreadable;
    picture->paletteSize = record->paletteSize < 256 ? record->paletteSize : 256;
    return PictureRead;
}

/* The sides are tested first, so the product is formed only for sides within MaxSide. */
int IsTooLarge(uint64_t width, uint64_t height)
{
    return width > MaxSide || height > MaxSide || width * height > MaxArea;
}

/* Names with an article, for use inside messages such as "this is a PNG". The order has to match
   the enum, as in TypeName. */
const char *FormatName(zelImageType type)
{
    static const char *names[] = {"an image",        "a JPEG", "a PNG",           "a BMP",
                                  "an animated PNG", "a GIF",  "a KVB container", "an ICO file"};
    return type < sizeof names / sizeof names[0] ? names[type] : "an image";
}

int DecodeFailure(const char *path, zelImageType type, const Stored *st, const zelDecoder *record)
{
    /* Both sizes depend on record->width, so width and height come from the same source: the
       decoder if it got that far, otherwise the file's own header. */
    uint32_t width = record->width ? record->width : st->width;
    uint32_t height = record->width ? record->height : st->height;
    if (type == zelImageTypeUnknown)
        return Fail(path, "not a recognised image");
    if (type == zelImageTypeIco)
        return Fail(path, "recognised as ICO, which is not decoded");
    /* A still PNG has no size limit of its own. */
    if (type != zelImageTypePng && IsTooLarge(width, height))
        return Fail(path, "%u x %u pixels is too large to decode: at most %u pixels a side and %u in all", width,
                    height, MaxSide, MaxArea);
    return Fail(path, "%s whose data is damaged", FormatName(type));
}

/* Messages for the results of ReadPicture. The two size and memory cases report the record's
   dimensions; an unreadable frame is explained by DecodeFailure from the file's type and size. */
int PictureFailure(const char *path, int result, zelImageType type, const Stored *st, const zelDecoder *record)
{
    if (result == PictureTooLarge)
        return Fail(path, "%u x %u pixels is too large for one frame buffer (4 GiB)", record->width, record->height);
    if (result == PictureNoMemory)
        return Fail(path, "out of memory for %u x %u pixels", record->width, record->height);
    return DecodeFailure(path, type, st, record);
}

/* Turns the picture upright by an EXIF orientation: 2 mirrors, 3 turns by
 * 180 degrees, 4 flips, 5 transposes, 6 turns clockwise, 7 transverses, 8
 * turns counter-clockwise. */
int Orient(Picture *picture, uint32_t orientation)
{
    /* Orientation 1 and values outside the EXIF range leave the picture as it is and count as
       success. */
    if (orientation < 2 || orientation > 8)
        return 1;
    uint32_t w = picture->width, h = picture->height, bytes = picture->bitsPerPixel / 8;
    /* Orientations 5 to 8 exchange width and height, so the row length has to be computed anew
       from the new width. */
    int across = orientation >= 5;
    uint32_t outWidth = across ? h : w, outHeight = across ? w : h;
    size_t stride = ((size_t)outWidth * bytes + 3) & ~(size_t)3;
    size_t size = stride * outHeight;
    /* On this return and the next the picture is unchanged and still owns its pixels. */
    if (size > UINT32_MAX)
        return 0;
    uint8_t *out = (uint8_t *)calloc(1, size ? size : 1);
    if (out == NULL)
        return 0;
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t *row = picture->pixels + (size_t)y * picture->stride;
        for (uint32_t x = 0; x < w; x++) {
            /* (ox, oy) is where the source pixel lands. With orientation 6 a 3 x 2 picture becomes
               2 x 3: the top left pixel (0, 0) goes to (1, 0), the top right, and (2, 1) goes to
               (0, 2), the bottom left. */
            uint32_t ox = x, oy = y;
            switch (orientation) {
            case 2: ox = w - 1 - x; break;
            case 3: ox = w - 1 - x; oy = h - 1 - y; break;
            case 4: oy = h - 1 - y; break;
            case 5: ox = y; oy = x; break;
            case 6: ox = h - 1 - y; oy = x; break;
            case 7: ox = h - 1 - y; oy = w - 1 - x; break;
            case 8: ox = y; oy = w - 1 - x; break;
            }
            memcpy(out + (size_t)oy * stride + (size_t)ox * bytes, row + (size_t)x * bytes, bytes);
        }
    }
    free(picture->pixels);
    picture->pixels = out;
    picture->size = size;
    picture->width = outWidth;
    picture->height = outHeight;
    picture->stride = (int32_t)stride;
    return 1;
}

/* Moves a frame's region on a `width` x `height` canvas as Orient moves its
 * pixels. */
void OrientRegion(zelImageFrame *f, uint32_t orientation, uint32_t width, uint32_t height)
{
    if (orientation < 2 || orientation > 8)
        return;
    /* right and bottom are the gaps between the region and the far edges of the unturned canvas.
       On a 100 x 50 canvas, a 20 x 10 region at (10, 5) has right 70 and bottom 35; orientation 6
       moves it to (35, 10) with size 10 x 20. x and y are saved first because the cases overwrite
       the fields. */
    int32_t x = f->x, y = f->y, right = (int32_t)width - x - (int32_t)f->width,
            bottom = (int32_t)height - y - (int32_t)f->height;
    static const int turned[9] = {0, 0, 0, 0, 0, 1, 1, 1, 1};
    switch (orientation) {
    case 2: f->x = right; break;
    case 3: f->x = right; f->y = bottom; break;
    case 4: f->y = bottom; break;
    case 5: f->x = y; f->y = x; break;
    case 6: f->x = bottom; f->y = x; break;
    case 7: f->x = bottom; f->y = right; break;
    case 8: f->x = y; f->y = right; break;
    }
    if (turned[orientation]) {
        uint32_t w = f->width;
        f->width = f->height;
        f->height = w;
    }
}

/* The EXIF orientation to apply with --auto-orient, 1 for none. */
uint32_t Orientation(const zelDecoder *record, int autoOrient)
{
    return autoOrient && record->jpegDetails != NULL ? record->jpegDetails->orientation : 1;
}

/* The frame count; a GIF counts its frames by reading to its end. */
uint32_t CountFrames(zelDecoder *record)
{
    /* A frameCount of 0 marks a GIF not yet counted, so a later call does not read the file again
       once a count is there. */
    if (record->imageType == zelImageTypeGif && record->frameCount == 0)
        zelReadAnimatedImageInfo(record);
    return record->frameCount;
}

uint32_t Be32(const uint8_t *p)
{
    /* The casts come before the shifts because a byte is promoted to signed int, where a top byte
       of 0x80 or more would not fit after shifting by 24. */
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint32_t Le32(const uint8_t *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* Reads exactly count bytes at an absolute position and returns 0 otherwise; a short read may
   still have changed part of the buffer. Positions beyond INT32_MAX are refused because seek takes
   a signed 32-bit offset, which also ends the chunk and segment walks below. */
int ReadAt(zelStream *s, uint64_t position, void *buffer, uint32_t count)
{
    if (position > INT32_MAX)
        return 0;
    s->seek(s->user, (int32_t)position, zelSeekSet);
    return s->read(s->user, buffer, count) == count;
}

static void StoredPng(zelStream *s, uint64_t base, Stored *st)
{
    static const char *types[] = {"gray", NULL, "rgb", "palette", "gray+alpha", NULL, "rgba"};
    /* 26 bytes reach through the colour type: 8 of signature, 4 of length, 4 of "IHDR", then width
       at 16, height at 20, depth at 24 and colour type at 25. */
    uint8_t b[26];
    if (!ReadAt(s, base, b, sizeof b) || memcmp(b + 12, "IHDR", 4) != 0)
        return;
    st->width = Be32(b + 16);
    st->height = Be32(b + 20);
    st->depth = b[24];
    st->colorType = b[25] < 7 ? types[b[25]] : NULL;
    st->alpha = b[25] == 4 || b[25] == 6;
    /* The chunks before the image data: tRNS adds transparency, acTL holds
     * the play count of an animation. */
    uint64_t at = base + 8;
    /* The limit bounds the walk in a file that has no image data chunk. */
    for (int n = 0; n < 1000; n++) {
        uint8_t head[16];
        if (!ReadAt(s, at, head, 8) || memcmp(head + 4, "IDAT", 4) == 0)
            return;
        if (memcmp(head + 4, "tRNS", 4) == 0)
            st->alpha = 1;
        /* The payload goes behind the chunk head, leaving the length in place for the step below.
           Its first 4 bytes are the frame count, the next 4 the play count, hence head + 12. */
        if (memcmp(head + 4, "acTL", 4) == 0 && ReadAt(s, at + 8, head + 8, 8)) {
            st->hasPlays = 1;
            st->plays = Be32(head + 12);
        }
        /* 12 covers the length, type and CRC fields around the payload: IHDR with 13 bytes of data
           moves at from 8 to 33. */
        at += 12 + (uint64_t)Be32(head);
    }
}

static void StoredJpeg(zelStream *s, uint64_t base, Stored *st)
{
    int adobeTransform = -1;
    uint64_t at = base + 2;
    st->alpha = 0;
    for (int n = 0; n < 1000; n++) {
        uint8_t m[16];
        if (!ReadAt(s, at, m, 4) || m[0] != 0xFF)
            return;
        if (m[1] == 0xFF) { /* fill byte */
            at++;
            continue;
        }
        /* The length includes its own 2 bytes but not the marker, so values below 2 are invalid
           and the step at the end of the loop adds 2. It has its own variable because m is reused
           for payloads. */
        uint32_t length = (uint32_t)m[2] << 8 | m[3];
        if (m[1] == 0xDA || m[1] == 0xD9 || length < 2)
            return;
        /* The Adobe segment keeps its colour transform in byte 11 of the payload. It counts only
           if it comes before the frame header, where the walk ends. */
        if (m[1] == 0xEE && length >= 14 && ReadAt(s, at + 4, m, 12) && memcmp(m, "Adobe", 5) == 0)
            adobeTransform = m[11];
        /* C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
           coding conditions). */
        int frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame && length >= 8 && ReadAt(s, at + 4, m, 6)) {
            uint8_t ids[3] = {0, 0, 0};
            st->depth = m[0];
            st->height = (uint32_t)m[1] << 8 | m[2];
            st->width = (uint32_t)m[3] << 8 | m[4];
            /* Each component takes 3 bytes, beginning with its id, so three of them need a length
               of 8 + 9 = 17. */
            if (m[5] == 3 && length >= 17) {
                uint8_t c[9];
                if (ReadAt(s, at + 10, c, 9)) {
                    ids[0] = c[0];
                    ids[1] = c[3];
                    ids[2] = c[6];
                }
            }
            if (m[5] == 1)
                st->colorType = "gray";
            else if (m[5] == 3)
                st->colorType = adobeTransform == 0 || (ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B') ? "rgb"
                                                                                                     : "ycbcr";
            else if (m[5] == 4)
                st->colorType = adobeTransform == 2 ? "ycck" : "cmyk";
            return;
        }
        at += 2 + (uint64_t)length;
    }
}

static void StoredBmp(zelStream *s, uint64_t base, Stored *st)
{
    uint8_t b[32];
    st->alpha = 0; /* the library delivers every BMP opaque */
    if (!ReadAt(s, base, b, 26))
        return;
    /* The header size at offset 14 tells the layouts apart: 12 means 16-bit dimensions, 40 or more
       means 32-bit ones with the depth at offset 28, which takes a longer read. */
    uint32_t header = Le32(b + 14);
    if (header == 12) {
        st->width = (uint32_t)b[18] | (uint32_t)b[19] << 8;
        st->height = (uint32_t)b[20] | (uint32_t)b[21] << 8;
        st->depth = (uint32_t)b[24] | (uint32_t)b[25] << 8;
    } else if (header >= 40 && ReadAt(s, base, b, 30)) {
        int32_t height = (int32_t)Le32(b + 22); /* negative for top-down rows */
        st->width = Le32(b + 18);
        /* Negated as unsigned, because the lowest int32_t has no positive counterpart: -480 gives
           480. */
        st->height = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
        st->depth = (uint32_t)b[28] | (uint32_t)b[29] << 8;
    }
    if (st->depth != 0)
        st->colorType = st->depth <= 8 ? "palette" : "rgb";
}

static void StoredGif(zelStream *s, uint64_t base, Stored *st)
{
    uint8_t b[13];
    if (!ReadAt(s, base, b, sizeof b))
        return;
    st->colorType = "palette";
    st->width = (uint32_t)b[6] | (uint32_t)b[7] << 8;
    st->height = (uint32_t)b[8] | (uint32_t)b[9] << 8;
    /* The top bit says that a global colour table exists, and the low three bits hold its depth
       less one: 0xF7 gives 7 + 1 = 8. Without the table depth stays 0. */
    if (b[10] & 0x80)
        st->depth = (b[10] & 7) + 1u;
}

/* Reads the stored facts of the image at `base`; a KVB container's are those
 * of its embedded image. Leaves the stream at its start. */
void ReadStored(zelStream *s, zelImageType type, Stored *st)
{
    memset(st, 0, sizeof *st);
    /* -1 means that transparency is not known from the header; the GIF reader leaves it so. */
    st->alpha = -1;
    uint64_t base = 0;
    if (type == zelImageTypeKvb) {
        uint8_t header[20], sig[8];
        if (ReadAt(s, 0, header, sizeof header)) {
            /* Bytes 16 to 19 give the offset of the embedded image; 0 means that it follows the
               20-byte header. */
            base = Le32(header + 16) ? Le32(header + 16) : sizeof header;
            if (ReadAt(s, base, sig, sizeof sig)) {
                static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
                /* type is replaced by the embedded image's type, so the dispatch below reads that
                   image at base. A container inside a container is recorded as embedded but not
                   followed further. */
                type = memcmp(sig, png, 8) == 0                           ? zelImageTypePng
                       : sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF ? zelImageTypeJpeg
                       : memcmp(sig, "BM", 2) == 0                          ? zelImageTypeBmp
                       : memcmp(sig, "GIF", 3) == 0                         ? zelImageTypeGif
                       : memcmp(sig, "KVB\0", 4) == 0                       ? zelImageTypeKvb
                                                                            : zelImageTypeUnknown;
                st->embedded = type;
            }
        }
    }
    if (type == zelImageTypePng || type == zelImageTypeApng)
        StoredPng(s, base, st);
    else if (type == zelImageTypeJpeg)
        StoredJpeg(s, base, st);
    else if (type == zelImageTypeBmp)
        StoredBmp(s, base, st);
    else if (type == zelImageTypeGif)
        StoredGif(s, base, st);
    s->seek(s->user, 0, zelSeekSet);
}

/* The loop count as a number of plays (0: forever). The library reports a
 * GIF's; an animated PNG's comes from its acTL chunk. */
uint32_t LoopCount(const zelDecoder *record, const Stored *st)
{
    /* hasPlays tells a stored play count of 0, meaning forever, from a file in which no acTL chunk
       was found. */
    return record->imageType == zelImageTypeApng && st->hasPlays ? st->plays : record->loopCount;
}
