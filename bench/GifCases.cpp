// Animated GIF, 32-bit frames in order: the library against giflib with a
// straightforward composition doing the same clear and canvas copies per
// frame, stb_image frame by frame, and SDL_image, gdk-pixbuf and FreeImage
// where they are installed.
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"
#include "GifPeers.h"
#include "StbImage.h"
#include "zelImage.h"

namespace bench {

namespace {

// What the decoder may keep of the lines its count pass read.
constexpr int64_t kLineCacheBudget = 16 * kMiB;

// giflib's input callback. The stream comes back through UserData, where DGifOpen put its first
// argument, and the returned byte count tells giflib whether it got everything it asked for.
int GifRead(GifFileType *gif, GifByteType *buffer, int length)
{
    return static_cast<int>(StreamRead(static_cast<zelStream *>(gif->UserData), buffer, static_cast<size_t>(length)));
}

// The part of the canvas one image covers, in pixels from the top left corner.
struct Rect {
    int left, top, width, height;
};

// The composed picture after each frame, as the library keeps it.
class GifComposer {
public:
    // Borrows `output` and never frees it. Its copies treat the picture as one block of width *
    // height * 4 bytes, so the rows must follow each other without padding.
    GifComposer(uint8_t *output, uint32_t width, uint32_t height)
        : output_(output), width_(width), height_(height), size_(static_cast<size_t>(width) * height * 4)
    {
    }
    // Each buffer is allocated on first need, so some may still be null here, which free()
    // accepts.
    ~GifComposer()
    {
        std::free(canvas_);
        std::free(previous_);
        std::free(first_);
    }

    // Keeps the first composed frame for disposal 4. It must run after the first frame is drawn
    // and before the next Prepare overwrites the output; later calls change nothing.
    void SnapshotFirst()
    {
        if (first_ == nullptr) {
            first_ = static_cast<uint8_t *>(std::malloc(size_));
            std::memcpy(first_, output_, size_);
        }
    }

    // Sets up the output for the next image, which is then drawn over it. Call it once per image,
    // after the Dispose of the image before.
    void Prepare()
    {
        // No canvas yet means no image has been disposed of, so the first frame starts from
        // transparent black.
        if (canvas_ != nullptr) {
            std::memcpy(output_, canvas_, size_);
            if (previous_ == nullptr)
                previous_ = static_cast<uint8_t *>(std::malloc(size_));
            // Saved before the image is drawn, because disposal 3 needs the pixels that were there
            // underneath it.
            std::memcpy(previous_, canvas_, size_);
        } else {
            std::memset(output_, 0, size_);
        }
    }

