/* zelimage info: describe images. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

/* Prints what can be learned about each image, as text or as one JSON object per file. Info checks
   the whole command line and then runs InfoOne per file, which joins the facts read from the
   stored header with those of a decoder on the same stream. A second, short-lived decoder finds
   the native layout beforehand. ScanFrames serves twice: silently, to settle transparency the
   header leaves open, and later to list the frames. The JSON object stays open until the end of
   InfoOne, so the pieces added to it begin with a comma. */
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
    /* The color key is hexadecimal here but decimal in the JSON form, which has no hexadecimal
       numbers: 0xFF00FF00 appears there as 4278255360. */
    printf("  kvb: header words %u %u, nine %d,%d,%d,%d, color key 0x%08X, animation %u, clrz %u, "
           "extra chunks %d bytes\n",
           k->headerWord1, k->headerWord2, k->insetLeft, k->insetTop, k->insetRight, k->insetBottom,
           k->colorKey, k->animationValue, k->clrz, k->extraChunksSize);
    for (uint32_t i = 0; i < k->uvCount; i++)
        printf("  uv %u: %d,%d,%d,%d\n", i, k->uvRects[i].x1, k->uvRects[i].y1, k->uvRects[i].x2,
               k->uvRects[i].y2);
}

/* The layout frames arrive in at `bitsPerPixel`. */
static const char *LayoutName(uint32_t bitsPerPixel, uint32_t paletteSize)
{
    /* Any depth other than 32 or 24 is taken as 8 bits, where only the palette tells the two
       layouts apart: a size of 256 gives indexed8, a size of 0 gives gray8. */
    return bitsPerPixel == 32 ? "bgra32" : bitsPerPixel == 24 ? "bgr24" : paletteSize ? "indexed8" : "gray8";
}

/* The layout delivered with outputBgra32 = 0: read from a second opening. */
static const char *NativeLayout(zelStream *s)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    record.outputBgra32 = 0;
    record.stream = s;
    const char *name = NULL;
    /* The names are string literals, so the result outlives the decoder; NULL means that the
       header could not be read. */
    if (zelReadImageInfo(&record) == 1)
        name = LayoutName(record.bitsPerPixel, record.paletteSize);
    zelDestroyDecoder(&record);
    /* InfoOne puts its own decoder on this same stream next and needs it back at the start, also
       after a failed read. */
    s->seek(s->user, 0, zelSeekSet);
    return name;
}

/* Reads every frame and lists it when asked. The result says whether any
 * frame carries transparency, -1 when none could be read. */
