// Animated PNG, frames in order: the library against libpng run once per
// frame on that frame's data (served as a small PNG of its own) with the same
// composition on three canvases.
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchStream.h"
#include "Cases.h"
#include "PngReference.h"
#include "zelImage.h"

namespace bench {

namespace {

// Frame 1, then back to frame 0, `pairs` times: every second delivery goes
// back to the start of the stream and decodes frame 0 anew.
bool ZelApngBackAndForth(const Bytes &file, HostBuffer *host, uint32_t pairs)
{
    // The stream is declared before the decoder, so it is still alive when zelDestroyDecoder runs
    // at the end.
    BenchStream source(file);
    zelDecoder decoder;
    zelCreateDecoder(&decoder);
    decoder.stream = source.stream();
    // More than one frame is required because the loop asks for frame 1 first.
    bool ok = zelReadImageInfo(&decoder) == 1 && decoder.frameCount > 1;
    // The index 1 - i % 2 gives 1, 0, 1, 0 and so on; 50 pairs make 100 deliveries. The first
    // failure ends the loop through ok.
    for (uint32_t i = 0; ok && i < 2 * pairs; ++i) {
        zelImageFrame frame{};
        frame.pixels = host->pixels.data();
        frame.stride = host->stride;
        frame.bufferSize = host->size();
        ok = zelSetActiveFrame(&decoder, 1 - i % 2) == 1 && zelReadImageFrame(&decoder, &frame) == 1;
    }
    zelDestroyDecoder(&decoder);
    return ok;
}

// One piece of a frame's own PNG: bytes made here, or a range of the stream.
struct Piece {
    size_t synthetic; // offset into FrameFeed::made, or SIZE_MAX for a stream range
    uint32_t position;
    uint32_t length;
};

// Placement and composition rules of a frame, as its fcTL chunk gives them. For dispose, 1 clears
// the rectangle afterwards, 2 puts the earlier pixels back and other values leave the canvas
// alone. Blend 0 replaces pixels, other values draw over them.
struct FrameControl {
    uint32_t width, height, x, y;
    uint8_t dispose, blend;
};

// Presents a list of pieces to libpng as one continuous PNG file. Headers and CRCs come from
// `made`, while image data is read from the stream when libpng asks for it, so compressed data is
// not gathered in memory first.
struct FrameFeed {
    zelStream *stream;
    Bytes made;
    std::vector<Piece> pieces;
    // Read cursor: index of the current piece and the bytes already taken from it. Both go back to
    // 0 when the pieces are rebuilt.
    size_t piece = 0, offset = 0;
    // Where the stream stands now, kept here so that Read seeks only when the next range does not
    // follow on directly.
    uint32_t streamPosition = 0;

    void AddMade(const uint8_t *bytes, uint32_t length)
    {
        // The piece stores an offset and not a pointer, since the insert below may move the
        // buffer. It has to be taken before the bytes are appended.
        pieces.push_back(Piece{made.size(), 0, length});
        made.insert(made.end(), bytes, bytes + length);
    }
    void AddRange(uint32_t position, uint32_t length) { pieces.push_back(Piece{SIZE_MAX, position, length}); }

