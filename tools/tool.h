/* Shared by the commands of the zelimage tool. */
#ifndef ZELIMAGE_TOOL_H
#define ZELIMAGE_TOOL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zelImage.h"

extern const char *const program;

/* A zelStream over a growable memory buffer: standard input and output go
 * through one, because decoders and the container writer seek. */
typedef struct Memory {
    uint8_t *data;
    size_t size;
    size_t capacity;
    size_t position;
} Memory;

/* An input or output: a file, or standard input/output buffered in memory. */
typedef struct Endpoint {
    const char *path;
    FILE *file;
    Memory memory;
    zelStream stream;
    int toStdout;
} Endpoint;

/* Messages: each prints one line on standard error and returns the status. */
int Fail(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));
int BadOption(const char *command, const char *format, ...) __attribute__((format(printf, 2, 3)));

int OpenInput(Endpoint *e, const char *path);
int OpenOutput(Endpoint *e, const char *path);
int CloseEndpoint(Endpoint *e, int status);
uint64_t MemoryWrite(void *user, const void *data, uint64_t count);

int ParseInt(const char *text, long min, long max, long *value);
int ParseFour(const char *text, int32_t out[4]);
int IsOneOf(const char *arg, const char *const *names, size_t count);
int IsHelp(const char *arg);
const char *Extension(const char *name);
int FormatFromName(const char *name, zelEncodeFormat *format);

const char *TypeName(zelImageType type);
int IsAnimationType(zelImageType type);

/* A decoded frame in the host's own buffer. */
typedef struct Picture {
    uint8_t *pixels;
    size_t size;
    uint32_t width;
    uint32_t height;
    int32_t stride;
    uint32_t bitsPerPixel;
    uint32_t palette[256];
    uint32_t paletteSize;
    zelImageFrame frame;
} Picture;

int ReadPicture(zelDecoder *record, Picture *picture, uint32_t bitsPerPixel);
int Orient(Picture *picture, uint32_t orientation);
uint32_t Orientation(const zelDecoder *record, int autoOrient);
uint32_t CountFrames(zelDecoder *record);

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

uint32_t Be32(const uint8_t *p);
uint32_t Le32(const uint8_t *p);
int ReadAt(zelStream *s, uint64_t position, void *buffer, uint32_t count);
void ReadStored(zelStream *s, zelImageType type, Stored *st);
uint32_t LoopCount(const zelDecoder *record, const Stored *st);

int Info(int argc, char **argv);
int ConvertCommand(int argc, char **argv);
int Unwrap(int argc, char **argv);
int Frames(int argc, char **argv);
int Quantize(int argc, char **argv);

#endif