    // Turns the frame just shown into the canvas the next one starts from. Only the canvas
    // changes; the output still shows the finished frame until Prepare, which is what lets
    // SnapshotFirst run after this.
    void Dispose(int disposal, const Rect &r)
    {
        if (canvas_ == nullptr)
            canvas_ = static_cast<uint8_t *>(std::calloc(size_, 1));
        // The whole frame is carried over first, then the disposal alters only the image's own
        // rectangle.
        std::memcpy(canvas_, output_, size_);
        // Disposal 3 takes the pixels from before this image, 4 those of the first frame. Either
        // source is still null while the first frame itself is disposed of, and that frame then
        // simply stays.
        const uint8_t *from = disposal == 3 ? previous_ : disposal == 4 ? first_ : nullptr;
        if (disposal != 2 && from == nullptr)
            return;
        for (int y = r.top; y < r.top + r.height; ++y) {
            // Byte offset of the rectangle's row: on a 480 wide canvas, top 2 and left 10 give (2
            // * 480 + 10) * 4 = 3880. The same offset serves source and target, as all buffers
            // share one layout.
            size_t at = (static_cast<size_t>(y) * width_ + static_cast<size_t>(r.left)) * 4;
            if (disposal == 2)
                std::memset(canvas_ + at, 0, static_cast<size_t>(r.width) * 4);
            else
                std::memcpy(canvas_ + at, from + at, static_cast<size_t>(r.width) * 4);
        }
    }

private:
    uint8_t *output_;
    uint32_t width_, height_;
    size_t size_;
    // What the next frame starts from; null until the first Dispose.
    uint8_t *canvas_ = nullptr;
    // The canvas as it was before the latest image was drawn; null until the second frame.
    uint8_t *previous_ = nullptr;
    uint8_t *first_ = nullptr;
};

// Converts a giflib map to 256 opaque pixels with alpha in the top byte. Pure red becomes
// 0xFFFF0000, which a little-endian machine stores as B, G, R, A. A null map gives an all-zero
// table.
void FillTable(const ColorMapObject *map, uint32_t *table)
{
    // Entries past the end of a short map stay transparent black, so any 8-bit index can be looked
    // up.
    std::memset(table, 0, 256 * sizeof(uint32_t));
    if (map == nullptr)
        return;
    int count = map->ColorCount < 256 ? map->ColorCount : 256;
    for (int i = 0; i < count; ++i) {
        const GifColorType &c = map->Colors[i];
        table[i] = 0xFF000000u | static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
    }
}

// The colours an image draws with: its own map or the global one, the
// transparent entry (key, or -1 for none) cleared.
void ImageTable(const GifImageDesc &d, const uint32_t *global, int key, uint32_t *table)
{
    // A local map replaces the global one entirely: with 16 local colours, entries 16 to 255 are
    // zero and not taken from the global map.
    if (d.ColorMap != nullptr)
        FillTable(d.ColorMap, table);
    else
        std::memcpy(table, global, 256 * sizeof(uint32_t));
    if (key >= 0)
        table[key] = 0;
}

// An extension record: a graphic control block sets the next image's
// transparency and disposal. False on a giflib error.
bool ReadExtension(GifFileType *gif, int *key, int *disposal)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    // block[0] holds the length, so the fields start at block[1]. A packed byte of 9 has bit 0
    // set, so the key is block[4], and 9 >> 2 & 7 gives disposal 2.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        *key = (block[1] & 1) != 0 ? block[4] : -1;
        *disposal = block[1] >> 2 & 7;
    }
    // The remaining sub-blocks have to be read up to the null that ends them, for other extension
    // kinds too; otherwise the next record type would be read from the middle of this one.
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

// The lines of the image whose descriptor was just read, drawn straight into
// 32-bit rows `stride` bytes apart; false when a line cannot be read.
bool DrawImageLines(GifFileType *gif, const GifImageDesc &d, const uint32_t *table, int key, GifPixelType *line,
                    uint8_t *screen, size_t stride)
{
    // First row and row step of the four interlace passes. For 10 rows the lines arrive as 0, 8,
    // then 4, then 2, 6, then 1, 3, 5, 7, 9, so each row is drawn exactly once.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
        int start = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
        for (int r = start; r < d.Height; r += step) {
            // Lines come in file order, and `r` is the picture row the line belongs to.
            if (DGifGetLine(gif, line, d.Width) == GIF_ERROR)
                return false;
            auto *row = reinterpret_cast<uint32_t *>(screen + static_cast<size_t>(d.Top + r) * stride) + d.Left;
            for (int i = 0; i < d.Width; ++i) {
                GifPixelType v = line[i];
                // A transparent pixel leaves what the earlier frames put there. With no
                // transparency the key is -1, which an unsigned 8-bit index never equals.
                if (v != key)
                    row[i] = table[v];
            }
        }
    }
    return true;
}

// Composes one frame per image record, going through SnapshotFirst, Prepare and the drawing, with
// Dispose put off until another record follows. A read error ends the loop, and the result then
// depends on whether exactly `frames` images were drawn in full.
bool GiflibGif(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    BenchStream source(file);
    int error = 0;
    GifFileType *gif = DGifOpen(source.stream(), GifRead, &error);
    if (gif == nullptr)
        return false;
    const uint32_t width = static_cast<uint32_t>(gif->SWidth);
    GifComposer composer(host->pixels.data(), width, static_cast<uint32_t>(gif->SHeight));
    uint32_t global[256], table[256];
    FillTable(gif->SColorMap, global);
    auto *line = static_cast<GifPixelType *>(std::malloc(width));
    // Set while the last drawn image still waits for its disposal. At the terminator it is
    // dropped, so the final frame costs no extra canvas copies.
    bool pending = false;
    int key = -1, disposal = 0;
    Rect last{};
    uint32_t drawn = 0;
    bool ok = true;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break;
        // This has to come before the record is handled: a graphic control block would overwrite
        // `disposal` with the value meant for the next image.
        if (pending && type != TERMINATE_RECORD_TYPE) {
            composer.Dispose(disposal, last);
            pending = false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, &key, &disposal))
                break;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                break;
            const GifImageDesc &d = gif->Image;
            // The output still holds frame one here, and Prepare is about to replace it.
            if (drawn == 1)
                composer.SnapshotFirst();
            composer.Prepare();
            ImageTable(d, global, key, table);
            ok = DrawImageLines(gif, d, table, key, line, host->pixels.data(), host->stride);
            if (!ok)
                break;
            ++drawn;
            // Each frame is folded into the digest so far, so the final value depends on the
            // content and the order of all frames.
            if (verify)
                *digest = Digest(*digest, host->pixels.data(), host->pixels.size());
            pending = true;
            last = Rect{d.Left, d.Top, d.Width, d.Height};
        } else {
            break;
        }
    }
    std::free(line);
    DGifCloseFile(gif, &error);
    // Running out of records is no failure in itself; a missing or surplus frame shows up in the
    // count.
    return ok && drawn == frames;
}

