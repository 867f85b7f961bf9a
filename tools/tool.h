/* Shared by the commands of the zelimage tool. */
#ifndef ZELIMAGE_TOOL_H
#define ZELIMAGE_TOOL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zelImage.h"

extern const char *const program;

/* The exit status of a quantization whose quality range cannot be met. */
enum { QualityNotMet = 99 };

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
    const char *path; /* as given, for messages */
    FILE *file;
    Memory memory;
    zelStream stream;
    int toStdout;
    int error;       /* errno of the first failed write */
    char *target;    /* the file an output replaces */
    char *temporary; /* the new file written beside it; NULL for a device */
} Endpoint;

/* A written file waiting to replace its target. */
typedef struct Pending {
    char *temporary;
    char *target;
} Pending;

/* Messages: each prints one line on standard error and returns the status. */
int Fail(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));
int BadOption(const char *command, const char *format, ...) __attribute__((format(printf, 2, 3)));

int OpenInput(Endpoint *e, const char *path);
int OpenOutput(Endpoint *e, const char *path);
/* Lets the signals that end the tool remove its unfinished outputs first. */
void RemoveNewFilesOnSignals(void);
int CloseEndpoint(Endpoint *e, int status);
/* Closes a written output without replacing its target yet (a failed one is
 * removed); CommitPending replaces the target, DiscardPending drops it. */
int SealOutput(Endpoint *e, int status, Pending *pending);
int CommitPending(Pending *pending, const char *path);
void DiscardPending(Pending *pending);
/* "cannot write WHAT", with the reason a write failed when there is one. */
int WriteFailure(const Endpoint *e, const char *what);
uint64_t MemoryWrite(void *user, const void *data, uint64_t count);

int ParseInt(const char *text, long min, long max, long *value);
int ParseFour(const char *text, int32_t out[4]);
int IsOneOf(const char *arg, const char *const *names, size_t count);
int IsHelp(const char *arg);
const char *Extension(const char *name);
int FormatFromName(const char *name, zelEncodeFormat *format);

const char *TypeName(zelImageType type);
int IsAnimationType(zelImageType type);
/* The type as a reader names it: "a PNG", "an animated PNG". */
const char *FormatName(zelImageType type);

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

/* What ReadPicture reports. */
enum { PictureRead = 1, PictureUnreadable = 0, PictureTooLarge = -1, PictureNoMemory = -2 };
int ReadPicture(zelDecoder *record, Picture *picture, uint32_t bitsPerPixel);
int Orient(Picture *picture, uint32_t orientation);
void OrientRegion(zelImageFrame *frame, uint32_t orientation, uint32_t width, uint32_t height);
uint32_t Orientation(const zelDecoder *record, int autoOrient);
uint32_t CountFrames(zelDecoder *record);

/* What the file itself states, read from its header by the tool: the depth as
 * the format gives it (PNG bit depth, JPEG sample precision, GIF colour-table
 * bits, BMP bits per pixel) and the colour type. */
typedef struct Stored {
    zelImageType embedded; /* for a KVB container, the type of its image */
    uint32_t width;        /* the size the header states, 0 when unread */
    uint32_t height;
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

/* The library's size guard: each side at most MaxSide, at most MaxArea pixels. */
enum { MaxSide = 32767, MaxArea = 268402689 };
int IsTooLarge(uint64_t width, uint64_t height);
/* Says why a decode failed: not an image, not decoded, too large, damaged. */
int DecodeFailure(const char *path, zelImageType type, const Stored *st, const zelDecoder *record);
/* The same for a ReadPicture result, which may also be the tool's own limit. */
int PictureFailure(const char *path, int result, zelImageType type, const Stored *st, const zelDecoder *record);
/* Refuses a size the PNG and JPEG writers refuse, naming their limits. */
int CheckWritable(const char *path, zelEncodeFormat format, const Picture *picture);

/* Writes `text` as a quoted JSON string. */
void JsonString(FILE *to, const char *text);

int Info(int argc, char **argv);
int ConvertCommand(int argc, char **argv);
int Unwrap(int argc, char **argv);
int Frames(int argc, char **argv);
int Quantize(int argc, char **argv);

#endif
