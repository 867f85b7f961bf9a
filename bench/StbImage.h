#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// stb_image's GIF decoder one frame at a time (its public call decodes every
// frame into one growing block). Each frame is the composed canvas in RGBA.
class StbGifFrames {
public:
    StbGifFrames(const uint8_t *data, size_t size);
    ~StbGifFrames();
    StbGifFrames(const StbGifFrames &) = delete;
    StbGifFrames &operator=(const StbGifFrames &) = delete;

    // The next frame, or null at the end. `twoBack` is the frame delivered two
    // frames earlier (for restore-to-previous), or null.
    const uint8_t *Next(const uint8_t *twoBack);

private:
    struct State;
    State *state_;
};

} // namespace bench
