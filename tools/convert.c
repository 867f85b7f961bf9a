/* zelimage convert: write one frame as BMP, PNG, JPEG or raw, optionally
 * wrapped in a KVB container. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tool.h"

/* The parsed command line, filled by ConvertCommand and consumed by Convert. haveFrame is separate
   from frame because 0 is a valid frame number. kvb.uvRects points at uv in the same struct, so a
   plain copy of the struct would still refer to the first one's rectangles. kvb.extraChunks is
   heap memory once CopySkin has filled it. */
typedef struct ConvertOptions {
    const char *in;
    const char *out;
    zelEncodeFormat format;
    int haveFormat;
    int haveFrame;
    uint32_t frame;
    int autoOrient;
    uint32_t scaleNum; /* in eighths; 0 decodes at full size */
    const char *scaleText;
    int32_t compression;
    int bgr24;
    int palette;
    const char *kvbFrom;
    int wrap;
    zelKvbDetails kvb;
    zelKvbRect uv[256];
} ConvertOptions;

/* A scale the JPEG decoder delivers: a fraction that is N/8 with N from 1
 * to 16, kept as N. */
static int ParseScale(const char *text, uint32_t *eighths)
{
    long num, denom;
    char extra;
    /* The trailing %c must not match, so "1/2x" yields 3 conversions and is refused. The limits on
       num and denom are tested before num * 8 is formed, which keeps that product small. 1/2 gives
       8 / 2 = 4 and 3/4 gives 24 / 4 = 6, while 1/3 is refused because 8 % 3 is 2. */
    if (sscanf(text, "%ld/%ld%c", &num, &denom, &extra) != 2 || num < 1 || denom < 1 || denom > 65536 ||
        num > 2 * denom || num * 8 % denom != 0)
        return 0;
    *eighths = (uint32_t)(num * 8 / denom);
    return 1;
}

/* Refuses a frame beyond the image's frames, naming their count. */
static int CheckFrame(const char *path, zelDecoder *record, uint32_t frame)
{
    /* Still images are settled here without counting. For a GIF the count below may read the file
       to its end, a cost that Convert takes on only when --frame was given. */
    if (!IsAnimationType(record->imageType))
        return frame == 0 ? 0 : Fail(path, "--frame %u: a still image has 1 frame (frame 0)", frame);
    uint32_t count = CountFrames(record);
    /* A count of 0 refuses frame 0 too; the message then tests count before subtracting, so the
       range does not wrap to 4294967295. */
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
    /* A failed read is tolerated as long as the container details were filled in, since the skin
       data is the only thing taken from this file. */
    if (zelReadImageInfo(&record) != 1 && record.kvbDetails == NULL) {
        status = Fail(in.path, "cannot read the container");
    } else if (record.kvbDetails == NULL) {
        status = Fail(in.path, "not a KVB container");
    } else {
        const zelKvbDetails *k = record.kvbDetails;
        /* The struct copy also copies the uvRects and extraChunks pointers of the record, which is
           destroyed below. Both are redirected to storage held by options before that happens. */
        options->kvb = *k;
        /* Clamped to the 256 entries of options->uv; further rectangles are dropped, and uvCount
           is set to the clamped number so that the two agree. */
        uint32_t count = k->uvCount < 256 ? k->uvCount : 256;
        memcpy(options->uv, k->uvRects, count * sizeof *options->uv);
        options->kvb.uvCount = (uint16_t)count;
        options->kvb.uvRects = options->uv;
        /* Cleared before the allocation, so a container without extra chunks leaves NULL and 0,
           and the free in ConvertCommand has nothing to release. */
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
    /* The extra byte keeps the request above zero for an empty picture, so NULL means that memory
       ran out. The old pixels are untouched in that case. */
    uint8_t *expanded = (uint8_t *)malloc(stride * height + 1);
    if (expanded == NULL)
        return 0;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *src = picture->pixels + (size_t)y * picture->stride;
        uint8_t *dst = expanded + y * stride;
        for (uint32_t x = 0; x < width; x++) {
            /* A palette entry holds blue in its lowest byte and alpha in its highest: 0xFF102030
               is stored as 30 20 10 FF. Four bytes a pixel need no row padding. */
            uint32_t c = picture->palette[src[x]];
            dst[4 * x] = (uint8_t)c;
            dst[4 * x + 1] = (uint8_t)(c >> 8);
            dst[4 * x + 2] = (uint8_t)(c >> 16);
            dst[4 * x + 3] = (uint8_t)(c >> 24);
        }
    }
    /* The indices are released only after the whole picture is expanded. Stride, size and depth
       change together with the pointer, because Orient and Encode work from them. */
    free(picture->pixels);
    picture->pixels = expanded;
    picture->size = stride * height;
    picture->stride = (int32_t)stride;
    picture->bitsPerPixel = 32;
    return 1;
}