// The lean loop a host would write on giflib for 32-bit frames into one
// buffer it keeps: each image drawn straight into the buffer, disposal 2
// clearing its rectangle and disposal 3 putting back what the rectangle held.
bool GiflibLeanGif(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    BenchStream source(file);
    int error = 0;
    GifFileType *gif = DGifOpen(source.stream(), GifRead, &error);
    if (gif == nullptr)
        return false;
    const auto width = static_cast<size_t>(gif->SWidth);
    uint8_t *screen = host->pixels.data();
    // The buffer doubles as the canvas: whatever is not undone below stays for the next frame, so
    // only the start needs a full clear.
    std::memset(screen, 0, host->pixels.size());
    uint32_t global[256], table[256];
    FillTable(gif->SColorMap, global);
    std::vector<GifPixelType> line(width);
    // Holds just the rectangle a disposal 3 image covers, its rows packed without gaps.
    std::vector<uint8_t> saved;
    bool pending = false;
    // `lastDisposal` belongs to the image already drawn. By the time that image is undone, the
    // next control block may have changed `disposal`.
    int key = -1, disposal = 0, lastDisposal = 0;
    Rect last{};
    uint32_t drawn = 0;
    bool ok = true;
    auto rowAt = [&](int y, int x) {
        return screen + static_cast<size_t>(y) * host->stride + static_cast<size_t>(x) * 4;
    };
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break;
        // The undo waits for the next image itself, since it changes the buffer the caller sees.
        // Trailing extensions therefore leave the last frame intact.
        if (pending && type == IMAGE_DESC_RECORD_TYPE) {
            for (int y = last.top; y < last.top + last.height; ++y) {
                const size_t bytes = static_cast<size_t>(last.width) * 4;
                if (lastDisposal == 2)
                    std::memset(rowAt(y, last.left), 0, bytes);
                else if (lastDisposal == 3)
                    std::memcpy(rowAt(y, last.left), saved.data() + static_cast<size_t>(y - last.top) * bytes, bytes);
            }
            pending = false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, &key, &disposal))
                break;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                break;
            const GifImageDesc &d = gif->Image;
            // Before the first frame there is nothing to put back.
            if (disposal == 3 && drawn > 0) {
                // Copied after the previous image was undone and before this one is drawn, so it
                // is exactly the state to return to.
                const size_t bytes = static_cast<size_t>(d.Width) * 4;
                saved.resize(bytes * static_cast<size_t>(d.Height));
                for (int y = 0; y < d.Height; ++y)
                    std::memcpy(saved.data() + static_cast<size_t>(y) * bytes, rowAt(d.Top + y, d.Left), bytes);
            }
            ImageTable(d, global, key, table);
            ok = DrawImageLines(gif, d, table, key, line.data(), screen, host->stride);
            if (!ok)
                break;
            ++drawn;
            if (verify)
                *digest = Digest(*digest, host->pixels.data(), host->pixels.size());
            // `drawn` already counts this image, so `drawn > 1` matches the `drawn > 0` of the
            // save above: a first frame with disposal 3 has nothing saved and stays. Other
            // disposals than 2 and 3 need no undo.
            pending = disposal == 2 || (disposal == 3 && drawn > 1);
            lastDisposal = disposal;
            last = Rect{d.Left, d.Top, d.Width, d.Height};
        } else {
            break;
        }
    }
    DGifCloseFile(gif, &error);
    return ok && drawn == frames;
}

