/* Inputs and outputs: zelStream over stdio files and over memory for
 * standard input and output. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

/* A zelStream over a seekable stdio file. */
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
    FILE *file = (FILE *)user;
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

static int UseFile(Endpoint *e, const char *path, const char *mode)
{
    e->file = fopen(path, mode);
    if (e->file == NULL)
        return Fail(path, "%s", strerror(errno));
    e->stream.read = FileRead;
    e->stream.write = FileWrite;
    e->stream.tell = FileTell;
    e->stream.seek = FileSeek;
    e->stream.user = e->file;
    return 0;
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
    return UseFile(e, path, "rb");
}

int OpenOutput(Endpoint *e, const char *path)
{
    memset(e, 0, sizeof *e);
    e->path = path;
    if (strcmp(path, "-") == 0) {
        UseMemory(e);
        e->toStdout = 1;
        e->path = "(stdout)";
        return 0;
    }
    return UseFile(e, path, "wb");
}

/* Closes an endpoint; an output's bytes reach their file or stdout here. */
int CloseEndpoint(Endpoint *e, int status)
{
    if (e->toStdout && status == 0) {
        if (fwrite(e->memory.data, 1, e->memory.size, stdout) != e->memory.size || fflush(stdout) != 0)
            status = Fail(e->path, "%s", strerror(errno));
    }
    if (e->file != NULL && fclose(e->file) != 0 && status == 0)
        status = Fail(e->path, "%s", strerror(errno));
    free(e->memory.data);
    memset(e, 0, sizeof *e);
    return status;
}
