/* Inputs and outputs: zelStream over stdio files and over memory for
 * standard input and output. A file output is written to a new file beside
 * its target, which it replaces only once written whole, so that no failure
 * loses an existing file and input and output may be the same file. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

/* A zelStream over a seekable stdio file; the first failed write keeps its
 * errno for the message. */
static uint64_t FileRead(void *user, void *buffer, uint64_t count)
{
    return fread(buffer, 1, (size_t)count, ((Endpoint *)user)->file);
}

static uint64_t FileWrite(void *user, const void *data, uint64_t count)
{
    Endpoint *e = (Endpoint *)user;
    if (count == 0)
        return 0;
    size_t n = fwrite(data, 1, (size_t)count, e->file);
    if (n != count && e->error == 0)
        e->error = errno ? errno : EIO;
    return n;
}

static uint32_t FileTell(void *user)
{
    return (uint32_t)ftell(((Endpoint *)user)->file);
}

static int32_t FileSeek(void *user, int32_t offset, int32_t whence)
{
    FILE *file = ((Endpoint *)user)->file;
    if (whence == zelSeekSet)
        return fseek(file, (long)(uint32_t)offset, SEEK_SET);
    return fseek(file, offset, SEEK_CUR);
}

static uint64_t MemoryRead(void *user, void *buffer, uint64_t count)
{
    Memory *m = (Memory *)user;
    size_t left = m->position < m->size ? m->size - m->position : 0;
    size_t n = count < left ? (size_t)count : left;
    if (n != 0)
        memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

uint64_t MemoryWrite(void *user, const void *data, uint64_t count)
{
    Memory *m = (Memory *)user;
    if (count == 0)
        return 0;
    size_t end = m->position + (size_t)count;
    if (end > m->capacity) {
        size_t capacity = m->capacity ? m->capacity : 65536;
        while (capacity < end)
            capacity *= 2;
        uint8_t *grown = (uint8_t *)realloc(m->data, capacity);
        if (grown == NULL)
            return 0;
        m->data = grown;
        m->capacity = capacity;
    }
    if (m->position > m->size)
        memset(m->data + m->size, 0, m->position - m->size);
    memcpy(m->data + m->position, data, (size_t)count);
    m->position = end;
    if (end > m->size)
        m->size = end;
    return count;
}

static uint32_t MemoryTell(void *user)
{
    return (uint32_t)((Memory *)user)->position;
}

static int32_t MemorySeek(void *user, int32_t offset, int32_t whence)
{
    Memory *m = (Memory *)user;
    long long target = whence == zelSeekSet ? (long long)(uint32_t)offset : (long long)m->position + offset;
    if (target < 0)
        return -1;
    m->position = (size_t)target;
    return 0;
}


static void UseMemory(Endpoint *e)
{
    memset(&e->stream, 0, sizeof e->stream);
    e->stream.read = MemoryRead;
    e->stream.write = MemoryWrite;
    e->stream.tell = MemoryTell;
    e->stream.seek = MemorySeek;
    e->stream.user = &e->memory;
}

static void UseFile(Endpoint *e)
{
    e->stream.read = FileRead;
    e->stream.write = FileWrite;
    e->stream.tell = FileTell;
    e->stream.seek = FileSeek;
    e->stream.user = e;
}

int OpenInput(Endpoint *e, const char *path)
{
    memset(e, 0, sizeof *e);
    e->path = path;
    if (strcmp(path, "-") == 0) {
        UseMemory(e);
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
            if (MemoryWrite(&e->memory, chunk, n) != n)
                return Fail("-", "out of memory");
        e->memory.position = 0;
        e->path = "(stdin)";
        return 0;
    }
    e->file = fopen(path, "rb");
    if (e->file == NULL)
        return Fail(path, "%s", strerror(errno));
    UseFile(e);
    return 0;
}

/* The new files not yet renamed or removed, for a signal that ends the tool
 * to remove first. */
typedef struct NewFile {
    const char *path;
    struct NewFile *next;
} NewFile;

static NewFile *volatile newFiles;

static int Remember(const char *path)
{
    NewFile *file = (NewFile *)malloc(sizeof *file);
    if (file == NULL)
        return 0;
    file->path = path;
    file->next = newFiles;
    newFiles = file;
    return 1;
}

static void Forget(const char *path)
{
    for (NewFile *volatile *link = &newFiles; *link != NULL; link = &(*link)->next) {
        if ((*link)->path == path) {
            NewFile *file = *link;
            *link = file->next;
            free(file);
            return;
        }
    }
}

/* Only calls that are safe in a signal handler. */
static void RemoveNewFiles(int number)
{
    for (NewFile *file = newFiles; file != NULL; file = file->next)
        unlink(file->path);
    signal(number, SIG_DFL);
    raise(number);
}

void RemoveNewFilesOnSignals(void)
{
    /* A file size limit ends the tool by a signal as well; a signal the
     * caller ignores stays ignored (writes then fail with their reason). */
    static const int signals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; i++) {
        struct sigaction action;
        if (sigaction(signals[i], NULL, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveNewFiles;
        sigemptyset(&action.sa_mask);
        sigaction(signals[i], &action, NULL);
    }
}

/* The file an output replaces: a symbolic link is written through. */
static char *TargetOf(const char *path, struct stat *st, int *exists)
{
    *exists = lstat(path, st) == 0;
    if (*exists && S_ISLNK(st->st_mode)) {
        char *resolved = realpath(path, NULL);
        if (resolved != NULL)
            *exists = stat(resolved, st) == 0;
        return resolved;
    }
    return strdup(path);
}

/* Opens a new file beside the target, with the mode the target has or, for
 * a new one, the mode a plain create would give it. */
static int OpenTemporary(Endpoint *e, const struct stat *st, int exists)
{
    const char *slash = strrchr(e->target, '/');
    size_t dirLength = slash ? (size_t)(slash - e->target) + 1 : 0;
    size_t size = strlen(e->target) + 16;
    e->temporary = (char *)malloc(size);
    if (e->temporary == NULL)
        return Fail(e->path, "out of memory");
    snprintf(e->temporary, size, "%.*s.%s.XXXXXX", (int)dirLength, e->target, e->target + dirLength);
    int fd = mkstemp(e->temporary);
    if (fd < 0) {
        int error = errno;
        free(e->temporary);
        e->temporary = NULL;
        return Fail(e->path, "cannot create a new file in %s: %s",
                    dirLength ? "its directory" : "the current directory", strerror(error));
    }
    if (!Remember(e->temporary)) {
        close(fd);
        unlink(e->temporary);
        free(e->temporary);
        e->temporary = NULL;
        return Fail(e->path, "out of memory");
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? st->st_mode & 07777 : 0666 & ~mask);
    e->file = fdopen(fd, "w+b");
    if (e->file == NULL) {
        int error = errno;
        close(fd);
        unlink(e->temporary);
        Forget(e->temporary);
        free(e->temporary);
        e->temporary = NULL;
        return Fail(e->path, "%s", strerror(error));
    }
    return 0;
}

int OpenOutput(Endpoint *e, const char *path)
{
    memset(e, 0, sizeof *e);
    e->path = path;
    if (strcmp(path, "-") == 0) {
        e->path = "(stdout)";
        if (isatty(fileno(stdout)))
            return Fail(e->path, "image data is not written to a terminal; redirect standard output");
        UseMemory(e);
        e->toStdout = 1;
        return 0;
    }
    struct stat st;
    int exists;
    e->target = TargetOf(path, &st, &exists);
    if (e->target == NULL)
        return Fail(path, "%s", strerror(errno));
    int status;
    if (exists && S_ISDIR(st.st_mode)) {
        status = Fail(path, "is a directory");
    } else if (exists && !S_ISREG(st.st_mode)) {
        /* A device or a pipe has no old content to keep: written directly. */
        e->file = fopen(e->target, "wb");
        status = e->file == NULL ? Fail(path, "%s", strerror(errno)) : 0;
    } else {
        status = OpenTemporary(e, &st, exists);
    }
    if (status != 0) {
        free(e->target);
        e->target = NULL;
        return status;
    }
    UseFile(e);
    return 0;
}

/* Flushes a written file to the disk and closes it, reporting the first
 * failure with its reason. */
static int FinishFile(Endpoint *e, int status)
{
    if (status == 0 && e->error != 0)
        status = Fail(e->path, "%s", strerror(e->error));
    if (status == 0 && fflush(e->file) != 0)
        status = Fail(e->path, "%s", strerror(errno));
    if (status == 0 && e->temporary != NULL && fsync(fileno(e->file)) != 0)
        status = Fail(e->path, "%s", strerror(errno));
    if (fclose(e->file) != 0 && status == 0)
        status = Fail(e->path, "%s", strerror(errno));
    e->file = NULL;
    return status;
}

int SealOutput(Endpoint *e, int status, Pending *pending)
{
    if (e->file != NULL)
        status = FinishFile(e, status);
    pending->temporary = e->temporary;
    pending->target = e->target;
    e->temporary = NULL;
    e->target = NULL;
    if (status != 0)
        DiscardPending(pending);
    return status;
}

int CommitPending(Pending *pending, const char *path)
{
    int status = 0;
    if (pending->temporary != NULL && rename(pending->temporary, pending->target) != 0)
        status = Fail(path, "%s", strerror(errno));
    else if (pending->temporary != NULL) {
        Forget(pending->temporary);
        free(pending->temporary);
        pending->temporary = NULL;
    }
    DiscardPending(pending);
    return status;
}

void DiscardPending(Pending *pending)
{
    if (pending->temporary != NULL) {
        unlink(pending->temporary);
        Forget(pending->temporary);
    }
    free(pending->temporary);
    free(pending->target);
    pending->temporary = NULL;
    pending->target = NULL;
}

/* Closes an endpoint; an output's bytes reach their file or stdout here, and
 * a file output replaces its target only when it was written whole. */
int CloseEndpoint(Endpoint *e, int status)
{
    if (e->toStdout && status == 0) {
        if (fwrite(e->memory.data, 1, e->memory.size, stdout) != e->memory.size || fflush(stdout) != 0)
            status = Fail(e->path, "%s", strerror(errno));
    }
    if (e->target != NULL) {
        Pending pending;
        status = SealOutput(e, status, &pending);
        if (status == 0)
            status = CommitPending(&pending, e->path);
    }
    if (e->file != NULL && fclose(e->file) != 0 && status == 0)
        status = Fail(e->path, "%s", strerror(errno));
    free(e->memory.data);
    memset(e, 0, sizeof *e);
    return status;
}

int WriteFailure(const Endpoint *e, const char *what)
{
    if (e->error != 0)
        return Fail(e->path, "cannot write %s: %s", what, strerror(e->error));
    return Fail(e->path, "cannot write %s", what);
}

int CheckWritable(const char *path, zelEncodeFormat format, const Picture *picture)
{
    if ((format != zelEncodePng && format != zelEncodeJpeg) || !IsTooLarge(picture->width, picture->height))
        return 0;
    return Fail(path, "the %s writer takes at most %u pixels a side and %u pixels in all; the image is %u x %u",
                format == zelEncodePng ? "PNG" : "JPEG", MaxSide, MaxArea, picture->width, picture->height);
}
