/*
 * Compiles stb_image into this file, which puts its internal GIF functions within reach, and wraps
 * them as a frame-by-frame decoder beside a plain still decode. The GIF state lives from
 * constructor to destructor, and stb reads `data` in place, so the input must outlive the object.
 */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "StbImage.h"

#include "Cases.h"

namespace bench {

struct StbGifFrames::State {
    stbi__context context;
    stbi__gif gif;
};

// The parentheses zero the state; stb recognises the first frame by gif.out being null.
StbGifFrames::StbGifFrames(const uint8_t *data, size_t size) : state_(new State())
{
    stbi__start_mem(&state_->context, data, static_cast<int>(size));
}

StbGifFrames::~StbGifFrames()
{
    STBI_FREE(state_->gif.out);
    STBI_FREE(state_->gif.history);
    STBI_FREE(state_->gif.background);
    delete state_;
}

const uint8_t *StbGifFrames::Next(const uint8_t *twoBack)
{
    int components = 0;
    stbi_uc *frame = stbi__gif_load_next(&state_->context, &state_->gif, &components, 4, const_cast<stbi_uc *>(twoBack));
    // At the end stb returns the context's own address instead of pixels. A decode error gives
    // null, so callers see both as null.
    if (frame == reinterpret_cast<stbi_uc *>(&state_->context))
        return nullptr;
    return frame;
}

bool StbDecodeStill(const Bytes &file, HostBuffer *host)
{
    int w = 0, h = 0, n = 0;
    stbi_uc *p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    bool ok = p != nullptr && static_cast<uint32_t>(w) == host->width;
    stbi_image_free(p);
    return ok;
}

} // namespace bench
