#pragma once

#include <cstdint>

#include "Cases.h"

namespace bench {

// Other GIF decoders, each built only when its package is installed. Every
// one composes all frames of `file` in order and copies each composed frame
// into `host` in its own 32-bit layout; false unless there were exactly
// `frames` frames of the host's size.

// SDL_image decodes the whole animation in one call (IMG_LoadAnimation_RW);
// the frames are copied out afterwards.
bool SdlImageGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames);

// gdk-pixbuf's loader fed from memory, then its animation iterator advanced
// by each frame's delay. It has no frame count, so `verify` also checks that
// one step more wraps around to the first frame.
bool GdkPixbufGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify);

// FreeImage in GIF_PLAYBACK mode over a memory stream, one locked page per frame.
bool FreeImageGifFrames(const Bytes &file, HostBuffer *host, uint32_t frames);

} // namespace bench