static int Encode(const ConvertOptions *o, Endpoint *out, const Picture *picture)
{
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out->stream;
    encoder.format = o->format;
    encoder.width = picture->width;
    encoder.height = picture->height;
    encoder.bitsPerPixel = picture->bitsPerPixel;
    encoder.pixels = picture->pixels;
    encoder.stride = picture->stride;
    encoder.compressionLevel = o->compression;
    /* A palette is attached for 8-bit pixels alone; after ExpandPalette the picture has 32 bits
       and goes out without one. */
    if (picture->bitsPerPixel == 8) {
        encoder.palette = picture->palette;
        encoder.paletteSize = picture->paletteSize;
    }
    encoder.data = picture->pixels;
    encoder.dataSize = (int32_t)picture->size;
    encoder.kvbDetails = o->wrap ? &o->kvb : NULL;
    uint32_t written = zelWriteImageFrame(&encoder);
    /* Raw output reports a byte count, the other formats report 1. The raw count includes row
       padding: a picture 5 pixels wide at 24 bits has rows of 16 bytes, not 15. */
    int ok = o->format == zelEncodeRaw ? written == (uint32_t)picture->size : written == 1;
    return ok ? 0 : WriteFailure(out, "the image");
}

/* Runs one conversion in a fixed order: identify the input, open the output, decode, expand the
   palette, turn upright, check, encode. Once both endpoints are open and record and picture are
   set up, failures go through the label done, which releases whatever exists by then. */
