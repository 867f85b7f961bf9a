/*
 * Feeds each frame of an animated PNG to libpng as if it were a small PNG file of its own. Two
 * free functions look through the chunks around the first IDAT; ApngFrameStream then keeps the
 * header facts and moves along the file frame by frame. BeginFrame positions the stream on a
 * frame's first data chunk and builds the opening bytes, and libpng's reads then drive Serve
 * through its phases until an IEND is handed out. The stream position, the pending chunk header
 * and the sequence counter are shared by all these steps, so the order is Start, BeginFrame from 0
 * upwards, then FinishFile.
 */
#include "ApngFrameStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/Stream.h"

namespace zel {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Continues a running CRC: 0 starts one, and a previous result carries it on over the next bytes.
uint32_t Crc(uint32_t crc, const uint8_t *data, size_t length)
{
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

// The CRC of A followed by B, from the CRCs of both and B's length.
uint32_t CombineCrc(uint32_t first, uint32_t second, uint32_t secondLength)
{
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

// Reads and discards instead of seeking, so a file that ends too early is noticed here. 2500 bytes
// go as reads of 1024, 1024 and 452.
bool SkipBytes(zelStream *stream, uint64_t bytes)
{
    uint8_t scratch[1024];
    while (bytes > 0) {
        auto n = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof(scratch)));
        if (!ReadExactly(stream, scratch, n))
            return false;
        bytes -= n;
    }
    return true;
}

bool IsType(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Reads a chunk's data of `length` bytes and its CRC; true when they match.
bool ReadIntactChunk(zelStream *stream, const uint8_t *type, uint8_t *data, uint32_t length, bool *intact)
{
    uint8_t crc[4];
    if (!ReadExactly(stream, data, length) || !ReadExactly(stream, crc, 4))
        return false;
    *intact = Crc(Crc(0, type, 4), data, length) == png_get_uint_32(crc);
    // A mismatch is no failure of the call: it is reported through `intact` alone, and the stream
    // stands after the CRC either way.
    return true;
}

} // namespace

bool ReadAnimationChunks(zelStream *stream, PngAnimationChunks *chunks)
{
    // Without an acTL, frameCount is not written, and firstControl is filled only from an intact
    // fcTL; go by haveActl and firstControlState before using them.
    chunks->haveActl = false;
    chunks->firstControlState = FirstControl::Absent;
    bool actlRead = false;
    for (;;) {
        uint8_t header[8];
        if (!ReadExactly(stream, header, 8))
            return false;
        const uint32_t length = png_get_uint_32(header);
        const uint8_t *type = header + 4;
        // Tested ahead of the type, so a first IDAT with an impossible length is refused too.
        if (length > PNG_UINT_31_MAX)
            return false;
        if (IsType(type, "IDAT"))
            return true;
        bool intact = false;
        if (IsType(type, "acTL") && !actlRead) {
            // The first acTL decides; a damaged one leaves a still image.
            actlRead = true;
            uint8_t data[8];
            // An acTL of another length is passed over with `intact` still false, which gives 0
            // frames below.
            if (length == 8) {
                if (!ReadIntactChunk(stream, type, data, 8, &intact))
                    return false;
            } else if (!SkipBytes(stream, length + 4ull)) {
                return false;
            }
            // No file holds more fcTL chunks than 2^31 - 1; the play count is
            // reported nowhere and refuses nothing, so it is not read.
            uint32_t frames = intact ? png_get_uint_32(data) : 0;
            // A count of 0 or of 0x80000000 and above means no animation, the same as a missing
            // acTL.
            chunks->haveActl = frames != 0 && frames <= PNG_UINT_31_MAX;
            chunks->frameCount = chunks->haveActl ? frames : 0;
        } else if (IsType(type, "fcTL") && chunks->firstControlState == FirstControl::Absent) {
            uint8_t data[26];
            if (length == 26) {
                if (!ReadIntactChunk(stream, type, data, 26, &intact))
                    return false;
            } else if (!SkipBytes(stream, length + 4ull)) {
                return false;
            }
            // A wrong length counts as damage as well. Either result ends the Absent state, so a
            // later fcTL before the IDAT is skipped and cannot replace this one.
            chunks->firstControlState = intact ? FirstControl::Intact : FirstControl::Damaged;
            // ParseFrameControl returns the sequence number, and the first one in the file has to
            // be 0.
            if (intact && ParseFrameControl(data, &chunks->firstControl) != 0)
                return false;
        } else if (!SkipBytes(stream, length + 4ull)) {
            return false;
        }
    }
}

bool FindLaterFrameControl(zelStream *stream, bool *found)
{
    const uint32_t resume = Tell(stream);
    *found = false;
    // Steps back over the IDAT's chunk header so that the walk begins on a whole chunk. The test
    // for 8 keeps the unsigned subtraction from wrapping.
    if (resume < 8 || !SeekToAndConfirm(stream, resume - 8))
        return false;
    for (;;) {
        uint8_t header[8];
        if (!ReadExactly(stream, header, 8))
            break;
        const uint32_t length = png_get_uint_32(header);
        if (IsType(header + 4, "fcTL"))
            *found = true;
        // Each way out of the loop, a failed read included, leads to the seek below, so the caller
        // gets its position back. An fcTL counts by its type alone; its length and CRC are not
        // looked at.
        if (*found || IsType(header + 4, "IEND") || length > PNG_UINT_31_MAX ||
            !SkipBytes(stream, length + 4ull))
            break;
    }
    return SeekToAndConfirm(stream, resume);
}

void ApngFrameStream::Start(zelStream *stream, png_structp png, png_infop info,
                            const PngAnimationChunks &chunks)
{
    stream_ = stream;
    // libpng stops right after the chunk header of the first IDAT.
    firstIdatPosition_ = Tell(stream) - 8;

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    // Has to happen before png_read_update_info, which rewrites the info's bit depth and colour
    // type for the transformed output. The IHDR served for each frame must carry the file's own
    // values.
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression,
                 &filter);
    bitDepth_ = static_cast<uint8_t>(bitDepth);
    colorType_ = static_cast<uint8_t>(colorType);
    filterMethod_ = static_cast<uint8_t>(filter);
    interlaceMethod_ = static_cast<uint8_t>(interlace);

