#include "gif/GifDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Dimensions.h"
#include "core/Stream.h"

namespace zel {

namespace {

constexpr int kGraphicControlLabel = 0xF9;
constexpr int kApplicationLabel = 0xFF;

// giflib's input function: every byte comes from the host's stream.
int ReadGifBytes(GifFileType *file, GifByteType *buffer, int length)
{
    auto *source = static_cast<zelStream *>(file->UserData);
    if (source == nullptr)
        return 0;
    if (length <= 0)
        return 0;
    return static_cast<int>(ReadSome(source, buffer, static_cast<uint32_t>(length)));
}

bool IsLoopingApplication(const GifByteType *block)
{
    return block != nullptr && block[0] == 11 &&
           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

} // namespace

ImageDecoder *CreateGifDecoder()
{
    return new (std::nothrow) GifDecoder();
}

GifDecoder::GifDecoder()
{
    output.borrowed = 1;
}

GifDecoder::~GifDecoder()
{
    Reset();
}

bool GifDecoder::SetActiveFrame(zelDecoder *, uint32_t index)
{
    activeFrame = index;
    return true;
}

bool GifDecoder::Close(zelDecoder *)
{
    Reset();
    return true;
}

bool GifDecoder::ReadImageInfo(zelDecoder *record)
{
    facts.type = zelImageTypeGif;
    facts.writes = FrameWrites::Screen;
    if (!OpenGif(record->stream))
        return false;
    facts.width = screenWidth;
    facts.height = screenHeight;
    facts.frameCount = learned.frameCount;
    facts.loopCount = learned.loopCount;
    if (record->outputBgra32 != 0)
        return true;
    GifFrameRequest query;
    query.kind = RequestKind::Query;
    if (!SeekFrame(activeFrame, query))
        return false;
    facts.paletteSize = query.paletteCount;
    facts.bitsPerPixel = 8;
    return true;
}

bool GifDecoder::ReadAnimatedImageInfo(zelDecoder *)
{
    if (!CountFrames())
        return false;
    facts.frameCount = learned.frameCount;
    facts.loopCount = learned.loopCount;
    return true;
}

bool GifDecoder::OpenGif(zelStream *source)
{
    if (source == nullptr)
        return false;
    // A new file: nothing learned about another one holds.
    Reset();
    stream = source;
    SeekTo(stream, 0);
    if (!OpenHandle())
        return false;
    screenWidth = static_cast<uint32_t>(gif->SWidth);
    screenHeight = static_cast<uint32_t>(gif->SHeight);
    if (gif->SColorMap != nullptr) {
        const ColorMapObject *map = gif->SColorMap;
        int count = map->ColorCount < 256 ? map->ColorCount : 256;
        for (int i = 0; i < count; ++i)
            globalPalette[i] = OpaqueColor(map->Colors[i]);
    } else {
        for (uint32_t i = 0; i < 256; ++i)
            globalPalette[i] = 0xFF000000u | i << 16 | i << 8 | i;
    }
    return true;
}

bool GifDecoder::OpenHandle()
{
    int error = 0;
    gif = DGifOpen(stream, ReadGifBytes, &error);
    return gif != nullptr;
}

void GifDecoder::Rewind()
{
    // Back to the state right after the header, keeping what was learned and
    // the frame-0 snapshot: frame 0 is drawn again alone over the fresh fill,
    // as on the first pass.
    learned.rewound = 1;
    learned.lines.NextPass();
    pass = GifPass{};
    if (gif != nullptr) {
        DGifCloseFile(gif, nullptr);
        gif = nullptr;
    }
    // The reopen must land where the seek back says it did, on a header that
    // gives the screen of the first; anything else leaves no handle, and
    // every read then fails.
    if (!SeekToAndConfirm(stream, 0) || !OpenHandle())
        return;
    ImageFacts reopened = facts;
    reopened.width = static_cast<uint32_t>(gif->SWidth);
    reopened.height = static_cast<uint32_t>(gif->SHeight);
    if (!SameLayout(reopened, facts)) {
        DGifCloseFile(gif, nullptr);
        gif = nullptr;
    }
}

void GifDecoder::Reset()
{
    if (gif != nullptr) {
        DGifCloseFile(gif, nullptr);
        gif = nullptr;
    }
    pass = GifPass{};
    learned = GifLearned{};
    std::free(lineBuffer);
    lineBuffer = nullptr;
    lineBufferSize = 0;
}

bool GifDecoder::AllocateLineBuffer()
{
    uint32_t width = gif != nullptr && gif->SWidth > 0 ? static_cast<uint32_t>(gif->SWidth) : 1;
    if (lineBuffer != nullptr && lineBufferSize >= width)
        return true;
    std::free(lineBuffer);
    lineBuffer = static_cast<uint8_t *>(std::malloc(width));
    lineBufferSize = lineBuffer != nullptr ? width : 0;
    return lineBuffer != nullptr;
}

bool GifDecoder::SeekFrame(uint32_t index, GifFrameRequest &request)
{
    if (learned.frameCount != 0)
        index %= learned.frameCount;
    // While the count is unknown, an index of 2^31 or more stands for the
    // position before the first frame, as -1 does.
    int32_t target = index > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(index);
    if (target == pass.frame)
        return true;
    if (target == 1 && output.pixels != nullptr)
        SnapshotFirstFrame();
    return MoveToFrame(target, request);
}

bool GifDecoder::MoveToFrame(int32_t target, GifFrameRequest &request)
{
    const bool query = request.kind == RequestKind::Query;
    int32_t reached = pass.frame;
    int64_t steps = static_cast<int64_t>(target) - pass.frame;
    if (pass.frame > target) {
        Rewind();
        reached = -1;
        steps = static_cast<int64_t>(target) + 1;
    }
    for (; steps > 0; --steps) {
        // No handle: the reopen of a rewind failed.
        if (gif == nullptr)
            return false;
        // Nothing beyond the trailer is read.
        if (pass.record == GifRecord::End)
            break;
        if (!ReadNextFrame(request))
            return false;
        ++reached;
        // A query stops at the next image's descriptor, whatever index it
        // asked for.
        if (query)
            break;
    }
    if (query) {
        if (pass.record == GifRecord::End && learned.frameCount == 0)
            learned.frameCount = static_cast<uint32_t>(pass.frame + 1);
        return true;
    }
    if (steps > 0) {
        // Asked past the last frame: the count is the number of frames met,
        // and the index wraps like any later one. An animation without
        // images still has its empty frame 0.
        pass.frame = reached < 0 ? 0 : reached;
        if (learned.frameCount != 0)
            return true;
        learned.frameCount = static_cast<uint32_t>(pass.frame) + 1;
        if (static_cast<uint32_t>(target) % learned.frameCount == static_cast<uint32_t>(pass.frame))
            return true;
        return SeekFrame(static_cast<uint32_t>(target), request);
    }
    pass.frame = target;
    if (pass.record == GifRecord::End && learned.frameCount == 0)
        learned.frameCount = static_cast<uint32_t>(pass.frame) + 1;
    return true;
}

bool GifDecoder::ReadRecordType()
{
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR)
        return false;
    pass.record = static_cast<GifRecord>(type);
    return true;
}

bool GifDecoder::ReadNextFrame(GifFrameRequest &request)
{
    if (gif == nullptr)
        return false;
    if (pass.record == GifRecord::None && !ReadRecordType()) {
        Reset();
        return false;
    }
    const bool query = request.kind == RequestKind::Query;
    bool imageSeen = false;
    bool disposed = false;
    for (;;) {
        // Handle the record at the position.
        switch (pass.record) {
        case GifRecord::Extension: {
            uint32_t delay = 0;
            if (!ReadExtension(&delay)) {
                // A broken extension ends the animation.
                pass.record = GifRecord::End;
                return true;
            }
            if (delay != 0)
                pass.pendingDelay = delay * 10;
            break;
        }
        case GifRecord::Image:
            imageSeen = true;
            request.delay = pass.pendingDelay;
            if (query) {
                if (ReadImage(request))
                    return true;
                pass.record = GifRecord::End;
                return true;
            }
            pass.pendingDelay = 100;
            if (!ReadImage(request)) {
                // An unreadable, off-screen or undrawable image ends the animation.
                pass.record = GifRecord::End;
                return true;
            }
            break;
        case GifRecord::None:
        case GifRecord::End:
            break;
        }

        // Move to the next record.
        if (!ReadRecordType()) {
            // Garbage or truncation after a record ends the animation.
            pass.record = GifRecord::End;
            return true;
        }

        // The image's disposal prepares the canvas for the image that follows.
        if (imageSeen && !disposed && pass.record != GifRecord::End) {
            if (request.kind == RequestKind::Draw) {
                if (!DisposeFrame())
                    return false;
            } else if (pass.disposal == 3) {
                learned.previousUsed = 1;
            } else if (pass.disposal == 4) {
                learned.firstFrameUsed = 1;
            }
            disposed = true;
        }

        if ((imageSeen && pass.record == GifRecord::Image) || pass.record == GifRecord::End)
            return true;
    }
}

bool GifDecoder::ReadExtension(uint32_t *delay)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    // A graphic control block shorter than its four fields is ignored.
    if (code == kGraphicControlLabel && block != nullptr && block[0] >= 4) {
        uint8_t flags = block[1];
        pass.transparencyEnabled = flags & 1;
        if (pass.transparencyEnabled)
            pass.transparentIndex = block[4];
        pass.disposal = static_cast<uint8_t>((flags >> 2) & 7);
        uint32_t centiseconds = LoadLe16(block + 2);
        *delay = centiseconds != 0 ? centiseconds : 10;
    } else if (code == kApplicationLabel && IsLoopingApplication(block)) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
        if (block != nullptr && block[0] == 3 && block[1] == 1) {
            uint32_t repeats = LoadLe16(block + 2);
            learned.loopCount = repeats == 0 ? 0 : repeats + 1;
        }
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

bool GifDecoder::ReadImage(GifFrameRequest &request)
{
    if (gif == nullptr || pass.descriptor == DescriptorState::Failed)
        return false;
    if (pass.descriptor != DescriptorState::Pending) {
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            pass.descriptor = DescriptorState::Failed;
            return false;
        }
        // giflib keeps a record of every descriptor read; only the current
        // one is needed, so memory stays flat however many frames there are.
        GifFreeSavedImages(gif);
        gif->SavedImages = nullptr;
        gif->ImageCount = 0;
        ++pass.images;
    }
    const GifImageDesc &image = gif->Image;
    // Images are not clipped: one reaching past the logical screen is refused.
    if (image.Left + image.Width > gif->SWidth || image.Top + image.Height > gif->SHeight)
        return false;
    request.x = image.Left;
    request.y = image.Top;
    request.width = static_cast<uint32_t>(image.Width);
    request.height = static_cast<uint32_t>(image.Height);
    pass.descriptor = DescriptorState::Pending;
    if (request.kind == RequestKind::Query) {
        QueryFrameFormat(request);
        return true;
    }
    pass.descriptor = DescriptorState::None;
    if (lineBufferSize < static_cast<uint32_t>(gif->SWidth))
        return false;
    if (request.kind == RequestKind::Skip) {
        SkipImage();
        return true;
    }
    return DrawFrame(request);
}