static int ScanFrames(zelDecoder *record, uint32_t frames, int list, int json)
{
    Picture picture;
    /* Zeroed so that the free below gets NULL when there was no frame to read. */
    memset(&picture, 0, sizeof picture);
    int alpha = -1;
    if (list && json)
        printf(",\"frames\":[");
    for (uint32_t i = 0; i < frames; i++) {
        /* The first frame that cannot be read ends the scan. The array is still closed below, so
           the JSON stays well formed, and the result rests on the frames before it. */
        if (zelSetActiveFrame(record, i) != 1 || ReadPicture(record, &picture, 32) != PictureRead)
            break;
        const zelImageFrame *f = &picture.frame;
        /* The first frame turns -1 into 0 or 1, and a 1 then stays: the kinds 0, 2, 0 give 0, 1,
           1. */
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

static int InfoOne(const char *path, int json)
{
    Endpoint in;
    if (OpenInput(&in, path) != 0)
        return 1;
    zelImageType type = zelGetImageType(&in.stream);
    Stored stored;
    ReadStored(&in.stream, type, &stored);
    /* NULL, for these two types or after a failed header read, makes the report repeat the
       delivered layout as the native one. */
    const char *native = type == zelImageTypeUnknown || type == zelImageTypeIco ? NULL : NativeLayout(&in.stream);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    int status = 0;
    if (zelReadImageInfo(&record) != 1) {
        status = DecodeFailure(in.path, type, &stored, &record);
    } else {
        uint32_t frames = CountFrames(&record);
        const char *name = TypeName(record.imageType);
        const char *delivered = LayoutName(record.bitsPerPixel, record.paletteSize);
        int alpha = stored.alpha;
        /* An animation type with a single frame is reported like a still image, with neither loop
           count nor frame list. */
        int list = IsAnimationType(record.imageType) && frames > 1;
        /* Where the header does not tell, the frames do; the frame list
         * follows the header line, so this is a pass of its own. */
        if (alpha < 0)
            alpha = ScanFrames(&record, frames, 0, json);
        /* What the header does not state is left out, and a still image has
         * no loop count. */
        if (json) {
            fputs("{\"file\":", stdout);
            JsonString(stdout, in.path);
            printf(",\"type\":\"%s\",\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u", name, record.width,
                   record.height, record.bitsPerPixel);
            if (stored.depth != 0)
                printf(",\"storedDepth\":%u", stored.depth);
            if (stored.colorType != NULL)
                printf(",\"colorType\":\"%s\"", stored.colorType);
            printf(",\"delivered\":\"%s\",\"native\":\"%s\"", delivered, native ? native : delivered);
            if (stored.embedded != zelImageTypeUnknown)
                printf(",\"embedded\":\"%s\"", TypeName(stored.embedded));
            /* An `alpha` still at -1, because no frame could be read either, is reported as false. */
            printf(",\"paletteSize\":%u,\"alpha\":%s,\"frameCount\":%u", record.paletteSize,
                   alpha > 0 ? "true" : "false", frames);
            if (list)
                printf(",\"loopCount\":%u", LoopCount(&record, &stored));
        } else {
            printf("%s: %s", in.path, name);
            if (stored.embedded != zelImageTypeUnknown)
                printf(" (%s inside)", TypeName(stored.embedded));
            printf(" %ux%u", record.width, record.height);
            /* The word is printed once for depth and color type together, so it appears when
               either of them is known. */
            if (stored.depth != 0 || stored.colorType != NULL)
                fputs(", stored", stdout);
            if (stored.depth != 0)
                printf(" %u-bit", stored.depth);
            if (stored.colorType != NULL)
                printf(" %s", stored.colorType);
            printf(", delivered %s (native %s), palette %u, alpha %s, %u frame%s", delivered,
                   native ? native : delivered, record.paletteSize, alpha > 0 ? "yes" : "no", frames,
                   frames == 1 ? "" : "s");
            if (list)
                printf(", loop count %u", LoopCount(&record, &stored));
            putchar('\n');
        }
        /* The details pointers are NULL when the decoder has nothing of that kind. In text each
           block becomes indented lines below the header line, in JSON a nested object. */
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
            /* A gamma of 0 is no gAMA chunk, or an sRGB one. */
            if (json) {
                printf(",\"png\":{\"alphaChannel\":%s,\"transparency\":%s,\"palette\":%s",
                       p->hasAlphaChannel ? "true" : "false", p->hasTransparency ? "true" : "false",
                       p->hasPalette ? "true" : "false");
                if (p->gamma > 0.0)
                    printf(",\"gamma\":%.5f", p->gamma);
                putchar('}');
            } else {
                printf("  png: alpha channel %s, transparency %s, palette %s", p->hasAlphaChannel ? "yes" : "no",
                       p->hasTransparency ? "yes" : "no", p->hasPalette ? "yes" : "no");
                if (p->gamma > 0.0)
                    printf(", gamma %.5f", p->gamma);
                putchar('\n');
            }
        }
        if (record.kvbDetails != NULL)
            PrintKvb(record.kvbDetails, json);
        /* The result is dropped because transparency was already printed above. Frames are
           selected by number from 0 again, so an earlier silent pass does not shorten the list. */
        if (list)
            ScanFrames(&record, frames, 1, json);
        if (json)
            printf("}\n");
    }
    /* The decoder points at the stream inside `in`, so it is destroyed before the endpoint is
       cleared. CloseEndpoint hands back the status, or 1 when only the closing failed. */
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}

int Info(int argc, char **argv)
{
    int json = 0, files = 0, status = 0;
    /* This pass settles the options before any file is opened, so --json applies wherever it
       stands, as in "info a.png --json", and an unknown option ends the command before anything is
       printed. */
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
        if (strcmp(argv[i], "--json") == 0)
            json = 1;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return BadOption("info", "unknown option %s", argv[i]);
        else
            files++;
    }
    /* A file that fails does not stop the ones after it, and the OR keeps its failure: results of
       0, 1, 0 end as 1. */
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--json") != 0)
            status |= InfoOne(argv[i], json);
    /* With no file among the arguments the loop above had nothing to do, so this message stands
       alone. */
    if (files == 0)
        return BadOption("info", "no file given");
    return status;
}
