/* zelimage: inspect, convert, wrap, unwrap, split and quantize images with
 * zelImage. A model host: it uses the public header and nothing else. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelImage.h"

static const char *program = "zelimage";

/* ---- Streams ------------------------------------------------------------ */

/* A zelStream over a seekable stdio file. */
static uint64_t FileRead(void *user, void *buffer, uint64_t count)
{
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
    if (whence == zelSeekSet)
        return fseek(file, (long)(uint32_t)offset, SEEK_SET);
    return fseek(file, offset, SEEK_CUR);
}

/* A zelStream over a growable memory buffer: standard input and output go
 * through one, because decoders and the container writer seek. */
typedef struct Memory {
    uint8_t *data;
    size_t size;
    size_t capacity;
    size_t position;
} Memory;

static uint64_t MemoryRead(void *user, void *buffer, uint64_t count)
{
    Memory *m = (Memory *)user;
    size_t left = m->position < m->size ? m->size - m->position : 0;
    size_t n = count < left ? (size_t)count : left;
    if (n != 0)
        memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

static uint64_t MemoryWrite(void *user, const void *data, uint64_t count)
{
    Memory *m = (Memory *)user;
    if (count == 0)
        return 0;
    size_t end = m->position + (size_t)count;
    if (end > m->capacity) {
        size_t capacity = m->capacity ? m->capacity : 65536;
        while (capacity < end)
            capacity *= 2;
        uint8_t *grown = (uint8_t *)realloc(m->data, capacity);
        if (grown == NULL)
            return 0;
        m->data = grown;
        m->capacity = capacity;
    }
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
    long long target = whence == zelSeekSet ? (long long)(uint32_t)offset : (long long)m->position + offset;
    if (target < 0)
        return -1;
    m->position = (size_t)target;
    return 0;
}

/* An input or output: a file, or standard input/output buffered in memory. */
typedef struct Endpoint {
    const char *path;
    FILE *file;
    Memory memory;
    zelStream stream;
    int toStdout;
} Endpoint;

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
        e->memory.position = 0;
        e->path = "(stdin)";
        return 0;
    }
    return UseFile(e, path, "rb");
}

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
    if (e->toStdout && status == 0) {
        if (fwrite(e->memory.data, 1, e->memory.size, stdout) != e->memory.size || fflush(stdout) != 0)
            status = Fail(e->path, "%s", strerror(errno));
    }
    if (e->file != NULL && fclose(e->file) != 0 && status == 0)
        status = Fail(e->path, "%s", strerror(errno));
    free(e->memory.data);
    memset(e, 0, sizeof *e);
    return status;
}

/* ---- Options ------------------------------------------------------------ */

static int ParseInt(const char *text, long min, long max, long *value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 0);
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
    if (sscanf(text, "%ld,%ld,%ld,%ld%c", &v[0], &v[1], &v[2], &v[3], &extra) != 4)
        return 0;
    for (int i = 0; i < 4; i++) {
        if (v[i] < -65535 || v[i] > 65535)
            return 0;
        out[i] = (int32_t)v[i];
    }
    return 1;
}

static int BadOption(const char *command, const char *what)
{
    fprintf(stderr, "%s %s: %s (see '%s %s --help')\n", program, command, what, program, command);
    return 2;
}

/* ---- Decoding helpers --------------------------------------------------- */

