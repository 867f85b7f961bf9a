/* A plain C99 host: the header compiles warning-free and the functions link. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zelImage.h"

/* A read-only stream over a byte array. The position never passes size, because reads are clamped
   and seeks are range-checked, so size - position in ReadMemory cannot wrap around. */
struct Memory {
    const unsigned char *data;
    size_t size;
    size_t position;
};

static uint64_t ReadMemory(void *user, void *buffer, uint64_t count)
{
    struct Memory *m = (struct Memory *)user;
    size_t left = m->size - m->position;
    /* Clamping happens in 64 bits before the cast, so a count wider than size_t is not truncated
       into a wrong small one. At the end of the data n is 0. */
    size_t n = count < left ? (size_t)count : left;
    memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

static uint32_t TellMemory(void *user)
{
    return (uint32_t)((struct Memory *)user)->position;
}

static int32_t SeekMemory(void *user, int32_t offset, int32_t whence)
{
    struct Memory *m = (struct Memory *)user;
    /* Every whence other than zelSeekSet counts from the current position. Seeking exactly to size
       is allowed. */
    long target = whence == zelSeekSet ? (long)offset : (long)m->position + offset;
    if (target < 0 || (size_t)target > m->size)
        return -1;
    m->position = (size_t)target;
    return 0;
}

int main(void)
{
    static const unsigned char icon[8] = {0, 0, 1, 0, 1, 0, 16, 16};
    struct Memory memory = {icon, sizeof icon, 0};
    /* The initialisers are positional, so their order must match the fields of zelStream. */
    zelStream stream = {ReadMemory, NULL, TellMemory, SeekMemory, NULL, NULL, NULL};
    zelDecoder record;
    zelEncoder encoder;

    stream.user = &memory;
    if (zelGetImageType(&stream) != zelImageTypeIco || memory.position != 0) {
        fprintf(stderr, "icon not recognised\n");
        return 1;
    }
    if (zelCreateDecoder(&record) != 1 || record.outputBgra32 != 1 || record.maxColors != 256) {
        fprintf(stderr, "decoder defaults wrong\n");
        return 1;
    }
    record.stream = &stream;
    /* The probe names the icon type, yet opening it fails: recognition does not imply a decoder. */
    if (zelReadImageInfo(&record) != 0 || record.state != zelDecoderStateFailed) {
        fprintf(stderr, "an icon opened\n");
        return 1;
    }
    zelDestroyDecoder(&record);
    if (zelCreateEncoder(&encoder) != 1 || encoder.compressionLevel != -1) {
        fprintf(stderr, "encoder defaults wrong\n");
        return 1;
    }
    zelDestroyEncoder(&encoder);
    zelDestroyDecoder(NULL);
    puts("c99 host: ok");
    return 0;
}