// The whole file read at once (giflib's slurp, rows de-interlaced by it),
// then every image composed as above: what a host pays that gets the count
// from the slurp.
bool GiflibSlurpGif(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    BenchStream source(file);
    int error = 0;
    GifFileType *gif = DGifOpen(source.stream(), GifRead, &error);
    if (gif == nullptr)
        return false;
    // All images are decoded into memory before the first one is composed. A wrong count fails
    // here and skips the loop.
    bool ok = DGifSlurp(gif) == GIF_OK && static_cast<uint32_t>(gif->ImageCount) == frames;
    GifComposer composer(host->pixels.data(), static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
    uint32_t global[256], table[256];
    FillTable(gif->SColorMap, global);
    for (int k = 0; ok && k < gif->ImageCount; ++k) {
        const SavedImage &image = gif->SavedImages[k];
        const GifImageDesc &d = image.ImageDesc;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        // The result is not needed: an image without a control block ends up with no transparent
        // index and disposal 0.
        DGifSavedExtensionToGCB(gif, k, &control);
        // Index 1 is the second image, the same moment as `drawn == 1` in GiflibGif.
        if (k == 1)
            composer.SnapshotFirst();
        composer.Prepare();
        const int key = control.TransparentColor;
        ImageTable(d, global, key, table);
        for (int r = 0; r < d.Height; ++r) {
            uint8_t *start = host->pixels.data() + static_cast<size_t>(d.Top + r) * host->stride;
            auto *row = reinterpret_cast<uint32_t *>(start) + d.Left;
            // One byte per pixel in rows of d.Width, already in top to bottom order, so no
            // interlace passes are needed.
            const GifPixelType *in = image.RasterBits + static_cast<size_t>(r) * d.Width;
            for (int i = 0; i < d.Width; ++i) {
                if (in[i] != key)
                    row[i] = table[in[i]];
            }
        }
        if (verify)
            *digest = Digest(*digest, host->pixels.data(), host->pixels.size());
        // No frame follows the last image, so its disposal is skipped, as in GiflibGif.
        if (k + 1 < gif->ImageCount)
            composer.Dispose(control.DisposalMode, Rect{d.Left, d.Top, d.Width, d.Height});
    }
    // This also frees the saved images, so `image` and `d` must not be used past this point.
    DGifCloseFile(gif, &error);
    return ok;
}

// Counting first against reading the frames alone, and against the slurp.
Case CountThenFramesCase(const char *name, const char *description, const Bytes *file, const Animation &a)
{
    Case c;
    c.name = name;
    c.description = description;
    c.units = a.frames;
    c.frames = true;
    // Widened before multiplying so that large sizes cannot overflow 32 bits; 480 x 270 gives
    // 518,400 bytes.
    const int64_t canvas = static_cast<int64_t>(a.width) * a.height * 4;
    c.heapLimit = 3 * canvas + kLineCacheBudget + kMiB;
    c.heapLimitText = "3 canvases + 16 MiB of kept lines + 1 MiB";
    // Only the pointer to the file is kept, so the dataset must outlive the case. The candidates
    // of one build share a host buffer through the shared_ptr and so must not run at the same
    // time.
    c.build = [file, a] {
        auto host = std::make_shared<HostBuffer>(a.width, a.height, 4);
        std::vector<Candidate> list;
        // The library's run goes first, because the harness measures the others against entry 0.
        list.push_back({"library, count then frames", [=](bool verify, uint32_t *digest) {
                            return ZelCountThenFrames(*file, host.get(), a.frames, verify, digest);
                        }});
        // The ratio is this candidate's time over the library's. If the frames alone take 10 ms
        // and counting plus frames 11 ms, it is 0.909 and just meets the target.
        list.push_back({"library, frames alone",
                        [=](bool verify, uint32_t *digest) {
                            return ZelDecodeFrames(*file, host.get(), a.frames, verify, digest);
                        },
                        true, 1.0 / 1.10, ">= 0.909 (time <= 1.10x)"});
        list.push_back({"giflib slurp + same composition",
                        [=](bool verify, uint32_t *digest) {
                            return GiflibSlurpGif(*file, host.get(), a.frames, verify, digest);
                        },
                        true});
        return list;
    };
    return c;
}

} // namespace

