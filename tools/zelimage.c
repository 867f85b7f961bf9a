/* zelimage: inspect, convert, wrap, unwrap, split and quantize images with
 * zelImage. A model host: it uses the public header and nothing else. */
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelImage.h"

/* A command-line tool in which main picks a command by name and passes it the remaining arguments.
   A command opens Endpoints, ties their stream callbacks to a decoder or encoder record, and
   closes them at the end, which is when buffered output reaches standard output. Decoded pixels
   live in a Picture owned by the tool, which ReadPicture fills and Orient or ExpandPalette may
   replace. ReadStored takes further facts straight from the file's header, before the decoder
   starts on the stream. The status a command returns becomes the exit code: 0 for success, 1 for a
   failed operation, 2 for a bad command line. */
static const char *program = "zelimage";

/* ---- Streams ------------------------------------------------------------ */

/* A zelStream over a seekable stdio file. */
static uint64_t FileRead(void *user, void *buffer, uint64_t count)
{
    /* fread answers less than asked both at the end of the file and on an error, so the library
       sees the two alike. */
    return fread(buffer, 1, (size_t)count, (FILE *)user);
}

static uint64_t FileWrite(void *user, const void *data, uint64_t count)
{
    return count == 0 ? 0 : fwrite(data, 1, (size_t)count, (FILE *)user);
}

static uint32_t FileTell(void *user)
{
    return (uint32_t)ftell((FILE *)user);
}

static int32_t FileSeek(void *user, int32_t offset, int32_t whence)
{
    FILE *file = (FILE *)user;
    /* An absolute position comes in a signed parameter but is meant as unsigned. Going through
       uint32_t keeps positions from 2 GiB up from turning negative where long has 64 bits. */
    if (whence == zelSeekSet)
        return fseek(file, (long)(uint32_t)offset, SEEK_SET);
    return fseek(file, offset, SEEK_CUR);
}

/* A zelStream over a growable memory buffer: standard input and output go
 * through one, because decoders and the container writer seek. */
typedef struct Memory {
    /* Owned by this struct: NULL until the first write, moved by realloc as it grows, freed in
       CloseEndpoint. Pointers into it do not outlast a write. */
    uint8_t *data;
    size_t size;
    size_t capacity;
    /* May lie beyond size after a seek. A read there gives 0 bytes, and a write first fills the
       gap with zeros. */
    size_t position;
} Memory;

