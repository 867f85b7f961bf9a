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

/* Decodes an animation frame by frame and writes each frame as a PNG, plus a JSON index, into one
   directory in two stages. Frames parses the arguments and reads the header, then has each frame
   composed, turned and written by WriteFramePng to a new file whose names go into one slot of a
   shared pending array. The index text grows in memory alongside and takes the last slot. Only
   when all slots are filled are the files renamed into place, after which --force removes leftover
   frames. Once the input is open, every exit passes one cleanup block that discards what is still
   pending. */
static void Progress(uint32_t done, uint32_t total)
{
    const int width = 40;
    /* The product is taken in 64 bits so that a large frame count cannot overflow it; 3 of 12
       frames fill 3 * 40 / 12 = 10 cells. A total of 0 shows a full bar instead of dividing by
       zero. */
    int filled = total ? (int)((uint64_t)done * width / total) : width;
    fprintf(stderr, "\r[%.*s%*s] %u/%u", filled, "########################################", width - filled,
            "", done, total);
    if (done == total)
        fputc('\n', stderr);
}

/* Writes one frame beside its target; the target is replaced with the rest. */
static int WriteFramePng(const char *path, const Picture *picture, Pending *pending)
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
    int status = CheckWritable(path, zelEncodePng, picture);
    if (status == 0 && zelWriteImageFrame(&encoder) != 1)
        status = WriteFailure(&out, "the frame");
    /* SealOutput closes the file and moves its temporary and target names into `pending`, so
       CloseEndpoint then finds no target and renames nothing. On failure it has already removed
       the temporary file. */
    status = SealOutput(&out, status, pending);
    CloseEndpoint(&out, status);
    return status;
}

static int WriteIndex(const char *path, const char *text, size_t length, Pending *pending)
{
    Endpoint out;
    if (OpenOutput(&out, path) != 0)
        return 1;
    int status = out.stream.write(out.stream.user, text, length) == length ? 0 : WriteFailure(&out, "the index");
    status = SealOutput(&out, status, pending);
    CloseEndpoint(&out, status);
    return status;
}

/* Makes `dir` ready for frames: created when missing (and said so in
 * `created`); an existing one must be empty unless `force`. */
static int PrepareFrameDir(const char *dir, int force, int *created)
{
    *created = mkdir(dir, 0777) == 0;
    if (*created)
        return 0;
    if (errno != EEXIST)
        return Fail(dir, "%s", strerror(errno));
    /* With `force` the entries are not looked at, but opening still fails here when `dir` is a
       plain file or cannot be read. */
    DIR *d = opendir(dir);
    if (d == NULL)
        return Fail(dir, "%s", strerror(errno));
    int status = 0;
    struct dirent *entry;
    while (status == 0 && !force && (entry = readdir(d)) != NULL)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            status = Fail(dir, "the directory is not empty (--force replaces its frame-*.png)");
    closedir(d);
    return status;
}

/* Removes the frame-*.png that the new frames did not replace. */
static int RemoveOldFrames(const char *dir, uint32_t total)
{
    DIR *d = opendir(dir);
    if (d == NULL)
        return Fail(dir, "%s", strerror(errno));
    int status = 0;
    struct dirent *entry;
    char path[4096], own[32];
    while ((entry = readdir(d)) != NULL) {
        const char *name = entry->d_name;
        unsigned n;
        if (fnmatch("frame-*.png", name, 0) != 0)
            continue;
        /* A name is kept only if a new frame has exactly that name. With a total of 12,
           frame-0003.png stays; frame-3.png also parses as 3 but is rebuilt as frame-0003.png,
           differs and is removed, as is frame-0012.png. */
        if (sscanf(name, "frame-%u.png", &n) == 1 && n < total) {
            snprintf(own, sizeof own, "frame-%04u.png", n);
            if (strcmp(own, name) == 0)
                continue;
        }
        snprintf(path, sizeof path, "%s/%s", dir, name);
        if (remove(path) != 0)
            status = Fail(path, "%s", strerror(errno));
    }
    closedir(d);
    return status;
}

