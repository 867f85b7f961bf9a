/* Command-line parsing and messages shared by the commands. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tool.h"

/* Turns command-line text into values and reports errors in one form for the commands. The parsers
   return 1 on success and 0 on failure without printing, which leaves the message to the caller.
   The two reporters print to standard error and return 1 for a failed operation or 2 for a bad
   command line, so a caller can return their result directly. */
const char *const program = "zelimage";

int Fail(const char *path, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: %s: ", program, path);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

int ParseInt(const char *text, long min, long max, long *value)
{
    char *end;
    /* strtol signals overflow through errno and does not clear it, hence the reset. Base 0 reads
       0x10 as 16 and 010 as 8. */
    errno = 0;
    long v = strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return 0;
    *value = v;
    return 1;
}

/* Parses "a,b,c,d" into four integers. */
int ParseFour(const char *text, int32_t out[4])
{
    long v[4];
    char extra;
    /* The extra %c catches trailing text: "1,2,3,4x" converts five items and is refused. */
    if (sscanf(text, "%ld,%ld,%ld,%ld%c", &v[0], &v[1], &v[2], &v[3], &extra) != 4)
        return 0;
    /* `out` holds usable values only after a 1: "1,2,3,70000" stores three of them before it is
       refused. */
    for (int i = 0; i < 4; i++) {
        if (v[i] < -65535 || v[i] > 65535)
            return 0;
        out[i] = (int32_t)v[i];
    }
    return 1;
}

/* A bad command line: one line naming the option and value at fault. */
int BadOption(const char *command, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s %s: ", program, command);
    vfprintf(stderr, format, args);
    fprintf(stderr, " (see '%s %s --help')\n", program, command);
    va_end(args);
    return 2;
}

int IsOneOf(const char *arg, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(arg, names[i]) == 0)
            return 1;
    return 0;
}

int IsHelp(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

/* A file name's extension (or a --format value), in any case. */
const char *Extension(const char *name)
{
    const char *dot = strrchr(name, '.');
    /* Without a dot the whole name counts, which lets a bare "png" work as a format value. */
    return dot ? dot + 1 : name;
}

int FormatFromName(const char *name, zelEncodeFormat *format)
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
    return 1;
}