    paletteBytes_ = 0;
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    if (png_get_PLTE(png, info, &palette, &paletteEntries) != 0) {
        // The clamp keeps the copy inside palette_, and so inside the room prefix_ reserves for
        // it. 16 entries make 48 bytes.
        auto entries = static_cast<uint32_t>(std::clamp(paletteEntries, 0, 256));
        for (uint32_t i = 0; i < entries; ++i) {
            palette_[i * 3] = palette[i].red;
            palette_[i * 3 + 1] = palette[i].green;
            palette_[i * 3 + 2] = palette[i].blue;
        }
        paletteBytes_ = entries * 3;
    }

    transparencyBytes_ = 0;
    png_bytep alpha = nullptr;
    int alphaEntries = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphaEntries, &key) != 0) {
        // The chunk's form follows the colour type: one alpha byte per palette entry, one 16-bit
        // sample for grey, three for RGB. It is rebuilt here in file form, big-endian.
        if (colorType == PNG_COLOR_TYPE_PALETTE && alpha != nullptr) {
            transparencyBytes_ = static_cast<uint32_t>(std::clamp(alphaEntries, 0, 256));
            std::memcpy(transparency_, alpha, transparencyBytes_);
        } else if (colorType == PNG_COLOR_TYPE_GRAY && key != nullptr) {
            png_save_uint_16(transparency_, key->gray);
            transparencyBytes_ = 2;
        } else if (colorType == PNG_COLOR_TYPE_RGB && key != nullptr) {
            png_save_uint_16(transparency_, key->red);
            png_save_uint_16(transparency_ + 2, key->green);
            png_save_uint_16(transparency_ + 4, key->blue);
            transparencyBytes_ = 6;
        }
    }

    // Under its fcTL, the default image is frame 0 only when the fcTL covers
    // it exactly; without one, frame 0 is the first fcTL after it.
    const ApngFrameControl &first = chunks.firstControl;
    switch (chunks.firstControlState) {
    case FirstControl::Absent:
        firstFrame_ = FirstFrame::AfterDefaultImage;
        break;
    case FirstControl::Damaged:
        firstFrame_ = FirstFrame::Unusable;
        break;
    case FirstControl::Intact:
        // For a 100 x 80 image, an fcTL of 100 x 80 at 0,0 makes the default image frame 0; one of
        // 50 x 80 makes BeginFirstFrame report NoControl.
        firstFrame_ = first.xOffset == 0 && first.yOffset == 0 && first.width == width &&
                              first.height == height
                          ? FirstFrame::DefaultImage
                          : FirstFrame::Unusable;
        break;
    }
    firstControl_ = first;
    // An fcTL before the IDAT has used number 0, so the next numbered chunk must carry 1.
    sequence_ = chunks.firstControlState == FirstControl::Absent ? 0 : 1;
    frameData_ = false;
    havePending_ = false;
    phase_ = Phase::Over;
}