int Frames(int argc, char **argv)
{
    const char *files[2] = {NULL, NULL};
    int positional = 0, force = 0, autoOrient = 1;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            printf("usage: %s frames IN OUTDIR [--force] [--no-auto-orient]\n"
                   "Writes every composed frame of a GIF or animated PNG as OUTDIR/frame-NNNN.png and\n"
                   "an index of canvas size, loop count (0: forever), regions and delays as\n"
                   "OUTDIR/frames.json. OUTDIR must be empty or new. Nothing in OUTDIR changes\n"
                   "unless every frame was written.\n"
                   "  --force            use a non-empty OUTDIR, replacing its old frame-*.png\n"
                   "  --no-auto-orient   keep a JPEG's stored orientation; by default the pixels\n"
                   "                     and regions are turned upright by it (--auto-orient)\n",
                   program);
            return 0;
        }
        /* The later of two orientation options wins, and a lone "-" counts as a file name, not as
           an option. */
        if (strcmp(argv[i], "--force") == 0)
            force = 1;
        else if (strcmp(argv[i], "--auto-orient") == 0 || strcmp(argv[i], "--no-auto-orient") == 0)
            autoOrient = strcmp(argv[i], "--auto-orient") == 0;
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
    zelImageType type = zelGetImageType(&in.stream);
    Stored stored; /* read before the decoder, which keeps its own position */
    ReadStored(&in.stream, type, &stored);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = &in.stream;
    Picture picture;
    memset(&picture, 0, sizeof picture);
    /* These are set before the first goto, since the cleanup at `done` reads status, created,
       text, pending and total however early it is reached. */
    int status = 0, created = 0;
    char path[4096];
    char *text = NULL;
    size_t length = 0;
    Pending *pending = NULL;
    uint32_t total = 0;
    if (zelReadImageInfo(&record) != 1) {
        status = DecodeFailure(in.path, type, &stored, &record);
        goto done;
    }
    /* The directory is made only after the header was read, so an input that cannot be decoded
       leaves no new directory behind. */
    if ((status = PrepareFrameDir(dir, force, &created)) != 0)
        goto done;
    total = CountFrames(&record);
    /* One slot per frame and a last one for the index. Discarding a zeroed slot has no effect, so
       the cleanup can walk the whole array even when few slots were filled. */
    pending = (Pending *)calloc((size_t)total + 1, sizeof *pending);
    FILE *index = open_memstream(&text, &length);
    if (pending == NULL || index == NULL) {
        if (index != NULL)
            fclose(index);
        status = Fail(in.path, "out of memory");
        goto done;
    }
    uint32_t orientation = Orientation(&record, autoOrient);
    zelImageFrame canvas = {0};
    canvas.width = record.width;
    canvas.height = record.height;
    OrientRegion(&canvas, orientation, record.width, record.height);
    fputs("{\"file\":", index);
    JsonString(index, in.path);
    fprintf(index, ",\"canvasWidth\":%u,\"canvasHeight\":%u", canvas.width, canvas.height);
    if (total > 1)
        fprintf(index, ",\"loopCount\":%u", LoopCount(&record, &stored));
    fputs(",\"frames\":[", index);
    int bar = isatty(fileno(stderr)) && total > 10;
    /* Failures leave this loop by break, not by goto, so that the index stream is closed below
       before the cleanup frees its text. */
    for (uint32_t i = 0; i < total; i++) {
        int read = zelSetActiveFrame(&record, i) == 1 ? ReadPicture(&record, &picture, 32) : PictureUnreadable;
        if (read != PictureRead) {
            status = PictureFailure(in.path, read, type, &stored, &record);
            break;
        }
        if (!Orient(&picture, orientation)) {
            status = Fail(in.path, "out of memory");
            break;
        }
        zelImageFrame f = picture.frame;
        if (f.width == 0 || f.height == 0) { /* a still PNG reports no region: it is the canvas */
            /* The size comes from the record and not from the picture, which Orient has already
               turned; OrientRegion below turns this region like any other. */
            f.x = f.y = 0;
            f.width = record.width;
            f.height = record.height;
        }
        OrientRegion(&f, orientation, record.width, record.height);
        snprintf(path, sizeof path, "%s/frame-%04u.png", dir, i);
        if ((status = WriteFramePng(path, &picture, &pending[i])) != 0)
            break;
        fprintf(index, "%s{\"file\":\"frame-%04u.png\",\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"delay\":%u}",
                i ? "," : "", i, f.x, f.y, f.width, f.height, f.delay);
        if (bar)
            Progress(i + 1, total);
    }
    fputs("]}\n", index);
    /* open_memstream makes `text` and `length` final at the close, so this must come before
       WriteIndex; running out of memory while the index grew also shows up here. */
    if (fclose(index) != 0 && status == 0)
        status = Fail(in.path, "out of memory");
    snprintf(path, sizeof path, "%s/frames.json", dir);
    if (status == 0)
        status = WriteIndex(path, text, length, &pending[total]);
    /* Only a complete set of frames replaces what the directory held. */
    if (status == 0) {
        /* CommitPending empties its slot whether or not the rename worked, so the later discard
           finds nothing in it. After a failure the slots not reached are discarded at `done`. */
        for (uint32_t i = 0; i <= total && status == 0; i++)
            status = CommitPending(&pending[i], dir);
        /* This must follow the renames, when the names below `total` belong to new frames. */
        if (status == 0 && force)
            status = RemoveOldFrames(dir, total);
    }
done:
    if (pending != NULL)
        for (uint32_t i = 0; i <= total; i++)
            DiscardPending(&pending[i]);
    /* rmdir succeeds only on an empty directory, so the temporary files have to be discarded
       first, and a directory that already holds renamed frames stays. */
    if (status != 0 && created)
        rmdir(dir);
    free(pending);
    free(text);
    free(picture.pixels);
    zelDestroyDecoder(&record);
    return CloseEndpoint(&in, status);
}