static int Convert(ConvertOptions *o)
{
    Endpoint in, out;
    if (OpenInput(&in, o->in) != 0)
        return 1;
    zelImageType type = zelGetImageType(&in.stream);
    Stored stored;
    ReadStored(&in.stream, type, &stored);
    /* Tested before OpenOutput, so a refused scale leaves the output alone. A container passes
       when the image inside it is a JPEG, which is why ReadStored has to run first. */
    if (o->scaleNum != 0 && type != zelImageTypeJpeg &&
        !(type == zelImageTypeKvb && stored.embedded == zelImageTypeJpeg))
        return CloseEndpoint(&in, Fail(in.path, "--scale %s: only JPEG images decode at a scale; this is %s",
                                       o->scaleText, FormatName(type)));
    if (OpenOutput(&out, o->out) != 0)
        return CloseEndpoint(&in, 1);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    /* Either option turns off the 32-bit output; depth below is then taken from what the record
       reports. */
    record.outputBgra32 = (uint8_t)!(o->bgr24 || o->palette);
    if (o->scaleNum != 0) {
        record.scaleEnabled = 1;
        record.scaleNum = o->scaleNum;
        record.scaleDenom = 8;
    }
    Picture picture;
    /* Zeroed before the first goto, because done frees picture.pixels and ReadPicture tests it for
       NULL. */
    memset(&picture, 0, sizeof picture);
    int status = 0;

    if (zelReadImageInfo(&record) != 1) {
        status = DecodeFailure(in.path, type, &stored, &record);
        goto done;
    }
    /* CheckFrame runs for an explicit --frame 0 as well, while the seek below is skipped for frame
       0. */
    if (o->haveFrame && (status = CheckFrame(in.path, &record, o->frame)) != 0)
        goto done;
    if (o->frame != 0 && zelSetActiveFrame(&record, o->frame) != 1) {
        status = Fail(in.path, "cannot reach frame %u", o->frame);
        goto done;
    }
    uint32_t depth = record.bitsPerPixel;
    /* A GIF's depth follows the stride; screens narrower than 4 pixels can
     * only be drawn at 32 bits. */
    if (record.imageType == zelImageTypeGif)
        depth = record.width < 4 ? 32 : o->palette ? 8 : o->bgr24 ? 24 : 32;
    int read = ReadPicture(&record, &picture, depth);
    if (read != PictureRead) {
        status = PictureFailure(in.path, read, type, &stored, &record);
        goto done;
    }
    /* The indices survive only with --palette and a format other than JPEG. An 8-bit picture read
       without --palette is widened to 32 bits here. ExpandPalette sits last in the condition, so
       it runs only when it is needed. */
    if (depth == 8 && (o->format == zelEncodeJpeg || !o->palette) && !ExpandPalette(&picture, record.width, record.height)) {
        status = Fail(in.path, "out of memory");
        goto done;
    }
    if (!Orient(&picture, Orientation(&record, o->autoOrient))) {
        status = Fail(in.path, "out of memory");
        goto done;
    }
    /* Checked after Orient, so the width and height are those that will be written: a 4000 x 3000
       photo with orientation 6 is checked as 3000 x 4000. */
    status = CheckWritable(out.path, o->format, &picture);
    if (status == 0)
        status = Encode(o, &out, &picture);
done:
    /* The output is closed first and gets the status so far; the status it returns is passed on to
       the input's close, so a failure in finishing the output reaches the caller. */
    status = CloseEndpoint(&out, status);
    free(picture.pixels);
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

int ConvertCommand(int argc, char **argv)
{
    static ConvertOptions o;
    /* Static storage keeps its contents between calls, so this is what gives a second call fresh
       options. */
    memset(&o, 0, sizeof o);
    /* -1 stands for no --compression; the option accepts 0 to 9, so the two cannot be confused. */
    o.compression = -1;
    o.autoOrient = 1;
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
                   "writes stdout. OUT is replaced only once written whole; IN may be OUT.\n"
                   "  --format bmp|png|jpeg|raw   output format\n"
                   "  --frame N                   frame of an animation (from 0)\n"
                   "  --no-auto-orient            keep a JPEG's stored orientation; by default the\n"
                   "                              pixels are turned upright by its EXIF orientation\n"
                   "                              (--auto-orient)\n"
                   "  --scale N/8                 decode a JPEG at 1/8 to 16/8 of its size (1/2, 1/4...)\n"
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
        /* A lone "-" is a file argument, standing for stdin or stdout, and not an option. */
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
        static const char *const flags[] = {"--bgr24", "--palette", "--kvb", "--auto-orient", "--no-auto-orient"};
        static const char *const valued[] = {"--format", "--frame", "--scale", "--compression", "--kvb-from", "--nine",
                                             "--key",    "--uv",    "--ac",          "--clrz"};
        /* The option is checked against both tables before the chain below acts on it. A new
           option therefore needs an entry in a table as well as a branch; without the entry it is
           reported as unknown. */
        int needsValue = IsOneOf(a, valued, sizeof valued / sizeof valued[0]);
        if (!needsValue && !IsOneOf(a, flags, sizeof flags / sizeof flags[0]))
            return BadOption("convert", "unknown option %s", a);
        if (needsValue && value == NULL)
            return BadOption("convert", "%s needs a value", a);
        if (strcmp(a, "--format") == 0) {
            /* FormatFromName is also given whole file names further down. Refusing a dot keeps
               --format to bare names such as png, not photo.png. */
            if (strchr(value, '.') != NULL || !FormatFromName(value, &o.format))
                return BadOption("convert", "--format %s: unknown format", value);
            o.haveFormat = 1;
        } else if (strcmp(a, "--frame") == 0) {
            if (!ParseInt(value, 0, 0x7FFFFFFF, &v))
                return BadOption("convert", "--frame %s: not a frame number", value);
            o.frame = (uint32_t)v;
            o.haveFrame = 1;
        } else if (strcmp(a, "--auto-orient") == 0 || strcmp(a, "--no-auto-orient") == 0) {
            o.autoOrient = strcmp(a, "--auto-orient") == 0;
        } else if (strcmp(a, "--scale") == 0) {
            if (!ParseScale(value, &o.scaleNum))
                return BadOption("convert", "--scale %s: takes N/8 from 1/8 to 16/8, such as 1/2 or 1/4", value);
            o.scaleText = value;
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
            /* 256 is the size of o.uv, so this must be tested before the append below. */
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
        /* Steps over the value just used, so that it is not taken for a file or an option on the
           next pass. */
        if (needsValue)
            i++;
    }
    if (positional != 2)
        return BadOption("convert", "needs IN and OUT");
    /* The dot is required as well, so an output named plain "kvb" does not count as having the
       extension. An output such as skin.kvb holds a PNG unless --format says otherwise. The last
       case needs a dot for the same reason, which is why writing to "-" calls for --format. */
    if (strcasecmp(Extension(o.out), "kvb") == 0 && strchr(o.out, '.') != NULL) {
        o.wrap = 1;
        if (!o.haveFormat)
            o.format = zelEncodePng;
    } else if (!o.haveFormat && (strchr(o.out, '.') == NULL || !FormatFromName(o.out, &o.format))) {
        return BadOption("convert", "%s: cannot tell the output format from its extension; use --format", o.out);
    }
    if (o.kvbFrom != NULL) {
        /* CopySkin overwrites both o.kvb and o.uv. The rectangles need a copy of their own, since
           own.uvRects still points at o.uv. */
        zelKvbDetails own = o.kvb;
        zelKvbRect ownRects[256];
        memcpy(ownRects, o.uv, sizeof ownRects);
        if (CopySkin(&o) != 0)
            return 1;
        /* Fields given on the command line win over the copied ones. */
        if (own.insetLeft || own.insetTop || own.insetRight || own.insetBottom) {
            /* The insets are replaced as a group: --nine 4,0,0,0 over copied insets of 8,8,8,8
               gives 4,0,0,0. */
            o.kvb.insetLeft = own.insetLeft;
            o.kvb.insetTop = own.insetTop;
            o.kvb.insetRight = own.insetRight;
            o.kvb.insetBottom = own.insetBottom;
        }
        if (own.colorKey)
            o.kvb.colorKey = own.colorKey;
        /* Rectangles from the command line replace the copied list and are not added to it: two
           --uv options over five copied rectangles leave two. */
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
    /* Releases the chunks that CopySkin allocated; without --kvb-from the pointer is still NULL
       from the memset. */
    free(o.kvb.extraChunks);
    return status;
}