static uint64_t MemoryRead(void *user, void *buffer, uint64_t count)
{
    Memory *m = (Memory *)user;
    /* The comparison guards the subtraction, which would wrap to a huge count with the position
       past the end. */
    size_t left = m->position < m->size ? m->size - m->position : 0;
    size_t n = count < left ? (size_t)count : left;
    if (n != 0)
        memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

/* Stores the whole count or nothing: the buffer is grown before any byte is copied, and when
   realloc fails the old block stays valid and the answer is 0, which callers see as a short write. */
static uint64_t MemoryWrite(void *user, const void *data, uint64_t count)
{
    Memory *m = (Memory *)user;
    if (count == 0)
        return 0;
    size_t end = m->position + (size_t)count;
    if (end > m->capacity) {
        /* Starts at 65536 and doubles until the data fits, so many small writes cost few
           reallocations. Writing 100 bytes at position 200000 needs 200100 and leads to a capacity
           of 262144. */
        size_t capacity = m->capacity ? m->capacity : 65536;
        while (capacity < end)
            capacity *= 2;
        uint8_t *grown = (uint8_t *)realloc(m->data, capacity);
        if (grown == NULL)
            return 0;
        m->data = grown;
        m->capacity = capacity;
    }
    /* realloc does not clear what it adds. With size 10 and position 16, bytes 10 to 15 are zeroed
       here before the data goes in at 16. */
    if (m->position > m->size)
        memset(m->data + m->size, 0, m->position - m->size);
    memcpy(m->data + m->position, data, (size_t)count);
    m->position = end;
    if (end > m->size)
        m->size = end;
    return count;
}

static uint32_t MemoryTell(void *user)
{
    return (uint32_t)((Memory *)user)->position;
}

static int32_t MemorySeek(void *user, int32_t offset, int32_t whence)
{
    Memory *m = (Memory *)user;
    /* Worked out in a signed 64-bit type so that a target before the start shows up as negative,
       ahead of the conversion to size_t. A target past the end is allowed. */
    long long target = whence == zelSeekSet ? (long long)(uint32_t)offset : (long long)m->position + offset;
    if (target < 0)
        return -1;
    m->position = (size_t)target;
    return 0;
}

/* An input or output: a file, or standard input/output buffered in memory. */
typedef struct Endpoint {
    /* Used for messages and for the name that info and frames print; replaced by "(stdin)" or
       "(stdout)" when the argument was "-". The text is borrowed, not owned. */
    const char *path;
    /* NULL for an endpoint in memory, which is how CloseEndpoint knows there is no file to close. */
    FILE *file;
    Memory memory;
    /* Its user pointer leads to `file` or to the `memory` member of this same struct, so an
       endpoint must not be copied or moved while it is in use. */
    zelStream stream;
    int toStdout;
} Endpoint;

/* Prints one line to standard error and always returns 1, so a caller can return it or store it as
   its status in the same expression. */
static int Fail(const char *path, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: %s: ", program, path);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

static void UseMemory(Endpoint *e)
{
    memset(&e->stream, 0, sizeof e->stream);
    e->stream.read = MemoryRead;
    e->stream.write = MemoryWrite;
    e->stream.tell = MemoryTell;
    e->stream.seek = MemorySeek;
    e->stream.user = &e->memory;
}

/* Relies on the caller having cleared the endpoint. When fopen fails, no file is held, and the
   callers return without closing it. */
static int UseFile(Endpoint *e, const char *path, const char *mode)
{
    e->file = fopen(path, mode);
    if (e->file == NULL)
        return Fail(path, "%s", strerror(errno));
    e->stream.read = FileRead;
    e->stream.write = FileWrite;
    e->stream.tell = FileTell;
    e->stream.seek = FileSeek;
    e->stream.user = e->file;
    return 0;
}

static int OpenInput(Endpoint *e, const char *path)
{
    memset(e, 0, sizeof *e);
    e->path = path;
    if (strcmp(path, "-") == 0) {
        UseMemory(e);
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
            if (MemoryWrite(&e->memory, chunk, n) != n)
                return Fail("-", "out of memory");
        /* Filling the buffer left the position at its end, while decoding has to start at byte 0. */
        e->memory.position = 0;
        e->path = "(stdin)";
        return 0;
    }
    return UseFile(e, path, "rb");
}

/* Output for "-" is collected in memory and not sent on yet; a path is opened with "wb", which
   creates the file or empties an existing one at once. */
static int OpenOutput(Endpoint *e, const char *path)
{
    memset(e, 0, sizeof *e);
    e->path = path;
    if (strcmp(path, "-") == 0) {
        UseMemory(e);
        e->toStdout = 1;
        e->path = "(stdout)";
        return 0;
    }
    return UseFile(e, path, "wb");
}

/* Closes an endpoint; an output's bytes reach their file or stdout here. */
static int CloseEndpoint(Endpoint *e, int status)
{
    /* Standard output receives its bytes only with status 0, so a failed command puts no partial
       image into a pipe. A file has been written to directly and may hold part of the output. */
    if (e->toStdout && status == 0) {
        if (fwrite(e->memory.data, 1, e->memory.size, stdout) != e->memory.size || fflush(stdout) != 0)
            status = Fail(e->path, "%s", strerror(errno));
    }
    /* fclose comes before the status test so that the file is closed after a failure too. It also
       writes out what stdio still holds, so a full disk may first show here; an earlier failure
       keeps its own status without a second message. */
    if (e->file != NULL && fclose(e->file) != 0 && status == 0)
        status = Fail(e->path, "%s", strerror(errno));
    free(e->memory.data);
    /* Clears the path as well, so messages that need it have to be printed before the close. */
    memset(e, 0, sizeof *e);
    return status;
}

/* ---- Options ------------------------------------------------------------ */

static int ParseInt(const char *text, long min, long max, long *value)
{
    char *end;
    errno = 0;
    /* Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0: "0x10" is 16 and
       "010" is 8. */
    long v = strtol(text, &end, 0);
    /* errno catches numbers too large for long, which strtol clamps; end == text means there were
       no digits; *end finds trailing text as in "12x". The value is stored only when all tests
       pass. */
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return 0;
    *value = v;
    return 1;
}

/* Parses "a,b,c,d" into four integers. */
static int ParseFour(const char *text, int32_t out[4])
{
    long v[4];
    char extra;
    /* The final %c matches only when something follows the fourth number: "1,2,3,4" converts 4
       items and passes, "1,2,3,4x" converts 5 and is refused, as is "1,2,3" with 3. */
    if (sscanf(text, "%ld,%ld,%ld,%ld%c", &v[0], &v[1], &v[2], &v[3], &extra) != 4)
        return 0;
    for (int i = 0; i < 4; i++) {
        /* Entries before a bad one are already stored when this returns 0, so `out` may be used
           only after success. */
        if (v[i] < -65535 || v[i] > 65535)
            return 0;
        out[i] = (int32_t)v[i];
    }
    return 1;
}

/* A bad command line: one line naming the option and value at fault. */
static int BadOption(const char *command, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s %s: ", program, command);
    vfprintf(stderr, format, args);
    fprintf(stderr, " (see '%s %s --help')\n", program, command);
    va_end(args);
    /* 2 sets a wrong command line apart from an operation that failed, which gives 1. */
    return 2;
}

static int IsOneOf(const char *arg, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(arg, names[i]) == 0)
            return 1;
    return 0;
}

static int IsHelp(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

/* ---- Decoding helpers --------------------------------------------------- */

static const char *TypeName(zelImageType type)
{
    /* Indexed by the enum's value, so the order must follow zelImageType; a value past the end is
       named "unknown". */
    static const char *names[] = {"unknown", "jpeg", "png", "bmp", "apng", "gif", "kvb", "ico"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

static int IsAnimationType(zelImageType type)
{
    return type == zelImageTypeGif || type == zelImageTypeApng;
}

/* A decoded frame in the host's own buffer. */
typedef struct Picture {
    /* Owned by the command that declares the Picture. It starts as NULL through memset, is used
       again for frames of equal size, and has to be freed by that command. */
    uint8_t *pixels;
    size_t size;
    uint32_t width;
    uint32_t height;
    /* Bytes from one row to the next, a multiple of 4 and so possibly more than the pixels need. */
    int32_t stride;
    uint32_t bitsPerPixel;
    uint32_t palette[256];
    uint32_t paletteSize;
    /* The record passed to the library for the last frame read; the frame's region, delay and
       alpha kind are taken from it afterwards. */
    zelImageFrame frame;
} Picture;

/* Sizes the buffer for `bitsPerPixel` and reads the active frame into it. */
static int ReadPicture(zelDecoder *record, Picture *picture, uint32_t bitsPerPixel)
{
    /* Rounds each row up to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, stored in 16.
       The width is widened to 64 bits first so that the product cannot wrap. */
    uint64_t stride = ((uint64_t)record->width * (bitsPerPixel / 8) + 3) & ~(uint64_t)3;
    uint64_t size = stride * record->height;
    /* The frame record takes the size in 32 bits and the stride as int32_t. Larger pictures are
       refused here, so the casts below lose nothing. */
    if (size > UINT32_MAX || stride > INT32_MAX)
        return 0;
    /* A buffer of the right size is kept with its old contents, so only a newly allocated one
       starts out zeroed. The NULL test also covers the first frame, and a size of 0 still
       allocates one byte so that NULL can only mean a lack of memory. */
    if (picture->pixels == NULL || picture->size != size) {
        free(picture->pixels);
        picture->pixels = (uint8_t *)calloc(1, size ? size : 1);
        if (picture->pixels == NULL)
            return 0;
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
    /* The pixel helpers answer 1 for success and 0 for failure, the opposite of the status values
       that Fail and the commands use. */
    if (zelReadImageFrame(record, &picture->frame) != 1)
        return 0;
    picture->paletteSize = record->paletteSize < 256 ? record->paletteSize : 256;
    return 1;
}

/* Turns the picture upright by an EXIF orientation: 2 mirrors, 3 turns by
 * 180 degrees, 4 flips, 5 transposes, 6 turns clockwise, 7 transverses, 8
 * turns counter-clockwise. */
static int Orient(Picture *picture, uint32_t orientation)
{
    /* 1 means upright, and numbers outside 1 to 8 are handled the same way: the picture stays as
       it is and the call succeeds. */
    if (orientation < 2 || orientation > 8)
        return 1;
    uint32_t w = picture->width, h = picture->height, bytes = picture->bitsPerPixel / 8;
    /* From 5 on, rows become columns, so a 40 x 30 picture gives one of 30 x 40 with its own
       stride. */
    int across = orientation >= 5;
    uint32_t outWidth = across ? h : w, outHeight = across ? w : h;
    size_t stride = ((size_t)outWidth * bytes + 3) & ~(size_t)3;
    size_t size = stride * outHeight;
    if (size > UINT32_MAX)
        return 0;
    uint8_t *out = (uint8_t *)calloc(1, size ? size : 1);
    if (out == NULL)
        return 0;
    /* Walks the source and works out where each pixel goes. Each mapping is one-to-one, so every
       output pixel is written once, and only the row padding keeps the zeros from calloc. */
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t *row = picture->pixels + (size_t)y * picture->stride;
        for (uint32_t x = 0; x < w; x++) {
            uint32_t ox = x, oy = y;
            switch (orientation) {
            case 2: ox = w - 1 - x; break;
            case 3: ox = w - 1 - x; oy = h - 1 - y; break;
            case 4: oy = h - 1 - y; break;
            case 5: ox = y; oy = x; break;
            /* For a 3 x 2 picture, (0,0) goes to (1,0), the top right of the 2 x 3 result, and
               (2,1) goes to (0,2), its bottom left. */
            case 6: ox = h - 1 - y; oy = x; break;
            case 7: ox = h - 1 - y; oy = w - 1 - x; break;
            case 8: ox = y; oy = w - 1 - x; break;
            }
            memcpy(out + (size_t)oy * stride + (size_t)ox * bytes, row + (size_t)x * bytes, bytes);
        }
    }
    /* The picture takes over the new buffer. picture->frame is not updated: its region still
       counts on the unturned canvas, and its pixel pointer must not be used until ReadPicture sets
       it again. */
    free(picture->pixels);
    picture->pixels = out;
    picture->size = size;
    picture->width = outWidth;
    picture->height = outHeight;
    picture->stride = (int32_t)stride;
    return 1;
}

/* The EXIF orientation to apply with --auto-orient, 1 for none. */
static uint32_t Orientation(const zelDecoder *record, int autoOrient)
{
    /* Only a record with JPEG details can give a value other than 1; the NULL test makes the call
       valid for every type. */
    return autoOrient && record->jpegDetails != NULL ? record->jpegDetails->orientation : 1;
}

/* The frame count; a GIF counts its frames by reading to its end. */
static uint32_t CountFrames(zelDecoder *record)
{
    if (record->imageType == zelImageTypeGif && record->frameCount == 0)
        zelReadAnimatedImageInfo(record);
    return record->frameCount;
}

/* ---- info --------------------------------------------------------------- */

static void PrintKvb(const zelKvbDetails *k, int json)
{
    /* Prints a fragment, not a whole object: it begins with a comma because InfoOne has left its
       object open and closes it later. */
    if (json) {
        printf(",\"kvb\":{\"headerWords\":[%u,%u],\"nine\":[%d,%d,%d,%d],\"colorKey\":%u,"
               "\"animationValue\":%u,\"clrz\":%u,\"extraChunksSize\":%d,\"uv\":[",
               k->headerWord1, k->headerWord2, k->insetLeft, k->insetTop, k->insetRight,
               k->insetBottom, k->colorKey, k->animationValue, k->clrz, k->extraChunksSize);
        for (uint32_t i = 0; i < k->uvCount; i++)
            printf("%s[%d,%d,%d,%d]", i ? "," : "", k->uvRects[i].x1, k->uvRects[i].y1,
                   k->uvRects[i].x2, k->uvRects[i].y2);
        printf("]}");
        return;
    }
    printf("  kvb: header words %u %u, nine %d,%d,%d,%d, color key 0x%08X, animation %u, clrz %u, "
           "extra chunks %d bytes\n",
           k->headerWord1, k->headerWord2, k->insetLeft, k->insetTop, k->insetRight, k->insetBottom,
           k->colorKey, k->animationValue, k->clrz, k->extraChunksSize);
    for (uint32_t i = 0; i < k->uvCount; i++)
        printf("  uv %u: %d,%d,%d,%d\n", i, k->uvRects[i].x1, k->uvRects[i].y1, k->uvRects[i].x2,
               k->uvRects[i].y2);
}

/* What the file itself states, read from its header by the tool: the depth as
 * the format gives it (PNG bit depth, JPEG sample precision, GIF colour-table
 * bits, BMP bits per pixel) and the colour type. */
typedef struct Stored {
    zelImageType embedded; /* for a KVB container, the type of its image */
    uint32_t depth;        /* 0 when the header does not say */
    const char *colorType; /* NULL when the header does not say */
    int alpha;             /* transparency: 1 yes, 0 no, -1 decided by the frames */
    int hasPlays;          /* an animated PNG's play count was read */
    uint32_t plays;
} Stored;

static uint32_t Be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t Le32(const uint8_t *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* Goes through the stream's own callbacks, so it works alike on a file and on buffered standard
   input. It answers 1 only when the full count arrived. Positions above INT32_MAX are refused
   because the seek offset is a signed 32-bit value. */
static int ReadAt(zelStream *s, uint64_t position, void *buffer, uint32_t count)
{
    if (position > INT32_MAX)
        return 0;
    s->seek(s->user, (int32_t)position, zelSeekSet);
    return s->read(s->user, buffer, count) == count;
}

static void StoredPng(zelStream *s, uint64_t base, Stored *st)
{
    static const char *types[] = {"gray", NULL, "rgb", "palette", "gray+alpha", NULL, "rgba"};
    uint8_t b[26];
    /* 26 bytes reach just past the two fields wanted: the signature and the first chunk's length
       and type take 16, width and height 8, then come the bit depth at 24 and the colour type at
       25. */
    if (!ReadAt(s, base, b, sizeof b) || memcmp(b + 12, "IHDR", 4) != 0)
        return;
    st->depth = b[24];
    st->colorType = b[25] < 7 ? types[b[25]] : NULL;
    /* Colour types 4 and 6 have an alpha channel of their own. The others start as opaque, and a
       tRNS chunk found below can still change that. */
    st->alpha = b[25] == 4 || b[25] == 6;
    /* The chunks before the image data: tRNS adds transparency, acTL holds
     * the play count of an animation. */
    uint64_t at = base + 8;
    /* The limit keeps a file made of countless tiny chunks from holding up the tool; what was
       found by then stands. */
    for (int n = 0; n < 1000; n++) {
        uint8_t head[16];
        /* The walk ends at the first image data, at the end of the file or at a position ReadAt
           refuses, so chunks after the image data are not looked at. */
        if (!ReadAt(s, at, head, 8) || memcmp(head + 4, "IDAT", 4) == 0)
            return;
        if (memcmp(head + 4, "tRNS", 4) == 0)
            st->alpha = 1;
        if (memcmp(head + 4, "acTL", 4) == 0 && ReadAt(s, at + 8, head + 8, 8)) {
            st->hasPlays = 1;
            st->plays = Be32(head + 12);
        }
        /* Length, type and CRC take 12 bytes beside the payload: the first chunk at 8 with a
           13-byte payload leads to 33. The addition is done in 64 bits so that a huge length
           cannot wrap back into the file; ReadAt turns the position down. */
        at += 12 + (uint64_t)Be32(head);
    }
}

static void StoredJpeg(zelStream *s, uint64_t base, Stored *st)
{
    /* -1 means no Adobe segment was met. It matches neither 0 nor 2 below, so four components are
       then called cmyk, and three ycbcr unless their ids spell RGB. */
    int adobeTransform = -1;
    /* Skips the two-byte marker that starts a JPEG; from here on `at` stands on the first byte of
       a marker. */
    uint64_t at = base + 2;
    st->alpha = 0;
    for (int n = 0; n < 1000; n++) {
        uint8_t m[16];
        if (!ReadAt(s, at, m, 4) || m[0] != 0xFF)
            return;
        /* A marker may have extra 0xFF bytes in front of it. Moving on by one byte lets the next
           round try the pair that starts with the second 0xFF. */
        if (m[1] == 0xFF) { /* fill byte */
            at++;
            continue;
        }
        uint32_t length = (uint32_t)m[2] << 8 | m[3];
        /* Stops at the start of the scan data or at the end of the image. The length counts its
           own two bytes, so less than 2 cannot be right and would spoil the step to the next
           marker. */
        if (m[1] == 0xDA || m[1] == 0xD9 || length < 2)
            return;
        if (m[1] == 0xEE && length >= 14 && ReadAt(s, at + 4, m, 12) && memcmp(m, "Adobe", 5) == 0)
            adobeTransform = m[11];
        /* Codes 0xC0 to 0xCF start a frame header, except for the three left out here, which share
           the range but carry no picture size. */
        int frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame && length >= 8 && ReadAt(s, at + 4, m, 6)) {
            uint8_t ids[3] = {0, 0, 0};
            st->depth = m[0];
            /* 17 bytes are 8 fixed ones plus 3 for each of three components. Each component's
               first byte is its id, hence c[0], c[3] and c[6]; the ids 'R', 'G', 'B' mark RGB data
               even without an Adobe segment. */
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
        /* The marker's two bytes come on top of the length: a segment at 2 with length 16 leads to
           20. */
        at += 2 + (uint64_t)length;
    }
}

static void StoredBmp(zelStream *s, uint64_t base, Stored *st)
{
    uint8_t b[32];
    st->alpha = 0; /* the library delivers every BMP opaque */
    /* 26 bytes are enough for the short 12-byte header, whose bit count stands at 24. The longer
       headers have it at 28, so 30 bytes are read only once the header size asks for them. */
    if (!ReadAt(s, base, b, 26))
        return;
    uint32_t header = Le32(b + 14);
    if (header == 12)
        st->depth = (uint32_t)b[24] | (uint32_t)b[25] << 8;
    else if (header >= 40 && ReadAt(s, base, b, 30))
        st->depth = (uint32_t)b[28] | (uint32_t)b[29] << 8;
    /* A depth of 0 means neither header form was recognised; the colour type then stays NULL and
       is shown as unknown. */
    if (st->depth != 0)
        st->colorType = st->depth <= 8 ? "palette" : "rgb";
}

static void StoredGif(zelStream *s, uint64_t base, Stored *st)
{
    uint8_t b[13];
    if (!ReadAt(s, base, b, sizeof b))
        return;
    st->colorType = "palette";
    /* The top bit says that a global colour table follows, and the low three bits give its size: 7
       means 8 bits, 0 means 1 bit. Without the table the depth stays 0. */
    if (b[10] & 0x80)
        st->depth = (b[10] & 7) + 1u;
}

/* Reads the stored facts of the image at `base`; a KVB container's are those
 * of its embedded image. Leaves the stream at its start. */
static void ReadStored(zelStream *s, zelImageType type, Stored *st)
{
    memset(st, 0, sizeof *st);
    /* Stays at -1 when the header does not settle transparency, as for a GIF or a header that
       cannot be read. InfoOne then asks the frames themselves. */
    st->alpha = -1;
    uint64_t base = 0;
    if (type == zelImageTypeKvb) {
        uint8_t header[20], sig[8];
        if (ReadAt(s, 0, header, sizeof header)) {
            /* The last header word is the offset of the embedded image, and 0 means it follows the
               20-byte header directly. Unwrap reads the word the same way. */
            base = Le32(header + 16) ? Le32(header + 16) : sizeof header;
            if (ReadAt(s, base, sig, sizeof sig)) {
                static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
                type = memcmp(sig, png, 8) == 0                           ? zelImageTypePng
                       : sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF ? zelImageTypeJpeg
                       : memcmp(sig, "BM", 2) == 0                          ? zelImageTypeBmp
                       : memcmp(sig, "GIF", 3) == 0                         ? zelImageTypeGif
                       : memcmp(sig, "KVB\0", 4) == 0                       ? zelImageTypeKvb
                                                                            : zelImageTypeUnknown;
                /* The facts below are then those of the embedded image. A container inside a
                   container is named, but none of the branches looks into it. */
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

/* The layout frames arrive in at `bitsPerPixel`. */
static const char *LayoutName(uint32_t bitsPerPixel, uint32_t paletteSize)
{
    /* Only 8-bit frames need the palette size: with entries they are indices, without them gray
       levels. */
    return bitsPerPixel == 32 ? "bgra32" : bitsPerPixel == 24 ? "bgr24" : paletteSize ? "indexed8" : "gray8";
}

/* The layout delivered with outputBgra32 = 0: read from a second opening. */
static const char *NativeLayout(zelStream *s)
{
    /* A decoder of its own, so that the caller's record keeps its default output. It is destroyed
       before the stream is rewound for the next reader. NULL comes back when the image cannot be
       opened, and InfoOne then shows the delivered layout instead. */
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = 0;
    record.stream = s;
    const char *name = NULL;
    if (zelReadImageInfo(&record) == 1)
        name = LayoutName(record.bitsPerPixel, record.paletteSize);
    zelDestroyDecoder(&record);
    s->seek(s->user, 0, zelSeekSet);
    return name;
}

/* Reads every frame and lists it when asked. The result says whether any
 * frame carries transparency, -1 when none could be read. */
static int ScanFrames(zelDecoder *record, uint32_t frames, int list, int json)
{
    Picture picture;
    memset(&picture, 0, sizeof picture);
    int alpha = -1;
    /* The brackets are printed around the loop, so the array is closed even when a frame fails
       part way. */
    if (list && json)
        printf(",\"frames\":[");
    for (uint32_t i = 0; i < frames; i++) {
        /* One picture serves all frames in ascending order. The first failure ends the scan
           without a message, and the result rests on the frames read so far. */
        if (zelSetActiveFrame(record, i) != 1 || !ReadPicture(record, &picture, 32))
            break;
        const zelImageFrame *f = &picture.frame;
        /* The first frame turns -1 into 0 or 1, and a 1 stays: kinds 0, 2, 0 give 0, 1, 1. */
        alpha = alpha > 0 || f->alphaKind != 0;
        if (list && json)
            printf("%s{\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"delay\":%u}", i ? "," : "", f->x,
                   f->y, f->width, f->height, f->delay);
        else if (list)
            printf("  frame %u: %ux%u at %d,%d, delay %u ms\n", i, f->width, f->height, f->x, f->y,
                   f->delay);
    }
    if (list && json)
        printf("]");
    free(picture.pixels);
    return alpha;
}

/* The loop count as a number of plays (0: forever). The library reports a
 * GIF's; an animated PNG's comes from its acTL chunk. */
static uint32_t LoopCount(const zelDecoder *record, const Stored *st)
{
    /* An animated PNG whose play count could not be read falls back on the record's value, like
       every other type. */
    return record->imageType == zelImageTypeApng && st->hasPlays ? st->plays : record->loopCount;
}

static int InfoOne(const char *path, int json)
{
    Endpoint in;
    if (OpenInput(&in, path) != 0)
        return 1;
    zelImageType type = zelGetImageType(&in.stream);
    Stored stored;
    /* Both this and NativeLayout leave the stream at its start, so the decoder record created
       after them begins at byte 0. */
    ReadStored(&in.stream, type, &stored);
    const char *native = type == zelImageTypeUnknown || type == zelImageTypeIco ? NULL : NativeLayout(&in.stream);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    int status = 0;
    if (zelReadImageInfo(&record) != 1) {
        /* The first two messages contain no conversion, so the type name passed along is used by
           the third alone and ignored otherwise. */
        status = Fail(in.path, type == zelImageTypeUnknown ? "not a recognised image"
                               : type == zelImageTypeIco   ? "icon files are recognised but not decoded"
                                                           : "cannot read the %s header",
                      TypeName(type));
    } else {
        uint32_t frames = CountFrames(&record);
        const char *name = TypeName(record.imageType);
        const char *delivered = LayoutName(record.bitsPerPixel, record.paletteSize);
        int alpha = stored.alpha;
        /* A still image or an animation of one frame gets no frame list, as the header line
           already tells all about it. */
        int list = IsAnimationType(record.imageType) && frames > 1;
        /* Where the header does not tell, the frames do; the frame list
         * follows the header line, so this is a pass of its own. */
        if (alpha < 0)
            alpha = ScanFrames(&record, frames, 0, json);
        /* The JSON object is left open here. The EXIF, PNG, KVB and frame parts each add a piece
           starting with a comma, and the brace comes after all of them. */
        if (json) {
            printf("{\"file\":\"%s\",\"type\":\"%s\",\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,"
                   "\"storedDepth\":%u,\"colorType\":\"%s\",\"delivered\":\"%s\",\"native\":\"%s\"",
                   in.path, name, record.width, record.height, record.bitsPerPixel, stored.depth,
                   stored.colorType ? stored.colorType : "unknown", delivered, native ? native : delivered);
            if (stored.embedded != zelImageTypeUnknown)
                printf(",\"embedded\":\"%s\"", TypeName(stored.embedded));
            printf(",\"paletteSize\":%u,\"alpha\":%s,\"frameCount\":%u,\"loopCount\":%u", record.paletteSize,
                   alpha > 0 ? "true" : "false", frames, LoopCount(&record, &stored));
        } else {
            printf("%s: %s", in.path, name);
            if (stored.embedded != zelImageTypeUnknown)
                printf(" (%s inside)", TypeName(stored.embedded));
            printf(" %ux%u, stored", record.width, record.height);
            if (stored.depth != 0)
                printf(" %u-bit", stored.depth);
            printf(" %s, delivered %s (native %s), palette %u, alpha %s, %u frame(s), loop count %u\n",
                   stored.colorType ? stored.colorType : "unknown", delivered, native ? native : delivered,
                   record.paletteSize, alpha > 0 ? "yes" : "no", frames, LoopCount(&record, &stored));
        }
        if (record.jpegDetails != NULL) {
            const zelJpegDetails *j = record.jpegDetails;
            if (json)
                printf(",\"exif\":{\"orientation\":%u,\"orientedWidth\":%u,\"orientedHeight\":%u}",
                       j->orientation, j->orientedWidth, j->orientedHeight);
            else
                printf("  exif orientation %u, oriented size %ux%u\n", j->orientation, j->orientedWidth,
                       j->orientedHeight);
        }
        if (record.pngDetails != NULL) {
            const zelPngDetails *p = record.pngDetails;
            if (json)
                printf(",\"png\":{\"alphaChannel\":%s,\"transparency\":%s,\"palette\":%s,\"gamma\":%.5f}",
                       p->hasAlphaChannel ? "true" : "false", p->hasTransparency ? "true" : "false",
                       p->hasPalette ? "true" : "false", p->gamma);
            else
                printf("  png: alpha channel %s, transparency %s, palette %s, gamma %.5f\n",
                       p->hasAlphaChannel ? "yes" : "no", p->hasTransparency ? "yes" : "no",
                       p->hasPalette ? "yes" : "no", p->gamma);
        }
        if (record.kvbDetails != NULL)
            PrintKvb(record.kvbDetails, json);
        /* Goes back to frame 0, since the transparency pass may have moved the active frame to the
           last one. */
        if (list)
            ScanFrames(&record, frames, 1, json);
        if (json)
            printf("}\n");
    }
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

static int Info(int argc, char **argv)
{
    int json = 0, files = 0, status = 0;
    /* The first pass only looks at options, so an unknown one is reported before any file has been
       printed, and --json applies to every file wherever it stands. */
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            printf("usage: %s info [--json] FILE...\n"
                   "Shows type, size, the stored depth and colour type, the layout delivered (and\n"
                   "the native one), palette, whether the image carries transparency, frames, loop\n"
                   "count (0: forever), frame regions and delays, EXIF orientation and oriented\n"
                   "size, PNG details and KVB skin data. --json: one object per file per line.\n"
                   "'-' reads stdin.\n",
                   program);
            return 0;
        }
        /* A lone "-" counts as a file, because it stands for standard input. */
        if (strcmp(argv[i], "--json") == 0)
            json = 1;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return BadOption("info", "unknown option %s", argv[i]);
        else
            files++;
    }
    /* Statuses are combined with OR, so one unreadable file makes the command fail while the
       others are still shown. */
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--json") != 0)
            status |= InfoOne(argv[i], json);
    if (files == 0)
        return BadOption("info", "no file given");
    return status;
}

/* ---- convert ------------------------------------------------------------ */

typedef struct ConvertOptions {
    const char *in;
    const char *out;
    zelEncodeFormat format;
    int haveFormat;
    int haveFrame;
    uint32_t frame;
    int autoOrient;
    /* -1 when no level was given on the command line. */
    int32_t compression;
    int bgr24;
    int palette;
    const char *kvbFrom;
    int wrap;
    /* Its uvRects points into the uv array below, so the struct must stay where it is while that
       pointer is used. */
    zelKvbDetails kvb;
    /* Storage for the rectangles, from --uv or copied by CopySkin; 256 is the limit both of them
       keep. */
    zelKvbRect uv[256];
} ConvertOptions;

/* A file name's extension (or a --format value), in any case. */
static const char *Extension(const char *name)
{
    /* A name without a dot comes back whole, which lets "--format png" go through the same test as
       "x.png". Callers that hold a file name look for a dot as well, so that a file called just
       "png" is not taken for one with an extension. */
    const char *dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

static int FormatFromName(const char *name, zelEncodeFormat *format)
{
    const char *ext = Extension(name);
    if (strcasecmp(ext, "bmp") == 0)
        *format = zelEncodeBmp;
    else if (strcasecmp(ext, "png") == 0)
        *format = zelEncodePng;
    else if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0)
        *format = zelEncodeJpeg;
    else if (strcasecmp(ext, "raw") == 0)
        *format = zelEncodeRaw;
    else
        return 0;
    /* On failure *format keeps its old value, so the caller has to check the answer before using
       it. */
    return 1;
}

/* Refuses a frame beyond the image's frames, naming their count. */
static int CheckFrame(const char *path, zelDecoder *record, uint32_t frame)
{
    /* Answers a status: 0 when the frame exists, 1 after a message. A still image accepts --frame
       0 and refuses the rest. */
    if (!IsAnimationType(record->imageType))
        return frame == 0 ? 0 : Fail(path, "--frame %u: a still image has 1 frame (frame 0)", frame);
    /* May read a GIF to its end, which is why Convert asks for this check only when --frame was
       given. */
    uint32_t count = CountFrames(record);
    if (frame >= count)
        return Fail(path, "--frame %u: the image has %u frame%s (0 to %u)", frame, count, count == 1 ? "" : "s",
                    count ? count - 1 : 0);
    return 0;
}

/* Copies the skin data of an existing container into `options`. */
static int CopySkin(ConvertOptions *options)
{
    Endpoint in;
    if (OpenInput(&in, options->kvbFrom) != 0)
        return 1;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    int status = 0;
    /* The skin data may be there although the call did not answer 1. That is enough here, as the
       pixels are not needed; only when the data is absent as well does this fail. */
    if (zelReadImageInfo(&record) != 1 && record.kvbDetails == NULL) {
        status = Fail(in.path, "cannot read the container");
    } else if (record.kvbDetails == NULL) {
        status = Fail(in.path, "not a KVB container");
    } else {
        const zelKvbDetails *k = record.kvbDetails;
        /* The plain copy also takes over pointers that belong to the decoder record, which is
           destroyed below. Both of them, the rectangles and the extra chunks, are therefore given
           storage of the tool's own before this function ends. */
        options->kvb = *k;
        uint32_t count = k->uvCount < 256 ? k->uvCount : 256;
        memcpy(options->uv, k->uvRects, count * sizeof *options->uv);
        options->kvb.uvCount = (uint16_t)count;
        options->kvb.uvRects = options->uv;
        /* Cleared before the copy is tried, so that without extra chunks, or without memory for
           them, no pointer into the decoder's data is left. ConvertCommand frees the block. */
        options->kvb.extraChunks = NULL;
        options->kvb.extraChunksSize = 0;
        if (k->extraChunksSize > 0) {
            options->kvb.extraChunks = (uint8_t *)malloc((size_t)k->extraChunksSize);
            if (options->kvb.extraChunks == NULL) {
                status = Fail(in.path, "out of memory");
            } else {
                memcpy(options->kvb.extraChunks, k->extraChunks, (size_t)k->extraChunksSize);
                options->kvb.extraChunksSize = k->extraChunksSize;
            }
        }
        options->wrap = 1;
    }
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

/* Expands 8-bit indices to BGRA in place of the picture, for writers that
 * take no palette. */
static int ExpandPalette(Picture *picture, uint32_t width, uint32_t height)
{
    size_t stride = (size_t)width * 4;
    /* The extra byte keeps the size above 0 for an empty picture, so NULL can only mean a lack of
       memory. */
    uint8_t *expanded = (uint8_t *)malloc(stride * height + 1);
    if (expanded == NULL)
        return 0;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *src = picture->pixels + (size_t)y * picture->stride;
        uint8_t *dst = expanded + y * stride;
        for (uint32_t x = 0; x < width; x++) {
            /* An index is one byte and the palette has 256 entries, so it cannot run outside. The
               entry's low byte is stored first: 0xFF102030 becomes 30 20 10 FF, which is B, G, R,
               A. */
            uint32_t c = picture->palette[src[x]];
            dst[4 * x] = (uint8_t)c;
            dst[4 * x + 1] = (uint8_t)(c >> 8);
            dst[4 * x + 2] = (uint8_t)(c >> 16);
            dst[4 * x + 3] = (uint8_t)(c >> 24);
        }
    }
    free(picture->pixels);
    picture->pixels = expanded;
    picture->size = stride * height;
    picture->stride = (int32_t)stride;
    /* The depth is what tells Convert to leave the palette out of the encoder record, so it has to
       change along with the pixels. */
    picture->bitsPerPixel = 32;
    return 1;
}

static int Convert(ConvertOptions *o)
{
    Endpoint in;
    if (OpenInput(&in, o->in) != 0)
        return 1;
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    /* BGRA is the default; --bgr24 and --palette both ask the decoder for the file's native layout
       instead. */
    record.outputBgra32 = (uint8_t)!(o->bgr24 || o->palette);
    Picture picture;
    memset(&picture, 0, sizeof picture);
    int status = 0;

    if (zelReadImageInfo(&record) != 1) {
        status = Fail(in.path, "cannot read the image");
        goto done;
    }
    if (o->haveFrame && (status = CheckFrame(in.path, &record, o->frame)) != 0)
        goto done;
    /* The option parser sets a frame number only together with haveFrame, so a number other than 0
       has passed CheckFrame by now. */
    if (o->frame != 0 && zelSetActiveFrame(&record, o->frame) != 1) {
        status = Fail(in.path, "cannot reach frame %u", o->frame);
        goto done;
    }
    /* Stills are read at the depth the record reports. For a GIF the choice below replaces it:
       with --palette, a screen 4 pixels wide is read at 8 bits, one of 3 pixels at 32. */
    uint32_t depth = record.bitsPerPixel;
    /* A GIF's depth follows the stride; screens narrower than 4 pixels can
     * only be drawn at 32 bits. */
    if (record.imageType == zelImageTypeGif)
        depth = record.width < 4 ? 32 : o->palette ? 8 : o->bgr24 ? 24 : 32;
    if (!ReadPicture(&record, &picture, depth)) {
        status = Fail(in.path, "cannot decode the image");
        goto done;
    }
    /* Indices stay as they are only with --palette and a format other than JPEG; 8-bit pixels are
       otherwise expanded, also under --bgr24. This has to come before Orient, because it is given
       the record's width and height, which a quarter turn would swap. */
    if (depth == 8 && (o->format == zelEncodeJpeg || !o->palette) && !ExpandPalette(&picture, record.width, record.height)) {
        status = Fail(in.path, "out of memory");
        goto done;
    }
    if (!Orient(&picture, Orientation(&record, o->autoOrient))) {
        status = Fail(in.path, "out of memory");
        goto done;
    }

    Endpoint out;
    /* Opened only after decoding and turning have succeeded, because opening empties an existing
       file. An unreadable input therefore leaves the old output untouched. */
    if (OpenOutput(&out, o->out) != 0) {
        status = 1;
        goto done;
    }
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    encoder.format = o->format;
    /* The size comes from the picture, not from the record, as a quarter turn may have swapped its
       sides. */
    encoder.width = picture.width;
    encoder.height = picture.height;
    encoder.bitsPerPixel = picture.bitsPerPixel;
    encoder.pixels = picture.pixels;
    encoder.stride = picture.stride;
    encoder.compressionLevel = o->compression;
    if (picture.bitsPerPixel == 8) {
        encoder.palette = picture.palette;
        encoder.paletteSize = picture.paletteSize;
    }
    encoder.data = picture.pixels;
    encoder.dataSize = (int32_t)picture.size;
    encoder.kvbDetails = o->wrap ? &o->kvb : NULL;
    uint32_t written = zelWriteImageFrame(&encoder);
    /* A raw write answers the number of bytes, so a 10 x 10 BGRA picture has to give 400; the
       image formats answer 1. */
    int ok = o->format == zelEncodeRaw ? written == (uint32_t)picture.size : written == 1;
    /* Fail runs before the call, while out.path is still set. CloseEndpoint then delivers the
       output, or holds it back from standard output after a failure, and may itself turn success
       into an error. */
    status = CloseEndpoint(&out, ok ? 0 : Fail(out.path, "cannot write the image"));
/* Every way out after the input was opened passes here. The pixels may still be NULL, which free
   accepts, and the decoder goes before the stream it reads from. */
done:
    free(picture.pixels);
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

static int ConvertCommand(int argc, char **argv)
{
    static ConvertOptions o;
    memset(&o, 0, sizeof o);
    o.compression = -1;
    /* Set once here, so --uv only has to fill the array and raise the count. */
    o.kvb.uvRects = o.uv;
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long v;
        int32_t four[4];
        if (IsHelp(a)) {
            printf("usage: %s convert IN OUT [options]\n"
                   "Writes the active frame of IN as BMP, PNG, JPEG or raw pixels, by OUT's extension\n"
                   "in any case (.bmp .png .jpg .jpeg .raw) or --format. OUT.kvb wraps the image in a\n"
                   "KVB container (inner format from --format, PNG by default). '-' reads stdin /\n"
                   "writes stdout.\n"
                   "  --format bmp|png|jpeg|raw   output format\n"
                   "  --frame N                   frame of an animation (from 0)\n"
                   "  --auto-orient               turn the pixels by the EXIF orientation\n"
                   "  --compression N             PNG compression level 0-9\n"
                   "  --bgr24                     decode and write 24-bit BGR where the format allows\n"
                   "  --palette                   keep 8-bit palette images as palette images\n"
                   "KVB container around the output:\n"
                   "  --kvb                       wrap even without skin fields\n"
                   "  --kvb-from FILE.kvb         copy the skin data of an existing container\n"
                   "  --nine L,T,R,B  --key COLOR  --uv X1,Y1,X2,Y2 (repeatable)  --ac N  --clrz N\n",
                   program);
            return 0;
        }
        /* Arguments without a leading dash, and "-" alone, are file names: the first is the input,
           the second the output. */
        if (a[0] != '-' || a[1] == '\0') {
            if (positional == 0)
                o.in = a;
            else if (positional == 1)
                o.out = a;
            else
                return BadOption("convert", "too many files: %s", a);
            positional++;
            continue;
        }
        /* An option has to be in one of these lists to get past the checks below. The chain after
           them relies on that and uses `value` without testing it, so a new option needs an entry
           here as well as a branch there. */
        static const char *const flags[] = {"--bgr24", "--palette", "--kvb", "--auto-orient"};
        static const char *const valued[] = {"--format", "--frame", "--compression", "--kvb-from", "--nine",
                                             "--key",    "--uv",    "--ac",          "--clrz"};
        int needsValue = IsOneOf(a, valued, sizeof valued / sizeof valued[0]);
        if (!needsValue && !IsOneOf(a, flags, sizeof flags / sizeof flags[0]))
            return BadOption("convert", "unknown option %s", a);
        if (needsValue && value == NULL)
            return BadOption("convert", "%s needs a value", a);
        if (strcmp(a, "--format") == 0) {
            /* A dot is refused because FormatFromName looks only at what follows the last one, and
               "photo.png" would pass as a format. */
            if (strchr(value, '.') != NULL || !FormatFromName(value, &o.format))
                return BadOption("convert", "--format %s: unknown format", value);
            o.haveFormat = 1;
        } else if (strcmp(a, "--frame") == 0) {
            /* Whether the image has such a frame is not known yet; CheckFrame decides that once
               the input is open. */
            if (!ParseInt(value, 0, 0x7FFFFFFF, &v))
                return BadOption("convert", "--frame %s: not a frame number", value);
            o.frame = (uint32_t)v;
            o.haveFrame = 1;
        } else if (strcmp(a, "--auto-orient") == 0) {
            o.autoOrient = 1;
        } else if (strcmp(a, "--compression") == 0) {
            if (!ParseInt(value, 0, 9, &v))
                return BadOption("convert", "--compression %s: takes 0 to 9", value);
            o.compression = (int32_t)v;
        } else if (strcmp(a, "--bgr24") == 0) {
            o.bgr24 = 1;
        } else if (strcmp(a, "--palette") == 0) {
            o.palette = 1;
        } else if (strcmp(a, "--kvb") == 0) {
            o.wrap = 1;
        } else if (strcmp(a, "--kvb-from") == 0) {
            o.kvbFrom = value;
        } else if (strcmp(a, "--nine") == 0) {
            if (!ParseFour(value, four))
                return BadOption("convert", "--nine %s: takes L,T,R,B", value);
            /* All the skin options also set `wrap`, so giving one of them is enough to get a
               container without --kvb. */
            o.kvb.insetLeft = four[0];
            o.kvb.insetTop = four[1];
            o.kvb.insetRight = four[2];
            o.kvb.insetBottom = four[3];
            o.wrap = 1;
        } else if (strcmp(a, "--key") == 0) {
            if (!ParseInt(value, 0, 0xFFFFFFFFL, &v))
                return BadOption("convert", "--key %s: takes a 32-bit colour such as 0xFF00FF00", value);
            o.kvb.colorKey = (uint32_t)v;
            o.wrap = 1;
        } else if (strcmp(a, "--uv") == 0) {
            if (!ParseFour(value, four))
                return BadOption("convert", "--uv %s: takes X1,Y1,X2,Y2", value);
            /* Tested before the store, since index 256 would lie past the end of the array. */
            if (o.kvb.uvCount == 256)
                return BadOption("convert", "--uv %s: at most 256 rectangles", value);
            zelKvbRect r = {four[0], four[1], four[2], four[3]};
            o.uv[o.kvb.uvCount++] = r;
            o.wrap = 1;
        } else if (strcmp(a, "--ac") == 0) {
            if (!ParseInt(value, 0, 65535, &v))
                return BadOption("convert", "--ac %s: takes 0 to 65535", value);
            o.kvb.animationValue = (uint16_t)v;
            o.wrap = 1;
        } else if (strcmp(a, "--clrz") == 0) {
            if (!ParseInt(value, 0, 255, &v))
                return BadOption("convert", "--clrz %s: takes 0 to 255", value);
            o.kvb.clrz = (uint8_t)v;
            o.wrap = 1;
        }
        /* Steps over the value, which the next round would otherwise take for a file name. */
        if (needsValue)
            i++;
    }
    if (positional != 2)
        return BadOption("convert", "needs IN and OUT");
    /* The .kvb ending names the container and not the image inside, so PNG is filled in unless
       --format chose something. The dot test keeps a file called just "kvb" out. */
    if (strcasecmp(Extension(o.out), "kvb") == 0 && strchr(o.out, '.') != NULL) {
        o.wrap = 1;
        if (!o.haveFormat)
            o.format = zelEncodePng;
    } else if (!o.haveFormat && (strchr(o.out, '.') == NULL || !FormatFromName(o.out, &o.format))) {
        return BadOption("convert", "%s: cannot tell the output format from its extension; use --format", o.out);
    }
    if (o.kvbFrom != NULL) {
        /* Copies the struct before CopySkin overwrites it. Its uvRects still points into o.uv,
           which is overwritten too, so the rectangles need the separate copy that follows. */
        zelKvbDetails own = o.kvb;
        zelKvbRect ownRects[256];
        memcpy(ownRects, o.uv, sizeof ownRects);
        if (CopySkin(&o) != 0)
            return 1;
        /* Fields given on the command line win over the copied ones. */
        if (own.insetLeft || own.insetTop || own.insetRight || own.insetBottom) {
            /* The four insets are replaced as a group: with --nine 5,0,0,0 the copied top, right
               and bottom become 0 and are not mixed with the new left. */
            o.kvb.insetLeft = own.insetLeft;
            o.kvb.insetTop = own.insetTop;
            o.kvb.insetRight = own.insetRight;
            o.kvb.insetBottom = own.insetBottom;
        }
        /* For this merge a value of 0 counts as not given, so --key 0 together with --kvb-from
           keeps the copied key. The same goes for --ac and --clrz. */
        if (own.colorKey)
            o.kvb.colorKey = own.colorKey;
        if (own.uvCount) {
            /* Rectangles from the command line replace the copied list and are not added to it.
               The whole array is copied, but only the first uvCount entries count. */
            memcpy(o.uv, ownRects, sizeof ownRects);
            o.kvb.uvCount = own.uvCount;
        }
        if (own.animationValue)
            o.kvb.animationValue = own.animationValue;
        if (own.clrz)
            o.kvb.clrz = own.clrz;
    }
    int status = Convert(&o);
    /* The block made by CopySkin, or NULL when there were no extra chunks. */
    free(o.kvb.extraChunks);
    return status;
}

/* ---- unwrap ------------------------------------------------------------- */

static int Unwrap(int argc, char **argv)
{
    if (argc >= 1 && IsHelp(argv[0])) {
        printf("usage: %s unwrap IN.kvb OUT\nWrites the image embedded in a KVB container, byte for byte.\n",
               program);
        return 0;
    }
    if (argc != 2)
        return BadOption("unwrap", "needs IN.kvb and OUT");
    Endpoint in, out;
    if (OpenInput(&in, argv[0]) != 0)
        return 1;
    uint8_t header[20];
    int status = 0;
    /* The header is read right after the type test, so the stream has to be back at its start by
       then. The || makes sure nothing is read from a file of another type. */
    if (zelGetImageType(&in.stream) != zelImageTypeKvb ||
        in.stream.read(in.stream.user, header, sizeof header) != sizeof header) {
        return CloseEndpoint(&in, Fail(in.path, "not a KVB container"));
    }
    uint32_t offset = Le32(header + 16);
    /* An offset from 1 to 19 would point into the header itself and is refused. 0 is allowed and
       means the image follows directly. */
    if (offset != 0 && offset < 20)
        return CloseEndpoint(&in, Fail(in.path, "damaged container header"));
    /* With offset 0 no seek is needed, as reading the header has left the stream at byte 20. */
    if (offset != 0)
        in.stream.seek(in.stream.user, (int32_t)offset, zelSeekSet);
    /* Opened only after the header has passed its checks, so a file that is no container does not
       empty an existing output. */
    if (OpenOutput(&out, argv[1]) != 0)
        return CloseEndpoint(&in, 1);
    uint8_t chunk[65536];
    uint64_t n;
    /* No length is taken from the header: everything up to the end of the input is copied. The
       status is tested first, so nothing more is read after a failed write. */
    while (status == 0 && (n = in.stream.read(in.stream.user, chunk, sizeof chunk)) > 0)
        if (out.stream.write(out.stream.user, chunk, n) != n)
            status = Fail(out.path, "cannot write");
    /* The output is closed first, and its result is handed on through the input's close, so a late
       write error still becomes the exit code. */
    status = CloseEndpoint(&out, status);
    return CloseEndpoint(&in, status);
}

/* ---- frames ------------------------------------------------------------- */

static void Progress(uint32_t done, uint32_t total)
{
    const int width = 40;
    /* The product is taken in 64 bits so that large counts do not overflow. 5 of 20 frames give 10
       marks and 30 blanks; a total of 0 counts as complete. */
    int filled = total ? (int)((uint64_t)done * width / total) : width;
    /* The carriage return makes each call draw over the last one. The first field cuts the 40
       marks down to `filled`, the second pads with blanks to the full width, and the line ends
       only with the last frame. */
    fprintf(stderr, "\r[%.*s%*s] %u/%u", filled, "########################################", width - filled,
            "", done, total);
    if (done == total)
        fputc('\n', stderr);
}

/* Does not set the depth, so the encoder keeps the one zelCreateEncoder gave it; Frames passes
   pictures read at 32 bits. The picture stays the caller's. */
static int WriteFramePng(const char *path, const Picture *picture)
{
    Endpoint out;
    if (OpenOutput(&out, path) != 0)
        return 1;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    encoder.format = zelEncodePng;
    encoder.width = picture->width;
    encoder.height = picture->height;
    encoder.pixels = picture->pixels;
    encoder.stride = picture->stride;
    int status = zelWriteImageFrame(&encoder) == 1 ? 0 : Fail(path, "cannot write the frame");
    return CloseEndpoint(&out, status);
}

/* Makes `dir` ready for frames: created when missing; an existing one must
 * be empty, or with --force loses its old frame-*.png. */
static int PrepareFrameDir(const char *dir, int force)
{
    /* Creating the folder is tried first, and a new one needs no further look because it is empty. */
    if (mkdir(dir, 0777) == 0)
        return 0;
    if (errno != EEXIST)
        return Fail(dir, "%s", strerror(errno));
    /* The path exists, but it may be something other than a folder; opendir then fails and reports
       it. */
    DIR *d = opendir(dir);
    if (d == NULL)
        return Fail(dir, "%s", strerror(errno));
    int status = 0;
    struct dirent *entry;
    char path[4096];
    while (status == 0 && (entry = readdir(d)) != NULL) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        /* Without --force the first real entry ends the search. With it, only names of the frame
           pattern are removed, so that a shorter animation leaves no higher-numbered frames of an
           earlier run behind; other files stay. */
        if (!force)
            status = Fail(dir, "the directory is not empty (--force replaces its frame-*.png)");
        else if (fnmatch("frame-*.png", name, 0) == 0) {
            snprintf(path, sizeof path, "%s/%s", dir, name);
            if (remove(path) != 0)
                status = Fail(path, "%s", strerror(errno));
        }
    }
    closedir(d);
    return status;
}

static int Frames(int argc, char **argv)
{
    const char *files[2] = {NULL, NULL};
    int positional = 0, force = 0, autoOrient = 0;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            printf("usage: %s frames IN OUTDIR [--force] [--auto-orient]\n"
                   "Writes every composed frame of a GIF or animated PNG as OUTDIR/frame-NNNN.png and\n"
                   "an index of canvas size, loop count (0: forever), regions and delays as\n"
                   "OUTDIR/frames.json. OUTDIR must be empty or new.\n"
                   "  --force         use a non-empty OUTDIR, removing its old frame-*.png\n"
                   "  --auto-orient   turn the pixels by the EXIF orientation\n",
                   program);
            return 0;
        }
        if (strcmp(argv[i], "--force") == 0)
            force = 1;
        else if (strcmp(argv[i], "--auto-orient") == 0)
            autoOrient = 1;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return BadOption("frames", "unknown option %s", argv[i]);
        else if (positional == 2)
            return BadOption("frames", "too many files: %s", argv[i]);
        else
            files[positional++] = argv[i];
    }
    if (positional != 2)
        return BadOption("frames", "needs IN and OUTDIR");
    const char *dir = files[1];
    Endpoint in;
    if (OpenInput(&in, files[0]) != 0)
        return 1;
    Stored stored; /* read before the decoder, which keeps its own position */
    ReadStored(&in.stream, zelGetImageType(&in.stream), &stored);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    Picture picture;
    memset(&picture, 0, sizeof picture);
    int status = 0;
    char path[4096];
    FILE *index = NULL;
    if (zelReadImageInfo(&record) != 1) {
        status = Fail(in.path, "cannot read the image");
        goto done;
    }
    /* The folder is touched only once the input has been recognised, so a wrong input file does
       not cost the frames of an earlier run. */
    if ((status = PrepareFrameDir(dir, force)) != 0)
        goto done;
    uint32_t total = CountFrames(&record);
    uint32_t orientation = Orientation(&record, autoOrient);
    /* The upper bound is needed because Orient leaves pictures with a number above 8 unturned, and
       the canvas size below must agree with it. */
    int across = orientation >= 5 && orientation <= 8;
    snprintf(path, sizeof path, "%s/frames.json", dir);
    index = fopen(path, "w");
    if (index == NULL) {
        status = Fail(path, "%s", strerror(errno));
        goto done;
    }
    /* Opens the object and its array; the loop adds the entries and the line after it closes both.
       The canvas is given as it is after turning, so 40 x 30 is listed as 30 x 40 for orientations
       5 to 8. */
    fprintf(index, "{\"file\":\"%s\",\"canvasWidth\":%u,\"canvasHeight\":%u,\"loopCount\":%u,\"frames\":[",
            in.path, across ? record.height : record.width, across ? record.width : record.height,
            LoopCount(&record, &stored));
    /* Drawn only on a terminal, so that a redirected error stream is not filled with carriage
       returns, and only when there are more than 10 frames. */
    int bar = isatty(fileno(stderr)) && total > 10;
    for (uint32_t i = 0; i < total; i++) {
        /* `picture` is used again for each frame, so its buffer is allocated anew only when the
           size changes. */
        if (zelSetActiveFrame(&record, i) != 1 || !ReadPicture(&record, &picture, 32)) {
            status = Fail(in.path, "cannot decode frame %u", i);
            break;
        }
        if (!Orient(&picture, orientation)) {
            status = Fail(in.path, "out of memory");
            break;
        }
        const zelImageFrame *f = &picture.frame;
        snprintf(path, sizeof path, "%s/frame-%04u.png", dir, i);
        /* The PNG is written before its entry in the index, so a frame that could not be written
           is not listed. */
        if (WriteFramePng(path, &picture) != 0) {
            status = 1;
            break;
        }
        fprintf(index, "%s{\"file\":\"frame-%04u.png\",\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"delay\":%u}",
                i ? "," : "", i, f->x, f->y, f->width, f->height, f->delay);
        if (bar)
            Progress(i + 1, total);
    }
    /* Written after a failed frame too, which leaves the index complete as JSON with the frames
       done so far. */
    fprintf(index, "]}\n");
    /* fclose is called whatever the status, and its own error is reported only when nothing failed
       before. */
    if (fclose(index) != 0 && status == 0)
        status = Fail(dir, "cannot write frames.json");
/* The jumps to this label are made before the index is open or after fopen has failed, so there is
   no index left to close here. */
done:
    free(picture.pixels);
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

/* ---- quantize ----------------------------------------------------------- */

static int Quantize(int argc, char **argv)
{
    const char *files[2] = {NULL, NULL};
    int positional = 0;
    zelDecoder record;
    /* Created before the arguments are read, because the options are stored straight into the
       record's fields and those not given keep the library's defaults. */
    zelCreateDecoder(&record);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long v, lo, hi;
        if (IsHelp(a)) {
            printf("usage: %s quantize IN.png OUT.png [--colors N] [--dither L] [--quality MIN-MAX] [--speed N]\n"
                   "Reduces a still PNG to an 8-bit palette PNG (defaults: 256 colours, no dithering,\n"
                   "quality 0-100, speed 3).\n",
                   program);
            return 0;
        }
        if (a[0] != '-' || a[1] == '\0') {
            if (positional == 2)
                return BadOption("quantize", "too many files: %s", a);
            files[positional++] = a;
            continue;
        }
        static const char *const valued[] = {"--colors", "--speed", "--dither", "--quality"};
        if (!IsOneOf(a, valued, sizeof valued / sizeof valued[0]))
            return BadOption("quantize", "unknown option %s", a);
        if (value == NULL)
            return BadOption("quantize", "%s needs a value", a);
        if (strcmp(a, "--colors") == 0) {
            if (!ParseInt(value, 2, 256, &v))
                return BadOption("quantize", "--colors %s: takes 2 to 256", value);
            record.maxColors = (int32_t)v;
        } else if (strcmp(a, "--speed") == 0) {
            if (!ParseInt(value, 1, 10, &v))
                return BadOption("quantize", "--speed %s: takes 1 to 10", value);
            record.quantizeSpeed = (int32_t)v;
        } else if (strcmp(a, "--dither") == 0) {
            char *end;
            double level = strtod(value, &end);
            /* end == value means no number was found, and *end finds text behind it, so "0.5x" is
               refused as well as "x". */
            if (end == value || *end != '\0' || level < 0.0 || level > 1.0)
                return BadOption("quantize", "--dither %s: takes a level from 0 to 1", value);
            record.ditheringLevel = (float)level;
        } else if (strcmp(a, "--quality") == 0) {
            char extra;
            /* The same trailing %c as in ParseFour: "20-80" converts 2 items, "20-80x" 3. A single
               number converts 1 and is refused, so both ends have to be given. */
            if (sscanf(value, "%ld-%ld%c", &lo, &hi, &extra) != 2 || lo < 0 || hi > 100 || lo > hi)
                return BadOption("quantize", "--quality %s: takes MIN-MAX within 0-100", value);
            record.minQuality = (int32_t)lo;
            record.maxQuality = (int32_t)hi;
        }
        /* Each option here takes a value, so the step over it needs no condition. */
        i++;
    }
    if (positional != 2)
        return BadOption("quantize", "needs IN.png and OUT.png");
    /* Checked before anything is opened, since opening the output would already create or empty
       the file. "-" is exempt because it has no extension. */
    if (strcmp(files[1], "-") != 0 && (strchr(files[1], '.') == NULL || strcasecmp(Extension(files[1]), "png") != 0))
        return BadOption("quantize", "%s: the output is a PNG; name it .png", files[1]);
    Endpoint in, out;
    if (OpenInput(&in, files[0]) != 0)
        return 1;
    /* The input is already open at this point and has to be closed with the failure. */
    if (OpenOutput(&out, files[1]) != 0)
        return CloseEndpoint(&in, 1);
    record.stream = &in.stream;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    int status = 0;
    /* The image type says something only once the record has left its initial state. A type other
       than PNG then gets the more exact message; in the remaining cases the general one is
       printed. */
    if (zelQuantizeImage(&record, &encoder) != 1)
        status = Fail(in.path, record.imageType != zelImageTypePng && record.state != zelDecoderStateInitial
                                   ? "only still PNG images can be quantized"
                                   : "cannot quantize the image");
    /* The decoder goes first, while the stream it was given still exists. */
    zelDestroyDecoder(&record);
    status = CloseEndpoint(&out, status);
    /* Opening has emptied or created the output, so after a failure a partial file would remain;
       it is closed first and then removed. The name comes from files[1] because closing has
       cleared the endpoint. */
    if (status != 0 && strcmp(files[1], "-") != 0)
        remove(files[1]);
    return CloseEndpoint(&in, status);
}

/* ---- main --------------------------------------------------------------- */

static int Usage(FILE *to)
{
    fprintf(to,
            "usage: %s COMMAND [ARGS]\n"
            "  info [--json] FILE...     describe images\n"
            "  convert IN OUT [options]  convert to BMP, PNG, JPEG or raw, optionally in a KVB container\n"
            "  unwrap IN.kvb OUT         extract the image embedded in a KVB container\n"
            "  frames IN OUTDIR          write every composed frame of an animation as PNG\n"
            "  quantize IN.png OUT.png   reduce a PNG to an 8-bit palette\n"
            "  -h, --help                this text\n"
            "  --version                 print the version\n"
            "'%s COMMAND --help' describes a command.\n",
            program, program);
    /* Help that was asked for goes to standard output and succeeds; the same text on standard
       error marks a wrong command line. */
    return to == stderr ? 2 : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage(stderr);
    const char *command = argv[1];
    if (strcmp(command, "--version") == 0) {
        printf("%s %s\n", program, ZEL_VERSION_STRING);
        return 0;
    }
    if (IsHelp(command) || strcmp(command, "help") == 0)
        return Usage(stdout);
    /* Each command gets only its own arguments, so its argv[0] is the first one after the
       command's name and not the program. */
    if (strcmp(command, "info") == 0)
        return Info(argc - 2, argv + 2);
    if (strcmp(command, "convert") == 0)
        return ConvertCommand(argc - 2, argv + 2);
    if (strcmp(command, "unwrap") == 0)
        return Unwrap(argc - 2, argv + 2);
    if (strcmp(command, "frames") == 0)
        return Frames(argc - 2, argv + 2);
    if (strcmp(command, "quantize") == 0)
        return Quantize(argc - 2, argv + 2);
    fprintf(stderr, "%s: unknown command '%s'\n", program, command);
    return Usage(stderr);
}