static const char *TypeName(zelImageType type)
{
    static const char *names[] = {"unknown", "jpeg", "png", "bmp", "apng", "gif", "kvb", "ico"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

static int IsAnimationType(zelImageType type)
{
    return type == zelImageTypeGif || type == zelImageTypeApng;
}

/* A decoded frame in the host's own buffer. */
typedef struct Picture {
    uint8_t *pixels;
    size_t size;
    int32_t stride;
    uint32_t bitsPerPixel;
    uint32_t palette[256];
    uint32_t paletteSize;
    zelImageFrame frame;
} Picture;

/* Sizes the buffer for `bitsPerPixel` and reads the active frame into it. */
static int ReadPicture(zelDecoder *record, Picture *picture, uint32_t bitsPerPixel)
{
    size_t stride = ((size_t)record->width * (bitsPerPixel / 8) + 3) & ~(size_t)3;
    size_t size = stride * record->height;
    if (size > UINT32_MAX || stride > INT32_MAX)
        return 0;
    if (picture->pixels == NULL || picture->size != size) {
        free(picture->pixels);
        picture->pixels = (uint8_t *)calloc(1, size ? size : 1);
        if (picture->pixels == NULL)
            return 0;
        picture->size = size;
    }
    picture->stride = (int32_t)stride;
    picture->bitsPerPixel = bitsPerPixel;
    memset(&picture->frame, 0, sizeof picture->frame);
    picture->frame.pixels = picture->pixels;
    picture->frame.stride = picture->stride;
    picture->frame.bufferSize = (uint32_t)size;
    picture->frame.palette = picture->palette;
    picture->frame.paletteCapacity = 256;
    if (zelReadImageFrame(record, &picture->frame) != 1)
        return 0;
    picture->paletteSize = record->paletteSize < 256 ? record->paletteSize : 256;
    return 1;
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

static void PrintFrames(zelDecoder *record, uint32_t frames, int json)
{
    Picture picture;
    memset(&picture, 0, sizeof picture);
    if (json)
        printf(",\"frames\":[");
    for (uint32_t i = 0; i < frames; i++) {
        if (zelSetActiveFrame(record, i) != 1 || !ReadPicture(record, &picture, 32))
            break;
        const zelImageFrame *f = &picture.frame;
        if (json)
            printf("%s{\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"delay\":%u}", i ? "," : "", f->x,
                   f->y, f->width, f->height, f->delay);
        else
            printf("  frame %u: %ux%u at %d,%d, delay %u ms\n", i, f->width, f->height, f->x, f->y,
                   f->delay);
    }
    if (json)
        printf("]");
    free(picture.pixels);
}

static int InfoOne(const char *path, int json)
{
    Endpoint in;
    if (OpenInput(&in, path) != 0)
        return 1;
    zelImageType type = zelGetImageType(&in.stream);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    int status = 0;
    if (zelReadImageInfo(&record) != 1) {
        status = Fail(in.path, type == zelImageTypeUnknown ? "not a recognised image"
                               : type == zelImageTypeIco   ? "icon files are recognised but not decoded"
                                                           : "cannot read the %s header",
                      TypeName(type));
    } else {
        uint32_t frames = CountFrames(&record);
        int alpha = zelHasAlphaChannel(&record) == 1;
        const char *name = TypeName(record.imageType);
        if (json) {
            printf("{\"file\":\"%s\",\"type\":\"%s\",\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,"
                   "\"paletteSize\":%u,\"alpha\":%s,\"frameCount\":%u,\"loopCount\":%u",
                   in.path, name, record.width, record.height, record.bitsPerPixel, record.paletteSize,
                   alpha ? "true" : "false", frames, record.loopCount);
        } else {
            printf("%s: %s %ux%u, %u bits per pixel, palette %u, alpha %s, %u frame(s), loop count %u\n",
                   in.path, name, record.width, record.height, record.bitsPerPixel, record.paletteSize,
                   alpha ? "yes" : "no", frames, record.loopCount);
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
        if (IsAnimationType(record.imageType) && frames > 1)
            PrintFrames(&record, frames, json);
        if (json)
            printf("}\n");
    }
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

static int Info(int argc, char **argv)
{
    int json = 0, files = 0, status = 0;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: %s info [--json] FILE...\n"
                   "Shows type, size, depth, palette, alpha, frames, loop count, frame regions and\n"
                   "delays, EXIF orientation, PNG details and KVB skin data. '-' reads stdin.\n",
                   program);
            return 0;
        }
        if (strcmp(argv[i], "--json") == 0)
            json = 1;
    }
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0)
            continue;
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return BadOption("info", "unknown option");
        files++;
        status |= InfoOne(argv[i], json);
    }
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
    uint32_t frame;
    int32_t compression;
    int bgr24;
    int palette;
    const char *kvbFrom;
    int wrap;
    zelKvbDetails kvb;
    zelKvbRect uv[256];
} ConvertOptions;

