/* zelimage frames: every composed frame of an animation as PNG, with an
 * index. */
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

static void Progress(uint32_t done, uint32_t total)
{
    const int width = 40;
    int filled = total ? (int)((uint64_t)done * width / total) : width;
    fprintf(stderr, "\r[%.*s%*s] %u/%u", filled, "########################################", width - filled,
            "", done, total);
    if (done == total)
        fputc('\n', stderr);
}

static int WriteFramePng(const char *path, const Picture *picture)
{
    Endpoint out;
    if (OpenOutput(&out, path) != 0)
        return 1;
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = &out.stream;
    encoder.format = zelEncodePng;
    encoder.width = picture->width;
    encoder.height = picture->height;
    encoder.pixels = picture->pixels;
    encoder.stride = picture->stride;
    int status = zelWriteImageFrame(&encoder) == 1 ? 0 : Fail(path, "cannot write the frame");
    return CloseEndpoint(&out, status);
}

/* Makes `dir` ready for frames: created when missing; an existing one must
 * be empty, or with --force loses its old frame-*.png. */
static int PrepareFrameDir(const char *dir, int force)
{
    if (mkdir(dir, 0777) == 0)
        return 0;
    if (errno != EEXIST)
        return Fail(dir, "%s", strerror(errno));
    DIR *d = opendir(dir);
    if (d == NULL)
        return Fail(dir, "%s", strerror(errno));
    int status = 0;
    struct dirent *entry;
    char path[4096];
    while (status == 0 && (entry = readdir(d)) != NULL) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (!force)
            status = Fail(dir, "the directory is not empty (--force replaces its frame-*.png)");
        else if (fnmatch("frame-*.png", name, 0) == 0) {
            snprintf(path, sizeof path, "%s/%s", dir, name);
            if (remove(path) != 0)
                status = Fail(path, "%s", strerror(errno));
        }
    }
    closedir(d);
    return status;
}

int Frames(int argc, char **argv)
{
    const char *files[2] = {NULL, NULL};
    int positional = 0, force = 0, autoOrient = 0;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            printf("usage: %s frames IN OUTDIR [--force] [--auto-orient]\n"
                   "Writes every composed frame of a GIF or animated PNG as OUTDIR/frame-NNNN.png and\n"
                   "an index of canvas size, loop count (0: forever), regions and delays as\n"
                   "OUTDIR/frames.json. OUTDIR must be empty or new.\n"
                   "  --force         use a non-empty OUTDIR, removing its old frame-*.png\n"
                   "  --auto-orient   turn the pixels by the EXIF orientation\n",
                   program);
            return 0;
        }
        if (strcmp(argv[i], "--force") == 0)
            force = 1;
        else if (strcmp(argv[i], "--auto-orient") == 0)
            autoOrient = 1;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return BadOption("frames", "unknown option %s", argv[i]);
        else if (positional == 2)
            return BadOption("frames", "too many files: %s", argv[i]);
        else
            files[positional++] = argv[i];
    }
    if (positional != 2)
        return BadOption("frames", "needs IN and OUTDIR");
    const char *dir = files[1];
    Endpoint in;
    if (OpenInput(&in, files[0]) != 0)
        return 1;
    Stored stored; /* read before the decoder, which keeps its own position */
    ReadStored(&in.stream, zelGetImageType(&in.stream), &stored);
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
    if ((status = PrepareFrameDir(dir, force)) != 0)
        goto done;
    uint32_t total = CountFrames(&record);
    uint32_t orientation = Orientation(&record, autoOrient);
    int across = orientation >= 5 && orientation <= 8;
    snprintf(path, sizeof path, "%s/frames.json", dir);
    index = fopen(path, "w");
    if (index == NULL) {
        status = Fail(path, "%s", strerror(errno));
        goto done;
    }
    fprintf(index, "{\"file\":\"%s\",\"canvasWidth\":%u,\"canvasHeight\":%u,\"loopCount\":%u,\"frames\":[",
            in.path, across ? record.height : record.width, across ? record.width : record.height,
            LoopCount(&record, &stored));
    int bar = isatty(fileno(stderr)) && total > 10;
    for (uint32_t i = 0; i < total; i++) {
        if (zelSetActiveFrame(&record, i) != 1 || !ReadPicture(&record, &picture, 32)) {
            status = Fail(in.path, "cannot decode frame %u", i);
            break;
        }
        if (!Orient(&picture, orientation)) {
            status = Fail(in.path, "out of memory");
            break;
        }
        const zelImageFrame *f = &picture.frame;
        snprintf(path, sizeof path, "%s/frame-%04u.png", dir, i);
        if (WriteFramePng(path, &picture) != 0) {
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