ApngFrameStream::Step ApngFrameStream::BeginFrame(uint32_t index, ApngFrameControl *control)
{
    // Only index 0 is told apart. Any other value takes whichever frame comes next in the file, so
    // a caller cannot skip ahead by passing a larger index.
    Step step = index == 0 ? BeginFirstFrame(control) : BeginNextFrame(control);
    if (step != Step::Ready)
        return step;
    BuildPrefix(control->width, control->height);
    served_ = 0;
    phase_ = Phase::Prefix;
    return Step::Ready;
}

ApngFrameStream::Step ApngFrameStream::BeginFirstFrame(ApngFrameControl *control)
{
    // Returns to the chunk header that libpng's header read has already consumed; the check for
    // IDAT below confirms the position.
    SeekTo(stream_, firstIdatPosition_);
    havePending_ = false;
    frameData_ = false;
    phase_ = Phase::Over;
    if (!ReadPending() || !PendingIs("IDAT"))
        return Step::Broken;
    switch (firstFrame_) {
    case FirstFrame::DefaultImage:
        *control = firstControl_;
        return Step::Ready;
    case FirstFrame::AfterDefaultImage:
        // The first IDAT is still pending and frameData_ is false, so SkipRestOfFrame passes over
        // the whole default image before the fcTL is looked for.
        return BeginNextFrame(control);
    case FirstFrame::Unusable:
        break;
    }
    return Step::NoControl;
}

// The next fcTL in sequence, then its first fdAT. Chunks of no concern are
// passed over, an fcTL of the wrong length among them; frame data out of
// place, a critical chunk or the end of the file breaks the animation.
ApngFrameStream::Step ApngFrameStream::BeginNextFrame(ApngFrameControl *control)
{
    if (!SkipRestOfFrame())
        return Step::Broken;
    // Set only now, because SkipRestOfFrame needs the old value to know which chunk type belonged
    // to the previous frame.
    frameData_ = true;
    for (;;) {
        // The first turn normally uses the header SkipRestOfFrame left pending.
        if (!havePending_ && !ReadPending())
            return Step::Broken;
        if (PendingIs("fcTL") && pendingLength_ == 26)
            break;
        if (PendingIs("IEND") || PendingIs("fdAT") || !SkipPending())
            return Step::Broken;
    }
    havePending_ = false;
    uint8_t chunk[26 + 4];
    if (!ReadExactly(stream_, chunk, sizeof(chunk)))
        return Step::Broken;
    uint32_t crc = Crc(Crc(0, reinterpret_cast<const uint8_t *>("fcTL"), 4), chunk, 26);
    // A damaged fcTL is never used; frame 0's leaves the animation without
    // a first frame.
    if (crc != png_get_uint_32(chunk + 26))
        return sequence_ == 0 ? Step::NoControl : Step::Broken;
    if (ParseFrameControl(chunk, control) != sequence_)
        return Step::Broken;
    // fcTL and fdAT chunks share one count: an fcTL numbered 3 is followed by an fdAT numbered 4.
    ++sequence_;
    for (;;) {
        if (!ReadPending())
            return Step::Broken;
        // The fdAT's header stays pending. Its sequence number is read and checked in
        // ServePending, once the prefix has been served.
        if (PendingIs("fdAT"))
            return Step::Ready;
        if (PendingIs("fcTL") || PendingIs("IEND") || !SkipPending())
            return Step::Broken;
    }
}

bool ApngFrameStream::FinishFile()
{
    if (!SkipRestOfFrame())
        return false;
    for (;;) {
        if (!havePending_ && !ReadPending())
            return false;
        // IEND is skipped like the others before the loop ends, so the stream finishes behind its
        // CRC. Leftover fcTL and fdAT chunks pass as ancillary ones.
        bool end = PendingIs("IEND");
        if (!SkipPending())
            return false;
        if (end)
            return true;
    }
}

void ApngFrameStream::ReadFunction(png_structp png, png_bytep data, png_size_t length)
{
    auto *self = static_cast<ApngFrameStream *>(png_get_io_ptr(png));
    // png_error does not return, so libpng never goes on with a partly filled buffer.
    if (!self->Serve(data, length))
        png_error(png, "Read Error");
}