static int FormatFromName(const char *name, zelEncodeFormat *format)
{
    const char *dot = strrchr(name, '.');
    const char *ext = dot ? dot + 1 : name;
    if (strcmp(ext, "bmp") == 0)
        *format = zelEncodeBmp;
    else if (strcmp(ext, "png") == 0)
        *format = zelEncodePng;
    else if (strcmp(ext, "jpg") == 0 || strcmp(ext, "jpeg") == 0)
        *format = zelEncodeJpeg;
    else if (strcmp(ext, "raw") == 0)
        *format = zelEncodeRaw;
    else
        return 0;
    return 1;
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
    if (zelReadImageInfo(&record) != 1 && record.kvbDetails == NULL) {
        status = Fail(in.path, "cannot read the container");
    } else if (record.kvbDetails == NULL) {
        status = Fail(in.path, "not a KVB container");
    } else {
        const zelKvbDetails *k = record.kvbDetails;
        options->kvb = *k;
        uint32_t count = k->uvCount < 256 ? k->uvCount : 256;
        memcpy(options->uv, k->uvRects, count * sizeof *options->uv);
        options->kvb.uvCount = (uint16_t)count;
        options->kvb.uvRects = options->uv;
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
    uint8_t *expanded = (uint8_t *)malloc(stride * height + 1);
    if (expanded == NULL)
        return 0;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *src = picture->pixels + (size_t)y * picture->stride;
        uint8_t *dst = expanded + y * stride;
        for (uint32_t x = 0; x < width; x++) {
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
    record.outputBgra32 = (uint8_t)!(o->bgr24 || o->palette);
    Picture picture;
    memset(&picture, 0, sizeof picture);
    int status = 0;

    if (zelReadImageInfo(&record) != 1) {
        status = Fail(in.path, "cannot read the image");
        goto done;
    }
    if (o->frame != 0 && zelSetActiveFrame(&record, o->frame) != 1) {
        status = Fail(in.path, "no frame %u", o->frame);
        goto done;
    }
    uint32_t depth = record.bitsPerPixel;
    /* A GIF's depth follows the stride; screens narrower than 4 pixels can
     * only be drawn at 32 bits. */
    if (record.imageType == zelImageTypeGif)
        depth = record.width < 4 ? 32 : o->palette ? 8 : o->bgr24 ? 24 : 32;
    if (!ReadPicture(&record, &picture, depth)) {
        status = Fail(in.path, "cannot decode the image");
        goto done;
    }
    if (depth == 8 && (o->format == zelEncodeJpeg || !o->palette) && !ExpandPalette(&picture, record.width, record.height)) {
        status = Fail(in.path, "out of memory");
        goto done;
    }

    Endpoint out;
    if (OpenOutput(&out, o->out) != 0) {
        status = 1;
        goto done;
    }
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    encoder.format = o->format;
    encoder.width = record.width;
    encoder.height = record.height;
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
    int ok = o->format == zelEncodeRaw ? written == (uint32_t)picture.size : written == 1;
    status = CloseEndpoint(&out, ok ? 0 : Fail(out.path, "cannot write the image"));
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
    o.kvb.uvRects = o.uv;
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long v;
        int32_t four[4];
        if (strcmp(a, "--help") == 0) {
            printf("usage: %s convert IN OUT [options]\n"
                   "Writes the active frame of IN as BMP, PNG, JPEG or raw pixels, by OUT's extension\n"
                   "(.bmp .png .jpg .jpeg .raw) or --format. '-' reads stdin / writes stdout.\n"
                   "  --format bmp|png|jpeg|raw   output format\n"
                   "  --frame N                   frame of an animation (from 0)\n"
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
        if (a[0] != '-' || a[1] == '\0') {
            if (positional == 0)
                o.in = a;
            else if (positional == 1)
                o.out = a;
            else
                return BadOption("convert", "too many files");
            positional++;
            continue;
        }
        int needsValue = strcmp(a, "--bgr24") != 0 && strcmp(a, "--palette") != 0 && strcmp(a, "--kvb") != 0;
        if (needsValue && value == NULL)
            return BadOption("convert", "option needs a value");
        if (strcmp(a, "--format") == 0) {
            if (!FormatFromName(value, &o.format))
                return BadOption("convert", "unknown format");
            o.haveFormat = 1;
        } else if (strcmp(a, "--frame") == 0) {
            if (!ParseInt(value, 0, 0x7FFFFFFF, &v))
                return BadOption("convert", "bad frame number");
            o.frame = (uint32_t)v;
        } else if (strcmp(a, "--compression") == 0) {
            if (!ParseInt(value, 0, 9, &v))
                return BadOption("convert", "compression must be 0 to 9");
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
                return BadOption("convert", "--nine takes L,T,R,B");
            o.kvb.insetLeft = four[0];
            o.kvb.insetTop = four[1];
            o.kvb.insetRight = four[2];
            o.kvb.insetBottom = four[3];
            o.wrap = 1;
        } else if (strcmp(a, "--key") == 0) {
            if (!ParseInt(value, 0, 0xFFFFFFFFL, &v))
                return BadOption("convert", "--key takes a 32-bit colour such as 0xFF00FF00");
            o.kvb.colorKey = (uint32_t)v;
            o.wrap = 1;
        } else if (strcmp(a, "--uv") == 0) {
            if (!ParseFour(value, four))
                return BadOption("convert", "--uv takes X1,Y1,X2,Y2");
            if (o.kvb.uvCount == 256)
                return BadOption("convert", "at most 256 --uv rectangles");
            zelKvbRect r = {four[0], four[1], four[2], four[3]};
            o.uv[o.kvb.uvCount++] = r;
            o.wrap = 1;
        } else if (strcmp(a, "--ac") == 0) {
            if (!ParseInt(value, 0, 65535, &v))
                return BadOption("convert", "--ac takes 0 to 65535");
            o.kvb.animationValue = (uint16_t)v;
            o.wrap = 1;
        } else if (strcmp(a, "--clrz") == 0) {
            if (!ParseInt(value, 0, 255, &v))
                return BadOption("convert", "--clrz takes 0 to 255");
            o.kvb.clrz = (uint8_t)v;
            o.wrap = 1;
        } else {
            return BadOption("convert", "unknown option");
        }
        if (needsValue)
            i++;
    }
    if (positional != 2)
        return BadOption("convert", "needs IN and OUT");
    if (!o.haveFormat && !FormatFromName(o.out, &o.format))
        return BadOption("convert", "cannot tell the output format from its name; use --format");
    if (o.kvbFrom != NULL) {
        zelKvbDetails own = o.kvb;
        zelKvbRect ownRects[256];
        memcpy(ownRects, o.uv, sizeof ownRects);
        if (CopySkin(&o) != 0)
            return 1;
        /* Fields given on the command line win over the copied ones. */
        if (own.insetLeft || own.insetTop || own.insetRight || own.insetBottom) {
            o.kvb.insetLeft = own.insetLeft;
            o.kvb.insetTop = own.insetTop;
            o.kvb.insetRight = own.insetRight;
            o.kvb.insetBottom = own.insetBottom;
        }
        if (own.colorKey)
            o.kvb.colorKey = own.colorKey;
        if (own.uvCount) {
            memcpy(o.uv, ownRects, sizeof ownRects);
            o.kvb.uvCount = own.uvCount;
        }
        if (own.animationValue)
            o.kvb.animationValue = own.animationValue;
        if (own.clrz)
            o.kvb.clrz = own.clrz;
    }
    int status = Convert(&o);
    free(o.kvb.extraChunks);
    return status;
}

/* ---- unwrap ------------------------------------------------------------- */

static int Unwrap(int argc, char **argv)
{
    if (argc >= 1 && strcmp(argv[0], "--help") == 0) {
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
    if (zelGetImageType(&in.stream) != zelImageTypeKvb ||
        in.stream.read(in.stream.user, header, sizeof header) != sizeof header) {
        return CloseEndpoint(&in, Fail(in.path, "not a KVB container"));
    }
    uint32_t offset = (uint32_t)header[16] | (uint32_t)header[17] << 8 | (uint32_t)header[18] << 16 |
                      (uint32_t)header[19] << 24;
    if (offset != 0 && offset < 20)
        return CloseEndpoint(&in, Fail(in.path, "damaged container header"));
    if (offset != 0)
        in.stream.seek(in.stream.user, (int32_t)offset, zelSeekSet);
    if (OpenOutput(&out, argv[1]) != 0)
        return CloseEndpoint(&in, 1);
    uint8_t chunk[65536];
    uint64_t n;
    while (status == 0 && (n = in.stream.read(in.stream.user, chunk, sizeof chunk)) > 0)
        if (out.stream.write(out.stream.user, chunk, n) != n)
            status = Fail(out.path, "cannot write");
    status = CloseEndpoint(&out, status);
    return CloseEndpoint(&in, status);
}

/* ---- frames ------------------------------------------------------------- */

static void Progress(uint32_t done, uint32_t total)
{
    const int width = 40;
    int filled = total ? (int)((uint64_t)done * width / total) : width;
    fprintf(stderr, "\r[%.*s%*s] %u/%u", filled, "########################################", width - filled,
            "", done, total);
    if (done == total)
        fputc('\n', stderr);
}

static int WriteFramePng(const char *path, const Picture *picture, uint32_t width, uint32_t height)
{
    Endpoint out;
    if (OpenOutput(&out, path) != 0)
        return 1;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    encoder.format = zelEncodePng;
    encoder.width = width;
    encoder.height = height;
    encoder.pixels = picture->pixels;
    encoder.stride = picture->stride;
    int status = zelWriteImageFrame(&encoder) == 1 ? 0 : Fail(path, "cannot write the frame");
    return CloseEndpoint(&out, status);
}

static int Frames(int argc, char **argv)
{
    if (argc >= 1 && strcmp(argv[0], "--help") == 0) {
        printf("usage: %s frames IN OUTDIR\n"
               "Writes every composed frame of a GIF or animated PNG as OUTDIR/frame-NNNN.png and\n"
               "an index of regions and delays as OUTDIR/frames.json.\n",
               program);
        return 0;
    }
    if (argc != 2)
        return BadOption("frames", "needs IN and OUTDIR");
    const char *dir = argv[1];
    if (mkdir(dir, 0777) != 0 && errno != EEXIST)
        return Fail(dir, "%s", strerror(errno));
    Endpoint in;
    if (OpenInput(&in, argv[0]) != 0)
        return 1;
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
    uint32_t total = CountFrames(&record);
    snprintf(path, sizeof path, "%s/frames.json", dir);
    index = fopen(path, "w");
    if (index == NULL) {
        status = Fail(path, "%s", strerror(errno));
        goto done;
    }
    fprintf(index, "{\"file\":\"%s\",\"width\":%u,\"height\":%u,\"frames\":[", in.path, record.width,
            record.height);
    int bar = isatty(fileno(stderr)) && total > 10;
    for (uint32_t i = 0; i < total; i++) {
        if (zelSetActiveFrame(&record, i) != 1 || !ReadPicture(&record, &picture, 32)) {
            status = Fail(in.path, "cannot decode frame %u", i);
            break;
        }
        const zelImageFrame *f = &picture.frame;
        snprintf(path, sizeof path, "%s/frame-%04u.png", dir, i);
        if (WriteFramePng(path, &picture, record.width, record.height) != 0) {
            status = 1;
            break;
        }
        fprintf(index, "%s{\"file\":\"frame-%04u.png\",\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"delay\":%u}",
                i ? "," : "", i, f->x, f->y, f->width, f->height, f->delay);
        if (bar)
            Progress(i + 1, total);
    }
    fprintf(index, "]}\n");
    if (fclose(index) != 0 && status == 0)
        status = Fail(dir, "cannot write frames.json");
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
    zelCreateDecoder(&record);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long v, lo, hi;
        if (strcmp(a, "--help") == 0) {
            printf("usage: %s quantize IN.png OUT.png [--colors N] [--dither L] [--quality MIN-MAX] [--speed N]\n"
                   "Reduces a still PNG to an 8-bit palette PNG (defaults: 256 colours, no dithering,\n"
                   "quality 0-100, speed 3).\n",
                   program);
            return 0;
        }
        if (a[0] != '-' || a[1] == '\0') {
            if (positional == 2)
                return BadOption("quantize", "too many files");
            files[positional++] = a;
            continue;
        }
        if (value == NULL)
            return BadOption("quantize", "option needs a value");
        if (strcmp(a, "--colors") == 0) {
            if (!ParseInt(value, 2, 256, &v))
                return BadOption("quantize", "--colors takes 2 to 256");
            record.maxColors = (int32_t)v;
        } else if (strcmp(a, "--speed") == 0) {
            if (!ParseInt(value, 1, 10, &v))
                return BadOption("quantize", "--speed takes 1 to 10");
            record.quantizeSpeed = (int32_t)v;
        } else if (strcmp(a, "--dither") == 0) {
            char *end;
            double level = strtod(value, &end);
            if (end == value || *end != '\0' || level < 0.0 || level > 1.0)
                return BadOption("quantize", "--dither takes a level from 0 to 1");
            record.ditheringLevel = (float)level;
        } else if (strcmp(a, "--quality") == 0) {
            char extra;
            if (sscanf(value, "%ld-%ld%c", &lo, &hi, &extra) != 2 || lo < 0 || hi > 100 || lo > hi)
                return BadOption("quantize", "--quality takes MIN-MAX within 0-100");
            record.minQuality = (int32_t)lo;
            record.maxQuality = (int32_t)hi;
        } else {
            return BadOption("quantize", "unknown option");
        }
        i++;
    }
    if (positional != 2)
        return BadOption("quantize", "needs IN.png and OUT.png");
    Endpoint in, out;
    if (OpenInput(&in, files[0]) != 0)
        return 1;
    if (OpenOutput(&out, files[1]) != 0)
        return CloseEndpoint(&in, 1);
    record.stream = &in.stream;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    int status = 0;
    if (zelQuantizeImage(&record, &encoder) != 1)
        status = Fail(in.path, record.imageType != zelImageTypePng && record.state != zelDecoderStateInitial
                                   ? "only still PNG images can be quantized"
                                   : "cannot quantize the image");
    zelDestroyDecoder(&record);
    status = CloseEndpoint(&out, status);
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
            "  --version                 print the version\n"
            "'%s COMMAND --help' describes a command.\n",
            program, program);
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
    if (strcmp(command, "--help") == 0 || strcmp(command, "help") == 0)
        return Usage(stdout);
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
