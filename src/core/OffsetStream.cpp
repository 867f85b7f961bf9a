#include "OffsetStream.h"

namespace zel {

namespace {

OffsetStreamContext *ContextOf(void *user)
{
    return static_cast<OffsetStreamContext *>(user);
}

// Every read and write passes here: a host stream left before the base (by a
// seek through the inner stream) is moved back to it, so the image never
// sees bytes before its own start.
void Clamp(const OffsetStreamContext *context)
{
    if (context->inner->tell(context->inner->user) < context->base)
        context->inner->seek(context->inner->user, static_cast<int32_t>(context->base), zelSeekSet);
}

uint64_t OffsetRead(void *user, void *buffer, uint64_t count)
{
    OffsetStreamContext *context = ContextOf(user);
    Clamp(context);
    return context->inner->read(context->inner->user, buffer, count);
}

uint64_t OffsetWrite(void *user, const void *data, uint64_t count)
{
    OffsetStreamContext *context = ContextOf(user);
    Clamp(context);
    return context->inner->write(context->inner->user, data, count);
}

uint32_t OffsetTell(void *user)
{
    OffsetStreamContext *context = ContextOf(user);
    return context->inner->tell(context->inner->user) - context->base;
}

int32_t OffsetSeek(void *user, int32_t offset, int32_t whence)
{
    OffsetStreamContext *context = ContextOf(user);
    if (whence == zelSeekSet)
        offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + context->base);
    int32_t result = context->inner->seek(context->inner->user, offset, whence);
    Clamp(context);
    return result;
}

int64_t OffsetReserved1(void *user, void *data, uint64_t count)
{
    zelStream *inner = ContextOf(user)->inner;
    return inner->reserved1(inner->user, data, count);
}

int64_t OffsetReserved2(void *user, void *data, uint64_t count)
{
    zelStream *inner = ContextOf(user)->inner;
    return inner->reserved2(inner->user, data, count);
}

} // namespace

void MakeOffsetStream(zelStream *adapter, OffsetStreamContext *context)
{
    // An adapter over an adapter (a container inside a container) goes
    // straight to the stream below with the bases added, so every call costs
    // the same at any depth.
    if (context->inner->read == OffsetRead) {
        const OffsetStreamContext *below = ContextOf(context->inner->user);
        context->inner = below->inner;
        context->base += below->base;
    }
    adapter->read = OffsetRead;
    adapter->write = OffsetWrite;
    adapter->tell = OffsetTell;
    adapter->seek = OffsetSeek;
    adapter->reserved1 = context->inner->reserved1 ? OffsetReserved1 : nullptr;
    adapter->reserved2 = context->inner->reserved2 ? OffsetReserved2 : nullptr;
    adapter->user = context;
}

} // namespace zel