bool ApngFrameStream::Serve(png_bytep data, size_t length)
{
    // One request may span several phases. After a data chunk's CRC, a request for 8 bytes first
    // reads the file's next header in NextChunk and is then filled from segment_.
    while (length > 0) {
        switch (phase_) {
        case Phase::Prefix: {
            size_t n = std::min(length, prefixSize_ - served_);
            std::memcpy(data, prefix_ + served_, n);
            served_ += n;
            data += n;
            length -= n;
            // The first data chunk was left pending by BeginFrame and is set up as soon as the
            // prefix runs out.
            if (served_ == prefixSize_ && !ServePending())
                return false;
            break;
        }
        case Phase::ChunkHeader:
        case Phase::ChunkCrc:
        case Phase::End: {
            size_t n = std::min(length, segmentSize_ - served_);
            std::memcpy(data, segment_ + served_, n);
            served_ += n;
            data += n;
            length -= n;
            if (served_ < segmentSize_)
                break;
            if (phase_ == Phase::ChunkHeader) {
                phase_ = Phase::ChunkBody;
                // A chunk without data goes straight to its CRC. An fdAT of length 4 holds only
                // its sequence number and becomes such an empty IDAT.
                if (bodyLeft_ == 0 && !EnterCrc())
                    return false;
            } else {
                phase_ = phase_ == Phase::ChunkCrc ? Phase::NextChunk : Phase::Over;
            }
            break;
        }
        case Phase::ChunkBody: {
            auto n = static_cast<uint32_t>(std::min<size_t>(length, bodyLeft_));
            if (!ReadExactly(stream_, data, n))
                return false;
            dataCrc_ = Crc(dataCrc_, data, n);
            bodyLeft_ -= n;
            data += n;
            length -= n;
            // The file's CRC is read together with the last data byte, so damage fails the very
            // request that completes the data. It also means that in ChunkBody the file's CRC is
            // still unread, which SkipRestOfFrame relies on.
            if (bodyLeft_ == 0 && !EnterCrc())
                return false;
            break;
        }
        case Phase::NextChunk:
            // Read only on demand: if libpng stops asking, the next header stays in the file for
            // SkipRestOfFrame.
            if (!ReadPending() || !ServePending())
                return false;
            break;
        case Phase::Over:
            return false;
        }
    }
    return true;
}

// Serves the pending chunk when it carries the frame's data, else IEND.
bool ApngFrameStream::ServePending()
{
    served_ = 0;
    // The foreign chunk stays pending while IEND is served in its place, so the next BeginFrame or
    // FinishFile picks it up.
    if (!PendingIs(frameData_ ? "fdAT" : "IDAT")) {
        std::memcpy(segment_, kIend, sizeof(kIend));
        segmentSize_ = sizeof(kIend);
        phase_ = Phase::End;
        return true;
    }
    havePending_ = false;
    uint32_t length = pendingLength_;
    headCrc_ = Crc(0, pendingType_, 4);
    if (frameData_) {
        uint8_t sequence[4];
        // The length test also protects the subtraction below. An fdAT of 104 bytes is served as
        // an IDAT of 100.
        if (length < 4 || !ReadExactly(stream_, sequence, 4) || png_get_uint_32(sequence) != sequence_)
            return false;
        ++sequence_;
        headCrc_ = Crc(headCrc_, sequence, 4);
        length -= 4;
    }
    bodyLeft_ = length;
    bodyLength_ = length;
    // The data's CRC starts from 0 on its own, so that EnterCrc can join it to the file's head and
    // to the IDAT head alike.
    dataCrc_ = 0;
    png_save_uint_32(segment_, length);
    std::memcpy(segment_ + 4, "IDAT", 4);
    segmentSize_ = 8;
    phase_ = Phase::ChunkHeader;
    return true;
}

bool ApngFrameStream::EnterCrc()
{
    uint8_t crc[4];
    // The file's CRC covers type, sequence number and data; the first two are in headCrc_. For an
    // fdAT the served CRC differs, since the type changes and the number is dropped.
    const uint32_t fileCrc = CombineCrc(headCrc_, dataCrc_, bodyLength_);
    if (!ReadExactly(stream_, crc, 4) || png_get_uint_32(crc) != fileCrc)
        return false;
    // An IDAT is served as the file has it, CRC and all.
    const uint32_t servedCrc =
        frameData_ ? CombineCrc(Crc(0, reinterpret_cast<const uint8_t *>("IDAT"), 4), dataCrc_, bodyLength_)
                   : fileCrc;
    png_save_uint_32(segment_, servedCrc);
    segmentSize_ = 4;
    served_ = 0;
    phase_ = Phase::ChunkCrc;
    return true;
}