void GifDecoder::SkipImage()
{
    const GifImageDesc &image = gif->Image;
    if (image.Width <= 0 || image.Height <= 0) {
        SkipImageData();
        return;
    }
    const uint32_t ordinal = pass.images - 1;
    if (learned.lines.Find(ordinal, image) != nullptr) {
        learned.lines.Release(ordinal);
        SkipImageData();
        return;
    }
    uint8_t *kept = learned.lines.Keep(ordinal, image);
    for (int row = 0; row < image.Height; ++row) {
        uint8_t *line = kept != nullptr ? kept + static_cast<size_t>(row) * static_cast<size_t>(image.Width)
                                        : lineBuffer + image.Left;
        // A damaged line ends the skip; the next record read decides. Lines
        // short of a whole image are not kept.
        if (DGifGetLine(gif, line, image.Width) == GIF_ERROR) {
            learned.lines.Release(ordinal);
            return;
        }
    }
}

// An image of no area has no lines to read, but its data blocks stand
// between its descriptor and the next record.
bool GifDecoder::SkipImageData()
{
    int codeSize = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

bool GifDecoder::CountFrames()
{
    if (learned.frameCount != 0 || pass.record == GifRecord::End)
        return true;
    if (!AllocateLineBuffer())
        return false;
    learned.lines.StartFilling();
    GifFrameRequest skip;
    while (learned.frameCount == 0) {
        if (!MoveToFrame(pass.frame + 1, skip))
            break;
    }
    Rewind();
    return true;
}

KeptLines &KeptLines::operator=(KeptLines &&other) noexcept
{
    if (this != &other) {
        Clear();
        images = other.images;
        capacity = other.capacity;
        bytes = other.bytes;
        use = other.use;
        other.images = nullptr;
        other.capacity = 0;
        other.bytes = 0;
        other.use = Use::None;
    }
    return *this;
}

void KeptLines::Clear()
{
    use = Use::None;
    if (images == nullptr)
        return;
    for (uint32_t i = 0; i < capacity; ++i)
        std::free(images[i].lines);
    std::free(images);
    images = nullptr;
    capacity = 0;
    bytes = 0;
    use = Use::None;
}

void KeptLines::StartFilling()
{
    Clear();
    use = Use::Filling;
}

void KeptLines::NextPass()
{
    if (use == Use::Filling)
        use = Use::Serving;
    else
        Clear();
}

uint8_t *KeptLines::Keep(uint32_t ordinal, const GifImageDesc &image)
{
    if (use != Use::Filling || image.Width <= 0 || image.Height <= 0)
        return nullptr;
    const uint64_t size = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height);
    if (ordinal >= capacity) {
        // The index grows by doubling, its room counted against the budget.
        uint64_t grown = std::max<uint64_t>(uint64_t{capacity} * 2, 16);
        while (grown <= ordinal)
            grown *= 2;
        const uint64_t added = (grown - capacity) * sizeof(Image);
        if (bytes + added + size > kBudget)
            return nullptr;
        auto *larger = static_cast<Image *>(std::realloc(images, static_cast<size_t>(grown) * sizeof(Image)));
        if (larger == nullptr)
            return nullptr;
        std::fill(larger + capacity, larger + grown, Image{0, 0, 0, 0, nullptr});
        images = larger;
        capacity = static_cast<uint32_t>(grown);
        bytes += added;
    }
    Image &kept = images[ordinal];
    if (kept.lines != nullptr || bytes + size > kBudget)
        return nullptr;
    kept.lines = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
    if (kept.lines == nullptr)
        return nullptr;
    kept.left = image.Left;
    kept.top = image.Top;
    kept.width = image.Width;
    kept.height = image.Height;
    bytes += size;
    return kept.lines;
}

const uint8_t *KeptLines::Find(uint32_t ordinal, const GifImageDesc &image) const
{
    if (use != Use::Serving || ordinal >= capacity)
        return nullptr;
    const Image &kept = images[ordinal];
    // The stream may hold other bytes on this pass: lines are used only for
    // the rectangle they were read for.
    if (kept.lines == nullptr || kept.left != image.Left || kept.top != image.Top || kept.width != image.Width ||
        kept.height != image.Height)
        return nullptr;
    return kept.lines;
}

void KeptLines::Release(uint32_t ordinal)
{
    if (ordinal >= capacity || images[ordinal].lines == nullptr)
        return;
    std::free(images[ordinal].lines);
    images[ordinal].lines = nullptr;
    bytes -= static_cast<uint64_t>(images[ordinal].width) * static_cast<uint64_t>(images[ordinal].height);
}

} // namespace zel