    // Fills `out` across piece borders and returns the number of bytes delivered. Fewer than
    // `length` means that the pieces ran out or the stream came up short.
    size_t Read(uint8_t *out, size_t length)
    {
        size_t done = 0;
        while (done < length && piece < pieces.size()) {
            const Piece &p = pieces[piece];
            // Take the smaller of what the piece still holds and what the caller still wants. The
            // 25-byte IHDR piece, for instance, goes out as 8, 13 and 4 bytes when libpng reads
            // header, data and CRC.
            size_t n = p.length - offset < length - done ? p.length - offset : length - done;
            if (p.synthetic != SIZE_MAX) {
                std::memcpy(out + done, made.data() + p.synthetic + offset, n);
            } else {
                // Two image ranges are separated in the file by a CRC and the next chunk header,
                // so moving on to the next range normally needs a seek.
                uint32_t at = p.position + static_cast<uint32_t>(offset);
                if (at != streamPosition)
                    StreamSeek(stream, static_cast<int32_t>(at), zelSeekSet);
                size_t got = StreamRead(stream, out + done, n);
                streamPosition = at + static_cast<uint32_t>(got);
                if (got != n)
                    return done + got;
            }
            done += n;
            offset += n;
            // A piece of length zero also ends up here, with n and offset both 0, so it is stepped
            // over and the loop goes on.
            if (offset == p.length) {
                ++piece;
                offset = 0;
            }
        }
        return done;
    }
};

void FeedRead(png_structp png, png_bytep data, png_size_t length)
{
    // A short read becomes a libpng error, and png_error does not return: it jumps to the setjmp
    // in DecodeFrame.
    auto *feed = static_cast<FrameFeed *>(png_get_io_ptr(png));
    if (feed->Read(data, length) != length)
        png_error(png, "Read Error");
}

struct ApngFrame {
    FrameControl control;
    std::vector<Piece> data; // IDAT-ready pieces: position and length of the data, CRC in `synthetic`
};

// Walks the chunks through the stream: IHDR, and per frame its fcTL and the
// ranges of its IDAT or fdAT data, with the CRC each has as an IDAT chunk.
bool WalkChunks(zelStream *stream, uint8_t ihdr[13], std::vector<ApngFrame> *frames)
{
    uint8_t head[8];
    // The 8 signature bytes are stepped over without being compared.
    if (StreamRead(stream, head, 8) != 8)
        return false;
    uint32_t position = 8;
    // CRC of the chunk type alone, worked out once and later joined to the CRC of each fdAT
    // payload.
    const uLong idatCrc = crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4);
    for (;;) {
        if (StreamRead(stream, head, 8) != 8)
            return false;
        uint32_t length = png_get_uint_32(head);
        // From here `position` is the start of the chunk's data. The addition at the end of the
        // loop moves it past data and CRC to the next header.
        position += 8;
        // Reaching IEND is the one successful way out; a stream that ends earlier makes the header
        // read fail.
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
        if (std::memcmp(head + 4, "IHDR", 4) == 0 && length == 13) {
            // The 13 bytes are kept because LibpngApng builds each frame's IHDR from them. The
            // relative seek passes the CRC.
            StreamRead(stream, ihdr, 13);
            StreamSeek(stream, 4, zelSeekCur);
        } else if (std::memcmp(head + 4, "fcTL", 4) == 0 && length == 26) {
            uint8_t f[26];
            StreamRead(stream, f, 26);
            StreamSeek(stream, 4, zelSeekCur);
            // Bytes 0 to 3 hold the sequence number and 20 to 23 the delay. Neither matters for
            // decoding in order, so they are left out. The data list starts empty and is filled by
            // the chunks that follow.
            frames->push_back(ApngFrame{{png_get_uint_32(f + 4), png_get_uint_32(f + 8), png_get_uint_32(f + 12), png_get_uint_32(f + 16), f[24], f[25]}, {}});
        } else if ((std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "fdAT", 4) == 0) && !frames->empty()) {
            bool fdat = head[4] == 'f';
            uint8_t sequence[4] = {0, 0, 0, 0};
            if (fdat)
                StreamRead(stream, sequence, 4);
            // An fdAT chunk starts with a 4-byte sequence number that is no part of the image.
            // With length 104 the range starts 4 bytes later and is 100 long.
            uint32_t start = position + (fdat ? 4 : 0), size = length - (fdat ? 4 : 0);
            // The data itself is jumped over; the CRC stored behind it is enough for the
            // arithmetic below.
            StreamSeek(stream, static_cast<int32_t>(position + length), zelSeekSet);
            uint8_t stored[4];
            StreamRead(stream, stored, 4);
            uLong crc = png_get_uint_32(stored);
            if (fdat) {
                // CRC of the data alone, then of the data as an IDAT chunk.
                uLong prefix = crc32(crc32(0, head + 4, 4), sequence, 4);
                // Combining the prefix with 0 gives the prefix's share of the stored CRC, shifted
                // by `size` bytes. Since CRCs combine by XOR, removing that share leaves the CRC
                // of the data alone.
                uLong dataCrc = crc ^ crc32_combine(prefix, 0, static_cast<z_off_t>(size));
                crc = crc32_combine(idatCrc, dataCrc, static_cast<z_off_t>(size));
            }
            // The CRC travels in `synthetic` here, not an offset. LibpngApng turns this entry into
            // proper feed pieces, so it must not be handed to FrameFeed as it is.
            frames->back().data.push_back(Piece{static_cast<size_t>(crc), start, size});
        } else {
            // Image data standing before the first fcTL is skipped here too: in APNG such a
            // default image is not a frame of the animation.
            StreamSeek(stream, static_cast<int32_t>(position + length + 4), zelSeekSet);
        }
        position += length + 4;
    }
}

// What DecodeFrame works on. The caller owns the libpng structs and the pixels, so it can release
// them after an error jump as well as after success.
struct FrameJob {
    png_structp png;
    png_infop info;
    FrameFeed *feed;
    uint8_t *pixels;
    uint32_t width, height;
};