bool ApngFrameStream::ReadPending()
{
    uint8_t header[8];
    if (!ReadExactly(stream_, header, 8))
        return false;
    pendingLength_ = png_get_uint_32(header);
    std::memcpy(pendingType_, header + 4, 4);
    // An oversized length is a failed read and leaves nothing pending, so the lengths used later
    // stay within 31 bits.
    havePending_ = pendingLength_ <= PNG_UINT_31_MAX;
    return havePending_;
}

// Passes over the pending chunk's data and CRC. After the first IDAT a
// critical chunk other than IEND is damage, as libpng makes it: one it does
// not know, or image data and palette out of place.
bool ApngFrameStream::SkipPending()
{
    havePending_ = false;
    // Bit 0x20 makes the type's first letter lower case, which marks an ancillary chunk: tEXt
    // (0x74) passes, PLTE (0x50) does not.
    if ((pendingType_[0] & 0x20) == 0 && !PendingIs("IEND"))
        return false;
    return SkipBytes(stream_, pendingLength_ + 4ull);
}

// Leaves the stream after the frame's last data chunk; libpng may have
// stopped short of it once the rows were complete.
bool ApngFrameStream::SkipRestOfFrame()
{
    // In these two phases the unserved data and the file's CRC are still ahead in the stream. In
    // ChunkCrc and NextChunk EnterCrc has consumed both, and in Prefix the chunk is still pending
    // for the loop below.
    if (phase_ == Phase::ChunkHeader || phase_ == Phase::ChunkBody) {
        if (!SkipBytes(stream_, bodyLeft_ + 4ull))
            return false;
    }
    phase_ = Phase::Over;
    const char *dataType = frameData_ ? "fdAT" : "IDAT";
    for (;;) {
        if (!havePending_ && !ReadPending())
            return false;
        // Returns with the first chunk of another type pending, for BeginNextFrame or FinishFile
        // to deal with.
        if (!PendingIs(dataType))
            return true;
        havePending_ = false;
        uint64_t rest = pendingLength_ + 4ull;
        // Skipped fdAT chunks must be counted too, or the next fcTL would seem out of sequence.
        // Their CRCs are passed over unchecked.
        if (frameData_) {
            uint8_t sequence[4];
            if (pendingLength_ < 4 || !ReadExactly(stream_, sequence, 4) ||
                png_get_uint_32(sequence) != sequence_)
                return false;
            ++sequence_;
            rest -= 4;
        }
        if (!SkipBytes(stream_, rest))
            return false;
    }
}

bool ApngFrameStream::PendingIs(const char *type) const
{
    return std::memcmp(pendingType_, type, 4) == 0;
}

void ApngFrameStream::BuildPrefix(uint32_t width, uint32_t height)
{
    std::memcpy(prefix_, kSignature, 8);
    // Rebuilt for each frame, since the size in IHDR, and with it that chunk's CRC, can change.
    prefixSize_ = 8;
    uint8_t header[13];
    png_save_uint_32(header, width);
    png_save_uint_32(header + 4, height);
    header[8] = bitDepth_;
    header[9] = colorType_;
    header[10] = 0;
    header[11] = filterMethod_;
    header[12] = interlaceMethod_;
    AddChunk("IHDR", header, sizeof(header));
    // PLTE has to come before tRNS in a PNG; a chunk the file lacks is left out.
    if (paletteBytes_ != 0)
        AddChunk("PLTE", palette_, paletteBytes_);
    if (transparencyBytes_ != 0)
        AddChunk("tRNS", transparency_, transparencyBytes_);
}

void ApngFrameStream::AddChunk(const char *type, const uint8_t *data, uint32_t length)
{
    // No bounds are checked here: prefix_ has room for exactly one IHDR, a full palette and 256
    // tRNS bytes, which the clamps in Start guarantee.
    uint8_t *p = prefix_ + prefixSize_;
    png_save_uint_32(p, length);
    std::memcpy(p + 4, type, 4);
    std::memcpy(p + 8, data, length);
    // The CRC covers the type and the data but not the length field. IHDR's 13 bytes thus take 25,
    // and prefixSize_ goes from 8 to 33.
    png_save_uint_32(p + 8 + length, Crc(0, p + 4, length + 4));
    prefixSize_ += 12 + length;
}

} // namespace zel
