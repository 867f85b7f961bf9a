/*
 * Decodes a whole in-memory GIF through SDL_image, gdk-pixbuf or FreeImage, each built only when
 * its macro is defined. The frame loops check size and 32-bit layout first, because CopyRows takes
 * its extent from the host buffer and not from the frame. Each frame then overwrites the one
 * before in that buffer. A mismatch ends the loop and returns false, after the decoder's objects
 * have been released.
 */
#include "GifPeers.h"

#include <cstddef>
#include <cstring>

#ifdef ZEL_BENCH_SDL_IMAGE
#include <SDL_image.h>
#endif
#ifdef ZEL_BENCH_GDK_PIXBUF
// The iterator's clock is GLib's old GTimeVal.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif
#ifdef ZEL_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace bench {

namespace {

// A frame of 32-bit pixels into the host's rows; `top` is its first row.
void CopyRows(const uint8_t *top, ptrdiff_t stride, HostBuffer *host)
{
    // Steps through the source by its own stride and copies only the visible width, so row padding
    // is dropped. A negative stride walks upwards: with -40 and three rows the offsets are 0, -40
    // and -80.
    for (uint32_t y = 0; y < host->height; ++y)
        std::memcpy(host->pixels.data() + static_cast<size_t>(y) * host->stride, top + y * stride,
                    static_cast<size_t>(host->width) * 4);
}

} // namespace

#ifdef ZEL_BENCH_SDL_IMAGE
bool SdlImageGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames)
{
    // The final 1 makes SDL_image close the memory stream itself, even if loading fails.
    IMG_Animation *animation = IMG_LoadAnimation_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1);
    if (animation == nullptr)
        return false;
    bool ok = animation->count == static_cast<int>(frames);
    for (int i = 0; ok && i < animation->count; ++i) {
        SDL_Surface *s = animation->frames[i];
        ok = s->w == static_cast<int>(host->width) && s->h == static_cast<int>(host->height) &&
             s->format->BytesPerPixel == 4;
        if (ok)
            CopyRows(static_cast<const uint8_t *>(s->pixels), s->pitch, host);
    }
    IMG_FreeAnimation(animation);
    return ok;
}
#endif

#ifdef ZEL_BENCH_GDK_PIXBUF
namespace {

bool SameSize(GdkPixbuf *frame, const HostBuffer &host)
{
    return gdk_pixbuf_get_width(frame) == static_cast<int>(host.width) &&
           gdk_pixbuf_get_height(frame) == static_cast<int>(host.height) && gdk_pixbuf_get_n_channels(frame) == 4;
}

} // namespace

bool GdkPixbufGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify)
{
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gif", nullptr);
    if (loader == nullptr)
        return false;
    // Closing tells the loader that the data is complete, and it can still report an error, so
    // both calls must succeed before the animation is fetched.
    bool ok = gdk_pixbuf_loader_write(loader, file.data(), file.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbufAnimation *animation = ok ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
    if (animation == nullptr) {
        g_object_unref(loader);
        return false;
    }
    // A simulated clock starting at zero; the loop moves it by each frame's delay, so playback
    // never waits in real time.
    GTimeVal now = {0, 0};
    GdkPixbufAnimationIter *iter = gdk_pixbuf_animation_get_iter(animation, &now);
    Bytes first;
    for (uint32_t i = 0; ok && i < frames; ++i) {
        if (i > 0) {
            // Delays are in milliseconds and the clock takes microseconds: 40 becomes 40,000. The
            // advance returns false if the picture did not change, which counts as a failure here.
            g_time_val_add(&now, gdk_pixbuf_animation_iter_get_delay_time(iter) * 1000L);
            ok = gdk_pixbuf_animation_iter_advance(iter, &now);
        }
        GdkPixbuf *frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
        ok = ok && SameSize(frame, *host);
        if (!ok)
            break;
        CopyRows(gdk_pixbuf_get_pixels(frame), gdk_pixbuf_get_rowstride(frame), host);
        if (verify && i == 0)
            first = host->pixels;
    }
    // One step past the last frame should loop back to the start. Matching the saved first frame
    // confirms that the expected count spans a full cycle.
    if (ok && verify) {
        g_time_val_add(&now, gdk_pixbuf_animation_iter_get_delay_time(iter) * 1000L);
        gdk_pixbuf_animation_iter_advance(iter, &now);
        GdkPixbuf *frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
        CopyRows(gdk_pixbuf_get_pixels(frame), gdk_pixbuf_get_rowstride(frame), host);
        ok = host->pixels == first;
    }
    g_object_unref(iter);
    // The animation belongs to the loader, so it gets no unref of its own.
    g_object_unref(loader);
    return ok;
}
#endif

#ifdef ZEL_BENCH_FREEIMAGE
bool FreeImageGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames)
{
    FIMEMORY *memory = FreeImage_OpenMemory(const_cast<BYTE *>(file.data()), static_cast<DWORD>(file.size()));
    if (memory == nullptr)
        return false;
    FIMULTIBITMAP *gif = FreeImage_LoadMultiBitmapFromMemory(FIF_GIF, memory, GIF_PLAYBACK);
    bool ok = gif != nullptr && FreeImage_GetPageCount(gif) == static_cast<int>(frames);
    for (int i = 0; ok && i < static_cast<int>(frames); ++i) {
        FIBITMAP *page = FreeImage_LockPage(gif, i);
        // The null test comes first, so the later calls see only a locked page.
        ok = page != nullptr && FreeImage_GetWidth(page) == host->width && FreeImage_GetHeight(page) == host->height &&
             FreeImage_GetBPP(page) == 32;
        // FreeImage keeps its rows bottom-up.
        if (ok)
            CopyRows(FreeImage_GetScanLine(page, static_cast<int>(host->height) - 1),
                     -static_cast<ptrdiff_t>(FreeImage_GetPitch(page)), host);
        // A locked page is released even if its size or depth was wrong; FALSE says it was not
        // modified.
        if (page != nullptr)
            FreeImage_UnlockPage(gif, page, FALSE);
    }
    // The bitmap reads from the memory stream, so it is closed before the stream.
    if (gif != nullptr)
        FreeImage_CloseMultiBitmap(gif);
    FreeImage_CloseMemory(memory);
    return ok;
}
#endif

} // namespace bench
