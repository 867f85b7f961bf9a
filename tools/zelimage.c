/* zelimage: inspect and convert images with zelImage, a model host written on
 * the public header alone. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelImage.h"

static const char *program = "zelimage";

/* A zelStream over a stdio file. */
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
    return fseek((FILE *)user, offset, whence == zelSeekSet ? SEEK_SET : SEEK_CUR);
}

static zelStream FileStream(FILE *file)
{
    zelStream stream;
    memset(&stream, 0, sizeof stream);
    stream.read = FileRead;
    stream.write = FileWrite;
    stream.tell = FileTell;
    stream.seek = FileSeek;
    stream.user = file;
    return stream;
}

static int Fail(const char *what, const char *path)
{
    fprintf(stderr, "%s: %s: %s\n", program, path, what);
    return 1;
}

static const char *TypeName(zelImageType type)
{
    static const char *names[] = {"unknown", "jpeg", "png", "bmp", "apng", "gif", "kvb", "ico"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

static int Info(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return Fail(strerror(errno), path);
    zelStream stream = FileStream(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &stream;
    zelImageType type = zelGetImageType(&stream);
    int status = 0;
    if (zelReadImageInfo(&record) != 1) {
        status = Fail(type == zelImageTypeUnknown ? "not a recognised image" : "cannot read the header",
                      path);
    } else {
        zelReadAnimatedImageInfo(&record);
        printf("%s: %s %ux%u, %u bits per pixel, %u frame(s), loop count %u, alpha %s\n", path,
               TypeName(record.imageType), record.width, record.height, record.bitsPerPixel,
               record.frameCount, record.loopCount, zelHasAlphaChannel(&record) ? "yes" : "no");
    }
    zelDestroyDecoder(&record);
    fclose(file);
    return status;
}

static int Convert(const char *in, const char *out)
{
    FILE *source = fopen(in, "rb");
    if (source == NULL)
        return Fail(strerror(errno), in);
    zelStream input = FileStream(source);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &input;
    int status = 0;
    uint8_t *pixels = NULL;
    if (zelReadImageInfo(&record) != 1) {
        status = Fail("cannot read the image", in);
        goto done;
    }
    size_t stride = (size_t)record.width * 4;
    pixels = calloc(record.height, stride);
    if (pixels == NULL) {
        status = Fail("out of memory", in);
        goto done;
    }
    zelImageFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.pixels = pixels;
    frame.stride = (int32_t)stride;
    frame.bufferSize = (uint32_t)(stride * record.height);
    if (zelReadImageFrame(&record, &frame) != 1) {
        status = Fail("cannot decode the image", in);
        goto done;
    }
    FILE *target = fopen(out, "wb");
    if (target == NULL) {
        status = Fail(strerror(errno), out);
        goto done;
    }
    zelStream output = FileStream(target);
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &output;
    encoder.format = zelEncodeBmp;
    encoder.width = record.width;
    encoder.height = record.height;
    encoder.pixels = pixels;
    encoder.stride = (int32_t)stride;
    if (zelWriteImageFrame(&encoder) != 1)
        status = Fail("cannot write the image", out);
    if (fclose(target) != 0 && status == 0)
        status = Fail(strerror(errno), out);
done:
    free(pixels);
    zelDestroyDecoder(&record);
    fclose(source);
    return status;
}

static int Usage(FILE *to)
{
    fprintf(to, "usage: %s info FILE...\n       %s convert IN OUT.bmp\n       %s --version\n",
            program, program, program);
    return to == stderr ? 2 : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage(stderr);
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s %s\n", program, ZEL_VERSION);
        return 0;
    }
    if (strcmp(argv[1], "--help") == 0)
        return Usage(stdout);
    if (strcmp(argv[1], "info") == 0 && argc >= 3) {
        int status = 0;
        for (int i = 2; i < argc; i++)
            status |= Info(argv[i]);
        return status;
    }
    if (strcmp(argv[1], "convert") == 0 && argc == 4)
        return Convert(argv[2], argv[3]);
    return Usage(stderr);
}
