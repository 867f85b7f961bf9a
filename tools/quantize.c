/* zelimage quantize: a still PNG reduced to an 8-bit palette PNG. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tool.h"

/* Parses the options into a decoder record, checks that the input is a still PNG, then has
   zelQuantizeImage read through the record's stream and write through the encoder's. The record
   carries the settings through the whole run, so a bad option ends the command before a file is
   opened. When quantizing fails with no write error, QuantizeFailure runs it again from the start
   of the input, with the output going to DiscardWrite, which reports each block as fully written.
   That second result tells an unreachable quality range from damaged data. */
static uint64_t DiscardWrite(void *user, const void *data, uint64_t count)
{
    (void)user;
    (void)data;
    return count;
}

/* A quantization that failed after a good header read: when it succeeds
 * without the least quality, the quality range is what could not be met. */
static int QuantizeFailure(Endpoint *in, const zelDecoder *failed)
{
    zelDecoder record;
    zelCreateDecoder(&record);
    /* Of the settings Quantize fills in, only minQuality is not copied, so the retry keeps the
       value zelCreateDecoder gave it. */
    record.maxColors = failed->maxColors;
    record.quantizeSpeed = failed->quantizeSpeed;
    record.maxQuality = failed->maxQuality;
    record.ditheringLevel = failed->ditheringLevel;
    record.stream = &in->stream;
    zelStream discard = {NULL, DiscardWrite, NULL, NULL, NULL, NULL, &record};
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &discard;
    /* The failed attempt has already read from this stream, so the retry must rewind it first. */
    in->stream.seek(in->stream.user, 0, zelSeekSet);
    /* With a least quality of 0 there was no lower bound to miss, so the second pass is skipped
       and the data is blamed. */
    int rangeNotMet = failed->minQuality > 0 && zelQuantizeImage(&record, &encoder) == 1;
    zelDestroyDecoder(&record);
    if (rangeNotMet) {
        Fail(in->path, "--quality %d-%d cannot be met with %d colours", failed->minQuality, failed->maxQuality,
             failed->maxColors);
        return QualityNotMet;
    }
    return Fail(in->path, "a PNG whose data is damaged");
}

int Quantize(int argc, char **argv)
{
    const char *files[2] = {NULL, NULL};
    int positional = 0;
    zelDecoder record;
    zelCreateDecoder(&record);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long v, lo, hi;
        if (IsHelp(a)) {
            printf("usage: %s quantize IN.png OUT.png [--colors N] [--dither L] [--quality MIN-MAX] [--speed N]\n"
                   "Reduces a still PNG to an 8-bit palette PNG (defaults: 256 colours, no dithering,\n"
                   "quality 0-100, speed 3). IN and OUT may be the same file. Exit status 99: the\n"
                   "quality range cannot be met with the colours allowed.\n",
                   program);
            return 0;
        }
        /* A lone "-" counts as a file name, not an option. */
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
            /* An empty value leaves end at its start, and "0.5x" leaves it at the x; both are
               refused. */
            if (end == value || *end != '\0' || level < 0.0 || level > 1.0)
                return BadOption("quantize", "--dither %s: takes a level from 0 to 1", value);
            record.ditheringLevel = (float)level;
        } else if (strcmp(a, "--quality") == 0) {
            char extra;
            /* The trailing %c catches leftovers: "60-80" converts two items and passes, "60-80x"
               converts three and "60" only one. */
            if (sscanf(value, "%ld-%ld%c", &lo, &hi, &extra) != 2 || lo < 0 || hi > 100 || lo > hi)
                return BadOption("quantize", "--quality %s: takes MIN-MAX within 0-100", value);
            record.minQuality = (int32_t)lo;
            record.maxQuality = (int32_t)hi;
        }
        /* Steps over the value just used; without this "16" in "--colors 16" would be taken as a
           file name. */
        i++;
    }
    if (positional != 2)
        return BadOption("quantize", "needs IN.png and OUT.png");
    /* A name without a dot is refused before Extension is asked, and case is ignored, so OUT.PNG
       passes. */
    if (strcmp(files[1], "-") != 0 && (strchr(files[1], '.') == NULL || strcasecmp(Extension(files[1]), "png") != 0))
        return BadOption("quantize", "%s: the output is a PNG; name it .png", files[1]);
    Endpoint in, out;
    if (OpenInput(&in, files[0]) != 0)
        return 1;
    zelImageType type = zelGetImageType(&in.stream);
    Stored stored;
    ReadStored(&in.stream, type, &stored);
    if (type == zelImageTypeUnknown || type == zelImageTypeIco)
        return CloseEndpoint(&in, DecodeFailure(in.path, type, &stored, &record));
    if (type != zelImageTypePng)
        return CloseEndpoint(&in, Fail(in.path, "only still PNG images can be quantized; this is %s",
                                       FormatName(type)));
    /* Opened only once the input's type is accepted, so a refused input never gets as far as the
       output. */
    if (OpenOutput(&out, files[1]) != 0)
        return CloseEndpoint(&in, 1);
    record.stream = &in.stream;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    int status = 0;
    /* The header is read as a separate step so that its failure goes to DecodeFailure;
       QuantizeFailure relies on a header that was read well. A write error is looked at first,
       since it explains the failure without a retry. */
    if (zelReadImageInfo(&record) != 1)
        status = DecodeFailure(in.path, type, &stored, &record);
    else if (zelQuantizeImage(&record, &encoder) != 1)
        status = out.error != 0 ? WriteFailure(&out, "the image") : QuantizeFailure(&in, &record);
    zelDestroyDecoder(&record);
    status = CloseEndpoint(&out, status);
    return CloseEndpoint(&in, status);
}