// Decodes one feed into tightly packed rows of width * 4 bytes, so the transforms chosen must
// yield four-byte pixels. Errors raised by libpng in any call below come back through the setjmp
// as false.
bool DecodeFrame(FrameJob *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_read_fn(job->png, job->feed, FeedRead);
    png_read_info(job->png, job->info);
    ChooseBgraTransforms(job->png, job->info);
    // Must come before png_read_update_info. It returns 7 for Adam7 and 1 otherwise; each pass
    // goes over the same rows, and libpng merges the new pixels into them.
    int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < job->height; ++y)
            png_read_row(job->png, job->pixels + static_cast<size_t>(y) * job->width * 4, nullptr);
    png_read_end(job->png, job->info);
    return true;
}

// Sets a frame's rectangle to transparent black. A rectangle at x 37, y 23 on a 480 pixel wide
// canvas starts at byte (23 * 480 + 37) * 4 = 44308.
void FillRect(uint8_t *canvas, uint32_t canvasWidth, const FrameControl &r)
{
    for (uint32_t y = r.y; y < r.y + r.height; ++y)
        std::memset(canvas + (static_cast<size_t>(y) * canvasWidth + r.x) * 4, 0, static_cast<size_t>(r.width) * 4);
}

void Blit(uint8_t *canvas, uint32_t canvasWidth, const uint8_t *frame, const FrameControl &r)
{
    for (uint32_t y = 0; y < r.height; ++y) {
        uint8_t *d = canvas + (static_cast<size_t>(r.y + y) * canvasWidth + r.x) * 4;
        const uint8_t *s = frame + static_cast<size_t>(y) * r.width * 4;
        // Blend 0 copies alpha too, so transparent source pixels do erase the canvas.
        if (r.blend == 0) {
            std::memcpy(d, s, static_cast<size_t>(r.width) * 4);
            continue;
        }
        for (uint32_t x = 0; x < r.width; ++x, d += 4, s += 4) {
            unsigned a = s[3];
            // Skipping alpha 0 leaves the canvas pixel as it is and also keeps outA above 0 for
            // the division below.
            if (a == 0)
                continue;
            if (a == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            // Share of the canvas that shows through. Source 200 with alpha 128 over an opaque 100
            // gives b = 127, outA = 255 and (200 * 128 + 100 * 127) / 255 = 150.
            unsigned b = d[3] * (255 - a) / 255;
            unsigned outA = a + b;
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((s[c] * a + d[c] * b) / outA);
            d[3] = static_cast<uint8_t>(outA);
        }
    }
}

bool LibpngApng(const Bytes &file, HostBuffer *host, uint32_t frameCount, bool verify, uint32_t *digest)
{
    BenchStream source(file);
    zelStream *stream = source.stream();
    uint8_t ihdr[13];
    std::vector<ApngFrame> frames;
    // A frame count different from the expected one fails at once, as the timing is given per
    // frame.
    if (!WalkChunks(stream, ihdr, &frames) || frames.size() != frameCount)
        return false;
    const uint32_t width = png_get_uint_32(ihdr), height = png_get_uint_32(ihdr + 4);
    const size_t size = static_cast<size_t>(width) * height * 4;
    // Two canvases are made here and the third, `backup`, when a frame first asks for it.
    auto *composition = static_cast<uint8_t *>(std::calloc(size, 1));
    auto *output = static_cast<uint8_t *>(std::calloc(size, 1));
    uint8_t *backup = nullptr;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    bool ok = true;
    FrameFeed feed;
    feed.stream = stream;
    // WalkChunks leaves the stream near its end. The feed has to know that, or it would take the
    // first range as already reached.
    feed.streamPosition = static_cast<uint32_t>(source.position());
    for (size_t k = 0; k < frames.size() && ok; ++k) {
        const ApngFrame &f = frames[k];
        const FrameControl &r = f.control;
        feed.made.clear();
        feed.pieces.clear();
        // The cursor goes back along with the cleared lists; the vectors keep their capacity for
        // the next frame.
        feed.piece = feed.offset = 0;
        feed.AddMade(kSignature, 8);
        uint8_t chunk[25];
        png_save_uint_32(chunk, 13);
        std::memcpy(chunk + 4, "IHDR", 4);
        // Bit depth, colour type and interlacing come from the file's IHDR, and width and height
        // are then replaced by the frame's own. The CRC covers type and data, 4 + 13 = 17 bytes.
        std::memcpy(chunk + 8, ihdr, 13);
        png_save_uint_32(chunk + 8, r.width);
        png_save_uint_32(chunk + 12, r.height);
        png_save_uint_32(chunk + 21, static_cast<uint32_t>(crc32(0, chunk + 4, 17)));
        feed.AddMade(chunk, 25);
        for (const Piece &p : f.data) {
            uint8_t head[8];
            png_save_uint_32(head, p.length);
            std::memcpy(head + 4, "IDAT", 4);
            feed.AddMade(head, 8);
            feed.AddRange(p.position, p.length);
            uint8_t crc[4];
            // `synthetic` holds the CRC that WalkChunks worked out for this data as an IDAT chunk.
            png_save_uint_32(crc, static_cast<uint32_t>(p.synthetic));
            feed.AddMade(crc, 4);
        }
        feed.AddMade(kIend, 12);

        auto *pixels = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(r.width) * r.height * 4, 1));
        FrameJob job{CreateSilentReadStruct(), nullptr, &feed, pixels, r.width, r.height};
        job.info = png_create_info_struct(job.png);
        ok = DecodeFrame(&job);
        // Runs after success and failure alike, because DecodeFrame returns normally in both
        // cases.
        png_destroy_read_struct(&job.png, &job.info, nullptr);

        if (k == 0)
            std::memset(composition, 0, size);
        if (r.dispose == 2) {
            if (backup == nullptr)
                backup = static_cast<uint8_t *>(std::malloc(size));
            // The copy has to be made before Blit, as it is what the canvas returns to after this
            // frame is shown.
            std::memcpy(backup, composition, size);
        }
        Blit(composition, width, pixels, r);
        std::free(pixels);
        // The shown picture is taken before disposal, which only prepares the canvas for the next
        // frame.
        std::memcpy(output, composition, size);
        if (r.dispose == 2) {
            std::memset(composition, 0, size);
            std::memcpy(composition, backup, size);
        } else if (r.dispose == 1) {
            FillRect(composition, width, r);
        }
        std::memcpy(host->pixels.data(), output, size);
        // The previous digest seeds the next one, so the final value depends on the content of the
        // frames and on their order.
        if (verify)
            *digest = Digest(*digest, host->pixels.data(), host->pixels.size());
    }
    std::free(composition);
    std::free(output);
    std::free(backup);
    return ok;
}

} // namespace