// Makes the composition above callable from outside the unnamed namespace.
bool GiflibFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    return GiflibGif(file, host, frames, verify, digest);
}

// Appends three cases that keep pointers into `data`, so `data` must stay alive and in place while
// they can run.
void AddGifCases(std::vector<Case> *cases, const Dataset &data)
{
    const Animation a = data.animation;
    Case c;
    c.name = "gif-animation";
    c.description = "480 x 270 GIF, 100 frames, transparency, disposal 1/2/3, some interlaced and local maps; "
                    "32-bit frames in order";
    c.units = a.frames;
    c.frames = true;
    const int64_t canvas = static_cast<int64_t>(a.width) * a.height * 4;
    c.heapLimit = 3 * canvas + kMiB;
    c.heapLimitText = "3 canvases + 1 MiB";
    const Bytes *file = &data.gif;
    c.build = [file, a] {
        auto host = std::make_shared<HostBuffer>(a.width, a.height, 4);
        // stb_image needs the frame two back when it composes, so the last frames are kept in
        // three slots used in turn.
        auto ring = std::make_shared<std::vector<Bytes>>(3, Bytes(host->pixels.size()));
        std::vector<Candidate> list;
        list.push_back({"library", [=](bool verify, uint32_t *digest) {
                            return ZelDecodeFrames(*file, host.get(), a.frames, verify, digest);
                        }});
        list.push_back({"giflib + same composition",
                        [=](bool verify, uint32_t *digest) {
                            return GiflibGif(*file, host.get(), a.frames, verify, digest);
                        },
                        true, 0.90, ">= 0.90"});
        list.push_back({"giflib + lean composition into the buffer",
                        [=](bool verify, uint32_t *digest) {
                            return GiflibLeanGif(*file, host.get(), a.frames, verify, digest);
                        },
                        true, 1.0 / 1.10, ">= 0.909 (time <= 1.10x)"});
        list.push_back({"stb_image, frame by frame (RGBA)",
                        [=](bool, uint32_t *) {
                            StbGifFrames frames(file->data(), file->size());
                            uint32_t count = 0;
                            for (;; ++count) {
                                // For frame 3 this reads slot 1 and the result goes to slot 0, so
                                // the frame being read is not overwritten. The first two frames
                                // have none two back and pass null.
                                const uint8_t *twoBack = count >= 2 ? (*ring)[(count - 2) % 3].data() : nullptr;
                                const uint8_t *frame = frames.Next(twoBack);
                                if (frame == nullptr)
                                    break;
                                std::memcpy((*ring)[count % 3].data(), frame, host->pixels.size());
                            }
                            return count == a.frames;
                        },
                        false, 1.0, "> 1 (faster)"});
#ifdef ZEL_BENCH_SDL_IMAGE
        // Its pixels come in a layout of its own, so its digest is not compared; a ratio above 1
        // means the library is faster.
        list.push_back({"SDL_image, whole animation in one call",
                        [=](bool, uint32_t *) { return SdlImageGifFrames(*file, host.get(), a.frames); }, false, 1.0,
                        "> 1 (faster)"});
#endif
#ifdef ZEL_BENCH_GDK_PIXBUF
        list.push_back({"gdk-pixbuf, animation iterator frame by frame",
                        [=](bool verify, uint32_t *) {
                            // `verify` is passed on so that the extra step past the last frame is
                            // taken in the warm-up run and not in the timed ones.
                            return GdkPixbufGifFrames(*file, host.get(), a.frames, verify);
                        },
                        false, 1.0, "> 1 (faster)"});
#endif
#ifdef ZEL_BENCH_FREEIMAGE
        list.push_back({"FreeImage, GIF_PLAYBACK page by page",
                        [=](bool, uint32_t *) { return FreeImageGifFrames(*file, host.get(), a.frames); }, false, 1.0,
                        "> 1 (faster)"});
#endif
        return list;
    };
    cases->push_back(std::move(c));
    cases->push_back(CountThenFramesCase("gif-count-then-frames",
                                         "the same animation: frame count first, then 32-bit frames in order",
                                         file, a));
    // With a single image, the cost of counting first has no further frames to spread over.
    cases->push_back(CountThenFramesCase("gif-still-count-then-frames",
                                         "its first frame alone as a 480 x 270 one-image GIF: count, then the frame",
                                         &data.gifStill, Animation{a.width, a.height, 1}));
}

} // namespace bench
