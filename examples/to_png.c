/* Decodes any image zelImage reads into 32-bit BGRA and writes it back as PNG.
 *   to_png IN OUT.png */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <zelImage.h>

/* The element size is 1, so fread returns bytes and a short read near the end of the file reports
   its true length. */
static uint64_t Read(void *file, void *buffer, uint64_t count)
{
    return fread(buffer, 1, (size_t)count, (FILE *)file);
}

static uint64_t Write(void *file, const void *data, uint64_t count)
{
    return fwrite(data, 1, (size_t)count, (FILE *)file);
}

static uint32_t Tell(void *file)
{
    return (uint32_t)ftell((FILE *)file);
}

/* An absolute offset is taken as unsigned: 3 GiB arrives as a negative int32_t and turns positive
   again through uint32_t, provided long has 64 bits. A relative offset keeps its sign, so it can
   move backwards. */
static int32_t Seek(void *file, int32_t offset, int32_t whence)
{
    return fseek((FILE *)file, whence == zelSeekSet ? (long)(uint32_t)offset : offset,
                 whence == zelSeekSet ? SEEK_SET : SEEK_CUR);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN OUT.png\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        perror("fopen");
        return 1;
    }
    zelStream source = {Read, Write, Tell, Seek, NULL, NULL, in};
    zelStream target = {Read, Write, Tell, Seek, NULL, NULL, out};

    zelDecoder decoder;
    zelCreateDecoder(&decoder); /* defaults: 32-bit BGRA output */
    decoder.stream = &source;
    int ok = zelReadImageInfo(&decoder);

    uint8_t *pixels = NULL;
    /* Sizes in 64 bits: a frame buffer holds at most 4 GiB. */
    uint64_t stride = (uint64_t)decoder.width * 4;
    /* If this product wraps, the stride is already above INT32_MAX and the next test refuses the
       image. That test also makes the casts to the 32-bit frame fields lossless. */
    uint64_t size = stride * decoder.height;
    if (ok && (stride > INT32_MAX || size == 0 || size > UINT32_MAX))
        ok = 0;
    if (ok) {
        zelImageFrame frame = {0};
        frame.stride = (int32_t)stride;
        frame.bufferSize = (uint32_t)size;
        frame.pixels = pixels = malloc((size_t)size);
        /* The allocation is tested first, so the decoder is not called without a buffer. */
        ok = pixels != NULL && zelReadImageFrame(&decoder, &frame);
    }
    if (ok) {
        zelEncoder encoder;
        zelCreateEncoder(&encoder);
        encoder.stream = &target;
        encoder.format = zelEncodePng;
        encoder.width = decoder.width;
        encoder.height = decoder.height;
        encoder.bitsPerPixel = 32;
        /* The decoded rows go to the encoder as they are, with the same stride and 32 bits per
           pixel. */
        encoder.pixels = pixels;
        encoder.stride = (int32_t)stride;
        ok = zelWriteImageFrame(&encoder);
    }
    zelDestroyDecoder(&decoder); /* in every case, also after a failure */
    free(pixels);
    fclose(in);
    /* Buffered output may reach the disk only here, so a failed close counts as a failed
       conversion. */
    if (fclose(out) != 0)
        ok = 0;
    if (!ok)
        fprintf(stderr, "%s: cannot convert %s\n", argv[0], argv[1]);
    return ok ? 0 : 1;
}