bool LibpngApngFrames(const Bytes &file, HostBuffer *host, uint32_t frames, bool verify, uint32_t *digest)
{
    return LibpngApng(file, host, frames, verify, digest);
}

void AddApngCases(std::vector<Case> *cases, const Dataset &data)
{
    // Copied by value, since the lambdas below run after this function has returned.
    const Animation a = data.animation;
    Case c;
    c.name = "apng-animation";
    c.description = "the same animation as APNG (dispose none/background/previous, blend over), frames in order";
    c.units = a.frames;
    c.frames = true;
    const int64_t canvas = static_cast<int64_t>(a.width) * a.height * 4;
    // For 480 x 270 a canvas is 518400 bytes, which makes the limit 4 * 518400 + 1048576 = 3122176
    // bytes.
    c.heapLimit = 4 * canvas + kMiB;
    c.heapLimitText = "3 canvases + frame + 1 MiB";
    // A pointer into `data`, so the Dataset must outlive the cases.
    const Bytes *file = &data.apng;
    c.build = [file, a] {
        // The candidates hold copies of this shared pointer; the buffer lives as long as one of
        // them does.
        auto host = std::make_shared<HostBuffer>(a.width, a.height, 4);
        std::vector<Candidate> list;
        list.push_back({"library", [=](bool verify, uint32_t *digest) {
                            return ZelDecodeFrames(*file, host.get(), a.frames, verify, digest);
                        }});
        list.push_back({"libpng per frame + same composition",
                        [=](bool verify, uint32_t *digest) {
                            return LibpngApng(*file, host.get(), a.frames, verify, digest);
                        },
                        true, 0.90, ">= 0.90"});
        return list;
    };
    cases->push_back(std::move(c));

    // What going back costs: a delivery that returns to frame 0 against one
    // that decodes the next frame forward.
    Case back;
    back.name = "apng-back-to-frame-0";
    back.description = "frame 1 then back to frame 0, against frames in order, per delivered frame";
    back.units = a.frames;
    back.frames = true;
    back.heapLimit = 4 * canvas + kMiB;
    back.heapLimitText = "3 canvases + frame + 1 MiB";
    back.build = [file, a] {
        auto host = std::make_shared<HostBuffer>(a.width, a.height, 4);
        std::vector<Candidate> list;
        list.push_back({"library, frame 1 and back to frame 0", [=](bool, uint32_t *) {
                            // Half as many pairs as frames: 100 frames give 50 pairs, so both
                            // candidates deliver 100 frames and match `units`.
                            return ZelApngBackAndForth(*file, host.get(), a.frames / 2);
                        }});
        list.push_back({"library, frames in order", [=](bool, uint32_t *digest) {
                            return ZelDecodeFrames(*file, host.get(), a.frames, false, digest);
                        }});
        return list;
    };
    cases->push_back(std::move(back));
}

} // namespace bench
